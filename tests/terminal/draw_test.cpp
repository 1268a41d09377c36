// The short way of drawing against the plain one: for sequences of screens, each drawn over the
// one before, the terminal emulator shows the very same cells (glyphs and colours) after every
// drawing, in every colour depth, whether or not the terminal erases with its background.
#include "console/console.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>
#include <vterm.h>

namespace {

using console::cell_grid;
using console::colour_depth;
using console::terminal_view;

// An emulator of 80 x 25 with autowrap off, as the program sets its terminal.
struct emulator {
    VTerm* vt = vterm_new(console::screen_rows, console::screen_cols);
    VTermScreen* screen = nullptr;
    emulator() {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        feed("\x1b[?7l");
    }
    ~emulator() { vterm_free(vt); }
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;
    void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
};

// A colour as the emulator keeps it: a palette index, or 24-bit (the index then -1).
std::string colour_text(const VTermColor& c) {
    if (VTERM_COLOR_IS_INDEXED(&c)) return "index " + std::to_string(c.indexed.idx);
    return std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
           std::to_string(c.rgb.blue);
}

// The first cell in which the two emulators differ, described; empty when none.
std::string first_difference(const emulator& a, const emulator& b) {
    for (int r = 0; r < console::screen_rows; ++r)
        for (int c = 0; c < console::screen_cols; ++c) {
            VTermScreenCell x{}, y{};
            vterm_screen_get_cell(a.screen, VTermPos{r, c}, &x);
            vterm_screen_get_cell(b.screen, VTermPos{r, c}, &y);
            char32_t gx = x.chars[0] == 0 ? U' ' : x.chars[0];
            char32_t gy = y.chars[0] == 0 ? U' ' : y.chars[0];
            std::string fx = colour_text(x.fg), fy = colour_text(y.fg);
            std::string bx = colour_text(x.bg), by = colour_text(y.bg);
            if (gx != gy || fx != fy || bx != by)
                return "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": U+" +
                       std::to_string(gx) + " " + fx + "/" + bx + " against U+" +
                       std::to_string(gy) + " " + fy + "/" + by;
        }
    return "";
}

// Screens built the way the programs build theirs: filled areas, boxes of text, blinking cells.
struct screen_maker {
    cell_grid cells;
    screen_maker(std::uint8_t attr = 0x07) {
        for (auto& row : cells) row.fill({' ', attr});
    }
    screen_maker& fill(int row, int col, int height, int width, std::uint8_t ch,
                       std::uint8_t attr) {
        for (int r = row; r < row + height && r <= console::screen_rows; ++r)
            for (int c = col; c < col + width && c <= console::screen_cols; ++c)
                cells[r - 1][c - 1] = {ch, attr};
        return *this;
    }
    screen_maker& text(int row, int col, std::string_view s, std::uint8_t attr) {
        for (std::size_t k = 0; k < s.size() && col + static_cast<int>(k) <= console::screen_cols;
             ++k)
            cells[row - 1][col - 1 + k] = {static_cast<std::uint8_t>(s[k]), attr};
        return *this;
    }
    // A double-lined box of blanks in `attr`, over what is there.
    screen_maker& box(int row, int col, int height, int width, std::uint8_t attr) {
        fill(row, col, height, width, ' ', attr);
        fill(row, col, 1, width, 0xCD, attr).fill(row + height - 1, col, 1, width, 0xCD, attr);
        fill(row, col, height, 1, 0xBA, attr).fill(row, col + width - 1, height, 1, 0xBA, attr);
        return *this;
    }
};

// One drawing of a sequence: the model and the blink phase it is drawn in.
struct frame {
    cell_grid model;
    bool blink_on = true;
};

// A screen of random areas, text and blinking cells over the one before: blanks in runs of every
// length, glyphs of both halves of the code page, a colour pair changing anywhere.
cell_grid scrambled(cell_grid cells, std::mt19937& random) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<>(low, high)(random); };
    for (int k = pick(1, 12); k > 0; --k) {
        int row = pick(1, 25), col = pick(1, 80);
        auto attr = static_cast<std::uint8_t>(pick(0, 255));
        auto ch = static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : ' ');
        int height = pick(1, 6), width = pick(1, 40);
        for (int r = row; r < row + height && r <= 25; ++r)
            for (int c = col; c < col + width && c <= 80; ++c)
                cells[r - 1][c - 1] = {pick(0, 5) == 0 ? static_cast<std::uint8_t>(pick(32, 126)) : ch,
                                       pick(0, 7) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : attr};
    }
    return cells;
}

