// QUORBIN, the floppy-disk catalogue, on the terminal it was started from.
#include "shell/shell.h"

#include "console/console.h"

#include <cstdio>

int main() {
    console::start_console("QUORBIN", console::device_kind::terminal);
    if (!console::terminal_start()) {
        std::fputs("quorbin: needs a terminal\n", stderr);
        return 1;
    }
    int status = shell::run_quorbin();
    console::terminal_stop();
    return status;
}
