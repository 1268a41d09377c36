// QUORBIN's shell end to end: the real program on a pseudo-terminal in its own temporary data
// folder, keys typed as an xterm sends them, and the screen read back cell by cell from a
// terminal emulator. A screen is checked by its glyphs (a picture of its 25 rows) and by the
// colours of its parts (spans of text in one colour pair).
//
// The terminal here has no Caps Lock of its own, so the program swaps the case of typed letters:
// a plain "s" arrives as "S", a shifted "S" as "s". It cannot tell Caps Lock from Shift, so the
// one-key menus take a letter in either case; where the exact case counts, a test has the
// terminal say that it reports keys, and types the letters as key reports.
#include "tests/terminal/checks.h"

#include "console/console.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Keys as an xterm sends them.
constexpr std::string_view esc = "\x1b", f1 = "\x1bOP", f10 = "\x1b[21~", up = "\x1b[A";
constexpr std::string_view page_down = "\x1b[6~", shift_tab = "\x1b[Z";

// The VGA colours of the screens.
constexpr pty::rgb black{0, 0, 0}, blue{0, 0, 170}, green{0, 170, 0}, red{170, 0, 0};
constexpr pty::rgb brown{170, 85, 0}, light_grey{170, 170, 170}, yellow{255, 255, 85};
constexpr pty::rgb white{255, 255, 255};

// The glyphs of each row, blanks at the end left out.
using picture = std::array<std::string_view, 25>;

// Text in one colour pair, from a row and column.
struct span {
    int row, col;
    std::string text;
    pty::rgb fg, bg;
};

// What a screen check found wrong; empty when the screen is right.
using screen_check = std::string (*)(const pty::session&);

// The drive light of the computer picture: it blinks, so it shows its glyph or a blank.
constexpr int light_row = 18, light_col = 54;

// clang-format off
const picture title_picture = {
    "",
    "                         ███████████████████████████████",
    "                         ██░░░░░░░░░░░░░░░░░░░░░░░░░░░██",
    "                         ██░░╔═════════════════════╗░░██",
    "                         ██░░║                     ║░░██",
    "                         ██░░║    V A N T R E L    ║░░██",
    "                         ██░░║                     ║░░██",
    "                         ██░░║   P R E S E N T S   ║░░██",
    "                         ██░░║                     ║░░██",
    "                         ██░░╚═════════════════════╝░░██",
    "                         ██░░░░░░░░░░░░░░░░░░░░░░░░░░░██",
    "                         ██████████████████████■ ■ ■████",
    "                                    █████████",
    "                               ███████████████████",
    "",
    "               ┌──────────────────────────────────────────────────┐",
    "               │ █PC█                               ┌───────────┐ │",
    "               │                                    │■════φ════ │ │",
    "               │                                    │           │ │",
    "               │                                    │ ════φ════ │ │",
    "               │ ≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡ └───────────┘ │",
    "               └──────────────────────────────────────────────────┘",
    "",
    "                                   (SPACE BAR)",
    "",
};

// clang-format on

// The title after its first key: the monitor grey with the product name, the S / I prompt.
picture title_second_picture() {
    picture p = title_picture;
    constexpr std::string_view grey = "                         ██░░███████████████████████░░██";
    constexpr std::string_view blank = "                         ██░░██                   ██░░██";
    p[3] = p[5] = p[7] = p[9] = grey;
    p[4] = p[8] = blank;
    p[6] = "                         ██░░██   Q U O R B I N   ██░░██";
    p[23] = "                     (S = START NOW          I = INFORMATION)";
    return p;
}

picture closing_picture() {
    picture p = title_picture;
    p[5] = p[7] = "                         ██░░║                     ║░░██";
    p[6] = "                         ██░░║    T H E   E N D    ║░░██";
    return p;
}

// clang-format off
const picture menu_picture = {
    "",
    "                   ╔═════════════════════════════════════════╗",
    "                   ║                                         ║",
    "                   ║       S E L E C T I O N   M E N U       ║",
    "                   ║                                         ║",
    "                   ║                                         ║",
    "                   ║        A  ADD ADDITIONAL RECORDS        ║",
    "                   ║                                         ║",
    "                   ║        B  DELETE RECORDS                ║",
    "                   ║                                         ║",
    "                   ║        C  LOCATE & PRINT RECORDS        ║",
    "                   ║                                         ║",
    "                   ║        D  PRINT CATALOG FILE            ║",
    "                   ║                                         ║",
    "                   ║        E  VIEW LAST DISK INFO           ║",
    "                   ║                                         ║",
    "                   ║        F  PRINT LAST DISK INFO          ║",
    "                   ║                                         ║",
    "                   ║        G  SET UP PROCEDURE              ║",
    "                   ║                                         ║",
    "                   ║        X  EXIT PROGRAM TO DOS           ║",
    "                   ║                                         ║",
    "                   ╚═════════════════════════════════════════╝",
    "",
    "",
};

const picture disk_check_picture = {
    "", "", "", "", "", "", "",
    "                   ╔════════════════════════════════════════╗",
    "                   ║                                        ║",
    "                   ║   PLEASE DOUBLE CHECK THAT YOUR DISK   ║",
    "                   ║                                        ║",
    "                   ║  HAS BEEN PLACED IN THE CORRECT DRIVE  ║",
    "                   ║                                        ║",
    "                   ║          SPACE BAR TO CONTINUE         ║",
    "                   ║                                        ║",
    "                   ╚════════════════════════════════════════╝",
    "", "", "", "", "", "", "", "", "",
};

// clang-format on

std::string times(std::string_view glyph, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += glyph;
    return out;
}