// The sequences of screens drawn.
std::vector<std::pair<std::string, std::vector<frame>>> sequences() {
    screen_maker notice(0x17);
    notice.box(2, 20, 22, 43, 0x6E).text(4, 28, "S H A R E W A R E", 0x6E);
    for (int r = 6; r <= 20; r += 2) notice.text(r, 23, "Some words of the notice, in two colours", 0x60);
    screen_maker menu(0x00);
    menu.box(2, 20, 22, 43, 0x6E).text(4, 28, "S E L E C T I O N   M E N U", 0x6E);
    for (int r = 7; r <= 21; r += 2)
        menu.text(r, 29, "A", 0x6E).text(r, 32, "AN ITEM OF THE MENU", 0x60);
    screen_maker box_over_menu = menu;
    box_over_menu.box(9, 10, 7, 60, 0x4F).text(11, 14, "A BOX OVER THE MENU", 0x4F);
    screen_maker title(0x07);
    title.fill(2, 26, 11, 31, 0xDB, 0x07).fill(3, 28, 8, 27, 0xB0, 0x07).text(24, 36, "(SPACE BAR)", 0x8F);
    title.fill(18, 54, 1, 1, 0xFE, 0x8A);
    std::vector<std::pair<std::string, std::vector<frame>>> all = {
        {"menu after the notice", {{notice.cells}, {menu.cells}}},
        {"a box over the menu and away", {{menu.cells}, {box_over_menu.cells}, {menu.cells}}},
        {"blink phases", {{title.cells, true}, {title.cells, false}, {title.cells, true}}},
        {"menu over blinking cells", {{title.cells, false}, {menu.cells, false}}},
    };
    std::mt19937 random(20240611);
    std::vector<frame> frames = {{menu.cells}};
    for (int k = 0; k < 60; ++k)
        frames.push_back({scrambled(frames.back().model, random), (k % 3) != 0});
    all.push_back({"random areas", frames});
    return all;
}

TEST(terminal_draw, the_short_way_shows_what_the_plain_way_shows) {
    struct style {
        const char* name;
        colour_depth depth;
        bool erase_fills;
    };
    const style styles[] = {
        {"24-bit", colour_depth::truecolor, true},
        {"256 colours", colour_depth::palette256, true},
        {"16 colours", colour_depth::ansi16, true},
        {"256 colours, no background erase", colour_depth::palette256, false},
    };
    for (const auto& [name, frames] : sequences())
        for (const style& st : styles) {
            SCOPED_TRACE(name + ", " + st.name);
            emulator plain_screen, short_screen;
            terminal_view plain{.depth = st.depth, .erase_fills = st.erase_fills, .shortcuts = false};
            terminal_view quick{.depth = st.depth, .erase_fills = st.erase_fills};
            std::size_t plain_bytes = 0, short_bytes = 0;
            for (std::size_t k = 0; k < frames.size(); ++k) {
                SCOPED_TRACE("drawing " + std::to_string(k + 1));
                std::string a, b;
                console::append_changed_cells(a, plain, frames[k].model, frames[k].blink_on, 0);
                console::append_changed_cells(b, quick, frames[k].model, frames[k].blink_on, 0);
                plain_screen.feed(a);
                short_screen.feed(b);
                ASSERT_EQ(first_difference(plain_screen, short_screen), "");
                EXPECT_EQ(quick.cells, plain.cells);
                if (!st.erase_fills) {
                    EXPECT_FALSE(std::regex_search(b, std::regex("\x1b\\[[0-9]+X"))) << "an erase";
                }
                plain_bytes += a.size();
                short_bytes += b.size();
            }
            EXPECT_LT(short_bytes, plain_bytes);
        }
}

// Nothing left to draw sends nothing; a row kept for something drawn over it is left alone.
TEST(terminal_draw, an_unchanged_screen_and_a_kept_row_send_nothing) {
    screen_maker menu(0x00);
    menu.box(2, 20, 22, 43, 0x6E);
    for (bool shortcuts : {false, true}) {
        SCOPED_TRACE(shortcuts ? "short" : "plain");
        terminal_view view{.depth = colour_depth::palette256, .shortcuts = shortcuts};
        std::string out;
        console::append_changed_cells(out, view, menu.cells, true, 0);
        EXPECT_FALSE(out.empty());
        out.clear();
        console::append_changed_cells(out, view, menu.cells, true, 0);
        EXPECT_EQ(out, "");
        screen_maker changed = menu;
        changed.text(25, 1, "ROW 25", 0x4F);
        console::append_changed_cells(out, view, changed.cells, true, 25);
        EXPECT_EQ(out, "");
    }
}

} // namespace
