// QUORBIN's command line: `quorbin [-C DIR] COMMAND ARGUMENTS...` does one thing to the catalogue
// and ends, on the same data files and under the same rules as the menus. With no command the
// menus start, in the data folder that -C or QUORBIN_DATA names.
//
// Every command parses its own arguments (CLI11), so that each has its own --help; a usage error
// gives one line naming it, the command's usage, and status 2. Messages go to standard error and
// name the file and the reason; output is UTF-8 text, one record per line.
#pragma once

#include "store/store.h"

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace commands {

// Exit statuses of every command.
constexpr int status_done = 0;     // done; found
constexpr int status_not_done = 1; // nothing found, refused, busy, a scan that failed
constexpr int status_error = 2;    // a usage error, or an error that stopped the command

// The program-wide variables of the command line.
struct command_state {
    std::string start_dir; // the folder quorbin was started in: paths given on the command line
                           // and in the settings (QUORBIN_DRIVE_x, QUORBIN_PRINTER,
                           // QUORBIN_SOUND=wav:) are taken from it
    std::string data_dir;  // -C DIR, else QUORBIN_DATA, else empty: the current folder
};

extern command_state g;

// dispatch.cpp

// Reads the options that stand before the command (-C DIR, -h, -V). Returns -1 when the program
// goes on, with `command` the index of the command's name in argv (argc when there is none);
// else the exit status (after --help, --version or a usage error).
int read_global_options(int argc, char** argv, int& command);

// Makes the data folder the current one, every relative path of QUORBIN_DRIVE_x,
// QUORBIN_PRINTER and QUORBIN_SOUND=wav: made absolute from the start folder first; false after
// a message when it cannot be entered.
bool enter_data_folder();

// Runs the command whose name is argv[0], its arguments after it; its exit status. init makes
// and enters its own data folder; every other command runs in the data folder, entered first.
int run_command(int argc, char** argv);

// options.cpp

// Parses a command's arguments, argv[0] its name. Returns -1 when the command goes on; else the
// exit status: 0 after its help on standard output, 2 after a usage error (its one line and the
// command's usage on standard error).
int parse_arguments(CLI::App& app, int argc, char** argv);

// A path given on the command line, as the folder quorbin was started in sees it.
std::string from_start_dir(std::string_view path);

// Writes "quorbin: " + the message + a line end on standard error.
void report(std::string_view message);

// The data folder's lock taken in the mode, trying again for up to store::lock_wait_ms() of real
// time whatever the console's clock does: busy when another program kept it all that time.
store::lock_result take_data_lock(store::lock_mode mode);

// The commands, each with its arguments after its name in argv[0]; each returns its exit status.
int run_init(int argc, char** argv);
int run_add(int argc, char** argv);
int run_add_images(int argc, char** argv);
int run_rescan(int argc, char** argv);
int run_delete(int argc, char** argv);
int run_find(int argc, char** argv);
int run_list(int argc, char** argv);
int run_show(int argc, char** argv);
int run_export(int argc, char** argv);
int run_check(int argc, char** argv);

} // namespace commands
