// The screen toolkit every screen is built with: screen tables, framed boxes, the alert beep,
// Caps Lock, the any-key wait and the key of a one-key menu, the short pause after a message box,
// and the printed date.
#include "console/console.h"

#include <charconv>

namespace console {

namespace {

// Character codes of the pieces of a frame, in code page 437.
struct frame_chars {
    std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

constexpr frame_chars double_frame{201, 187, 200, 188, 205, 186};
constexpr frame_chars single_frame{218, 191, 192, 217, 196, 179};

// Builds one row of a box, exactly `width` characters: the two ends and width - 2 fills, so 5
// gives three fills. `width` must be at least 2, or the cast to size_t turns a negative count into
// a huge one.
std::string frame_line(std::uint8_t left, std::uint8_t fill, std::uint8_t right, int width) {
    std::string line(1, static_cast<char>(left));
    line.append(static_cast<std::size_t>(width - 2), static_cast<char>(fill));
    line += static_cast<char>(right);
    return line;
}

// One drawing step of a box; a width below 2 is a failed step like any other.
void put_frame_piece(const std::string& piece, bool line_end, int width) {
    // Tests the width the caller asked for, not the one the piece was built with, as draw_box has
    // already widened the piece to 2.
    if (width < 2) {
        raise_error(err_illegal_function_call);
        return;
    }
    put_text({piece}, line_end);
}

constexpr std::string_view month_names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Reads up to `count` digits at `from`: "07" gives 7. Text that is too short or has no digits
// there gives 0.
int number_at(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    // substr throws when `from` lies past the end.
    if (from >= text.size()) return 0;
    std::string_view part = text.substr(from, count);
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value;
}

} // namespace

void draw_rows(std::span<const screen_row> rows) {
    for (const screen_row& row : rows) {
        locate(row.row, row.col);
        set_color(row.fg, row.bg);
        std::string text;
        // A repeat of 0 or less still gives the text once; 3 with "ab" gives "ababab".
        for (int k = 0; k < std::max(row.repeat, 1); ++k) text += row.text;
        put_text({text}, row.line_end);
    }
}

void draw_box(int row, int col, int width, int height, int frame_fg, int frame_bg, int line_style) {
    const frame_chars& f = line_style == 2 ? double_frame : single_frame;
    // Keeps frame_line within its precondition; the unclamped width still goes to put_frame_piece,
    // which raises the error.
    int inside = std::max(width, 2);
    set_color(frame_fg, frame_bg);
    locate(row, col);
    put_frame_piece(frame_line(f.top_left, f.horizontal, f.top_right, inside), true, width);
    for (int k = 1; k <= height - 2; ++k) {
        locate(row + k, col);
        // The fill is character 0, so the row also overwrites whatever stood inside the box.
        put_frame_piece(frame_line(f.vertical, 0, f.vertical, inside), false, width);
    }
    locate(row + height - 2, col);
    put_frame_piece(frame_line(f.bottom_left, f.horizontal, f.bottom_right, inside), false, width);
}

void alert_beep() {
    // Seven tones, beginning and ending on the lower one.
    for (int k = 0; k < 7; ++k) tone(k % 2 == 0 ? 1260 : 1530, 1);
}

void force_caps_lock() { g.caps_lock = true; }

void wait_any_key() {
    while (poll_key().empty()) {}
}

// Waits for a key and returns its text. Keys outside `letters` are returned too, so the caller
// must check; `letters` must be in capitals to match.
std::string poll_choice(std::string_view letters) {
    for (;;) {
        force_caps_lock();
        std::optional<key> k = take_key();
        if (!k) {
            device_idle();
            continue;
        }
        // Clearing bit 0x20 makes 'a' (97) into 'A' (65); it also changes non-letters, hence the
        // range test below.
        auto upper = static_cast<std::uint8_t>(k->ch & ~0x20);
        bool letter = upper >= 'A' && upper <= 'Z';
        if (k->case_unknown && letter && letters.find(static_cast<char>(upper)) != letters.npos) {
            // Has to come before k->ch is overwritten, while the key is still as it arrived.
            if (came_inverted(*k)) tell_caps_lock_on();
            k->ch = upper;
        }
        return key_text(*k);
    }
}

// The deadline is n * 0.2 past the present clock_ms(): 500 waits 100.
void count_pause(int n) { wait_until(clock_ms() + n * 0.2); }

// Expects month, day and year at offsets 0, 3 and 6. Month "03" and day "07" give "MAR 7, " and
// the year; a month outside 1 to 12 leaves the name empty.
std::string date_stamp() {
    std::string t = today_text();
    int month = number_at(t, 0, 2);
    int day = number_at(t, 3, 2);
    std::string year = t.size() >= 10 ? t.substr(6, 4) : std::string();
    std::string month_text = month >= 1 && month <= 12 ? std::string(month_names[month - 1]) : "";
    return month_text + " " + std::to_string(day) + ", " + year;
}

void show_notice_box(int frame_fg, int frame_bg, std::span<const screen_row> rows,
                     std::string_view note) {
    set_color(0, 0);
    cls();
    // The box goes before the rows, since its fill would wipe out text already inside it.
    draw_box(8, 20, 42, 10, frame_fg, frame_bg, 2);
    draw_rows(rows);
    if (!note.empty()) {
        const screen_row note_row{.row = 25, .col = 1, .fg = 15, .bg = 0,
                                  .text = note.substr(0, screen_cols - 1), .line_end = false};
        draw_rows({&note_row, 1});
    }
    alert_beep();
    wait_any_key();
}

} // namespace console
