// PRINT: the matching records to the printer, each disk's matches under the header line of
// that disk (sent once, before its first match), then the count on standard output. The
// printer follows the console's printer rules and QUORBIN_PRINTER; a printer that fails stops
// the listing with a plain message instead of the run-time error report.
#include "companions/companions.h"

#include "console/console.h"

#include <cstdio>
#include <deque>

namespace companions {

namespace {

int printer_failure = 0;       // the first error the printer raised in this run; 0 while it works
std::string printer_message;   // what a printer command that failed said about it

void note_printer_error(int number) {
    if (printer_failure != 0) return;
    printer_failure = number;
    printer_message = console::printer_failure_note();
}

// Sends one line and its line end; false once the printer has failed.
bool print_line(std::string_view line) {
    if (printer_failure == 0) console::printer_line({line}, true);
    return printer_failure == 0;
}

// Sends a record that the scan holds only the start of, read again from the catalogue, as one
// line: in pieces of whole printer lines, so that each starts at the first column and the
// printer breaks the line where it would break it whole. False once the printer has failed or
// the catalogue could not be read (`unreadable`).
bool print_long_line(catalog_scan& scan, std::int64_t offset, bool& unreadable) {
    constexpr std::size_t piece_size = 800 * console::printer_width;
    std::string pending;
    auto send = [&](std::string_view piece) {
        if (printer_failure != 0) return;
        pending.append(piece);
        std::size_t whole = pending.size() - pending.size() % piece_size;
        if (whole == 0) return;
        console::printer_line({std::string_view(pending).substr(0, whole)}, false);
        pending.erase(0, whole);
    };
    unreadable = !scan_copy_record(scan, offset, send);
    return print_line(pending) && !unreadable;
}

// Sends a found record, or its disk's header line, whole.
bool print_record(catalog_scan& scan, std::string_view text, bool cut, std::int64_t offset,
                  bool& unreadable) {
    return cut ? print_long_line(scan, offset, unreadable) : print_line(text);
}

// The records that went out: each record's last byte is counted by the printer's bytes given,
// and it has gone out once the printer has taken that many bytes (the device or file, or the
// print job). Only the records not known to be out yet are kept.
struct record_count {
    std::deque<long long> ends; // the printer's bytes given at the end of each record not yet out
    long out = 0;               // records that went out
    long long out_bytes = 0;    // the end of the last of them
};

void count_taken(record_count& count) {
    long long taken = console::printer_bytes_taken();
    // A job of PRINT's own that failed took nothing after all.
    if (taken < count.out_bytes) count = {};
    for (; !count.ends.empty() && count.ends.front() <= taken; count.ends.pop_front()) {
        ++count.out;
        count.out_bytes = count.ends.front();
    }
}

std::string count_line(long sent) {
    char text[64];
    std::snprintf(text, sizeof text, "%7ld RECORD(S) SENT TO THE PRINTER", sent);
    return text;
}

} // namespace

int print_records(const search& s, catalog_files& files) {
    printer_failure = 0;
    printer_message.clear();
    console::install_trap(note_printer_error);
    catalog_scan scan;
    std::optional<catalog_trouble> trouble = catalog_trouble_of(files);
    if (!trouble) scan_take(scan, files.catalog);
    if (trouble || !scan_open(scan, files.catalog.path)) {
        say(1, (trouble ? trouble->what : "CATALOG.DAT CANNOT BE OPENED") +
                   " - NOTHING SENT TO THE PRINTER");
        return 1;
    }
    // A long listing goes to the printer a block at a time rather than a line at a time.
    console::printer_batch(true);
    record_count sent;
    bool unreadable = false;
    found_record found;
    for (scan_step step; (step = scan_next(scan, s, found)) != scan_step::ended;) {
        if (step != scan_step::found) continue;
        if (found.starts_group && !found.is_header && !found.header.empty() &&
            !print_record(scan, found.header, found.header_cut, found.header_offset, unreadable))
            break;
        std::string with_long;
        if (!found.cut && !s.long_names.empty()) with_long = with_long_name(s, found.text);
        std::string_view shown = with_long.empty() ? found.text : with_long;
        if (!print_record(scan, shown, found.cut, found.before.offset, unreadable)) break;
        sent.ends.push_back(console::printer_bytes_given());
        count_taken(sent);
    }
    if (unreadable) scan.failed = true;
    console::close_printer();
    // The records still on their way count only if the rest was taken; after a failure the
    // count stops at the first record that did not go out.
    count_taken(sent);
    if (printer_failure != 0) {
        say(1, "PRINTER NOT READY (" + std::string(console::error_text(printer_failure)) + ")");
        if (!printer_message.empty()) say(1, printer_message);
        say(1, count_line(sent.out));
        return 1;
    }
    if (scan.failed) {
        say(1, "CATALOG.DAT COULD NOT BE READ TO ITS END");
        say(1, count_line(sent.out));
        return 1;
    }
    say(1, count_line(sent.out));
    return 0;
}

} // namespace companions
