// The data folder's lock for the operations of the menu: taken once the user has said what to
// change, and refused with a box of its own while another QUORBIN keeps it.
#include "shell/shell.h"

#include "store/store.h"

namespace shell {

bool wait_for_data_lock() {
    switch (store::lock_data_folder(store::lock_wait_ms())) {
    case store::lock_result::taken: return true;
    case store::lock_result::busy: show_busy_box(); return false;
    case store::lock_result::failed: return false; // the trap has shown the disk-check box
    }
    return false;
}

} // namespace shell
