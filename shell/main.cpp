// QUORBIN, the floppy-disk catalogue: with a command, that command of the command line; with
// none, the menus on the terminal it was started from.
#include "commands/commands.h"
#include "shell/shell.h"

#include "console/console.h"

#include <cstdio>

int main(int argc, char** argv) {
    int command = argc;
    int status = commands::read_global_options(argc, argv, command);
    if (status >= 0) return status;
    if (command < argc) return commands::run_command(argc - command, argv + command);
    if (!console::terminal_can_position_cursor()) { // refused before the terminal is touched
        std::fputs("quorbin: needs a terminal that can position the cursor, of at least 80 x 25 "
                   "(TERM is dumb or not set)\n",
                   stderr);
        return 1;
    }
    if (!commands::enter_data_folder()) return commands::status_error;
    console::start_console("QUORBIN", console::device_kind::terminal);
    if (!console::terminal_start()) {
        std::fputs("quorbin: needs a terminal\n", stderr);
        return 1;
    }
    status = shell::run_quorbin();
    console::terminal_stop();
    return status;
}
