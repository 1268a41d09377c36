// Line entry: one line typed at the cursor with the editing keys of a PC line entry, echoed in
// the current colours.
//
// An entry holds its text (at most 255 code-page-437 bytes), the text cursor, the insert flag and
// the screen rows it covers: text position i lies start_col - 1 + i cells after the start of
// rows[0], 80 cells to a row. A further row is taken with end_of_line only when a character
// goes past column 80, so the entry scrolls the window exactly as written text does; a row that
// scrolls off the top of the window is kept as 0 and no longer drawn. A cursor just after a text
// that ends in column 80 shows in the pending-wrap column 81. After each key the text is drawn
// again from the first changed position, the cells that a shorter text left are blanked, and
// the screen cursor follows the text cursor.
#include "console/console.h"

#include <algorithm>
#include <climits>

namespace console {

namespace {

struct entry {
    std::string text;      // the typed bytes
    int pos = 0;           // text cursor, 0 to text.size()
    bool insert = false;   // insert mode: off at the start and after most editing keys
    int start_col = 1;     // screen column of text position 0, on rows[0]
    std::vector<int> rows; // screen rows of the entry, first to last; 0: scrolled off
    int drawn = 0;         // characters of the text that the screen shows
    int dirty = INT_MAX;   // first text position to draw again
    int letters = 0;       // letters typed
    int inverted = 0;      // those of them that came inverted (came_inverted)
};

// What a key does to an entry.
enum class action : std::uint8_t {
    none,          // ignored, insert mode kept
    idle,          // no change to the text, but insert mode off
    beep,          // only the bell
    write,         // the key's character is written
    enter,
    clear,
    backspace,
    del,
    left,
    right,
    home,
    end,
    word_left,
    word_right,
    erase_to_end,
    tab,
    toggle_insert,
    brk,
};

constexpr std::uint8_t ctrl_b = 2, ctrl_c = 3, ctrl_e = 5, ctrl_f = 6, ctrl_g = 7, backspace = 8,
                       tab = 9, ctrl_j = 10, ctrl_k = 11, ctrl_l = 12, enter = 13, ctrl_n = 14,
                       ctrl_r = 18, ctrl_t = 20, ctrl_u = 21, esc = 27;

int length(const entry& e) { return static_cast<int>(e.text.size()); }

// Up, Down, Ctrl+Home and Alt with a letter, digit or function key: keys that only beep.
bool is_beep_scan(std::uint8_t s) {
    return s == scan::up || s == scan::down || s == scan::ctrl_home || (s >= 16 && s <= 25) ||
           (s >= 30 && s <= 38) || (s >= 44 && s <= 50) || (s >= 104 && s <= 113) ||
           (s >= 120 && s <= 131) || s == 139 || s == 140;
}

// The action of an extended key; function keys and the others not named are ignored.
action extended_action(std::uint8_t s) {
    switch (s) {
    case scan::del: return action::del;
    case scan::left: return action::left;
    case scan::right: return action::right;
    case scan::home: return action::home;
    case scan::end: return action::end;
    case scan::ctrl_left: return action::word_left;
    case scan::ctrl_right: return action::word_right;
    case scan::ctrl_end: return action::erase_to_end;
    case scan::insert: return action::toggle_insert;
    default: return is_beep_scan(s) ? action::beep : action::none;
    }
}

// The action of a key; characters 28 to 31 are neither printable nor Ctrl+letters: ignored.
action action_of(key k) {
    if (k.ch == 0) return extended_action(k.scan);
    switch (k.ch) {
    case enter: return action::enter;
    case esc: case ctrl_u: return action::clear;
    case backspace: return action::backspace;
    case ctrl_k: return action::home;
    case ctrl_n: return action::end;
    case ctrl_b: return action::word_left;
    case ctrl_f: return action::word_right;
    case ctrl_e: return action::erase_to_end;
    case tab: return action::tab;
    case ctrl_r: return action::toggle_insert;
    case ctrl_c: return action::brk;
    case ctrl_j: return action::idle;
    case ctrl_t: return action::none;
    case ctrl_g: case ctrl_l: return action::beep;
    default: return k.ch >= 28 && k.ch <= 31 ? action::none : action::write;
    }
}

// Editing keys end insert mode; typing, Backspace, Tab, Insert, Delete and Ctrl+T do not.
bool ends_insert(action a) {
    switch (a) {
    case action::none: case action::beep: case action::write: case action::backspace:
    case action::del: case action::tab: case action::toggle_insert: return false;
    default: return true;
    }
}

bool is_letter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An empty entry at the cursor; a cursor in the pending-wrap state starts the next row first.
entry start_entry() {
    if (g.cursor_col > screen_cols) end_of_line();
    entry e;
    e.start_col = g.cursor_col;
    e.rows.push_back(g.cursor_row);
    return e;
}

// Takes the row after the entry's last one; when that scrolls the window, the entry's rows in
// it move up with it and the one at its top is gone.
void take_row(entry& e) {
    int last = e.rows.back();
    g.cursor_row = last;
    g.cursor_col = 1;
    end_of_line();
    if (g.cursor_row != last + 1)
        for (int& row : e.rows)
            if (row >= g.window_top && row <= g.window_bottom)
                row = row == g.window_top ? 0 : row - 1;
    e.rows.push_back(g.cursor_row);
}

// Puts one character of text position i on the screen, unless its row has scrolled off.
void draw_cell(const entry& e, int i, char ch) {
    int offset = e.start_col - 1 + i;
    int row = e.rows[static_cast<std::size_t>(offset / screen_cols)];
    if (row != 0)
        g.cells[row - 1][offset % screen_cols] = cell{static_cast<std::uint8_t>(ch), g.attr};
}

// Moves the screen cursor to the text cursor (a row scrolled off: the entry's first row shown).
void place_cursor(const entry& e) {
    int offset = e.start_col - 1 + e.pos;
    int index = offset / screen_cols;
    int col = offset % screen_cols + 1;
    if (e.pos > 0 && e.pos == length(e) && col == 1) {
        --index;
        col = screen_cols + 1;
    }
    int row = e.rows[static_cast<std::size_t>(index)];
    if (row == 0) row = *std::find_if(e.rows.begin(), e.rows.end(), [](int r) { return r != 0; });
    g.cursor_row = row;
    g.cursor_col = col;
}

// Brings the screen up to date with the entry: rows taken as the text needs them, the text
// drawn from its first changed position, vacated cells blanked, the cursor placed.
void redraw(entry& e) {
    int len = length(e);
    int last_index = (e.start_col - 1 + std::max(len, 1) - 1) / screen_cols;
    while (static_cast<int>(e.rows.size()) <= last_index) take_row(e);
    for (int i = e.dirty; i < len; ++i) draw_cell(e, i, e.text[static_cast<std::size_t>(i)]);
    for (int i = len; i < e.drawn; ++i) draw_cell(e, i, ' ');
    e.drawn = len;
    e.dirty = INT_MAX;
    place_cursor(e);
}

// Writes a character at the text cursor, inserting in insert mode; false, with a beep, when
// the text would grow past 255 characters.
bool write_char(entry& e, char ch) {
    bool grows = e.insert || e.pos == length(e);
    if (grows && length(e) >= max_entry_length) {
        bell();
        return false;
    }
    auto at = static_cast<std::size_t>(e.pos);
    if (grows)
        e.text.insert(at, 1, ch);
    else
        e.text[at] = ch;
    e.dirty = std::min(e.dirty, e.pos);
    ++e.pos;
    return true;
}

// Removes `count` characters from text position `at`.
void erase(entry& e, int at, int count) {
    e.text.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    e.dirty = std::min(e.dirty, at);
}

// The start of the word before the cursor, or position 0 when there is none.
int previous_word(const entry& e) {
    int i = e.pos;
    while (i > 0 && !is_word_char(e.text[static_cast<std::size_t>(i - 1)])) --i;
    while (i > 0 && is_word_char(e.text[static_cast<std::size_t>(i - 1)])) --i;
    return i;
}

// The start of the word after the one under the cursor, or the end when there is none.
int next_word(const entry& e) {
    int i = e.pos;
    int len = length(e);
    while (i < len && is_word_char(e.text[static_cast<std::size_t>(i)])) ++i;
    while (i < len && !is_word_char(e.text[static_cast<std::size_t>(i)])) ++i;
    return i;
}

// Blanks up to the next text position that is a multiple of 8; stops at the length limit.
void write_tab(entry& e) {
    int blanks = 8 - e.pos % 8;
    for (int k = 0; k < blanks; ++k)
        if (!write_char(e, ' ')) return;
}

// Carries out one editing action (not Enter or Ctrl+C) on the entry; what would make the text
// longer than 255 characters only beeps.
void apply(entry& e, action a, std::uint8_t ch) {
    int len = length(e);
    switch (a) {
    case action::beep: bell(); break;
    case action::write: write_char(e, static_cast<char>(ch)); break;
    case action::clear:
        erase(e, 0, len);
        e.pos = 0;
        break;
    case action::backspace:
        if (e.pos > 0) erase(e, --e.pos, 1);
        else if (len > 0) erase(e, 0, 1);
        break;
    case action::del: if (e.pos < len) erase(e, e.pos, 1); break;
    case action::left: if (e.pos > 0) --e.pos; break;
    case action::right:
        if (e.pos < len) ++e.pos;
        else write_char(e, ' ');
        break;
    case action::home: e.pos = 0; break;
    case action::end: e.pos = len; break;
    case action::word_left: e.pos = previous_word(e); break;
    case action::word_right: e.pos = next_word(e); break;
    case action::erase_to_end: erase(e, e.pos, len - e.pos); break;
    case action::tab: write_tab(e); break;
    case action::toggle_insert: e.insert = !e.insert; break;
    default: break;
    }
}

// The value of the text read as one text field: leading blanks and tabs skipped, a quoted
// field up to its closing quote (or the end), else up to a comma without its trailing blanks.
// Nothing when more than blanks follows the field.
std::optional<std::string> field_value(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string();
    if (text[start] != '"') {
        if (text.find(',', start) != std::string_view::npos) return std::nullopt;
        return std::string(text.substr(start, text.find_last_not_of(' ') + 1 - start));
    }
    std::size_t close = text.find('"', start + 1);
    if (close == std::string_view::npos) return std::string(text.substr(start + 1));
    if (text.find_first_not_of(' ', close + 1) != std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start + 1, close - start - 1));
}

// Ctrl+C: "*Break*" at the cursor, then the ending of a program after an untrapped error.
[[noreturn]] void break_entry() {
    for (char c : std::string_view("*Break*")) put_char(static_cast<std::uint8_t>(c));
    end_program_after_error();
}

} // namespace

std::string input_line() {
    entry e = start_entry();
    for (;;) {
        redraw(e);
        device_refresh();
        key k = wait_key();
        action a = action_of(k);
        if (ends_insert(a)) e.insert = false;
        if (a == action::brk) break_entry();
        if (a == action::write && is_letter(k.ch)) {
            ++e.letters;
            e.inverted += came_inverted(k);
        }
        if (a != action::enter) {
            apply(e, a, k.ch);
            continue;
        }
        // Every letter in the opposite case: the terminal's own Caps Lock, not Shift.
        if (e.letters > 0 && e.inverted == e.letters) tell_caps_lock_on();
        // The line ends from the row the cursor stands on, wherever that is in the text.
        end_of_line();
        if (std::optional<std::string> value = field_value(e.text)) {
            device_refresh();
            return *value;
        }
        put_text({"Redo from start"}, true);
        e = start_entry();
    }
}

} // namespace console
