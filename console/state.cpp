// The console layer's one state, and the start of a program on a device.
#include "console/console.h"

#include <unistd.h>

namespace console {

console_state g;

void reset_console(device_kind device) {
    for (int n = 1; n <= max_channels; ++n)
        if (g.channels[n].open && g.channels[n].fd >= 0) ::close(g.channels[n].fd);
    g.printer.pending.clear(); // nothing is sent from a reset
    g.printout.held = true; // a reset runs no print job
    if (g.printer.open) close_printer();
    if (g.printout.spool >= 0) ::close(g.printout.spool);
    g = {};
    g.device = device;
}

void start_console(std::string_view program_name, device_kind device) {
    reset_console(device);
    g.program_name = std::string(program_name);
    g.redirected = device == device_kind::headless ? headless.stdout_redirected : !::isatty(1);
    for (auto& row : g.cells) row.fill(cell{' ', 7});
}

} // namespace console
