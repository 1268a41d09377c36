// Key C: the user picks the monitor or the printer and a search text or a disk's label, and
// the companion command LOCATE (monitor) or PRINT (printer) finds the records. QUORBIN does not
// search the catalogue here; for the printer it sends a dated header line first.
//
// The text reaches the command through the command interpreter. It is quoted for the
// interpreter, so that blanks and the signs < > | " in it are plain text of the command's
// argument: nothing is redirected, no file is created, and nothing runs a shell.
#include "reports/reports.h"

#include "interpreter/interpreter.h"

#include <string>

namespace reports {

using console::screen_row;

namespace {

constexpr screen_row review_menu_rows[] = {
    {.row = 7, .col = 26, .fg = 0, .bg = 6, .text = "HOW TO REVIEW REQUESTED RECORDS"},
    {.row = 9, .col = 26, .fg = 14, .bg = 6, .text = "    VIEW RECORDS ON MONITOR    "},
    {.row = 11, .col = 26, .fg = 0, .bg = 6, .text = "  A = SEARCH FOR SPECIFIC INFO "},
    {.row = 11, .col = 30, .fg = 14, .bg = 6, .text = "="},
    {.row = 13, .col = 26, .fg = 0, .bg = 6, .text = "  B = INDIVIDUAL DISK RECORDS  "},
    {.row = 13, .col = 30, .fg = 14, .bg = 6, .text = "="},
    {.row = 15, .col = 26, .fg = 14, .bg = 6, .text = "  SEND RECORDS TO THE PRINTER  "},
    {.row = 17, .col = 26, .fg = 0, .bg = 6, .text = "  C = SEARCH FOR SPECIFIC INFO "},
    {.row = 17, .col = 30, .fg = 14, .bg = 6, .text = "="},
    {.row = 19, .col = 26, .fg = 0, .bg = 6, .text = "  D = INDIVIDUAL DISK RECORDS  "},
    {.row = 19, .col = 30, .fg = 14, .bg = 6, .text = "="},
};

constexpr screen_row search_text_rows[] = {
    {.row = 7, .col = 24, .fg = 14, .bg = 6, .text = "SEARCH STRING NEEDED TO LOCATE FILE"},
    {.row = 9, .col = 26, .fg = 0, .bg = 6, .text = "THE MAXIMUM CHARACTERS ACCEPTED"},
    {.row = 11, .col = 26, .fg = 0, .bg = 6, .text = "     FOR A FILE NAME IS 12     "},
    {.row = 13, .col = 26, .fg = 0, .bg = 6, .text = " ENTER UP TO 12 CHARACTERS NOW "},
    {.row = 15, .col = 26, .fg = 0, .bg = 6, .text = "         [            ]        "},
    {.row = 17, .col = 26, .fg = 0, .bg = 6, .text = "  ENTER = RETURN TO MAIN MENU  "},
};

constexpr entry_field search_text_field{
    .brackets = search_text_rows[4],
    .marks = {{.row = 11, .col = 28, .fg = 30, .bg = 6, .text = "*"},
              {.row = 11, .col = 54, .fg = 30, .bg = 6, .text = "*"}},
    .row = 15,
    .col = 36,
    .min_length = 1,
    .max_length = 12,
};

constexpr screen_row label_rows[] = {
    {.row = 7, .col = 24, .fg = 14, .bg = 6, .text = "  A LABEL IS REQUIRED TO LOCATE A  "},
    {.row = 9, .col = 24, .fg = 14, .bg = 6, .text = " COMPLETE SET OF DISK FILE RECORDS "},
    {.row = 11, .col = 24, .fg = 0, .bg = 6, .text = " ALL DISK LABELS HAVE 2 CHARACTERS "},
    {.row = 13, .col = 24, .fg = 0, .bg = 6, .text = "        ENTER THE LABEL NOW        "},
    {.row = 15, .col = 24, .fg = 0, .bg = 6, .text = "               [  ]                "},
    {.row = 17, .col = 24, .fg = 0, .bg = 6, .text = "    ENTER = RETURN TO MAIN MENU    "},
};

constexpr entry_field label_field{
    .brackets = label_rows[4],
    .marks = {{.row = 13, .col = 24, .fg = 30, .bg = 6, .text = "*"},
              {.row = 13, .col = 58, .fg = 30, .bg = 6, .text = "*"}},
    .row = 15,
    .col = 40,
    .min_length = 2,
    .max_length = 2,
};

// "A" to "D", exactly as typed (see poll_choice); every other key beeps. There is no way back
// from this screen but a choice followed by an empty entry.
std::string review_menu() {
    open_box_screen(5, 20, 43, 18, 14, 6);
    console::draw_rows(review_menu_rows);
    for (;;) {
        std::string key = console::poll_choice("ABCD");
        if (key == "A" || key == "B" || key == "C" || key == "D") return key;
        console::alert_beep();
    }
}

// Empty, or 1 to 12 characters upper-cased.
std::string search_text_entry() {
    open_box_screen(5, 20, 43, 16, 14, 6);
    console::draw_rows(search_text_rows);
    return take_entry(search_text_field);
}

// Empty, or exactly 2 characters upper-cased.
std::string label_entry() {
    open_box_screen(5, 20, 43, 16, 14, 6);
    console::draw_rows(label_rows);
    return take_entry(label_field);
}

// Returns after any key.
void print_request_notice() {
    show_print_notice("PREPARING TO PRINT THE RECORDS", "   THAT HAVE BEEN REQUESTED   ");
}

// The dated header line and two empty lines; each printer line that fails shows the box once.
void print_search_header(std::string_view caption, std::string_view text) {
    std::string date = console::date_stamp();
    std::string line = "    " + date + std::string(17, ' ');
    line += caption;
    line += text;
    console::printer_line({line}, true);
    console::printer_line({""}, true);
    console::printer_line({""}, true);
}

// The companion's command line: the text is its one argument.
std::string companion_line(std::string_view name, std::string_view text) {
    return std::string(name) + " " + interpreter::quote_argument(text);
}

} // namespace

// A failed printer line shows the box and the command still runs; what the command reports is
// its own business.
void locate_print_records() {
    std::string choice = review_menu();
    bool by_label = choice == "B" || choice == "D";
    std::string text = by_label ? label_entry() : search_text_entry();
    if (text.empty()) return;
    // A disk's lines all begin with its label and ".".
    std::string argument = by_label ? text + "." : text;
    if (choice == "A" || choice == "B") {
        console::close_all_files();
        console::run_command(companion_line("LOCATE", argument));
        return;
    }
    print_request_notice();
    print_search_header(
        by_label ? "CATALOG SEARCH FOR FILE LABEL: " : "CATALOG SEARCH FOR THIS STRING: ", text);
    run_printing_command(companion_line("PRINT", argument));
}

} // namespace reports
