// One operation of QUORBIN's menus, run as the menu runs it, on the headless console: the keys
// typed ahead, the virtual clock (no pause waits in real time), the real interpreter and
// TALLYDIR. The fault sweeps load their library into it as into any other program.
//
//   fault_menu KEY KEYS     in the data folder; KEY is A to G, KEYS are typed ahead
//
// It does what a start of QUORBIN does before the menu (start-up, the main menu drawn), then
// the operation of the key. Exit status 0 when the operation came back to the menu, else the
// status the program ended with (250 when it waited for a key that the script lacked), the
// screen it ended on then written to standard error.
#include "console/console.h"
#include "shell/shell.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fault_menu KEY KEYS\n", stderr);
        return 2;
    }
    console::start_headless();
    console::install_trap(shell::disk_error_trap);
    state::g = {};
    console::type_keys(argv[2]);
    try {
        shell::start_up();
        shell::show_main_menu();
        shell::run_operation(argv[1]);
    } catch (const console::program_ended& e) {
        // The screen it stopped on, for the sweep's report of the point.
        for (int row = 1; row <= 25; ++row)
            std::fprintf(stderr, "%s\n", console::screen_utf8(row).c_str());
        return e.status;
    }
    return 0;
}
