// TALLYDIR: lists the root directory of the drive that GETDRIVE.DAT names. Arguments are ignored.
#include "scanner/scanner.h"

#include "console/console.h"

int main() {
    try {
        console::start_console("TALLYDIR", console::device_kind::terminal);
        // TALLYDIR never draws a screen: its lines go to standard output even on a terminal, and
        // an error's report follows them there with no key awaited.
        console::g.redirected = true;
        scanner::scan_directory();
    } catch (const console::program_ended& end) {
        return end.status;
    }
    return 0;
}
