// Line entry on the headless console: the editing keys, the field read at Enter, the echo's
// wrapping and scrolling, the length limit, "Redo from start" and Ctrl+C.
#include "support.h"

#include <algorithm>

namespace {

using namespace console;

// An extended key inside a key string: byte 0, then the scan code.
std::string ext(std::uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }

const std::string left = ext(scan::left), right = ext(scan::right), home = ext(scan::home),
                  end = ext(scan::end), ins = ext(scan::insert), del = ext(scan::del),
                  ctrl_left = ext(scan::ctrl_left), ctrl_right = ext(scan::ctrl_right),
                  ctrl_end = ext(scan::ctrl_end);

// Ctrl with a letter inside a key string.
std::string ctrl(char letter) { return std::string(1, static_cast<char>(letter - 'A' + 1)); }

const std::string esc = "\x1b", e_acute = "\x82";
constexpr std::uint8_t shift_f1 = 84, alt_a = 30, alt_1 = 120, alt_f1 = 104;

// Types a key string: each byte one character key, except byte 0 with the scan code after it.
void type(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '\0')
            type_key({0, static_cast<std::uint8_t>(keys[++i])});
        else
            type_key({static_cast<std::uint8_t>(keys[i]), 0});
    }
}

long bells() {
    return std::count_if(headless.sounds.begin(), headless.sounds.end(),
                         [](const sound_event& s) { return s.is_bell; });
}

// A row filled with dots, so that cells the entry must not touch stay visible.
void fill_row(int row) {
    for (cell& c : g.cells[row - 1]) c = cell{'.', 7};
}

// `count` cells of a screen row from column `col`.
std::string screen_at(int row, int col, std::size_t count) {
    return screen_text(row).substr(static_cast<std::size_t>(col - 1), count);
}

class line_entry_test : public ::testing::Test {
  protected:
    void SetUp() override { test_support::start_trapped(); }
    void TearDown() override { reset_console(device_kind::headless); }
};

struct edit_case {
    const char* name;
    std::string keys;
    std::string value;
    long bells = 0;
    std::string shown = {}; // the entry's row from its first column, when it matters
};

