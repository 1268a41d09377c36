// The one error trap of QUORBIN: whatever failed, the user is asked to check the disk, and the
// interrupted operation then goes on with its next step.
#include "shell/shell.h"

#include "console/console.h"
#include "store/store.h"

namespace shell {

using state::g;

// Shows the disk-check box and waits for a key; the failing call then returns its neutral result.
// A printer command that failed has its own message shown with the box. No change of the data
// folder stays open, nor the lock held, while the box waits: the change is settled and the lock
// let go before it, and taken back after the key.
void disk_error_trap(int /*number*/) {
    // A failure while the box itself is drawn has nowhere else to go.
    if (g.in_trap) return;
    g.in_trap = true;
    bool held = store::let_go_for_wait();
    show_disk_check_box(console::printer_failure_note());
    if (held) store::take_back_after_wait(state::take_back_data_lock());
    g.in_trap = false;
}

} // namespace shell
