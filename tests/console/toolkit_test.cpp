// The screen toolkit: box geometry and frames, screen tables, the alert beep, Caps Lock, the
// any-key wait and the key of a one-key menu, the pause, and the printed date.
#include "tests/console/support.h"

using namespace console;
using test_support::trapped;

namespace {

class toolkit_test : public ::testing::Test {
  protected:
    void SetUp() override { test_support::start_trapped(); }
};

// Rows and columns count from 1 as on the screen, while the cell array counts from 0. The raw byte
// is returned, so a cleared cell (0) stays distinct from a blank.
std::uint8_t ch_at(int row, int col) { return g.cells[row - 1][col - 1].ch; }

} // namespace

TEST_F(toolkit_test, box_geometry_follows_width_and_height) {
    struct {
        int row, col, width, height, style;
        std::uint8_t corner, edge;
    } boxes[] = {
        {2, 20, 43, 23, 2, 201, 205}, // the main menu's box: rows 2-23, columns 20-62
        {4, 10, 10, 3, 1, 218, 196},  // height 3: top and bottom only
        {4, 10, 10, 4, 0, 218, 196},  // height 4: one inside row
        {4, 10, 2, 5, 2, 201, 0},     // width 2: corners and edges only
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.height * 100 + b.width);
        set_color(7, 0);
        cls();
        // Fills the rows with a mark, so that cells the box leaves alone differ from those it
        // draws or clears.
        for (int r = 1; r <= 24; ++r) locate(r, 1), put_text({std::string(80, '#')}, false);
        draw_box(b.row, b.col, b.width, b.height, 14, 6, b.style);
        // The height counts one row more than the frame covers: the first box, at row 2 with
        // height 23, ends on row 23, and its right edge is column 20 + 43 - 1 = 62.
        int bottom = b.row + b.height - 2, right = b.col + b.width - 1;
        EXPECT_EQ(ch_at(b.row, b.col), b.corner);
        EXPECT_EQ(ch_at(bottom, b.col), b.style == 2 ? 200 : 192);
        EXPECT_EQ(ch_at(bottom, right), b.style == 2 ? 188 : 217);
        EXPECT_EQ(ch_at(bottom + 1, b.col), '#') << "the frame covers height - 1 rows";
        EXPECT_EQ(ch_at(b.row, right + 1), '#');
        // With width 2 the next column already holds the right corner, so the table's edge value
        // of 0 is not compared.
        if (b.width > 2) {
            EXPECT_EQ(ch_at(b.row, b.col + 1), b.edge);
        }
        // Height 3 at row 4 gives bottom 5, so this loop has no row to check; height 4 gives it
        // row 5 alone.
        for (int r = b.row + 1; r < bottom; ++r) {
            EXPECT_EQ(ch_at(r, b.col), b.style == 2 ? 186 : 179);
            if (b.width > 2) {
                EXPECT_EQ(ch_at(r, b.col + 1), 0) << "inside cleared";
            }
            EXPECT_EQ(cell_attr(r, b.col + 1), attribute_of(14, 6));
        }
        EXPECT_EQ(g.attr, attribute_of(14, 6));
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(toolkit_test, box_outside_the_screen_goes_to_the_trap_and_drawing_goes_on) {
    draw_box(20, 70, 20, 10, 14, 6, 2);
    // Needed beside the next check, which an empty list would also pass.
    EXPECT_FALSE(trapped.empty());
    EXPECT_TRUE(std::all_of(trapped.begin(), trapped.end(), [](int n) { return n == 5; }));
    trapped.clear();
    draw_box(5, 5, 1, 4, 14, 6, 2);
    // The vector is four entries of 5, not the pair 4 and 5.
    EXPECT_EQ(trapped, std::vector<int>(4, 5)) << "each of the four drawing steps fails once";
}

TEST_F(toolkit_test, screen_table_rows) {
    constexpr screen_row rows[] = {
        {.row = 4, .col = 28, .fg = 14, .bg = 6, .text = "S E L E C T"},
        {.row = 2, .col = 26, .fg = 7, .bg = 1, .text = "\xDB", .line_end = false, .repeat = 31},
    };
    draw_rows(rows);
    EXPECT_EQ(screen_text(4).substr(27, 11), "S E L E C T");
    EXPECT_EQ(cell_attr(4, 28), attribute_of(14, 6));
    EXPECT_EQ(screen_text(2).substr(25, 31), std::string(31, '\xDB'));
    EXPECT_EQ(g.cursor_row, 2) << "no line end";
    // 31 repeats from column 26 fill columns 26 to 56, which leaves the cursor on 57.
    EXPECT_EQ(g.cursor_col, 57);
}

TEST_F(toolkit_test, alert_beep_plays_seven_ticks_one_after_another) {
    alert_beep();
    ASSERT_EQ(headless.sounds.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(headless.sounds[k].frequency, k % 2 ? 1530 : 1260);
        EXPECT_NEAR(headless.sounds[k].start_ms, k * 1000 / 18.2, 1e-6);
    }
    // The clock has moved six ticks, about 330 ms, which is when the seventh tone starts; the call
    // does not wait for that tone to end.
    EXPECT_NEAR(clock_ms(), 6 * 1000 / 18.2, 1e-6) << "returns while the last tone plays";
}

TEST_F(toolkit_test, caps_lock_swaps_the_case_of_letters) {
    type_keys("sS1");
    EXPECT_EQ(poll_key(), "s");
    // The keys are already queued here, so the swap is made when a key is read, not when it is
    // typed: the waiting "S" comes out as "s".
    force_caps_lock();
    EXPECT_EQ(poll_key(), "s") << "typed with Shift";
    EXPECT_EQ(poll_key(), "1");
    type_keys("x");
    EXPECT_EQ(poll_key(), "X");
}

// Where the terminal tells Caps Lock from Shift the letter is taken as it comes, so that a shifted
// one misses; where it cannot, a letter of the menu is taken in either case, and one that came in
// lower case tells (once) that the terminal's own Caps Lock seems on.
TEST_F(toolkit_test, a_menu_key_takes_a_letter_of_unknown_case_in_either_case) {
    struct choice_case {
        const char* name;
        key typed;
        std::string result;
        int notices;
    };
    const choice_case cases[] = {
        {"plain s", {'s', 0}, "S", 0},
        {"shifted s", {'S', 0}, "s", 0},
        {"plain s, unknown case", {'s', 0, true}, "S", 0},
        {"s with the terminal's Caps Lock", {'S', 0, true}, "S", 1},
        {"a letter not in the menu", {'Z', 0, true}, "z", 0},
        {"a digit", {'1', 0}, "1", 0},
        {"F1", {0, scan::f1}, std::string{'\0', static_cast<char>(scan::f1)}, 0},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for each case, since the notices are counted from zero every time.
        test_support::start_trapped();
        type_key(c.typed);
        EXPECT_EQ(poll_choice("SI"), c.result);
        EXPECT_TRUE(g.caps_lock);
        EXPECT_EQ(headless.caps_lock_notices, c.notices);
    }
    test_support::type_from_plain_terminal("SIs");
    EXPECT_EQ(poll_choice("SI"), "S");
    EXPECT_EQ(poll_choice("SI"), "I");
    EXPECT_EQ(poll_choice("SI"), "S");
    EXPECT_EQ(headless.caps_lock_notices, 1) << "told once";
}

TEST_F(toolkit_test, wait_any_key_takes_one_key_of_any_kind) {
    type_key({0, scan::f1});
    // The literal is split because "\x1ba" would be read as a single hex escape.
    type_keys("\x1b" "a");
    wait_any_key();
    wait_any_key();
    EXPECT_EQ(poll_key(), "a");
    // With no key left the wait does not return; the run ends because the script is used up.
    EXPECT_EQ(test_support::run_to_end([] { wait_any_key(); }), script_exhausted);
}

TEST_F(toolkit_test, count_pause_keeps_its_order_and_the_keys) {
    type_keys("k");
    double start = clock_ms();
    count_pause(3000);
    EXPECT_NEAR(clock_ms() - start, 600, 1e-6);
    count_pause(6000);
    // The pause grows in proportion to the count: 3000 took 600 ms, so 6000 adds 1200 and the
    // total is 1800. The waiting key neither shortens it nor is consumed.
    EXPECT_NEAR(clock_ms() - start, 1800, 1e-6);
    EXPECT_EQ(poll_key(), "k");
}

TEST_F(toolkit_test, date_stamp) {
    struct {
        int month, day;
        const char* stamp;
    } dates[] = {{3, 7, "MAR 7, 1990"}, {12, 25, "DEC 25, 1990"}, {1, 1, "JAN 1, 1990"}};
    for (const auto& d : dates) {
        SCOPED_TRACE(d.stamp);
        headless.month = d.month;
        headless.day = d.day;
        EXPECT_EQ(date_stamp(), d.stamp);
    }
    // Uses the month and day left by the last case, 1 and 1; this form pads both to two digits,
    // unlike the stamp.
    EXPECT_EQ(today_text(), "01-01-1990");
}
