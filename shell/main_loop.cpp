// The title key loop and the main loop: one key at a time, Caps Lock forced on before each poll.
#include "shell/shell.h"

#include "console/console.h"
#include "maintenance/maintenance.h"
#include "reports/reports.h"
#include "setup/setup.h"

namespace shell {

using state::g;

namespace {

// The operation of a menu key; false for a key that selects nothing.
bool run_chosen(const std::string& key) {
    if (key == "A") maintenance::add_records();
    else if (key == "B") maintenance::delete_records();
    else if (key == "C") reports::locate_print_records();
    else if (key == "D") reports::print_catalog();
    else if (key == "E") reports::view_last_disk();
    else if (key == "F") reports::print_last_disk();
    else if (key == "G") setup::setup_procedure(g.floppy_drive, g.catalog_drive, g.catalog_dir);
    else return false;
    return true;
}

} // namespace

// What the operation of a menu key prints, the commands it runs included, is one printout: with a printer command, one job, ended
// before the menu comes back.
bool run_operation(const std::string& key) {
    console::begin_printout();
    bool known = run_chosen(key);
    console::end_printout();
    return known;
}

void title_key_loop() {
    for (;;) {
        std::string key = console::poll_choice("SI");
        if (key == "S") {
            show_shareware_screen();
            return main_loop();
        }
        if (key == "I") {
            show_shareware_screen();
            show_information_screen();
            return main_loop();
        }
        if (key == "\x1b") {
            show_closing_screen();
            console::end_program(0);
        }
        console::alert_beep();
    }
}

void main_loop() {
    for (;;) {
        show_main_menu();
        for (;;) {
            std::string key = console::poll_choice("ABCDEFGX");
            if (key == "X") {
                show_closing_screen();
                console::end_program(0);
            }
            if (run_operation(key)) break;
        }
    }
}

} // namespace shell
