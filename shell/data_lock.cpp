// The data folder's lock for the operations of the menu: taken once the user has said what to
// change, and refused with a box of its own while another QUORBIN keeps it.
#include "shell/shell.h"

#include "store/store.h"

namespace shell {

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

} // namespace shell
