// Key D: the whole catalogue on the printer, a header line with the catalogue path and the date
// first. On request the disks and files are counted and shown before, and the user may then
// still decide not to print.
//
// The count reads CATALOG.DAT field by field, one line a field, and keeps only the program's
// two counters, whole numbers that count every line exactly: a disk header line adds to both,
// any other line to the lines only. The counters go back to 0 as soon as their totals are on
// the screen, so every count starts from 0.
#include "reports/reports.h"

#include "state/state.h"
#include "store/store.h"

#include <cstdint>
#include <string>

namespace reports {

using console::screen_row;
using state::g;

namespace {

constexpr screen_row count_question_rows[] = {
    {.row = 8, .col = 26, .fg = 14, .bg = 6, .text = "  BEFORE PRINTING THE CATALOG  "},
    {.row = 10, .col = 26, .fg = 0, .bg = 6, .text = "DO YOU WANT TO COUNT THE FILES?"},
    {.row = 12, .col = 26, .fg = 0, .bg = 6, .text = "     Y = YES       N = NO      "},
    {.row = 14, .col = 26, .fg = 0, .bg = 6, .text = "              [ ]              "},
    {.row = 16, .col = 26, .fg = 0, .bg = 6, .text = "  ENTER = RETURN TO MAIN MENU  "},
};

constexpr screen_row print_anyway_rows[] = {
    {.row = 8, .col = 26, .fg = 14, .bg = 6, .text = "     DO YOU STILL WANT TO      "},
    {.row = 10, .col = 26, .fg = 14, .bg = 6, .text = "PRINT YOUR CATALOG INFORMATION?"},
    {.row = 12, .col = 26, .fg = 0, .bg = 6, .text = "     Y = YES       N = NO      "},
    {.row = 14, .col = 26, .fg = 0, .bg = 6, .text = "              [ ]              "},
    {.row = 16, .col = 26, .fg = 0, .bg = 6, .text = "  ENTER = RETURN TO MAIN MENU  "},
};

constexpr entry_field yes_no_field{
    .brackets = count_question_rows[3],
    .marks = {{.row = 12, .col = 28, .fg = 30, .bg = 6, .text = "*"},
              {.row = 12, .col = 53, .fg = 30, .bg = 6, .text = "*"}},
    .row = 14,
    .col = 41,
    .min_length = 1,
    .max_length = 1,
    .choices = "YN",
    .caps_lock = true,
};

constexpr screen_row counting_rows[] = {
    {.row = 8, .col = 26, .fg = 14, .bg = 6, .text = "   COUNTING THE TOTAL NUMBER   "},
    {.row = 10, .col = 26, .fg = 14, .bg = 6, .text = "OF YOUR CATALOG DISKS AND FILES"},
};

// The question box with its rows, a tone, then the answer: empty, "Y" or "N".
std::string yes_no_question(std::span<const screen_row> rows) {
    open_box_screen(6, 20, 43, 14, 14, 6);
    console::draw_rows(rows);
    console::tone(850, 1);
    return take_entry(yes_no_field);
}

// Whether to count before printing: empty, "Y" or "N".
std::string count_question() {
    return yes_no_question(count_question_rows);
}

// Whether to print after the totals: empty, "Y" or "N".
std::string print_anyway_question() {
    return yes_no_question(print_anyway_rows);
}

// Returns at once; the totals are written into this box.
void counting_box() {
    open_box_screen(6, 20, 43, 14, 14, 6);
    console::draw_rows(counting_rows);
}

// Adds the catalogue's lines to the counters. A missing file shows the box for the open and for
// the end test, and counts nothing; a read that fails counts no line.
void count_catalog() {
    console::open_file(store::catalog_file, 1, console::file_mode::input);
    // A disk header line is one whose first 31 characters end in '>' (store::is_disk_header).
    long lines = 0, disks = 0;
    console::count_fields(1, 31, '>', lines, disks);
    g.disk_count += disks;
    g.line_count += lines;
    console::close_file(1);
}

// The totals in the counting box; the counters then go back to 0, and a key continues.
void show_totals() {
    std::int64_t files = g.disk_count == 0 ? 0 : g.line_count - g.disk_count;
    // A count is exact in a double far beyond any catalogue (2^53 lines).
    std::string disks_text = console::format_using("      TOTAL DISKS:###,###", static_cast<double>(g.disk_count));
    std::string files_text = console::format_using("      TOTAL FILES:###,###", static_cast<double>(files));
    const screen_row totals[] = {
        {.row = 12, .col = 26, .fg = 0, .bg = 6, .text = disks_text},
        {.row = 14, .col = 26, .fg = 0, .bg = 6, .text = files_text},
        {.row = 16, .col = 26, .fg = 0, .bg = 6, .text = "     SPACE BAR TO CONTINUE     "},
    };
    console::draw_rows(totals);
    g.disk_count = 0;
    g.line_count = 0;
    console::wait_any_key();
}

// The header line in two portions, then two empty lines; each printer line that fails shows the
// box once. The second portion is one item, so that after a long path it starts a new line.
void print_catalog_header(std::string_view date) {
    console::printer_line({g.catalog_path + "  -  FLOPPY CATALOG LISTING"}, false);
    console::printer_line({std::string(29, ' ') + std::string(date)}, true);
    console::printer_line({""}, true);
    console::printer_line({""}, true);
}

} // namespace

// Every failed step shows the box and the operation goes on; it always ends.
void print_catalog() {
    std::string answer = count_question();
    if (answer.empty()) return;
    if (answer == "Y") {
        counting_box();
        count_catalog();
        show_totals();
        if (print_anyway_question() != "Y") return;
    }
    std::string date = console::date_stamp();
    show_print_notice("      PREPARING TO PRINT      ", "  THE ENTIRE CATALOG LISTING  ");
    print_catalog_header(date);
    run_printing_command("COPY CATALOG.DAT LPT1");
    // The copy's message of a failure would be gone before it could be read.
    if (console::g.last_command_status != 0) wait_after_command_message();
    console::count_pause(3000);
}

} // namespace reports
