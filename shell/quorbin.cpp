// QUORBIN from start to end on the console that the caller has started.
#include "shell/shell.h"

#include "console/console.h"

namespace shell {

int run_quorbin() {
    state::g = {};
    try {
        start_up();
        show_title_screen();
        title_key_loop();
    } catch (const console::program_ended& end) {
        return end.status;
    }
    return 0;
}

} // namespace shell
