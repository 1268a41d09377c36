// The screen model: print lists at the cursor, wrapping, the fit rule, scrolling the window,
// tab stops, cls and the range checks, and the redirected-output mode.
#include "tests/console/support.h"

using namespace console;
using test_support::trapped;

namespace {

// Marks every row with its own number so that scrolling shows.
void mark_rows() {
    // Only the characters are written, so each row keeps its colours and whatever stood right of
    // the mark. Tests read a shifted mark as proof of how far the window scrolled.
    for (int row = 1; row <= 25; ++row) {
        std::string mark = "row" + std::to_string(row);
        for (std::size_t k = 0; k < mark.size(); ++k)
            g.cells[row - 1][k].ch = static_cast<std::uint8_t>(mark[k]);
    }
}

// Five characters by default, so that the blank in "row1 " tells row 1 from rows 10 to 19.
std::string row_start(int row, std::size_t n = 5) { return screen_text(row).substr(0, n); }

struct cursor_at {
    int row, col;
};

// A range error adds its number to `trapped`, so a test can go on after a refused call and check
// what was left unchanged.
class screen_test : public ::testing::Test {
  protected:
    void SetUp() override { test_support::start_trapped(); }
};

} // namespace

// The 80th character leaves the wrap pending, and the line end uses up that wrap instead of adding
// a row of its own: the cursor goes from row 23 to row 24, with no scroll.
TEST_F(screen_test, full_row_with_line_end_leaves_no_empty_row) {
    locate(23, 1);
    put_text({std::string(80, 'x')}, true);
    EXPECT_EQ(g.cursor_row, 24);
    EXPECT_EQ(g.cursor_col, 1);
    EXPECT_EQ(screen_text(23), std::string(80, 'x'));
    EXPECT_EQ(screen_text(24), std::string(80, ' '));
}

TEST_F(screen_test, line_end_on_the_bottom_row_scrolls_only_the_window) {
    mark_rows();
    locate(24, 1);
    put_text({"last"}, false);
    EXPECT_EQ(row_start(1), "row1 ") << "no line end: no scroll";
    put_text({""}, true);
    EXPECT_EQ(row_start(1), "row2 ");
    EXPECT_EQ(row_start(23, 4), "last");
    EXPECT_EQ(row_start(24), "     ");
    EXPECT_EQ(row_start(25), "row25") << "row 25 lies outside the window";
    EXPECT_EQ(g.cursor_row, 24);
}

// Two scrolls happen here. Columns 79 and 80 can't hold three characters, so the text first moves
// to a new row, then the line end scrolls again; row 1 therefore shows the mark of row 3.
TEST_F(screen_test, item_that_does_not_fit_starts_a_new_row_and_scrolls) {
    mark_rows();
    locate(24, 79);
    put_text({"ABC"}, true);
    EXPECT_EQ(row_start(23, 3), "ABC") << "written on row 24, then scrolled by the line end";
    EXPECT_EQ(row_start(1), "row3 ");
    EXPECT_EQ(g.cursor_row, 24);
    EXPECT_EQ(g.cursor_col, 1);
}

TEST_F(screen_test, fit_rule_and_wrapping) {
    struct {
        int col;
        std::string text;
        int end_row, end_col;
    } cases[] = {
        {75, "0123456789", 11, 11},          // does not fit in 6 columns: next row
        {75, "012345", 10, 81},              // fits exactly: pending wrap
        {1, std::string(100, 'y'), 11, 21},  // longer than a row from column 1: wraps
    };
    // Columns 75 to 80 hold six characters, so ten move to row 11 and end before column 11. The
    // 100 characters fill row 10 and put 20 on row 11.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        cls();
        locate(10, c.col);
        put_text({c.text}, false);
        EXPECT_EQ(g.cursor_row, c.end_row);
        EXPECT_EQ(g.cursor_col, c.end_col);
    }
}

TEST_F(screen_test, pending_wrap_moves_on_at_the_next_character) {
    locate(5, 80);
    put_text({"a"}, false);
    EXPECT_EQ(g.cursor_col, 81);
    EXPECT_EQ(g.cursor_row, 5);
    put_text({"b"}, false);
    // Cells count from 0, so this is row 6, column 1.
    EXPECT_EQ(g.cells[5][0].ch, 'b');
    EXPECT_EQ(g.cursor_col, 2);
}

