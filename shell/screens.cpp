// The framing screens of QUORBIN, the main menu and the disk-check box, each a screen table.
// The title and closing screens share one drawing of a computer whose monitor shows five panel
// lines of 19 characters.
#include "shell/shell.h"

#include "console/console.h"

#include <array>
#include <span>

namespace shell {

using console::screen_row;

namespace {

constexpr std::string_view blank_panel = "                   "; // 19 blanks
constexpr std::string_view blank_line = "                                                                ";

using panel_lines = std::array<std::string_view, 5>;

constexpr screen_row monitor_top[] = {
    {.row = 2, .col = 26, .fg = 7, .bg = 1, .text = "\xDB", .repeat = 31},
};

constexpr screen_row monitor_bottom[] = {
    {.row = 12, .col = 26, .fg = 7, .bg = 1, .text = "\xDB", .repeat = 31},
    {.row = 12, .col = 48, .fg = 0, .bg = 7, .text = "\xFE \xFE \xFE"},
    {.row = 13, .col = 37, .fg = 7, .bg = 1, .text = "\xDB", .repeat = 9},
    {.row = 14, .col = 32, .fg = 7, .bg = 1, .text = "\xDB", .repeat = 19},
};

constexpr screen_row system_unit[] = {
    {.row = 17, .col = 18, .fg = 4, .bg = 0, .text = "\xDB", .repeat = 4},
    {.row = 17, .col = 19, .fg = 0, .bg = 4, .text = "PC"},
    {.row = 21, .col = 18, .fg = 0, .bg = 7, .text = "\xF0", .repeat = 34},
};

constexpr screen_row drive_slots[] = {
    {.row = 18, .col = 55, .fg = 4, .bg = 0, .text = "\xCD\xCD\xCD\xCD\xED\xCD\xCD\xCD\xCD"},
    {.row = 20, .col = 55, .fg = 4, .bg = 0, .text = "\xCD\xCD\xCD\xCD\xED\xCD\xCD\xCD\xCD"},
    {.row = 18, .col = 54, .fg = 18, .bg = 0, .text = "\xFE"}, // the drive light, blinking
};

// A row of the drawing that the table gives as "for each row".
void draw_row(int row, int col, int fg, int bg, std::string_view text, int repeat) {
    screen_row r{.row = row, .col = col, .fg = fg, .bg = bg, .text = text, .repeat = repeat};
    console::draw_rows({&r, 1});
}

void draw_computer_picture(const panel_lines& panel) {
    console::draw_rows(monitor_top);
    for (int row = 3; row <= 11; ++row) {
        draw_row(row, 26, 7, 1, "\xDB", 2);
        draw_row(row, 55, 7, 1, "\xDB", 2);
    }
    console::draw_rows(monitor_bottom);
    for (int row = 3; row <= 11; ++row) draw_row(row, 28, 7, 0, "\xB0", 27);
    console::draw_box(4, 30, 23, 8, 0, 0, 2);
    for (int k = 0; k < 5; ++k) draw_row(5 + k, 32, 15, 4, panel[k], 1);
    console::draw_box(16, 16, 52, 8, 4, 7, 1);
    console::draw_rows(system_unit);
    console::draw_box(17, 53, 13, 6, 15, 0, 1);
    console::draw_rows(drive_slots);
}

void clear_screen(int fg, int bg) {
    console::set_color(fg, bg);
    console::cls();
}

constexpr screen_row title_phase_2[] = {
    {.row = 5, .col = 32, .fg = 0, .bg = 7, .text = blank_panel},
    {.row = 7, .col = 32, .fg = 0, .bg = 7, .text = "   Q U O R B I N   "},
    {.row = 9, .col = 32, .fg = 0, .bg = 7, .text = blank_panel},
    {.row = 24, .col = 22, .fg = 7, .bg = 0, .text = "(S = START NOW          I = INFORMATION)",
     .line_end = false},
};

constexpr screen_row space_bar_prompt[] = {
    {.row = 24, .col = 36, .fg = 7, .bg = 0, .text = "(SPACE BAR)", .line_end = false},
};

constexpr screen_row shareware_rows[] = {
    {.row = 6, .col = 17, .fg = 4, .bg = 7, .text = "T O P   O F   T H E   L I N E   S H A R E W A R E"},
    {.row = 8, .col = 9, .fg = 0, .bg = 7, .text = "  P L E A S E   G I V E   A L L   O F   Y O U R   F R I E N D S "},
    {.row = 9, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 10, .col = 9, .fg = 0, .bg = 7, .text = "                        A   C O P Y   O F                       "},
    {.row = 11, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 12, .col = 9, .fg = 0, .bg = 7, .text = "                      T H E   Q U O R B I N                     "},
    {.row = 13, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 14, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 15, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 16, .col = 9, .fg = 0, .bg = 7, .text = "                        T H A N K   Y O U                       "},
    {.row = 17, .col = 9, .fg = 0, .bg = 7, .text = blank_line},
    {.row = 18, .col = 9, .fg = 0, .bg = 7, .text = "        F O R   Y O U R   A N T I C I P A T E D   H E L P       "},
    {.row = 23, .col = 35, .fg = 7, .bg = 0, .text = " (SPACE BAR)"},
};

constexpr screen_row information_rows[] = {
    {.row = 6, .col = 9, .fg = 4, .bg = 7, .text = "             I N F O R M A T I O N  -  Q U O R B I N            "},
    {.row = 8, .col = 9, .fg = 0, .bg = 7, .text = " The QUORBIN was designed to fill a very im-                    "},
    {.row = 9, .col = 9, .fg = 0, .bg = 7, .text = " portant void,  for many Users.  Many individuals,  with a Hard "},
    {.row = 10, .col = 9, .fg = 0, .bg = 7, .text = " Disk,  find that they have used up almost all of the available "},
    {.row = 11, .col = 9, .fg = 0, .bg = 7, .text = " space on their drive. This program is an immediate solution to "},
    {.row = 12, .col = 9, .fg = 0, .bg = 7, .text = " such a problem. By removing all files that you do not use very "},
    {.row = 13, .col = 9, .fg = 0, .bg = 7, .text = " often and placing them on Floppy Disks,  you would immediately "},
    {.row = 14, .col = 9, .fg = 0, .bg = 7, .text = " free up a tremendous amount of needed space.  The only problem "},
    {.row = 15, .col = 9, .fg = 0, .bg = 7, .text = " to such an action,  is the problem of locating your files when "},
    {.row = 16, .col = 9, .fg = 0, .bg = 7, .text = " they are needed. That's where the QUORBIN will really          "},
    {.row = 17, .col = 9, .fg = 0, .bg = 7, .text = " be of benefit. If you will review the Electronic Documentation "},
    {.row = 18, .col = 9, .fg = 0, .bg = 7, .text = " and give the QUORBIN a try, you will never do without it.      "},
    {.row = 23, .col = 35, .fg = 7, .bg = 0, .text = " (SPACE BAR)"},
};

constexpr screen_row main_menu_rows[] = {
    {.row = 4, .col = 28, .fg = 14, .bg = 6, .text = "S E L E C T I O N   M E N U"},
    {.row = 7, .col = 29, .fg = 14, .bg = 6, .text = "A"},
    {.row = 7, .col = 32, .fg = 0, .bg = 6, .text = "ADD ADDITIONAL RECORDS"},
    {.row = 9, .col = 29, .fg = 14, .bg = 6, .text = "B"},
    {.row = 9, .col = 32, .fg = 0, .bg = 6, .text = "DELETE RECORDS"},
    {.row = 11, .col = 29, .fg = 14, .bg = 6, .text = "C"},
    {.row = 11, .col = 32, .fg = 0, .bg = 6, .text = "LOCATE & PRINT RECORDS"},
    {.row = 13, .col = 29, .fg = 14, .bg = 6, .text = "D"},
    {.row = 13, .col = 32, .fg = 0, .bg = 6, .text = "PRINT CATALOG FILE"},
    {.row = 15, .col = 29, .fg = 14, .bg = 6, .text = "E"},
    {.row = 15, .col = 32, .fg = 0, .bg = 6, .text = "VIEW LAST DISK INFO"},
    {.row = 17, .col = 29, .fg = 14, .bg = 6, .text = "F"},
    {.row = 17, .col = 32, .fg = 0, .bg = 6, .text = "PRINT LAST DISK INFO"},
    {.row = 19, .col = 29, .fg = 14, .bg = 6, .text = "G"},
    {.row = 19, .col = 32, .fg = 0, .bg = 6, .text = "SET UP PROCEDURE"},
    {.row = 21, .col = 29, .fg = 14, .bg = 6, .text = "X"},
    {.row = 21, .col = 32, .fg = 0, .bg = 6, .text = "EXIT PROGRAM TO DOS"},
};

constexpr screen_row disk_check_rows[] = {
    {.row = 10, .col = 22, .fg = 14, .bg = 6, .text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  "},
    {.row = 12, .col = 22, .fg = 14, .bg = 6, .text = " HAS BEEN PLACED IN THE CORRECT DRIVE "},
    {.row = 14, .col = 22, .fg = 0, .bg = 6, .text = "         SPACE BAR TO CONTINUE        "},
};

} // namespace

void show_title_screen() {
    clear_screen(7, 0);
    draw_computer_picture({blank_panel, "   V A N T R E L   ", blank_panel, "  P R E S E N T S  ", blank_panel});
    console::draw_rows(space_bar_prompt);
    console::wait_any_key();
    for (int row = 4; row <= 10; ++row) draw_row(row, 30, 7, 7, "\xDB", 23);
    console::draw_rows(title_phase_2);
    console::tone(850, 1);
}

void show_shareware_screen() {
    clear_screen(0, 0);
    console::draw_box(4, 6, 70, 18, 0, 7, 2);
    console::draw_rows(shareware_rows);
    console::tone(850, 1);
    console::wait_any_key();
}

void show_information_screen() {
    clear_screen(0, 0);
    console::draw_box(4, 6, 70, 18, 0, 7, 2);
    console::draw_rows(information_rows);
    console::tone(850, 1);
    console::wait_any_key();
}

void show_closing_screen() {
    console::set_text_mode();
    clear_screen(7, 0);
    draw_computer_picture({blank_panel, blank_panel, "   T H E   E N D   ", blank_panel, blank_panel});
    console::draw_rows(space_bar_prompt);
    console::wait_any_key();
    console::cls();
}

void show_main_menu() {
    clear_screen(0, 0);
    console::draw_box(2, 20, 43, 23, 14, 6, 2);
    console::draw_rows(main_menu_rows);
}

void show_disk_check_box(std::string_view note) { console::show_notice_box(0, 6, disk_check_rows, note); }

} // namespace shell
