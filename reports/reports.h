// Retrieval and reports: locating and printing records, printing the catalogue, and the last
// disk added on the screen or the printer.
#pragma once

#include "console/console.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace reports {

// locate_print_records.cpp
void locate_print_records(); // key C

// print_catalog.cpp
void print_catalog(); // key D

// last_disk.cpp
void view_last_disk();  // key E
void print_last_disk(); // key F

// report_screens.cpp: what the screens of the reports share.

// set_color 0 on 0, cls, then a double-framed box whose inside takes the frame's background.
void open_box_screen(int row, int col, int width, int height, int frame_fg, int frame_bg);

// The letters a to z in upper case; every other character as it is.
std::string upper_cased(std::string text);

// A bracketed entry: where it is typed and which texts it takes.
struct entry_field {
    console::screen_row brackets; // the bracket row, drawn again to clear a refused text
    console::screen_row marks[2]; // the blinking "*" set beside an instruction after a refusal
    int row = 0, col = 0;         // the first place inside the brackets
    std::size_t min_length = 1;   // a text of another length is refused
    std::size_t max_length = 1;
    std::string_view choices = {}; // when not empty, the text must be one of these characters
    bool caps_lock = false;        // Caps Lock is forced on before each entry
};

// The entry upper-cased: empty when Enter alone was pressed, else a text the field takes. A
// refused text sounds the alert beep, clears the field, sets the marks and is asked again.
std::string take_entry(const entry_field& field);

// The red notice shown before a report goes to the printer: its two first lines, the printer
// reminder, a tone, and any key.
void show_print_notice(std::string_view first_line, std::string_view second_line);

// Runs a command that prints (PRINT, COPY to the printer) after a print notice.
void run_printing_command(std::string_view command_line);

// After a command that failed: row 25 says that a key returns to the main menu, and waits for
// one. What the command wrote stays where it stands, and the cursor where the command left it.
void wait_after_command_message();

} // namespace reports