TEST_F(screen_test, numbers_zones_and_tabs) {
    locate(3, 1);
    // The number takes four columns with its sign place and trailing blank; the zone adds 10 to
    // reach 14, which puts X in column 15.
    put_text({12, next_zone, "X"}, false);
    EXPECT_EQ(screen_text(3).substr(0, 16), " 12 " + std::string(10, ' ') + "X ");
    struct {
        int from_col, tab;
        int end_row, end_col;
    } tabs[] = {{1, 25, 7, 25}, {30, 25, 8, 25}, {25, 25, 7, 25}, {10, 0, 8, 1}, {10, 85, 8, 5}};
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        locate(7, t.from_col);
        put_text({put_tab(t.tab)}, false);
        EXPECT_EQ(g.cursor_row, t.end_row);
        EXPECT_EQ(g.cursor_col, t.end_col);
    }
}

TEST_F(screen_test, window_limits_locate_and_cls) {
    mark_rows();
    set_color(7, 1);
    set_scroll_window(5, 21);
    EXPECT_EQ(g.cursor_row, 5);
    locate(23, 1);
    // Row 23 is outside the window 5 to 21 and refused, while row 25 is accepted although it is
    // outside too.
    EXPECT_EQ(trapped, std::vector<int>{5});
    locate(25, 1);
    locate(21, 80);
    EXPECT_EQ(trapped.size(), 1u);
    // Clears the window and row 25 in the current colours, then puts the cursor on the window's
    // top row.
    cls();
    EXPECT_EQ(row_start(4), "row4 ");
    EXPECT_EQ(row_start(5), "     ");
    EXPECT_EQ(row_start(21), "     ");
    EXPECT_EQ(row_start(22), "row22");
    EXPECT_EQ(row_start(25), "     ");
    EXPECT_EQ(cell_attr(25, 1), attribute_of(7, 1));
    EXPECT_EQ(g.cursor_row, 5);
    set_scroll_window(1, 24);
    EXPECT_EQ(g.cursor_row, 1);
}

TEST_F(screen_test, line_end_on_row_25_scrolls_the_window) {
    mark_rows();
    set_scroll_window(5, 21);
    locate(25, 1);
    put_text({"bottom"}, true);
    EXPECT_EQ(row_start(25, 6), "bottom");
    EXPECT_EQ(row_start(5), "row6 ");
    EXPECT_EQ(row_start(22), "row22");
    // From row 25 the cursor goes to the window's bottom row, not back to row 25.
    EXPECT_EQ(g.cursor_row, 21);
}

TEST_F(screen_test, range_checks_raise_error_5_and_change_nothing) {
    set_color(14, 6);
    set_color(32, 6);
    set_color(14, 16);
    set_color(-1, 0);
    locate(0, 1);
    locate(1, 81);
    set_scroll_window(10, 9);
    set_scroll_window(1, 26);
    // The first call is valid; the seven after it each raise error 5.
    EXPECT_EQ(trapped, std::vector<int>(7, 5));
    EXPECT_EQ(g.attr, attribute_of(14, 6));
    EXPECT_EQ(g.window_bottom, 24);
}

TEST_F(screen_test, attributes_and_code_0) {
    // 30 is 16 + 14: the 16 becomes the high bit 0x80, and background 6 becomes 0x60.
    EXPECT_EQ(attribute_of(30, 6), 0x80 + 0x60 + 14);
    EXPECT_EQ(attribute_of(14, 14), 0x60 + 14) << "only the background mod 8 shows";
    set_color(0, 4);
    locate(2, 1);
    put_text({std::string(3, '\0')}, false);
    EXPECT_EQ(screen_text(2).substr(0, 3), "   ");
    EXPECT_EQ(cell_attr(2, 3), attribute_of(0, 4));
}

TEST(redirected_output, lines_go_to_standard_output_with_cr_lf) {
    test_support::start_trapped();
    headless.stdout_redirected = true;
    start_console("TALLYDIR", device_kind::headless);
    put_text({"  ", "README", next_zone, 7}, true);
    put_text({std::string(80, 'a')}, true);
    put_text({std::string(75, 'b'), "cdefgh"}, true);
    set_scroll_window(3, 4);
    // "  README" is 8 columns, so the zone adds 6 blanks. The full row gets a single CR LF, and
    // six characters after 75 don't fit, so they start a new line.
    EXPECT_EQ(headless.stdout_bytes, "  README" + std::string(6, ' ') + " 7 \r\n" + std::string(80, 'a') + "\r\n" +
                                         std::string(75, 'b') + "\r\ncdefgh\r\n");
    EXPECT_EQ(g.window_top, 1);
}
