// Start-up: the trap first, a change of the data files cut short finished or undone, then the three
// settings from SET-UP.DAT, then the text screen.
#include "shell/shell.h"

#include "console/console.h"
#include "store/store.h"

namespace shell {

using state::g;

void start_up() {
    console::install_trap(disk_error_trap);
    // A change cut short (a journal left, or a delete stopped between its two commands) is
    // finished or undone. While another QUORBIN holds the lock, it is that one's own change.
    store::recover_data_folder();
    state::read_settings();
    g.catalog_path = g.catalog_drive + "\\" + g.catalog_dir;
    console::set_text_mode();
    console::set_color(0, 0);
    console::cls();
}

} // namespace shell
