// The red message boxes of adding and deleting: a double yellow frame on red, one line of text
// between two blinking stars, a sound and a short pause. None waits for a key.
#include "maintenance/maintenance.h"

#include "console/console.h"

namespace maintenance {

using console::screen_row;

namespace {

// The red box of rows 10 to 14, columns 24 to 57, on a cleared screen.
void red_box() {
    console::set_color(0, 0);
    console::cls();
    console::draw_box(10, 24, 34, 6, 14, 4, 2);
}

// The box's one line of text with a blinking star on either side.
void box_line(int col, const std::string& text, int left_star, int right_star) {
    const screen_row rows[] = {
        {.row = 12, .col = col, .fg = 0, .bg = 4, .text = text},
        {.row = 12, .col = left_star, .fg = 30, .bg = 4, .text = "*"},
        {.row = 12, .col = right_star, .fg = 30, .bg = 4, .text = "*"},
    };
    console::draw_rows(rows);
}

// 850 Hz, a silent tick, 850 Hz.
void double_tone() {
    console::tone(850, 1);
    console::tone(0, 1);
    console::tone(850, 1);
}

constexpr screen_row cursor_below_box[] = {
    {.row = 20, .col = 1, .fg = 0, .bg = 0, .text = " "},
};

} // namespace

void checking_box() {
    red_box();
    box_line(28, "  CHECKING THE FLOPPY ID  ", 27, 54);
    console::tone(850, 1);
    console::count_pause(5000);
}

void duplicate_box(std::string_view disk_id) {
    red_box();
    box_line(31, std::string(disk_id) + " IS A DUPLICATE ID", 28, 53);
    console::alert_beep();
    console::count_pause(6000);
}

void adding_box(std::string_view disk_id) {
    red_box();
    box_line(28, "  ADDING FILES FOR ID " + std::string(disk_id), 27, 54);
    console::draw_rows(cursor_below_box);
    double_tone();
    console::count_pause(5000);
}

void deleting_box(std::string_view disk_id) {
    red_box();
    box_line(28, " DELETING FILES FOR ID " + std::string(disk_id), 26, 55);
    double_tone();
    console::count_pause(5000);
}

void id_missing_box(std::string_view disk_id) {
    red_box();
    box_line(31, "ID " + std::string(disk_id) + " DOES NOT EXIST", 28, 53);
    console::alert_beep();
    console::count_pause(6000);
}

} // namespace maintenance