// The characters of UTF-8 text (the test's own literals: well formed).
std::u32string utf32(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// One character as UTF-8, for messages.
std::string utf8(char32_t c) {
    std::string out;
    console::append_utf8(out, c);
    return out;
}

// A colour as "(r,g,b)", for messages.
std::string colour_text(pty::rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The first cell whose glyph differs from the picture (beyond it: blanks, on a terminal of any
// size); the drive light may be blank when the picture has it.
std::string picture_mismatch(const pty::session& s, const picture& p, bool has_light) {
    for (int row = 1; row <= s.rows; ++row) {
        std::u32string want = row <= 25 ? utf32(p[row - 1]) : U"";
        for (int col = 1; col <= s.cols; ++col) {
            char32_t expected = col <= static_cast<int>(want.size()) ? want[col - 1] : U' ';
            char32_t got = pty::cell_at(s, row, col).glyph;
            if (got == expected) continue;
            if (has_light && row == light_row && col == light_col && got == U' ') continue;
            return "row " + std::to_string(row) + " col " + std::to_string(col) + ": '" +
                   utf8(got) + "' for '" + utf8(expected) + "'";
        }
    }
    return "";
}

// The first cell of the spans with another glyph or other colours.
std::string spans_mismatch(const pty::session& s, const std::vector<span>& spans) {
    for (const span& sp : spans) {
        std::u32string want = utf32(sp.text);
        for (std::size_t k = 0; k < want.size(); ++k) {
            int col = sp.col + static_cast<int>(k);
            pty::screen_cell c = pty::cell_at(s, sp.row, col);
            if (c.glyph == want[k] && c.fg == sp.fg && c.bg == sp.bg) continue;
            return "row " + std::to_string(sp.row) + " col " + std::to_string(col) + ": '" +
                   utf8(c.glyph) + "' " + colour_text(c.fg) + " on " + colour_text(c.bg) +
                   " for '" + utf8(want[k]) + "' " + colour_text(sp.fg) + " on " +
                   colour_text(sp.bg);
        }
    }
    return "";
}

// The drive light: a green square on black, or a blank in its place.
std::string light_mismatch(const pty::session& s) {
    pty::screen_cell c = pty::cell_at(s, light_row, light_col);
    if ((c.glyph == U'■' || c.glyph == U' ') && c.fg == green && c.bg == black) return "";
    return "drive light '" + utf8(c.glyph) + "' " + colour_text(c.fg) + " on " + colour_text(c.bg);
}

// The first report that found something wrong; empty when none did.
std::string first_of(std::initializer_list<std::string> reports) {
    for (const std::string& report : reports)
        if (!report.empty()) return report;
    return "";
}

// The colours of the computer picture that the title and closing screens share.
const std::vector<span> computer_spans = {
    {1, 1, times(" ", 80), light_grey, black},
    {2, 26, times("█", 31), light_grey, blue},
    {3, 26, "██", light_grey, blue},
    {3, 28, times("░", 27), light_grey, black},
    {11, 55, "██", light_grey, blue},
    {12, 26, times("█", 22), light_grey, blue},
    {12, 48, "■ ■ ■", black, light_grey},
    {12, 53, "████", light_grey, blue},
    {13, 37, times("█", 9), light_grey, blue},
    {14, 32, times("█", 19), light_grey, blue},
    {16, 16, "┌" + times("─", 50) + "┐", red, light_grey},
    {17, 17, " ", red, light_grey},
    {17, 18, "█", red, black},
    {17, 19, "PC", black, red},
    {17, 21, "█", red, black},
    {17, 53, "┌───────────┐", white, black},
    {18, 55, "════φ════", red, black},
    {20, 55, "════φ════", red, black},
    {21, 18, times("≡", 34), black, light_grey},
    {22, 16, "└" + times("─", 50) + "┘", red, light_grey},
};

// The monitor's black frame and red panel with five panel lines, as on the title's first phase
// and the closing screen.
std::vector<span> panel_spans(std::array<std::string, 5> lines) {
    std::vector<span> spans = {{4, 30, "╔" + times("═", 21) + "╗", black, black},
                               {5, 31, " ", black, black},
                               {10, 30, "╚" + times("═", 21) + "╝", black, black}};
    for (int k = 0; k < 5; ++k) spans.push_back({5 + k, 32, lines[k], white, red});
    return spans;
}

const std::string blank_panel = times(" ", 19);

// The title before its first key: the publisher's name and the SPACE BAR prompt.
std::string title_first_phase(const pty::session& s) {
    return first_of({picture_mismatch(s, title_picture, true), spans_mismatch(s, computer_spans),
                     spans_mismatch(s, panel_spans({blank_panel, "   V A N T R E L   ", blank_panel,
                                                    "  P R E S E N T S  ", blank_panel})),
                     spans_mismatch(s, {{24, 36, "(SPACE BAR)", light_grey, black}}),
                     light_mismatch(s)});
}

// The title after its first key: the product name on a grey monitor, the S / I prompt.
std::string title_second_phase(const pty::session& s) {
    static const picture p = title_second_picture();
    static const std::vector<span> spans = {
        {4, 30, times("█", 23), light_grey, light_grey},
        {5, 32, blank_panel, black, light_grey},
        {6, 30, times("█", 23), light_grey, light_grey},
        {7, 32, "   Q U O R B I N   ", black, light_grey},
        {9, 32, blank_panel, black, light_grey},
        {10, 30, times("█", 23), light_grey, light_grey},
        {24, 1, times(" ", 21), light_grey, black},
        {24, 22, "(S = START NOW          I = INFORMATION)", light_grey, black},
    };
    return first_of({picture_mismatch(s, p, true), spans_mismatch(s, computer_spans),
                     spans_mismatch(s, spans), light_mismatch(s)});
}

// The closing screen: THE END on the monitor.
std::string closing_screen(const pty::session& s) {
    static const picture p = closing_picture();
    return first_of({picture_mismatch(s, p, true), spans_mismatch(s, computer_spans),
                     spans_mismatch(s, panel_spans({blank_panel, blank_panel, "   T H E   E N D   ",
                                                    blank_panel, blank_panel})),
                     spans_mismatch(s, {{24, 36, "(SPACE BAR)", light_grey, black}}),
                     light_mismatch(s)});
}

// The frame of the shareware and information screens, their prompt, and the black around them.
const std::vector<span> notice_frame_spans = {
    {1, 1, times(" ", 80), black, black},
    {4, 6, "╔" + times("═", 68) + "╗", black, light_grey},
    {5, 6, "║" + times(" ", 68) + "║", black, light_grey},
    {19, 6, "║" + times(" ", 68) + "║", black, light_grey},
    {20, 6, "╚" + times("═", 68) + "╝", black, light_grey},
    {21, 1, times(" ", 80), black, black},
    {23, 1, times(" ", 34), black, black},
    {23, 35, " (SPACE BAR)", light_grey, black},
};

// Rows of 64 characters from column 9, black on light grey.
std::vector<span> notice_rows(int first_row, std::initializer_list<std::string_view> rows) {
    std::vector<span> spans;
    int row = first_row;
    for (std::string_view text : rows)
        spans.push_back({row++, 9, std::string(text), black, light_grey});
    return spans;
}

// clang-format off
std::string shareware_screen(const pty::session& s) {
    static const std::vector<span> rows = notice_rows(8, {
        "  P L E A S E   G I V E   A L L   O F   Y O U R   F R I E N D S ",
        "                                                                ",
        "                        A   C O P Y   O F                       ",
        "                                                                ",
        "                      T H E   Q U O R B I N                     ",
        "                                                                ",
        "                                                                ",
        "                                                                ",
        "                        T H A N K   Y O U                       ",
        "                                                                ",
        "        F O R   Y O U R   A N T I C I P A T E D   H E L P       ",
    });
    return first_of({spans_mismatch(s, notice_frame_spans),
                     spans_mismatch(s, {{6, 17, "T O P   O F   T H E   L I N E   S H A R E W A R E",
                                         red, light_grey}}),
                     spans_mismatch(s, rows)});
}
// clang-format on

// clang-format off
std::string information_screen(const pty::session& s) {
    static const std::vector<span> rows = notice_rows(8, {
        " The QUORBIN was designed to fill a very im-                    ",
        " portant void,  for many Users.  Many individuals,  with a Hard ",
        " Disk,  find that they have used up almost all of the available ",
        " space on their drive. This program is an immediate solution to ",
        " such a problem. By removing all files that you do not use very ",
        " often and placing them on Floppy Disks,  you would immediately ",
        " free up a tremendous amount of needed space.  The only problem ",
        " to such an action,  is the problem of locating your files when ",
        " they are needed. That's where the QUORBIN will really          ",
        " be of benefit. If you will review the Electronic Documentation ",
        " and give the QUORBIN a try, you will never do without it.      ",
    });
    return first_of(
        {spans_mismatch(s, notice_frame_spans),
         spans_mismatch(s, {{6, 9, "             I N F O R M A T I O N  -  Q U O R B I N            ",
                             red, light_grey}}),
         spans_mismatch(s, rows)});
}
// clang-format on

std::string main_menu(const pty::session& s) {
    static const std::vector<span> spans = [] {
        std::vector<span> out = {
            {1, 1, times(" ", 80), black, black},
            {2, 1, times(" ", 19), black, black},
            {2, 20, "╔" + times("═", 41) + "╗", yellow, brown},
            {3, 21, times(" ", 41), yellow, brown},
            {4, 28, "S E L E C T I O N   M E N U", yellow, brown},
            {12, 63, times(" ", 18), black, black},
            {23, 20, "╚" + times("═", 41) + "╝", yellow, brown},
            {24, 1, times(" ", 80), black, black},
        };
        const char* items[] = {"ADD ADDITIONAL RECORDS", "DELETE RECORDS",
                               "LOCATE & PRINT RECORDS", "PRINT CATALOG FILE",
                               "VIEW LAST DISK INFO",    "PRINT LAST DISK INFO",
                               "SET UP PROCEDURE",       "EXIT PROGRAM TO DOS"};
        for (int k = 0; k < 8; ++k) {
            out.push_back({7 + 2 * k, 29, std::string(1, "ABCDEFGX"[k]), yellow, brown});
            out.push_back({7 + 2 * k, 32, items[k], black, brown});
        }
        return out;
    }();
    return first_of({picture_mismatch(s, menu_picture, false), spans_mismatch(s, spans)});
}

// The disk-check box on a black screen.
std::string disk_check_box(const pty::session& s) {
    static const std::vector<span> spans = {
        {7, 1, times(" ", 80), black, black},
        {8, 1, times(" ", 19), black, black},
        {8, 20, "╔" + times("═", 40) + "╗", black, brown},
        {9, 21, times(" ", 40), black, brown},
        {10, 21, " ", black, brown},
        {10, 22, "  PLEASE DOUBLE CHECK THAT YOUR DISK  ", yellow, brown},
        {12, 22, " HAS BEEN PLACED IN THE CORRECT DRIVE ", yellow, brown},
        {14, 22, "         SPACE BAR TO CONTINUE        ", black, brown},
        {16, 20, "╚" + times("═", 40) + "╝", black, brown},
        {17, 1, times(" ", 80), black, black},
    };
    return first_of({picture_mismatch(s, disk_check_picture, false), spans_mismatch(s, spans)});
}

// The screen the program leaves at its end: black and empty.
std::string black_screen(const pty::session& s) {
    std::vector<span> spans;
    for (int row = 1; row <= 25; ++row)
        spans.push_back({row, 1, times(" ", 80), light_grey, black});
    return spans_mismatch(s, spans);
}

// A terminal too small: the message on its first row, nothing else.
std::string too_small_message(const pty::session& s) {
    if (pty::row_text(s, 1).find("80 x 25") == std::string::npos) return "no message on row 1";
    for (int row = 2; row <= s.rows; ++row)
        if (pty::row_text(s, row).find_first_not_of(' ') != std::string::npos)
            return "row " + std::to_string(row) + " is not blank";
    return "";
}

// Whether the terminal is in the program's raw mode (no line editing, no echo).
bool raw_mode(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0;
}

// Whether the terminal is in the modes it had before the program started.
bool modes_as_before(const pty::session& s) {
    termios now = pty::terminal_modes(s);
    return now.c_lflag == s.initial_modes.c_lflag && now.c_iflag == s.initial_modes.c_iflag &&
           now.c_oflag == s.initial_modes.c_oflag;
}

class quorbin_terminal : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorbin-terminal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::ofstream(dir / "SET-UP.DAT", std::ios::binary) << "\"A:\",\"C:\",\"DISKS\"\r\n";
    }

    void TearDown() override {
        pty::stop(s);
        fs::remove_all(dir);
    }

    void start(pty::options o = {}) {
        o.program = QUORBIN_PROGRAM;
        o.directory = dir.string();
        ASSERT_TRUE(pty::start(s, o));
    }

    // Waits until the check finds the screen right; on a timeout, what was wrong and the screen.
    testing::AssertionResult shows(screen_check check, int timeout_ms = 5000) {
        std::string report;
        if (pty::wait_for(
                s, [&] { return (report = check(s)).empty(); }, timeout_ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << report << "\n" << pty::screen_dump(s);
    }

    // Whether the screen stops being right within `ms` (a check that something did not happen).
    testing::AssertionResult keeps_showing(screen_check check, int ms) {
        std::string report;
        if (!pty::wait_for(
                s, [&] { return !(report = check(s)).empty(); }, ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << report << "\n" << pty::screen_dump(s);
    }

    // The title with its S / I prompt, from a new start.
    testing::AssertionResult reach_title_choice(pty::options o = {}) {
        start(o);
        if (auto r = shows(title_first_phase); !r) return r;
        pty::send(s, " ");
        return shows(title_second_phase);
    }

    // The main menu by S, from a new start.
    testing::AssertionResult reach_menu(pty::options o = {}) {
        if (auto r = reach_title_choice(o); !r) return r;
        pty::send(s, "s");
        if (auto r = shows(shareware_screen); !r) return r;
        pty::send(s, " ");
        return shows(main_menu);
    }

    // The terminal rings one bell for a run of tones that starts within half a second of the
    // last bell; a beep to be heard must come later than that.
    void wait_bell_quiet() {
        pty::wait_for(s, [&] { return s.bells.empty() || pty::now_ms() - s.bells.back() > 600; });
    }

    bool bell_rings(std::size_t count) {
        return pty::wait_for(
            s, [&] { return s.bells.size() >= count; }, 2000);
    }

    // The program ended with `code`, the terminal back in the modes it had and the attributes,
    // wrap and cursor reset.
    testing::AssertionResult ended_cleanly(int code) {
        std::optional<int> status = pty::wait_exit(s);
        if (!status) return testing::AssertionFailure() << "still running";
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code)
            return testing::AssertionFailure() << "wait status " << *status;
        if (!modes_as_before(s))
            return testing::AssertionFailure() << "terminal modes not restored";
        std::string tail =
            s.output.substr(s.output.size() - std::min<std::size_t>(s.output.size(), 32));
        for (std::string_view reset : {"\x1b[0m", "\x1b[?7h", "\x1b[?25h"})
            if (tail.find(reset) == std::string::npos)
                return testing::AssertionFailure() << "no ESC" << reset.substr(1) << " at the end";
        if (!s.cursor_visible) return testing::AssertionFailure() << "cursor hidden";
        return testing::AssertionSuccess();
    }

    pty::session s;
    fs::path dir;
};

TEST_F(quorbin_terminal, title_first_phase_is_drawn_exactly_with_a_blinking_drive_light) {
    start();
    ASSERT_TRUE(shows(title_first_phase));
    EXPECT_EQ(pty::cursor(s), std::make_pair(24, 47));
    EXPECT_TRUE(s.cursor_visible);
    EXPECT_TRUE(raw_mode(pty::terminal_modes(s)));
    // The light shows both ways while the rest of the screen stays as it is.
    for (char32_t glyph : {U'■', U' ', U'■'}) {
        ASSERT_TRUE(pty::wait_for(
            s, [&] { return pty::cell_at(s, light_row, light_col).glyph == glyph; }, 2000));
        EXPECT_EQ(title_first_phase(s), "");
    }
    EXPECT_TRUE(s.bells.empty());
}

TEST_F(quorbin_terminal, any_key_even_esc_only_ends_the_first_phase) {
    start();
    ASSERT_TRUE(shows(title_first_phase));
    pty::send(s, esc);
    ASSERT_TRUE(shows(title_second_phase));
    EXPECT_TRUE(keeps_showing(title_second_phase, 300));
    EXPECT_FALSE(s.ended);
}

TEST_F(quorbin_terminal, s_leads_through_the_shareware_screen_to_the_menu) {
    ASSERT_TRUE(reach_title_choice());
    pty::send(s, "s");
    ASSERT_TRUE(shows(shareware_screen));
    pty::send(s, "\r");
    ASSERT_TRUE(shows(main_menu));
}

TEST_F(quorbin_terminal, i_leads_through_shareware_and_information_to_the_menu) {
    ASSERT_TRUE(reach_title_choice());
    pty::send(s, "i");
    ASSERT_TRUE(shows(shareware_screen));
    pty::send(s, " ");
    ASSERT_TRUE(shows(information_screen));
    pty::send(s, " ");
    ASSERT_TRUE(shows(main_menu));
}

TEST_F(quorbin_terminal, the_title_beeps_at_a_shifted_letter_and_other_keys) {
    ASSERT_TRUE(reach_title_choice({.key_reports = true}));
    const std::string shift_s = pty::key_report('s', 1);
    const std::pair<std::string_view, const char*> keys[] = {
        {shift_s, "S with Shift arrives as s"}, {f1, "F1"}, {up, "up"}, {"7", "a digit"}};
    for (auto [bytes, what] : keys) {
        SCOPED_TRACE(what);
        wait_bell_quiet();
        std::size_t bells = s.bells.size();
        pty::send(s, bytes);
        EXPECT_TRUE(bell_rings(bells + 1));
        EXPECT_TRUE(keeps_showing(title_second_phase, 200));
    }
    pty::send(s, pty::key_report('s', 64)); // the terminal's own Caps Lock on, told from Shift
    EXPECT_TRUE(shows(shareware_screen));
    EXPECT_EQ(s.output.find("Caps Lock"), std::string::npos) << "nothing to tell";
}

TEST_F(quorbin_terminal, the_menu_ignores_keys_that_select_nothing_and_never_beeps) {
    ASSERT_TRUE(reach_menu({.key_reports = true}));
    std::size_t bells = s.bells.size();
    // Letters arrive in upper case: "q" arrives as Q, a shifted "A" as a; both select nothing.
    std::string keys = std::string(f1) + std::string(f10) + std::string(shift_tab) +
                       std::string(up) + std::string(page_down) + "q1\r" + pty::key_report('a', 1);
    pty::send(s, keys);
    EXPECT_TRUE(keeps_showing(main_menu, 500));
    pty::send(s, esc); // alone: Esc followed by a key would be Alt with that key
    EXPECT_TRUE(keeps_showing(main_menu, 500));
    pty::send(s, "x");
    EXPECT_TRUE(shows(closing_screen));
    EXPECT_EQ(s.bells.size(), bells);
}

TEST_F(quorbin_terminal, x_at_the_menu_and_esc_at_the_title_end_on_a_black_screen) {
    struct ending {
        const char* what;
        bool from_menu;
        std::string_view key;
    };
    for (const ending& e :
         {ending{"X at the menu", true, "x"}, ending{"Esc at the title", false, esc}}) {
        SCOPED_TRACE(e.what);
        ASSERT_TRUE(e.from_menu ? reach_menu() : reach_title_choice());
        EXPECT_TRUE(raw_mode(pty::terminal_modes(s)));
        pty::send(s, e.key);
        ASSERT_TRUE(shows(closing_screen));
        pty::send(s, " ");
        EXPECT_TRUE(ended_cleanly(0));
        EXPECT_EQ(black_screen(s), "");
        EXPECT_EQ(pty::cursor(s), std::make_pair(1, 1));
    }
}

TEST_F(quorbin_terminal, keys_typed_ahead_all_take_effect_in_order) {
    start({.key_reports = true});
    // Before the title is drawn: a key for its first phase, a shifted S that only beeps, then
    // S, a key for the shareware screen, X at the menu and a key for the closing screen.
    pty::send(s, " " + pty::key_report('s', 1) + "s x ");
    EXPECT_TRUE(ended_cleanly(0));
    EXPECT_EQ(black_screen(s), "");
    std::size_t at = 0;
    for (std::string_view mark :
         {"INFORMATION)", "S H A R E W A R E", "S E L E C T I O N", "T H E   E N D"}) {
        SCOPED_TRACE(mark);
        at = s.output.find(mark, at);
        EXPECT_NE(at, std::string::npos);
    }
}

TEST_F(quorbin_terminal, missing_settings_show_two_disk_check_boxes_then_the_title) {
    fs::remove(dir / "SET-UP.DAT");
    start();
    // The box of the failed open, then the box of the end-of-file test on the closed channel;
    // each box beeps, and the two look the same, so the bells count them.
    ASSERT_TRUE(shows(disk_check_box));
    EXPECT_TRUE(bell_rings(1));
    wait_bell_quiet();
    pty::send(s, " ");
    EXPECT_TRUE(bell_rings(2));
    EXPECT_TRUE(keeps_showing(disk_check_box, 200));
    wait_bell_quiet();
    pty::send(s, "q");
    ASSERT_TRUE(shows(title_first_phase));
    EXPECT_EQ(s.bells.size(), 2u);
}

// Waiting for a key, the program sleeps until one comes unless the clock has something due: a
// blinking cell (the title's drive light) wakes it at each blink; the menu and the message of a
// terminal too small have nothing on the clock and sleep with no time limit.
TEST_F(quorbin_terminal, a_wait_for_a_key_wakes_only_for_what_the_clock_has_due) {
    struct idle_case {
        const char* screen;
        std::function<testing::AssertionResult()> reach;
        bool time_limit;
    };
    const idle_case cases[] = {
        {"title", [&] { start(); return shows(title_first_phase); }, true},
        {"menu", [&] { return reach_menu(); }, false},
        {"too small", [&] {
             if (auto r = reach_menu(); !r) return r;
             pty::resize(s, 24, 80);
             return shows(too_small_message);
         }, false},
    };
    for (const idle_case& c : cases) {
        SCOPED_TRACE(c.screen);
        ASSERT_TRUE(c.reach());
        // A tone may still be sounding (its wait wakes to feed it): the wait settles after it.
        ASSERT_TRUE(pty::wait_for(s, [&] {
            std::optional<pty::blocked_call> call = pty::blocked_in(s);
            return call && call->number == SYS_ppoll && (call->args[2] != 0) == c.time_limit;
        }));
        if (c.time_limit) continue;
        long wake_ups = pty::wake_ups(s);
        pty::pump_for(s, 300);
        EXPECT_EQ(pty::wake_ups(s), wake_ups);
    }
}

// Keys typed while the message is up would act on a screen the user cannot see: each burst read
// (a key, an escape sequence, a paste) is dropped with one bell, and the menu comes back as it was.
TEST_F(quorbin_terminal, a_small_terminal_shows_a_message_and_drops_the_keys_typed_meanwhile) {
    ASSERT_TRUE(reach_menu());
    pty::resize(s, 30, 100); // larger: the screen stays at the top left
    ASSERT_TRUE(shows(main_menu));
    pty::resize(s, 24, 80);
    ASSERT_TRUE(shows(too_small_message));
    std::size_t bells = s.bells.size();
    for (std::string_view burst : {std::string_view("x"), std::string_view("\x1b[Ax\x1b[21~ax")}) {
        SCOPED_TRACE(burst);
        pty::send(s, burst);
        EXPECT_TRUE(bell_rings(++bells));
        EXPECT_TRUE(keeps_showing(too_small_message, 300));
        EXPECT_EQ(s.bells.size(), bells) << "one bell for the burst";
    }
    pty::send(s, "x");
    pty::pump_for(s, 100);
    pty::resize(s, 25, 80);
    ASSERT_TRUE(shows(main_menu)); // the whole screen, and nothing typed meanwhile taken
    EXPECT_TRUE(keeps_showing(main_menu, 300));
    EXPECT_EQ(s.bells.size(), bells + 1);
    pty::send(s, "x");
    ASSERT_TRUE(shows(closing_screen));
    pty::send(s, " ");
    EXPECT_TRUE(ended_cleanly(0));
}

// The message in every size: the longest form that fits, from the top left, wrapped at blanks
// and never inside "80 x 25"; on a terminal smaller than 20 x 2 what fits of it. Each size
// comes by a resize, and the screen comes back whole once the terminal is large enough.
TEST_F(quorbin_terminal, the_too_small_message_fits_wrapped_in_every_size) {
    struct size_case {
        int rows, cols;
        std::vector<std::string_view> lines; // empty: only that the program goes on
    };
    constexpr std::string_view whole = "QUORBIN needs a terminal of at least 80 x 25";
    const size_case cases[] = {
        {25, 79, {whole}},
        {24, 80, {whole}},
        {10, 40, {"QUORBIN needs a terminal of at least", "80 x 25"}},
        {3, 21, {"QUORBIN needs a", "terminal of at least", "80 x 25"}},
        {2, 20, {"QUORBIN needs at", "least 80 x 25"}},
        {1, 44, {whole}},
        {1, 30, {"QUORBIN needs at least 80 x 25"}},
        {1, 1, {}},
    };
    ASSERT_TRUE(reach_title_choice());
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        pty::resize(s, c.rows, c.cols);
        if (c.lines.empty()) {
            pty::pump_for(s, 300);
            EXPECT_FALSE(s.ended);
            continue;
        }
        auto shown = [&] {
            for (int row = 1; row <= s.rows; ++row) {
                std::string want(row <= std::ssize(c.lines) ? c.lines[row - 1] : "");
                if (pty::row_text(s, row) != want + times(" ", s.cols - std::ssize(want)))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(pty::wait_for(s, shown)) << pty::screen_dump(s);
    }
    pty::resize(s, 25, 80);
    ASSERT_TRUE(shows(title_second_phase));
    pty::send(s, esc);
    ASSERT_TRUE(shows(closing_screen));
    pty::send(s, " ");
    EXPECT_TRUE(ended_cleanly(0));
}

// TERM unset, empty or dumb: no screen can be drawn, so the menus are refused with one line on
// standard error before anything is sent to the terminal or its modes are changed. The options
// and TALLYDIR do not need the screen and still work there.
TEST_F(quorbin_terminal, a_terminal_that_cannot_position_the_cursor_refuses_only_the_menus) {
    const std::string refusal = "quorbin: needs a terminal that can position the cursor, of at "
                                "least 80 x 25 (TERM is dumb or not set)\r\n";
    const std::string tallydir = fs::path(QUORBIN_PROGRAM).parent_path() / "tallydir";
    std::ofstream(dir / "GETDRIVE.DAT", std::ios::binary) << "C:\r\n";
    struct run {
        std::string program, term;
        std::vector<std::string> args;
        int status;
        std::string output; // the whole output, or a part of it when the status is 0
    };
    const run runs[] = {
        {QUORBIN_PROGRAM, "TERM=dumb", {}, 1, refusal},
        {QUORBIN_PROGRAM, "TERM", {}, 1, refusal},
        {QUORBIN_PROGRAM, "TERM=", {}, 1, refusal},
        {QUORBIN_PROGRAM, "TERM=dumb", {"--version"}, 0, "quorbin "},
        {QUORBIN_PROGRAM, "TERM", {"--help"}, 0, "Usage: quorbin"},
        {tallydir, "TERM=dumb", {}, 0, "SET-UP.DAT          19"},
    };
    for (const run& r : runs) {
        SCOPED_TRACE(r.program + " with " + r.term);
        ASSERT_TRUE(pty::start(
            s, {.program = r.program, .args = r.args, .env = {r.term}, .directory = dir}));
        std::optional<int> status = pty::wait_exit(s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == r.status) << *status;
        if (r.status == 0)
            EXPECT_NE(s.output.find(r.output), std::string::npos) << s.output;
        else
            EXPECT_EQ(s.output, r.output);
        EXPECT_EQ(s.output.find('\x1b'), std::string::npos) << "nothing drawn";
        EXPECT_TRUE(modes_as_before(s)) << "terminal modes changed";
    }
}

// The terminal's own Caps Lock on, as a plain terminal sends it: plain letters in upper case,
// which the forced Caps Lock turns to lower case. Every one-key menu still takes its letters,
// and a notice, over row 25 or below the screen, tells once why typed text comes out in the
// other case; it goes again by itself, and the program leaves nothing of it on the terminal.
TEST_F(quorbin_terminal, caps_lock_on_in_the_terminal_is_told_and_every_menu_letter_works) {
    struct terminal_case {
        int rows, notice_row;
        bool wait_for_removal;
    };
    for (terminal_case c : {terminal_case{25, 25, true}, terminal_case{30, 26, false}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        ASSERT_TRUE(reach_title_choice({.rows = c.rows}));
        auto notice_shown = [&] {
            return pty::row_text(s, c.notice_row)
                .starts_with(" Caps Lock seems on in the terminal");
        };
        pty::send(s, "S");
        ASSERT_TRUE(shows(shareware_screen));
        EXPECT_TRUE(pty::wait_for(s, notice_shown));
        if (c.notice_row > 25) {
            EXPECT_EQ(pty::row_text(s, 25), times(" ", 80)) << "the screen's row left alone";
        }
        if (c.wait_for_removal) {
            EXPECT_TRUE(pty::wait_for(
                s, [&] { return !notice_shown(); }, 10000));
            EXPECT_TRUE(shows(shareware_screen));
            EXPECT_EQ(pty::row_text(s, 25), times(" ", 80));
        }
        pty::send(s, " ");
        ASSERT_TRUE(pty::shows(s, 4, 28, "S E L E C T I O N   M E N U"));
        const std::pair<std::string_view, std::string_view> steps[] = {
            {"G", "EXIT AND RETURN TO THE MAIN MENU"}, // the set-up menu
            {"X", "S E L E C T I O N   M E N U"},
            {"C", "  A = SEARCH FOR SPECIFIC INFO "}, // the choice of what to locate
            {"A", "SEARCH STRING NEEDED TO LOCATE FILE"},
            {"\r", "S E L E C T I O N   M E N U"},
        };
        for (auto [key, text] : steps) {
            SCOPED_TRACE(key);
            pty::send(s, key);
            EXPECT_TRUE(pty::wait_for(
                s, [&] { return pty::screen_dump(s).find(text) != std::string::npos; }));
        }
        pty::send(s, "X");
        ASSERT_TRUE(pty::shows(s, 7, 32, "   T H E   E N D   "));
        pty::send(s, " ");
        EXPECT_TRUE(ended_cleanly(0));
        EXPECT_EQ(black_screen(s), "");
        EXPECT_EQ(pty::row_text(s, c.notice_row), times(" ", 80)) << "the notice is gone";
        std::size_t told = 0;
        for (std::size_t at = s.output.find("Caps Lock"); at != std::string::npos;
             at = s.output.find("Caps Lock", at + 1))
            ++told;
        EXPECT_EQ(told, 1u) << "told once";
    }
}

TEST_F(quorbin_terminal, ending_signals_restore_the_terminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(reach_menu());
        pty::send_signal(s, sig);
        EXPECT_TRUE(ended_cleanly(128 + sig));
        EXPECT_EQ(main_menu(s), "");
    }
}

TEST_F(quorbin_terminal, a_terminal_that_hangs_up_ends_the_program) {
    ASSERT_TRUE(reach_menu());
    pty::hang_up(s);
    std::optional<int> status = pty::wait_exit(s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGHUP) << *status;
}

// The menu drawn over the shareware screen is sent as what changed, in few bytes, in every
// colour depth.
TEST_F(quorbin_terminal, the_menu_after_the_shareware_screen_is_sent_in_few_bytes) {
    constexpr std::size_t most_bytes = 2000;
    const std::vector<std::string> depths[] = {
        {"COLORTERM=truecolor", "TERM=xterm-256color"},
        {"COLORTERM", "TERM=xterm-256color"},
        {"COLORTERM", "TERM=xterm"},
    };
    for (const auto& env : depths) {
        SCOPED_TRACE(env[0] + " " + env[1]);
        // The screens' glyphs only: the colours are the nearest the terminal has.
        start({.env = env});
        pty::send(s, " s");
        ASSERT_TRUE(pty::wait_for(s, [&] { return pty::row_text(s, 8, 9, 13) == "  P L E A S E"; }));
        pty::pump_for(s, 100);
        std::size_t before = s.output.size();
        pty::send(s, " ");
        ASSERT_TRUE(pty::wait_for(s, [&] { return picture_mismatch(s, menu_picture, false).empty(); }));
        pty::pump_for(s, 100);
        EXPECT_LE(s.output.size() - before, most_bytes);
    }
}

TEST_F(quorbin_terminal, colours_follow_what_the_terminal_can_show) {
    // The menu's heading, yellow on brown: 24-bit, else the nearest of 256, else ANSI colours.
    struct depth {
        std::vector<std::string> env;
        pty::rgb fg, bg;
        int fg_index, bg_index;
    };
    const depth depths[] = {
        {{"COLORTERM=truecolor", "TERM=xterm-256color"}, yellow, brown, -1, -1},
        {{"COLORTERM=24bit", "TERM=xterm"}, yellow, brown, -1, -1},
        {{"COLORTERM", "TERM=xterm-256color"}, {}, {}, 227, 130}, // (255,255,95) on (175,95,0)
        {{"COLORTERM", "TERM=xterm"}, {}, {}, 11, 3}, // bright yellow on yellow ("brown")
    };
    for (const depth& d : depths) {
        SCOPED_TRACE(d.env[0] + " " + d.env[1]);
        start({.env = d.env});
        pty::send(s, " s ");
        ASSERT_TRUE(pty::wait_for(s, [&] { return pty::row_text(s, 4, 28, 9) == "S E L E C"; }));
        pty::screen_cell c = pty::cell_at(s, 4, 28);
        EXPECT_EQ(c.fg_index, d.fg_index);
        EXPECT_EQ(c.bg_index, d.bg_index);
        if (d.fg_index < 0) {
            EXPECT_EQ(c.fg, d.fg);
        }
        if (d.bg_index < 0) {
            EXPECT_EQ(c.bg, d.bg);
        }
    }
}

} // namespace

// The menus read and write the data folder that -C or QUORBIN_DATA names, wherever they are
// started: the start folder here holds no settings, which would bring the disk-check boxes.
TEST_F(quorbin_terminal, the_menus_work_in_the_data_folder_that_c_or_quorbin_data_names) {
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    struct way {
        const char* name;
        std::vector<std::string> args, env;
    } ways[] = {
        {"-C", {"-C", dir.string()}, {"QUORBIN_DATA"}},
        {"QUORBIN_DATA", {}, {"QUORBIN_DATA=" + dir.string()}},
        {"-C before QUORBIN_DATA", {"-C", dir.string()}, {"QUORBIN_DATA=" + elsewhere.string()}},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(pty::start(s, {.program = QUORBIN_PROGRAM, .args = w.args, .env = w.env,
                                   .directory = elsewhere.string()}));
        ASSERT_TRUE(shows(title_first_phase));
        EXPECT_FALSE(shows(disk_check_box, 100)) << "the settings were found";
        pty::send(s, " ");
        ASSERT_TRUE(shows(title_second_phase));
        pty::send(s, "s");
        ASSERT_TRUE(shows(shareware_screen));
        pty::send(s, " ");
        ASSERT_TRUE(shows(main_menu));
        pty::send(s, "x");
        ASSERT_TRUE(shows(closing_screen));
        pty::send(s, " ");
        EXPECT_TRUE(ended_cleanly(0));
        EXPECT_FALSE(fs::exists(elsewhere / "SET-UP.DAT"));
    }
}

// A relative path in a setting is taken from the folder QUORBIN is started in, as the drives'
// are, not from the data folder: the printer file and the WAV file of the sound. With no
// printer setting, PRINTER.TXT goes to the data folder, where every data file is.
TEST_F(quorbin_terminal, relative_paths_in_settings_are_taken_from_the_start_folder) {
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(dir / "DESCRIPT.DAT", std::ios::binary) << "LAST DISK\r\n";
    std::ofstream(dir / "DOS-CK2.DAT", std::ios::binary) << "AB. A:\\README.TXT         100\r\n";
    std::ofstream(dir / "DS-INFO.DAT", std::ios::binary) << " 1            100 \r\n";
    struct way {
        const char* name;
        std::vector<std::string> env;
        fs::path printed, sound; // where the printout and the WAV file must be
    } ways[] = {
        {"relative settings", {"QUORBIN_PRINTER=PRINTED.TXT", "QUORBIN_SOUND=wav:BEEPS.WAV"},
         elsewhere / "PRINTED.TXT", elsewhere / "BEEPS.WAV"},
        {"no printer setting", {"QUORBIN_PRINTER", "QUORBIN_SOUND=WAV:sub/../BEEPS.WAV"},
         dir / "PRINTER.TXT", elsewhere / "BEEPS.WAV"},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        for (const fs::path& folder : {dir, elsewhere})
            for (const char* name : {"PRINTED.TXT", "PRINTER.TXT", "BEEPS.WAV"}) fs::remove(folder / name);
        fs::create_directories(elsewhere / "sub");
        ASSERT_TRUE(pty::start(s, {.program = QUORBIN_PROGRAM, .args = {"-C", dir.string()},
                                   .env = w.env, .directory = elsewhere.string()}));
        ASSERT_TRUE(shows(title_first_phase));
        pty::send(s, " ");
        ASSERT_TRUE(shows(title_second_phase));
        pty::send(s, "s");
        ASSERT_TRUE(shows(shareware_screen));
        pty::send(s, " ");
        ASSERT_TRUE(shows(main_menu));
        pty::send(s, "f");
        ASSERT_TRUE(pty::shows(s, 14, 26, "MAKE SURE PRINTER IS TURNED ON"));
        pty::send(s, " ");
        ASSERT_TRUE(shows(main_menu));
        pty::send(s, "x");
        ASSERT_TRUE(shows(closing_screen));
        pty::send(s, " ");
        EXPECT_TRUE(ended_cleanly(0));
        std::ifstream printed(w.printed, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find("LAST DISK\r\n"), std::string::npos) << w.printed;
        std::ifstream sound(w.sound, std::ios::binary);
        char head[4] = {};
        sound.read(head, 4);
        EXPECT_EQ(std::string(head, 4), "RIFF") << w.sound;
        int found = 0;
        for (const fs::path& folder : {dir, elsewhere})
            for (const char* name : {"PRINTED.TXT", "PRINTER.TXT", "BEEPS.WAV"}) found += fs::exists(folder / name);
        EXPECT_EQ(found, 2) << "nothing anywhere else";
    }
}

// When the copy of key D fails, its message stays where the interpreter wrote it, from row 23,
// with the notice (or the disk-check box of the last header line) above it as drawn; row 25
// says that a key returns to the menu, and one does. Without a catalogue, and with a printer
// that cannot be opened.
TEST_F(quorbin_terminal, a_failed_copy_leaves_its_message_up_until_a_key) {
    const struct {
        const char* what;
        std::string printer;
        std::string keys;     // after the notice's key: one for each disk-check box
        bool catalogue;
        std::string message;  // the interpreter's first line
        int box_row;          // a row of the box above it
        std::string box_text; // and what it shows from column 22
    } cases[] = {
        {"no catalogue", (dir / "PRINTED.TXT").string(), "", false, "File not found", 14,
         "║  *  MAKE SURE PRINTER IS TURNED ON  *  ║"},
        {"no printer", "/nonexistent/x", "    ", true, "Not ready error writing device LPT1", 10,
         "║   PLEASE DOUBLE CHECK THAT YOUR DISK   ║"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "CATALOG.DAT");
        if (c.catalogue) std::ofstream(dir / "CATALOG.DAT") << "AB. A:\\ ----------------------> X\r\n";
        ASSERT_TRUE(reach_menu({.env = {"QUORBIN_PRINTER=" + c.printer}}));
        pty::send(s, "d");
        ASSERT_TRUE(pty::shows(s, 10, 26, "DO YOU WANT TO COUNT THE FILES?"));
        pty::send(s, "n\r");
        ASSERT_TRUE(pty::shows(s, 14, 26, "MAKE SURE PRINTER IS TURNED ON"));
        pty::send(s, "\r" + c.keys);
        ASSERT_TRUE(pty::shows(s, 25, 1, "PRESS ANY KEY TO RETURN TO THE MAIN MENU"));
        EXPECT_EQ(pty::row_text(s, 23), c.message + std::string(80 - c.message.size(), ' '));
        EXPECT_TRUE(pty::row_text(s, 24).starts_with("        0 file(s) copied"));
        EXPECT_EQ(pty::row_text(s, c.box_row, 20, 42), c.box_text);
        EXPECT_TRUE(keeps_showing([](const pty::session& session) {
            return pty::row_text(session, 25, 1, 8) == "PRESS AN" ? std::string() : "gone";
        }, 700)) << "waits for a key";
        pty::send(s, " ");
        EXPECT_TRUE(shows(main_menu));
        pty::send(s, "x");
        ASSERT_TRUE(shows(closing_screen));
        pty::send(s, " ");
        EXPECT_TRUE(ended_cleanly(0));
    }
}
