// What the screens of the reports share: the cleared screen with its box, the bracketed entry
// with its refusal marks, and the notice before printing.
#include "reports/reports.h"

namespace reports {

using console::screen_row;

namespace {

constexpr screen_row print_notice_rows[] = {
    {.row = 14, .col = 26, .fg = 14, .bg = 4, .text = "MAKE SURE PRINTER IS TURNED ON"},
    {.row = 16, .col = 26, .fg = 0, .bg = 4, .text = "     SPACE BAR TO CONTINUE    "},
    {.row = 14, .col = 23, .fg = 30, .bg = 4, .text = "*"},
    {.row = 14, .col = 58, .fg = 30, .bg = 4, .text = "*"},
    {.row = 22, .col = 1, .fg = 0, .bg = 0, .text = " "}, // leaves the cursor on row 23
};

constexpr const screen_row& below_the_notice = print_notice_rows[4];

// On the bottom row, below whatever a command wrote from row 23 down (its last line end leaves
// that row empty, scrolling the terminal when it had to).
constexpr screen_row back_to_menu_row = {
    .row = 25, .col = 1, .fg = 15, .bg = 0, .text = "PRESS ANY KEY TO RETURN TO THE MAIN MENU",
    .line_end = false};

// Whether the field takes a non-empty text.
bool is_accepted(const entry_field& field, const std::string& text) {
    if (text.size() < field.min_length || text.size() > field.max_length) return false;
    return field.choices.empty() || field.choices.find(text) != std::string_view::npos;
}

} // namespace

// Cannot fail on the boxes of the reports, which all lie inside the screen.
void open_box_screen(int row, int col, int width, int height, int frame_fg, int frame_bg) {
    console::set_color(0, 0);
    console::cls();
    console::draw_box(row, col, width, height, frame_fg, frame_bg, 2);
}

// Never fails; bytes of code page 437 above 127 stay as they are.
std::string upper_cased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Asks until the text is empty or accepted; there is no other way out.
std::string take_entry(const entry_field& field) {
    for (;;) {
        if (field.caps_lock) console::force_caps_lock();
        console::locate(field.row, field.col);
        console::set_color(14, 6);
        std::string text = upper_cased(console::input_line());
        if (text.empty() || is_accepted(field, text)) return text;
        console::alert_beep();
        console::draw_rows({&field.brackets, 1});
        console::draw_rows(field.marks);
    }
}

// Returns after any key; the key is discarded.
void show_print_notice(std::string_view first_line, std::string_view second_line) {
    open_box_screen(8, 20, 42, 12, 14, 4);
    const screen_row lines[] = {
        {.row = 10, .col = 26, .fg = 0, .bg = 4, .text = first_line},
        {.row = 12, .col = 26, .fg = 0, .bg = 4, .text = second_line},
    };
    console::draw_rows(lines);
    console::draw_rows(print_notice_rows);
    console::tone(850, 1);
    console::wait_any_key();
}

// The files and the printer are closed first, so that what was printed is out before the command
// prints. The command writes from row 23, where the notice leaves the cursor, also after a
// disk-check box has taken the notice's place, whose frame its messages would cover.
void run_printing_command(std::string_view command_line) {
    console::close_all_files();
    console::draw_rows({&below_the_notice, 1});
    console::run_command(command_line);
}

void wait_after_command_message() {
    int row = console::g.cursor_row, col = console::g.cursor_col;
    console::draw_rows({&back_to_menu_row, 1});
    console::wait_any_key();
    console::g.cursor_row = row;
    console::g.cursor_col = col;
}

} // namespace reports
