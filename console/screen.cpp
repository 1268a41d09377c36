// The 80 x 25 text screen: cells of a code-page-437 character and an attribute, the cursor with
// its pending-wrap column 81, the scrolling window, and print lists written at the cursor. When
// standard output is not the console the same print lists go to it as CR LF lines instead.
#include "console/console.h"

namespace console {

namespace {

bool in_window(int row) { return row >= g.window_top && row <= g.window_bottom; }

void blank_row(int row) { g.cells[row - 1].fill(cell{' ', g.attr}); }

void scroll_window() {
    for (int row = g.window_top; row < g.window_bottom; ++row) g.cells[row - 1] = g.cells[row];
    blank_row(g.window_bottom);
}

void put_blanks(int count) {
    for (int k = 0; k < count; ++k) put_char(' ');
}

// A tab target as the screen takes it: below 1 counts as 1, past 80 wraps around.
int tab_column(int target) {
    if (target < 1) return 1;
    return target > screen_cols ? (target - 1) % screen_cols + 1 : target;
}

void screen_tab(int target) {
    int t = tab_column(target);
    if (g.cursor_col <= t) {
        put_blanks(t - g.cursor_col);
        return;
    }
    end_of_line();
    put_blanks(t - 1);
}

// Writes a text item: an item that does not fit in the columns left starts on a new row.
void screen_item_text(std::string_view text) {
    if (static_cast<int>(text.size()) > screen_cols + 1 - g.cursor_col && g.cursor_col != 1)
        end_of_line();
    for (char c : text) put_char(static_cast<std::uint8_t>(c));
}

// Redirected output: the same rules on a column counter, each end of line sent as CR LF.
void redirected_put(print_list items, bool line_end) {
    std::string out;
    int& col = g.out_column;
    auto new_line = [&] { out += "\r\n"; col = 1; };
    auto put = [&](char c) {
        if (col > screen_cols) new_line();
        out += c;
        ++col;
    };
    for (const print_item& item : items) {
        if (item.kind == item_kind::zone) {
            for (int k = zone_blanks(col - 1); k > 0; --k) put(' ');
        } else if (item.kind == item_kind::tab) {
            int t = tab_column(item.column);
            if (col > t) new_line();
            while (col < t) put(' ');
        } else {
            std::string text = item_text(item);
            if (static_cast<int>(text.size()) > screen_cols + 1 - col && col != 1) new_line();
            for (char c : text) put(c);
        }
    }
    if (line_end) new_line();
    device_write_stdout(out);
}

} // namespace

void set_text_mode() {
    g.window_top = 1;
    g.window_bottom = 24;
    for (auto& row : g.cells) row.fill(cell{' ', 7});
    g.cursor_row = 1;
    g.cursor_col = 1;
}

void cls() {
    for (int row = g.window_top; row <= g.window_bottom; ++row) blank_row(row);
    blank_row(screen_rows);
    g.cursor_row = g.window_top;
    g.cursor_col = 1;
    ++g.screens_cleared;
}

void locate(int row, int col) {
    if (!(in_window(row) || row == screen_rows) || col < 1 || col > screen_cols) {
        raise_error(err_illegal_function_call);
        return;
    }
    g.cursor_row = row;
    g.cursor_col = col;
}

void set_color(int fg, int bg) {
    if (fg < 0 || fg > 31 || bg < 0 || bg > 15) {
        raise_error(err_illegal_function_call);
        return;
    }
    g.fg = fg;
    g.bg = bg;
    g.attr = attribute_of(fg, bg);
}

void set_scroll_window(int top, int bottom) {
    if (top < 1 || top > bottom || bottom > screen_rows) {
        raise_error(err_illegal_function_call);
        return;
    }
    if (g.redirected) return;
    g.window_top = top;
    g.window_bottom = bottom;
    g.cursor_row = top;
    g.cursor_col = 1;
}

void end_of_line() {
    // Below the window only after a command left the cursor there.
    if (g.cursor_row >= g.window_bottom) {
        scroll_window();
        g.cursor_row = g.window_bottom;
    } else {
        ++g.cursor_row;
    }
    g.cursor_col = 1;
}

void put_char(std::uint8_t ch) {
    if (g.cursor_col > screen_cols) end_of_line();
    g.cells[g.cursor_row - 1][g.cursor_col - 1] = cell{ch, g.attr};
    ++g.cursor_col;
}

void put_text(print_list items, bool line_end) {
    if (g.redirected) {
        redirected_put(items, line_end);
        return;
    }
    for (const print_item& item : items) {
        if (item.kind == item_kind::zone)
            put_blanks(zone_blanks(g.cursor_col - 1));
        else if (item.kind == item_kind::tab)
            screen_tab(item.column);
        else
            screen_item_text(item_text(item));
    }
    if (line_end) end_of_line();
}

} // namespace console
