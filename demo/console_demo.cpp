// A small tour of the console on the real terminal: frames in a few colours, a blinking mark,
// the PC's box-drawing and block glyphs, a bracketed entry field, and the codes of the keys
// pressed. Enter starts the entry again; Esc or X ends.
#include "console/console.h"

#include <cstdio>

using namespace console;

namespace {

// Code-page-437 bytes: frames, shades and blocks, then a few symbols.
constexpr std::string_view glyph_line = "\xC9\xCD\xBB \xBA \xC8\xCD\xBC  \xDA\xC4\xBF \xB3 \xC0\xC4\xD9"
                                        "  \xDB \xB0\xB1\xB2 \xFE \xF0 \xED  \x01\x03\x04\x05\x06"
                                        " \x10\x11\x18\x19 \x7F";

constexpr screen_row demo_screen[] = {
    {.row = 3, .col = 27, .fg = 14, .bg = 6, .text = "C O N S O L E   D E M O"},
    {.row = 6, .col = 14, .fg = 15, .bg = 1, .text = "A SINGLE FRAME"},
    {.row = 8, .col = 14, .fg = 11, .bg = 1, .text = "WHITE ON BLUE"},
    {.row = 6, .col = 46, .fg = 0, .bg = 3, .text = "ANOTHER SINGLE FRAME"},
    {.row = 8, .col = 46, .fg = 0, .bg = 3, .text = "BLINKING:"},
    {.row = 8, .col = 56, .fg = 30, .bg = 3, .text = "*", .line_end = false},
    {.row = 12, .col = 9, .fg = 0, .bg = 6, .text = "GLYPHS:"},
    {.row = 12, .col = 17, .fg = 15, .bg = 6, .text = glyph_line},
    {.row = 14, .col = 9, .fg = 0, .bg = 6, .text = "TYPE SOMETHING, THEN ENTER:"},
    {.row = 14, .col = 37, .fg = 0, .bg = 6, .text = "[                    ]"},
    {.row = 21, .col = 9, .fg = 0, .bg = 6, .text = "ENTER = TYPE AGAIN      ESC OR X = END"},
};

// The whole screen: the double frame, two single ones, and the rows of the table.
void draw_demo_screen() {
    set_color(0, 0);
    cls();
    draw_box(2, 5, 71, 23, 14, 6, 2);
    draw_box(5, 10, 30, 6, 15, 1, 1);
    draw_box(5, 42, 30, 6, 0, 3, 1);
    draw_rows(demo_screen);
}

// Writes text at a place in colours 14 on 6, over what stood there.
void show_at(int row, int col, std::string_view text) {
    locate(row, col);
    set_color(14, 6);
    put_text({text}, false);
}

// Shows each key's code until Enter (true: again) or Esc or X (false: the end).
bool show_key_codes() {
    show_at(19, 9, "PRESS KEYS TO SEE THEIR CODES:");
    for (;;) {
        key k = wait_key();
        if (k.ch == 13) return true;
        if (k.ch == 27 || k.ch == 'X' || k.ch == 'x') return false;
        std::string code = k.ch ? "CHARACTER " + std::to_string(k.ch)
                                : "EXTENDED, SCAN CODE " + std::to_string(k.scan);
        code.resize(28, ' ');
        show_at(19, 40, code);
    }
}

// One round: the entry in the field, its echo, then the key codes.
bool demo_round() {
    draw_demo_screen();
    show_at(17, 9, "PRESS ANY KEY TO START TYPING");
    wait_any_key();
    show_at(17, 9, "                             ");
    locate(14, 38);
    set_color(14, 6);
    std::string typed = input_line();
    std::string echo = "YOU TYPED: \"" + typed.substr(0, 50) + "\"";
    show_at(17, 9, echo);
    return show_key_codes();
}

} // namespace

int main() {
    if (!terminal_start()) {
        std::fprintf(stderr, "console_demo needs a terminal\n");
        return 1;
    }
    int status = 0;
    try {
        start_console("DEMO", device_kind::terminal);
        set_text_mode();
        while (demo_round()) {}
        set_color(7, 0);
        cls();
    } catch (const program_ended& e) {
        status = e.status;
    }
    terminal_stop();
    return status;
}
