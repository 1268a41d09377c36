// The entry screens of adding and deleting: a brown box with a bracketed field. The two ID
// screens take exactly two characters that the catalogue can hold (is_storable_id); anything
// else sounds the alert beep, marks the length rule with blinking stars and clears the field.
// Enter alone gives up.
#include "maintenance/maintenance.h"

#include "console/console.h"

#include <algorithm>

namespace maintenance {

using console::screen_row;

namespace {

constexpr screen_row add_id_rows[] = {
    {.row = 7, .col = 26, .fg = 14, .bg = 6, .text = " TO ADD RECORDS TO THE CATALOG "},
    {.row = 9, .col = 26, .fg = 0, .bg = 6, .text = "ENTER THE ID OF THE FLOPPY DISK"},
    {.row = 11, .col = 26, .fg = 0, .bg = 6, .text = "   MUST BE 2 CHARACTERS LONG   "},
};

constexpr screen_row add_id_bottom_rows[] = {
    {.row = 15, .col = 26, .fg = 0, .bg = 6, .text = "           ID:   [  ]           "},
    {.row = 17, .col = 26, .fg = 0, .bg = 6, .text = "  ENTER = RETURN TO MAIN MENU   "},
};

constexpr screen_row delete_id_rows[] = {
    {.row = 8, .col = 25, .fg = 14, .bg = 6, .text = "DELETE THE FLOPPY ID FROM CATALOG"},
    {.row = 10, .col = 26, .fg = 0, .bg = 6, .text = "ENTER THE ID OF THE FLOPPY DISK"},
    {.row = 12, .col = 26, .fg = 0, .bg = 6, .text = "   MUST BE 2 CHARACTERS LONG   "},
    {.row = 14, .col = 26, .fg = 0, .bg = 6, .text = "           ID:  [  ]           "},
    {.row = 16, .col = 26, .fg = 0, .bg = 6, .text = "  ENTER = RETURN TO MAIN MENU  "},
};

// Where an ID screen takes its entry and marks a refused one.
struct id_field {
    int row, col;                  // the first place inside the brackets
    int star_row, left_star, right_star;
};

constexpr id_field add_field{15, 44, 11, 26, 56};
constexpr id_field delete_field{14, 43, 12, 27, 55};

std::string upper_cased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Takes the entry until it is empty or two storable characters.
std::string take_id(const id_field& f) {
    for (;;) {
        console::force_caps_lock();
        console::locate(f.row, f.col);
        console::set_color(14, 6);
        std::string id = console::input_line();
        if (id.empty()) return id;
        if (id.size() == 2 && is_storable_id(id)) return upper_cased(id);
        console::alert_beep();
        const screen_row refused[] = {
            {.row = f.star_row, .col = f.left_star, .fg = 30, .bg = 6, .text = "*"},
            {.row = f.star_row, .col = f.right_star, .fg = 30, .bg = 6, .text = "*"},
            {.row = f.row, .col = f.col - 1, .fg = 0, .bg = 6, .text = "[  ]             "},
        };
        console::draw_rows(refused);
    }
}

void clear_screen_with_box(int row, int col, int width, int height) {
    console::set_color(0, 0);
    console::cls();
    console::draw_box(row, col, width, height, 14, 6, 2);
}

void draw_description_screen(std::string_view disk_id) {
    clear_screen_with_box(7, 10, 60, 12);
    std::string heading = "DISK DESCRIPTION FOR ID " + std::string(disk_id);
    const screen_row rows[] = {
        {.row = 9, .col = 27, .fg = 14, .bg = 6, .text = heading},
        {.row = 11, .col = 16, .fg = 0, .bg = 6, .text = "ENTER INFORMATION BETWEEN BRACKETS WITHOUT COMAS"},
        {.row = 13, .col = 18, .fg = 0, .bg = 6, .text = "[                                             ]"},
        {.row = 15, .col = 26, .fg = 0, .bg = 6, .text = "ENTER = RETURN TO MAIN MENU"},
    };
    console::draw_rows(rows);
}

} // namespace

bool is_storable_id(std::string_view id) {
    if (!id.empty() && (id[0] == ' ' || id[0] == '\t' || id[0] == '"')) return false;
    return std::none_of(id.begin(), id.end(),
                        [](char c) { return c == ',' || static_cast<unsigned char>(c) < ' '; });
}

bool is_storable_description(std::string_view description) {
    if (description.find(',') != std::string_view::npos) return false;
    std::size_t first = description.find_first_not_of(' ');
    return first == std::string_view::npos || description[first] != '"';
}

std::string add_id_entry(std::string_view last_id) {
    clear_screen_with_box(5, 20, 43, 16);
    console::draw_rows(add_id_rows);
    std::string last = last_id.empty() ? "     NO ID RECORDS ON FILE     "
                                       : "      THE LAST ID WAS: " + std::string(last_id);
    const screen_row last_row[] = {{.row = 13, .col = 26, .fg = 14, .bg = 6, .text = last}};
    console::draw_rows(last_row);
    console::draw_rows(add_id_bottom_rows);
    return take_id(add_field);
}

std::string delete_id_entry() {
    clear_screen_with_box(6, 20, 43, 14);
    console::draw_rows(delete_id_rows);
    return take_id(delete_field);
}

// A description that would split its header line or not read back from DESCRIPT.DAT (a comma,
// which quotes let through, or a double quote in front) is refused with the alert beep and a
// fresh entry. The add writes it to DESCRIPT.DAT once it holds the data folder's lock.
std::string description_entry(std::string_view disk_id) {
    std::string description;
    for (;;) {
        draw_description_screen(disk_id);
        console::locate(13, 19);
        console::set_color(14, 6);
        description = console::input_line();
        if (is_storable_description(description)) break;
        console::alert_beep();
    }
    return description;
}

} // namespace maintenance