TEST_F(line_entry_test, editing_keys) {
    const edit_case cases[] = {
        // the text read as a field at Enter
        {"blanks around are dropped", "  a:  \r", "a:", 0, "  a:  ."},
        {"a quoted text keeps blanks and commas", "\"  x, y  \"\r", "  x, y  "},
        {"a quote with no closing quote runs to the end", "\"ab, c\r", "ab, c"},
        {"blanks after the closing quote", "\"ab\"  \r", "ab"},
        {"a quote inside an unquoted text", "a\"b\r", "a\"b"},
        {"an empty line", "\r", ""},
        {"a line of blanks", "   \r", ""},
        // overwrite and insert
        {"overwrite", "abc" + home + "X\r", "Xbc", 0, "Xbc."},
        {"insert", "abc" + home + ins + "XY\r", "XYabc", 0, "XYabc."},
        {"Ctrl+R toggles insert", "abc" + ctrl('K') + ctrl('R') + "X\r", "Xabc"},
        {"Insert twice is overwrite", "abc" + home + ins + ins + "X\r", "Xbc"},
        {"Right ends insert", "abcd" + home + ins + "X" + right + "Y\r", "XaYcd"},
        {"Home ends insert", "ab" + ins + home + "X\r", "Xb"},
        {"Ctrl+J ends insert", "ab" + home + ins + ctrl('J') + "X\r", "Xb"},
        {"Ctrl+T keeps insert", "ab" + home + ins + ctrl('T') + "X\r", "Xab"},
        {"Delete keeps insert", "abcd" + home + ins + "X" + del + "Y\r", "XYbcd"},
        {"Backspace keeps insert", "abcd" + home + right + right + ins + "\bX\r", "aXcd"},
        {"Tab keeps insert", "ab" + home + ins + "\tX\r", "Xab", 0, "        Xab."},
        // deleting
        {"Backspace", "abc" + left + "\b\r", "ac", 0, "ac ."},
        {"Backspace at the first position", "abc" + home + "\b\r", "bc", 0, "bc ."},
        {"Delete", "abc" + home + del + "\r", "bc", 0, "bc ."},
        {"Delete at the end", "abc" + del + "\r", "abc"},
        {"Esc clears", "abcd" + esc + "d\r", "d", 0, "d   ."},
        {"Ctrl+U clears", "abc" + ctrl('U') + "d\r", "d"},
        {"Ctrl+End erases to the end", "abcdef" + home + right + right + ctrl_end + "X\r", "abX", 0,
         "abX   ."},
        {"Ctrl+E erases to the end", "abcdef" + home + right + right + ctrl('E') + "\r", "ab"},
        // moving
        {"Left at the start stays", "ab" + home + left + "X\r", "Xb"},
        {"Right at the end appends a blank", "ab" + right + "c\r", "ab c"},
        {"End", "abc" + home + end + "d\r", "abcd"},
        {"Ctrl+K and Ctrl+N", "abc" + ctrl('K') + "X" + ctrl('N') + "d\r", "Xbcd"},
        {"Ctrl+Left", "one two  three" + ctrl_left + "X\r", "one two  Xhree"},
        {"Ctrl+Left twice", "one two  three" + ctrl_left + ctrl_left + "X\r", "one Xwo  three"},
        {"Ctrl+B with no word before goes to the start", "  ab" + ctrl('B') + ctrl('B') + "X\r",
         "X ab"},
        {"Ctrl+Right", "one two" + home + ctrl_right + "X\r", "one Xwo"},
        {"Ctrl+F past the last word goes to the end",
         "one two" + home + ctrl('F') + ctrl('F') + "X\r", "one twoX"},
        {"punctuation ends a word", "a-b" + ctrl('B') + "X\r", "a-X"},
        {"a letter outside ASCII ends a word", "ab" + e_acute + "cd" + ctrl('B') + "X\r",
         "ab" + e_acute + "Xd"},
        // Tab
        {"Tab to the next multiple of 8", "ab\tX\r", "ab      X"},
        {"Tab at a multiple of 8 writes 8", "abcdefgh\tX\r", "abcdefgh        X"},
        {"Tab overwrites", "abcdefghij" + home + "\tX\r", "Xj", 0, "        Xj."},
        // other keys
        {"Ctrl+letters not used are written", "a" + ctrl('A') + ctrl('Z') + "\r",
         "a" + ctrl('A') + ctrl('Z'), 0, "a" + ctrl('A') + ctrl('Z') + "."},
        {"function keys and the rest are ignored",
         "a" + ext(scan::f1) + ext(shift_f1) + ext(scan::f12) + ext(scan::page_up) +
             ext(scan::shift_tab) + "\x1c" + "b\r",
         "ab"},
        {"keys that only beep",
         "a" + ext(scan::up) + ext(scan::down) + ext(scan::ctrl_home) + ctrl('G') + ctrl('L') +
             ext(alt_a) + ext(alt_1) + ext(alt_f1) + "b\r",
         "ab", 8},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::start_trapped();
        fill_row(5);
        locate(5, 3);
        type(c.keys);
        EXPECT_EQ(input_line(), c.value);
        EXPECT_EQ(bells(), c.bells);
        if (!c.shown.empty()) {
            EXPECT_EQ(screen_at(5, 3, c.shown.size()), c.shown);
        }
        EXPECT_EQ(g.cursor_row, 6);
        EXPECT_EQ(g.cursor_col, 1);
        EXPECT_TRUE(test_support::trapped.empty());
    }
}

TEST_F(line_entry_test, echo_wraps_past_column_80_in_the_current_colours) {
    set_color(14, 6);
    fill_row(11);
    locate(10, 75);
    type("abcdefghij" + home + del + end + "\r");
    EXPECT_EQ(input_line(), "bcdefghij");
    EXPECT_EQ(screen_at(10, 75, 6), "bcdefg");
    EXPECT_EQ(screen_at(11, 1, 6), "hij ..");
    EXPECT_EQ(cell_attr(11, 1), attribute_of(14, 6));
    EXPECT_EQ(g.cursor_row, 12);
    EXPECT_EQ(g.cursor_col, 1);
}

TEST_F(line_entry_test, text_ending_in_column_80_takes_no_further_row) {
    fill_row(23);
    locate(24, 71);
    type("abcdefghij\r");
    EXPECT_EQ(input_line(), "abcdefghij");
    // Only Enter scrolled the window, once.
    EXPECT_EQ(screen_at(22, 71, 10), "..........");
    EXPECT_EQ(screen_at(23, 71, 10), "abcdefghij");
    EXPECT_EQ(screen_text(24), std::string(80, ' '));
    EXPECT_EQ(g.cursor_row, 24);
    EXPECT_EQ(g.cursor_col, 1);
}

