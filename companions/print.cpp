// PRINT: the matching records to the printer, each disk's matches under the header line of
// that disk (sent once, before its first match), then the count on standard output. The
// printer follows the console's printer rules and QUORBIN_PRINTER; a printer that fails stops
// the listing with a plain message instead of the run-time error report.
#include "companions/companions.h"

#include "console/console.h"

#include <cstdio>

namespace companions {

namespace {

int printer_failure = 0; // the first error the printer raised in this run; 0 while it works

void note_printer_error(int number) {
    if (printer_failure == 0) printer_failure = number;
}

// Sends one line and its line end; false once the printer has failed.
bool print_line(std::string_view line) {
    if (printer_failure == 0) console::printer_line({line}, true);
    return printer_failure == 0;
}

std::string count_line(long sent) {
    char text[64];
    std::snprintf(text, sizeof text, "%7ld RECORD(S) SENT TO THE PRINTER", sent);
    return text;
}

} // namespace

int print_records(const search& s) {
    printer_failure = 0;
    console::install_trap(note_printer_error);
    std::string path = find_catalog();
    catalog_scan scan;
    if (path.empty() || !scan_open(scan, path)) {
        say(1, path.empty() ? "CATALOG.DAT NOT FOUND - NOTHING SENT TO THE PRINTER"
                            : "CATALOG.DAT CANNOT BE OPENED - NOTHING SENT TO THE PRINTER");
        return 1;
    }
    // A long listing goes to the printer a block at a time rather than a line at a time.
    console::printer_batch(true);
    long sent = 0;
    found_record found;
    for (scan_step step; (step = scan_next(scan, s, found)) != scan_step::ended;) {
        if (step != scan_step::found) continue;
        if (found.starts_group && !found.is_header && !found.header.empty() && !print_line(found.header))
            break;
        if (!print_line(found.text)) break;
        ++sent;
    }
    console::close_printer();
    if (printer_failure != 0) {
        say(1, "PRINTER NOT READY (" + std::string(console::error_text(printer_failure)) + ")");
        say(1, count_line(sent));
        return 1;
    }
    if (scan.failed) {
        say(1, "CATALOG.DAT COULD NOT BE READ TO ITS END");
        say(1, count_line(sent));
        return 1;
    }
    say(1, count_line(sent));
    return 0;
}

} // namespace companions
