// Keys E and F: what the last add left behind, on the screen or the printer. DESCRIPT.DAT gives
// the description, DOS-CK2.DAT the disk's file lines, DS-INFO.DAT the file count and total size
// that the scan wrote. A file that cannot be read shows the disk-check box, and the report goes
// on with what the program already held: the last description, the last totals read.
//
// The view scrolls rows 5 to 21 between a heading bar and a status bar: the centred
// description, the column heads, then one file line for each key, then the totals, until Esc.
#include "reports/reports.h"

#include "state/state.h"
#include "store/store.h"

#include <cmath>
#include <string>

namespace reports {

using console::screen_row;
using state::g;

namespace {

constexpr std::string_view empty_cell{"\0", 1}; // shows as a cell in the background colour

constexpr screen_row scanner_heading[] = {
    {.row = 2,
     .col = 17,
     .fg = 0,
     .bg = 6,
     .text = "  F L O P P Y    R E C O R D    S C A N N E R  "},
};

constexpr screen_row scanner_status[] = {
    {.row = 22, .col = 40, .fg = 14, .bg = 6, .text = "\xCB"},
    {.row = 23, .col = 40, .fg = 14, .bg = 6, .text = "\xBA"},
    {.row = 24, .col = 40, .fg = 14, .bg = 6, .text = "\xCA", .line_end = false},
    {.row = 23, .col = 3, .fg = 0, .bg = 6, .text = "SPACE BAR TO SCROLL DOWN INFORMATION"},
    {.row = 23, .col = 50, .fg = 0, .bg = 6, .text = "ESC TO RETURN TO MENU"},
};

constexpr std::string_view files_picture_view =
    "                               TOTAL FILES:   #######";
constexpr std::string_view size_picture_view =
    "                               TOTAL  SIZE:   #######";
constexpr std::string_view files_picture_print = "     TOTAL FILES:      #######";
constexpr std::string_view size_picture_print = "     TOTAL  SIZE:      #######";

// The heading bar, the brown rows between, and the status bar; leaves the colours 0 on 6.
void scanner_screen() {
    console::set_color(15, 0);
    console::cls();
    console::draw_box(1, 1, 80, 4, 14, 6, 2);
    console::draw_rows(scanner_heading);
    for (int row = 4; row <= 21; ++row) {
        screen_row bar{.row = row, .col = 1, .fg = 6, .bg = 6, .text = empty_cell, .repeat = 80};
        console::draw_rows({&bar, 1});
    }
    console::draw_box(22, 1, 80, 4, 14, 6, 2);
    console::draw_rows(scanner_status);
}

// The column that centres a text of that length: halves go to the even neighbour.
int centred_column(std::size_t length) {
    float c = (80.0F - static_cast<float>(length)) / 2;
    return static_cast<int>(std::nearbyint(c));
}

// Reads the next line of channel 1 into `line`; false when the read failed (the box was shown).
bool read_line(std::string& line) {
    long errors = console::errors_so_far();
    console::read_field(1, line);
    return console::errors_so_far() == errors;
}

// The description, an empty row, the heads and an empty row, in the window.
void show_heads() {
    console::put_text({console::put_tab(centred_column(g.description.size())), g.description},
                      true);
    console::put_text({""}, true);
    console::put_text({console::put_tab(25), "ID", console::put_tab(32), "FILE NAME",
                       console::put_tab(50), "SIZE"},
                      true);
    console::put_text({""}, true);
}

// One file line for each key. A missing file shows the box for the open and for the end test.
void show_file_lines() {
    console::open_file(store::last_disk_file, 1, console::file_mode::input);
    std::string line;
    while (!console::at_eof(1)) {
        if (!read_line(line)) continue;
        console::put_text({std::string(24, ' '), line}, true);
        console::wait_any_key();
    }
    console::close_all_files();
}

// The file lines as stored, one printer line each.
void print_file_lines() {
    console::open_file(store::last_disk_file, 1, console::file_mode::input);
    std::string line;
    while (!console::at_eof(1)) {
        if (read_line(line)) console::printer_line({line}, true);
    }
    console::close_all_files();
}

// Returns after any key.
void last_disk_print_notice() {
    show_print_notice("      PREPARING TO PRINT      ", "THE LAST FILE ADDED TO CATALOG");
}

} // namespace

// Ends only with Esc after the totals; the window is rows 1 to 24 again on return.
void view_last_disk() {
    store::read_description(g.description);
    scanner_screen();
    console::set_scroll_window(5, 21);
    show_heads();
    show_file_lines();
    store::read_scan_totals(g.file_count, g.total_size);
    console::put_text({""}, true);
    console::put_text({console::using_picture(files_picture_view, g.file_count)}, true);
    console::put_text({console::using_picture(size_picture_view, g.total_size)}, true);
    // Every other key is read and ignored.
    while (console::poll_key() != "\x1b") {
    }
    console::set_scroll_window(1, 24);
}

// Each printer line that fails shows the box once; the listing still runs to its end.
void print_last_disk() {
    store::read_description(g.description);
    last_disk_print_notice();
    std::string date = console::date_stamp();
    console::printer_line({date}, true);
    console::printer_line({""}, true);
    console::printer_line({g.description}, true);
    console::printer_line({""}, true);
    console::printer_line({"ID      FILE NAME         SIZE"}, true);
    console::printer_line({"------------------------------"}, true);
    print_file_lines();
    store::read_scan_totals(g.file_count, g.total_size);
    console::printer_line({""}, true);
    console::printer_line({console::using_picture(files_picture_print, g.file_count)}, true);
    console::printer_line({console::using_picture(size_picture_print, g.total_size)}, true);
}

} // namespace reports