TEST_F(line_entry_test, wrapping_on_the_window_bottom_scrolls_only_the_window) {
    set_scroll_window(5, 10);
    fill_row(4);
    fill_row(11);
    locate(10, 71);
    // After the scroll, Home and X must land on the entry's first row where it now stands; Enter
    // then ends the line from that row, which is not the window's bottom.
    type("abcdefghijklmnopqrst" + home + "X\r");
    EXPECT_EQ(input_line(), "Xbcdefghijklmnopqrst");
    EXPECT_EQ(screen_at(9, 71, 10), "Xbcdefghij");
    EXPECT_EQ(screen_at(10, 1, 11), "klmnopqrst ");
    EXPECT_EQ(screen_text(4), std::string(80, '.'));
    EXPECT_EQ(screen_text(11), std::string(80, '.'));
    EXPECT_EQ(g.cursor_row, 10);
    EXPECT_EQ(g.cursor_col, 1);
}

TEST_F(line_entry_test, rows_scrolled_off_a_one_row_window_are_not_drawn) {
    set_scroll_window(10, 10);
    fill_row(9);
    std::string text(100, 'a');
    type(text + home + "X\r");
    text[0] = 'X';
    EXPECT_EQ(input_line(), text);
    EXPECT_EQ(screen_text(9), std::string(80, '.'));
    EXPECT_EQ(screen_text(10), std::string(80, ' '));
}

struct limit_case {
    const char* name;
    int typed; // characters typed first
    std::string keys;
    long bells;
    std::string value;
};

TEST_F(line_entry_test, text_stops_at_255_characters_with_a_beep) {
    const std::string full(255, 'a');
    const limit_case cases[] = {
        {"one character more", 255, "b", 1, full},
        {"Right at the end", 255, right, 1, full},
        {"insert", 255, home + ins + "b", 1, full},
        {"overwrite inside is allowed", 255, left + "b", 0, std::string(254, 'a') + "b"},
        {"Tab stops at the limit", 250, "\t" + left + "b", 1, std::string(250, 'a') + "    b"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::start_trapped();
        locate(1, 1);
        type(std::string(static_cast<std::size_t>(c.typed), 'a') + c.keys + "\r");
        EXPECT_EQ(input_line(), c.value);
        EXPECT_EQ(bells(), c.bells);
    }
}

TEST_F(line_entry_test, refused_text_asks_again_on_the_row_after_the_message) {
    for (const char* refused : {"x,y", "a,", "\"ab\"c", ","}) {
        SCOPED_TRACE(refused);
        test_support::start_trapped();
        fill_row(7);
        locate(5, 10);
        type(std::string(refused) + "\rok\r");
        EXPECT_EQ(input_line(), "ok");
        EXPECT_EQ(screen_at(5, 10, std::string_view(refused).size()), refused);
        EXPECT_EQ(screen_at(6, 1, 16), "Redo from start ");
        EXPECT_EQ(screen_at(7, 1, 3), "ok.");
        EXPECT_EQ(g.cursor_row, 8);
        EXPECT_EQ(g.cursor_col, 1);
        EXPECT_TRUE(test_support::trapped.empty());
    }
}

// With Caps Lock forced, a plain terminal whose own Caps Lock is on sends every letter in upper
// case and the entry gets them in lower case: the user is told why. The text itself is taken as
// it comes, and letters in both cases are simply what was typed.
TEST_F(line_entry_test, text_all_in_the_opposite_case_tells_that_caps_lock_seems_on) {
    struct case_case {
        const char* typed;
        bool plain_terminal;
        const char* value;
        int notices;
    };
    const case_case cases[] = {
        {"MY DISK 2\r", true, "my disk 2", 1},
        {"Y\r", true, "y", 1},
        {"mY dISK\r", true, "My Disk", 0}, // Shift held for the capitals
        {"my disk\r", true, "MY DISK", 0},
        {"12\r", true, "12", 0},
        {"MY DISK\r", false, "my disk", 0}, // typed with Shift on a terminal that can tell
    };
    for (const case_case& c : cases) {
        SCOPED_TRACE(c.typed);
        test_support::start_trapped();
        force_caps_lock();
        if (c.plain_terminal)
            test_support::type_from_plain_terminal(c.typed);
        else
            type(c.typed);
        EXPECT_EQ(input_line(), c.value);
        EXPECT_EQ(headless.caps_lock_notices, c.notices);
    }
}

TEST_F(line_entry_test, ctrl_c_writes_break_at_the_cursor_and_ends_the_program) {
    locate(5, 1);
    type("abcd" + left + left + ctrl('C'));
    type_key({'x', 0}, 5000); // keys typed before the "Hit any key" prompt are discarded
    EXPECT_EQ(test_support::run_to_end([] { input_line(); }), 1);
    EXPECT_EQ(screen_at(5, 1, 10), "ab*Break* ");
    EXPECT_EQ(screen_at(6, 1, 31), "Hit any key to return to system");
}

} // namespace
