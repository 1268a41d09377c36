// The data folder's lock for the operations of the menu: taken once the user has said what to
// change, and refused with a box of its own while another QUORBIN keeps it.
#include "state/state.h"

#include "console/console.h"
#include "store/store.h"

namespace state {

namespace {

// In the place of the disk-check box, in the red of the notices.
constexpr console::screen_row busy_rows[] = {
    {.row = 10, .col = 22, .fg = 0, .bg = 4, .text = "      ANOTHER QUORBIN IS CHANGING     "},
    {.row = 12, .col = 22, .fg = 0, .bg = 4, .text = "  THE CATALOG: PLEASE TRY AGAIN SOON  "},
    {.row = 14, .col = 22, .fg = 0, .bg = 4, .text = "         SPACE BAR TO CONTINUE        "},
};

} // namespace

void show_busy_box() { console::show_notice_box(14, 4, busy_rows); }

bool wait_for_data_lock() {
    switch (store::lock_data_folder(store::lock_wait_ms())) {
    case store::lock_result::taken: break;
    case store::lock_result::busy: show_busy_box(); return false;
    case store::lock_result::failed: return false; // the trap has shown the disk-check box
    }
    // A change that another program left is finished or undone before this one begins.
    if (store::recover_data_folder()) return true;
    store::unlock_data_folder();
    return false;
}

// No box waits with the lock held, so another program that took it meanwhile lets it go soon:
// the busy box, and the lock tried again, until it is had or the lock file fails.
bool take_back_data_lock() {
    for (;;) {
        switch (store::lock_data_folder(store::lock_wait_ms())) {
        case store::lock_result::taken: return true;
        case store::lock_result::busy: show_busy_box(); break;
        case store::lock_result::failed: return false;
        }
    }
}

} // namespace state
