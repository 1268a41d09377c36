// QUORBIN's command line: `quorbin [-C DIR] COMMAND ARGUMENTS...` does one thing to the catalogue
// and ends, on the same data files and under the same rules as the menus. With no command the
// menus start, in the data folder that -C or QUORBIN_DATA names.
//
// Every command parses its own arguments (CLI11), so that each has its own --help; a usage error
// gives one line naming it, the command's usage, and status 2. Messages go to standard error and
// name the file and the reason; output is UTF-8 text, one record per line.
#pragma once

#include "store/store.h"

#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
class ParseError;
} // namespace CLI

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
// else the exit status (after --help, --help COMMAND, --version or a usage error).
int read_global_options(int argc, char** argv, int& command);

// Makes the data folder the current one, every relative path of QUORBIN_DRIVE_x,
// QUORBIN_PRINTER and QUORBIN_SOUND=wav: made absolute from the start folder first; false after
// a message when it cannot be entered.
bool enter_data_folder();

// Runs the command whose name is argv[0], its arguments after it; its exit status. init makes
// and enters its own data folder; help (quorbin help [COMMAND]) enters none; every other
// command runs in the data folder, entered first.
int run_command(int argc, char** argv);

// Runs the command named argv[0], a known one, in the current folder.
int run_named(int argc, char** argv);

// options.cpp

// Parses a command's arguments, argv[0] its name. Returns -1 when the command goes on; else the
// exit status: 0 after its help on standard output, 2 after a usage error (its one line and the
// command's usage on standard error).
int parse_arguments(CLI::App& app, int argc, char** argv);

// A path given on the command line, as the folder quorbin was started in sees it.
std::string from_start_dir(std::string_view path);

// What to say in a data folder without a catalogue: which folder it is, and how to make one there
// or name another.
std::string no_catalog_here();

// Writes "quorbin: " + the message + a line end on standard error.
void report(std::string_view message);


// help.cpp

// The width that help is wrapped to: the terminal's when the descriptor is one, else 80.
std::size_t help_width(int fd);

// A row of a help: a term (an argument, an option, a setting) and its text.
struct help_row {
    std::string_view term, text;
};

// The rows, each term indented, the texts in one column beside them and wrapped at the width.
std::string help_rows(std::span<const help_row> rows, std::size_t width);

// A text wrapped at the width, a line end after it.
std::string help_paragraph(std::string_view text, std::size_t width);

// "Usage: quorbin add [--drive PATH] [--tree] ID DESCRIPTION", wrapped at the width.
std::string command_usage(const CLI::App& app, std::size_t width);

// A command's help: its usage, its description, its arguments and its options.
std::string command_help(const CLI::App& app, std::size_t width);

// What is wrong with a command line that did not parse, as one line without "quorbin: ": an
// option the command does not know, a missing argument, an option without its value, options
// that cannot go together, an argument too many.
std::string usage_problem(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv);

// The program's own help, at the width.
std::string program_help(std::size_t width);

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
int run_dupes(int argc, char** argv);
int run_identify(int argc, char** argv);

} // namespace commands
