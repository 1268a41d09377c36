// The screen model drawn on the controlling terminal, and keys read from it.
//
// The terminal is put in raw mode with autowrap off. A copy of what it shows (glyph and colours
// of each of the 80 x 25 cells) lets a refresh send only the cells that changed, in one write,
// with the cursor hidden while it draws. Colours are the VGA palette, sent as 24-bit colour, the
// nearest of 256 colours or the 16 ANSI colours, as the terminal can show them. Cells with the
// blink bit are drawn alternately with their glyph and blank, by the clock, so that they blink
// whatever the terminal does with blinking text. A terminal smaller than 80 x 25 shows a plain
// message instead until it is large enough; what is typed meanwhile is dropped with one bell for
// each burst read, since it would act on a screen the user cannot see.
//
// Bytes read wait in `input` until they form a whole key (decode_key); a lone ESC becomes the
// Esc key once the terminal has been quiet for a moment. Signals only set flags: a resize is
// handled at the next refresh; SIGHUP, SIGTERM and SIGINT end the program at the next wait for
// input, or at the next step of a wait for the printer (terminal_end_on_signal), through
// end_program, so that files are closed and the terminal restored on the way out.
//
// Keys and Caps Lock. At the start the terminal is asked whether it reports keys with their
// modifiers (the keyboard protocol query, followed by a device attributes query that every
// terminal answers, so that silence is not waited for). The answers are taken out of the input
// as they come; a terminal that has the protocol gets our flags pushed, and popped again whenever
// the terminal is handed back. Its reports give each letter as typed with Caps Lock off, so that
// poll_key's forced Caps Lock acts whatever the user's own Caps Lock is. The Linux console tells
// and sets its Caps Lock: while Caps Lock is forced it is switched on for real (its light with
// it), and letters are turned back to the Caps Lock off form by the state it had. Other terminals
// apply their own Caps Lock to what they send, which can only be taken as off: their letters are
// marked as of unknown case, so that the one-key menus take them in either case, and the user is
// told once, by a notice drawn over the screen for a few seconds (on row 25, or on the row below
// it where the terminal has one), when they seem to come with that Caps Lock on.
#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace console {

namespace {

constexpr double esc_wait_ms = 50;     // a lone ESC is the Esc key after this quiet
constexpr double blink_half_ms = 267;  // glyph shown, then blank: about 1.9 blinks a second
constexpr double report_wait_ms = 300; // for the cursor report after a command
constexpr double no_limit_ms = 1e12;   // a wait that only input or a signal ends
constexpr double sound_feed_ms = 20;   // while a tone sounds, waits wake this often to feed it
constexpr double gone_rest_ms = 20;    // the rest between waits once the terminal has hung up
constexpr char restore_modes[] = "\x1b[0m\x1b[?7h\x1b[?25h"; // colours reset, wrap on, cursor shown
constexpr char ask_protocol[] = "\x1b[?u\x1b[c"; // keyboard protocol flags, device attributes
// Flags pushed: unambiguous Esc (1), the shifted and US-layout keys (4), every key as a report
// with its modifiers and locks (8), and the text it types (16).
constexpr char push_protocol[] = "\x1b[>29u";
constexpr char pop_protocol[] = "\x1b[<u";
constexpr double protocol_give_up_ms = 2000; // no answer by then: none is coming
constexpr double notice_ms = 6000;           // the Caps Lock notice shows this long
constexpr std::string_view notice_text =
    " Caps Lock seems on in the terminal: typed letters come out in the opposite case";
constexpr std::uint8_t notice_attr = 0x4F; // white on red

struct terminal_state {
    bool started = false;  // between terminal_start and terminal_stop
    bool released = false; // a command has the terminal (terminal_release)
    bool gone = false;     // the terminal hung up: nothing more is written
    bool ending = false;   // a signal is ending the program
    int in_fd = -1, out_fd = -1;
    bool own_fd = false; // in_fd is our /dev/tty descriptor, closed at the end
    termios saved{};     // the modes the terminal had before terminal_start
    int rows = screen_rows, cols = screen_cols; // the terminal's size
    bool message_shown = false;                 // the "too small" message is on the terminal
    terminal_view view; // what it shows, and how it is drawn
    cell_grid drawn{};         // the model as the last drawing of the cells left the view
    bool drawn_blink_on = false; // and its blink phase
    bool drawn_current = false;  // view holds that drawing: the same model needs none
    bool clear_first = false;   // erase the whole terminal before the next drawing
    bool cursor_shown = false;
    bool final_drawing = false;     // the drawing before the terminal is handed over: blinking
                                    // cells show their glyph, and the notice is taken down
    bool keep_child_output = false; // after a command: only the cells the program changes are
                                    // drawn, until it clears the screen for a new one
    cell_grid model_at_reclaim{};   // the model as last drawn (or taken as drawn) meanwhile
    long clears_at_reclaim = 0;     // g.screens_cleared when the command ended
    std::string input; // bytes read and not yet decoded
    double last_input_ms = -1e9;
    bool protocol_asked = false;  // the query is out and its device attributes answer not in
    double protocol_asked_ms = 0; // when it was sent
    bool protocol_known = false;  // the terminal answered the query: it has the protocol
    bool protocol_pushed = false; // our flags are on the terminal's stack
    bool linux_console = false;   // the Linux console: its Caps Lock can be read (and set)
    double notice_until_ms = 0;   // the Caps Lock notice is to show until then
    int notice_row = 0;           // the row the notice is drawn on; 0 while it is not
};

terminal_state t;

volatile std::sig_atomic_t resized = 0;               // SIGWINCH came
volatile std::sig_atomic_t continued = 0;             // SIGCONT came: raw mode may be lost
volatile std::sig_atomic_t ending_signal = 0;         // SIGHUP, SIGTERM or SIGINT came
volatile std::sig_atomic_t signals_pending = 0;       // ending signals not yet acted on
volatile std::sig_atomic_t command_running = 0;       // Ctrl+C then belongs to the command
volatile std::sig_atomic_t protocol_for_handlers = 0; // our keyboard protocol is pushed
termios saved_for_handlers{};
volatile int fd_for_handlers = -1;

// Signals the terminal handles: they end the program, crash it, or change the terminal.
constexpr int handled_signals[] = {SIGHUP, SIGTERM, SIGINT,  SIGQUIT,  SIGSEGV, SIGBUS,
                                   SIGFPE, SIGILL,  SIGABRT, SIGWINCH, SIGCONT};
struct sigaction old_actions[std::size(handled_signals)]; // what they did before

// Milliseconds on a clock that never goes back.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
// System calls on the terminal.

// Writes all bytes; a terminal that fails (hung up) is marked gone and gets nothing more.
void write_all(std::string_view bytes) {
    while (!bytes.empty() && !t.gone) {
        ssize_t n = ::write(t.out_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{t.out_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) {
            t.gone = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits up to `ms` for input; true when there is some (or the terminal hung up).
bool wait_readable(double ms) {
    pollfd p{t.in_fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::ceil(std::max(0.0, ms))));
    return n > 0;
}

// Sleeps until the terminal sends something, a signal comes, or `ms` pass (no_limit_ms: no
// time limit); true when there is input (or the terminal hung up). The signals that wake the
// wait are blocked while their flags are looked at, so that none can slip in between the look
// and the sleep and leave it waiting.
bool sleep_for_input(double ms) {
    sigset_t wake, old;
    sigemptyset(&wake);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH, SIGCONT}) sigaddset(&wake, sig);
    ::sigprocmask(SIG_BLOCK, &wake, &old);
    int n = 0;
    if ((!ending_signal || t.ending) && !resized && !continued) {
        pollfd p{t.in_fd, POLLIN, 0};
        auto whole_ms = static_cast<long>(std::ceil(std::max(0.0, ms)));
        timespec limit{whole_ms / 1000, whole_ms % 1000 * 1000000};
        n = ::ppoll(&p, t.gone ? 0 : 1, ms >= no_limit_ms ? nullptr : &limit, &old);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return n > 0;
}

// Moves what the terminal has sent into t.input without waiting; a hang-up ends the program.
void read_available() {
    char buffer[4096];
    while (!t.gone && wait_readable(0)) {
        ssize_t n = ::read(t.in_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) { // readable yet nothing to read: the terminal is gone
            t.gone = true;
            if (!ending_signal) ending_signal = SIGHUP;
            return;
        }
        t.input.append(buffer, static_cast<std::size_t>(n));
        t.last_input_ms = now_ms();
    }
}

// Raw mode: every byte as it is typed, no echo, no signals from keys, no output processing.
void enter_raw_mode() {
    termios raw = t.saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(t.in_fd, TCSADRAIN, &raw);
}

// The terminal's size; 80 x 25 when it cannot tell.
void read_size() {
    winsize size{};
    bool known = ::ioctl(t.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
    t.rows = known ? size.ws_row : screen_rows;
    t.cols = known ? size.ws_col : screen_cols;
}

// stdin and stdout when both are the terminal, else our own descriptor of /dev/tty.
bool open_terminal() {
    if (::isatty(0) && ::isatty(1)) {
        t.in_fd = 0;
        t.out_fd = 1;
        t.own_fd = false;
        return true;
    }
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    t.in_fd = t.out_fd = fd;
    t.own_fd = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Signals.

// The terminal's modes back, from inside a signal handler (only async-signal-safe calls).
void restore_from_handler() {
    int fd = fd_for_handlers;
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, restore_modes, sizeof restore_modes - 1);
    if (protocol_for_handlers) ignored = ::write(fd, pop_protocol, sizeof pop_protocol - 1);
    (void)ignored;
    ::tcsetattr(fd, TCSANOW, &saved_for_handlers);
}

// Notes an ending signal for the next wait; a second one before that ends the program here.
void on_ending_signal(int sig) {
    if (command_running && (sig == SIGINT || sig == SIGQUIT)) return; // the command's Ctrl+C
    ending_signal = sig;
    signals_pending = signals_pending + 1;
    if (signals_pending > 1) {
        restore_from_handler();
        ::_exit(128 + sig);
    }
}

// A crash: the terminal back, then the signal goes to whatever handled it before.
void on_fatal_signal(int sig) {
    restore_from_handler();
    for (std::size_t i = 0; i < std::size(handled_signals); ++i)
        if (handled_signals[i] == sig) ::sigaction(sig, &old_actions[i], nullptr);
    ::raise(sig);
}

// A resize or a continue: noted for the next refresh or wait.
void on_flag_signal(int sig) {
    if (sig == SIGWINCH) resized = 1;
    if (sig == SIGCONT) continued = 1;
}

// Installs the terminal's handler of each signal, or (restore) puts the old ones back.
void set_signal_handlers(bool restore) {
    for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
        int sig = handled_signals[i];
        if (restore) {
            ::sigaction(sig, &old_actions[i], nullptr);
            continue;
        }
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        bool ends = sig == SIGHUP || sig == SIGTERM || sig == SIGINT || sig == SIGQUIT;
        bool flags_only = sig == SIGWINCH || sig == SIGCONT;
        action.sa_handler = ends ? on_ending_signal : flags_only ? on_flag_signal : on_fatal_signal;
        action.sa_flags = ends || flags_only ? SA_RESTART : SA_NODEFER;
        ::sigaction(sig, &action, &old_actions[i]);
    }
}

// At a safe point: an ending signal ends the program, as the program's own exit would.
void end_on_signal() {
    int sig = ending_signal;
    if (sig == 0 || t.ending) return;
    t.ending = true;
    signals_pending = 0;
    end_program(128 + sig);
}

// ---------------------------------------------------------------------------------------------
// Colours.

// What the environment says the terminal can show.
colour_depth depth_from_environment() {
    const char* colorterm = std::getenv("COLORTERM");
    if (colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return colour_depth::truecolor;
    const char* term = std::getenv("TERM");
    if (term && std::strstr(term, "256color")) return colour_depth::palette256;
    return colour_depth::ansi16;
}

// Whether the terminal erases with the current background colour, so that a run of blanks can be
// sent as an erase. GNU screen, by default, erases with its own background instead; tmux, which
// may name itself as screen too, does not.
bool erase_fills_background() {
    const char* term = std::getenv("TERM");
    return !(term && std::strncmp(term, "screen", 6) == 0 && !std::getenv("TMUX"));
}

// ---------------------------------------------------------------------------------------------
// Drawing.

// Forgets what the terminal shows: the next refresh draws everything on an erased terminal.
void forget_screen() {
    for (auto& row : t.view.cells) row.fill(shown_cell{});
    t.drawn_current = false;
    t.notice_row = 0; // erased with the rest; drawn again while it is due
    t.clear_first = true;
    t.view.sgr = -1;
    t.view.at_row = t.view.at_col = 0;
}

// Whether blinking cells show their glyph now (or always, for a final drawing).
bool blink_visible() {
    return t.final_drawing || std::fmod(now_ms(), 2 * blink_half_ms) < blink_half_ms;
}

// Whether two screens hold the same characters and attributes.
bool same_cells(const cell_grid& a, const cell_grid& b) {
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c)
            if (a[r][c].ch != b[r][c].ch || a[r][c].attr != b[r][c].attr) return false;
    return true;
}

// Whether any cell of the model blinks, so that waits must wake for the blink.
bool any_blinking() {
    for (const auto& row : g.cells)
        for (const cell& c : row)
            if (c.attr & 128) return true;
    return false;
}

// Appends the cells of the model that the terminal does not show yet; nothing when neither the
// model nor the blink phase has changed since the last drawing.
void draw_model(std::string& out) {
    bool blink_on = blink_visible();
    if (t.drawn_current && blink_on == t.drawn_blink_on && same_cells(g.cells, t.drawn)) return;
    append_changed_cells(out, t.view, g.cells, blink_on, t.notice_row);
    t.drawn = g.cells;
    t.drawn_blink_on = blink_on;
    t.drawn_current = true;
}

// After a command: the cells that changed in the model since it was last drawn, over what the
// command wrote; every other cell stays as the command left it.
void draw_over_command_output(std::string& out) {
    if (same_cells(g.cells, t.model_at_reclaim)) return;
    bool blink_on = blink_visible();
    terminal_view before = t.view;
    std::string unsent;
    append_changed_cells(unsent, before, t.model_at_reclaim, blink_on, 0); // as if it showed that
    t.view.cells = before.cells;
    append_changed_cells(out, t.view, g.cells, blink_on, 0);
    t.model_at_reclaim = g.cells;
}

// Appends the cursor's place and visibility when they changed or when cells were drawn.
void append_cursor(std::string& out, bool drew) {
    int row = g.cursor_row, col = std::min(g.cursor_col, screen_cols);
    if (t.view.at_row != row || t.view.at_col != col) append_move(out, t.view, row, col);
    bool visible = g.cursor_visible;
    if (visible && (drew || !t.cursor_shown)) out += "\x1b[?25h";
    if (!visible && t.cursor_shown) out += "\x1b[?25l";
    t.cursor_shown = visible;
}

// Puts the Caps Lock notice up while it is due, or takes it down: the row it covered is then
// drawn from the model (by the cells that follow), and a row below the screen is erased.
void append_notice(std::string& out) {
    bool due = now_ms() < t.notice_until_ms && !t.final_drawing && !t.keep_child_output;
    if (due == (t.notice_row != 0)) return;
    t.drawn_current = false; // the row under it is drawn again, or left until it goes
    if (out.empty()) out += "\x1b[?25l";
    if (due) {
        t.notice_row = t.rows > screen_rows ? screen_rows + 1 : screen_rows;
        append_move(out, t.view, t.notice_row, 1);
        append_sgr(out, t.view, notice_attr);
        out += notice_text;
        out.append(screen_cols - notice_text.size(), ' ');
        t.view.at_row = t.view.at_col = 0; // it stays in the last column or not, as the terminal does
        return;
    }
    if (t.notice_row > screen_rows) {
        append_move(out, t.view, t.notice_row, 1);
        out += "\x1b[0m\x1b[2K";
        t.view.sgr = -1;
    } else {
        t.view.cells[t.notice_row - 1].fill(shown_cell{});
    }
    t.notice_row = 0;
}

// The message of a terminal too small for the screen, as pieces that are never broken, and a
// shorter form for a terminal too small for the whole one (the shortest fits 20 x 2).
const std::vector<std::string_view> too_small_wordings[] = {
    {"QUORBIN", "needs", "a", "terminal", "of", "at", "least", "80 x 25"},
    {"QUORBIN", "needs", "at", "least", "80 x 25"},
};

// The pieces filled into lines of at most `width`; a piece longer than that is cut.
std::vector<std::string> wrap_pieces(const std::vector<std::string_view>& pieces, int width) {
    auto w = static_cast<std::size_t>(width);
    std::vector<std::string> lines;
    for (std::string_view piece : pieces) {
        if (!lines.empty() && lines.back().size() + 1 + piece.size() <= w)
            lines.back().append(" ").append(piece);
        else
            lines.emplace_back(piece.substr(0, w));
    }
    return lines;
}

// The plain message of a terminal too small for the screen: the longest form that fits the
// terminal, wrapped at blanks, from its top left corner (on a smaller one still, what fits).
void show_too_small() {
    if (t.message_shown) return;
    std::vector<std::string> lines;
    for (const auto& wording : too_small_wordings) {
        lines = wrap_pieces(wording, t.cols);
        if (static_cast<int>(lines.size()) <= t.rows) break;
    }
    lines.resize(std::min(lines.size(), static_cast<std::size_t>(t.rows)));
    std::string out = "\x1b[0m\x1b[2J";
    for (std::size_t k = 0; k < lines.size(); ++k)
        out += "\x1b[" + std::to_string(k + 1) + ";1H" + lines[k];
    write_all(out + "\x1b[?25h");
    t.message_shown = true;
    t.cursor_shown = true;
    forget_screen();
}

// After the program was stopped and continued: the shell may have changed the modes.
void handle_continue() {
    continued = 0;
    enter_raw_mode();
    write_all("\x1b[?7l");
    forget_screen();
}

// ---------------------------------------------------------------------------------------------
// The keyboard protocol and Caps Lock.

// Takes the answers to the keyboard protocol query out of t.input: "ESC [ ? flags u" says the
// terminal has the protocol, "ESC [ ? ... c" (device attributes, asked after it) that no other
// answer is coming. An answer not wholly read yet stays for the next call.
void take_protocol_answers() {
    if (!t.protocol_asked) return;
    if (now_ms() - t.protocol_asked_ms > protocol_give_up_ms) t.protocol_asked = false;
    std::size_t at = t.input.find("\x1b[?");
    while (t.protocol_asked && at != std::string::npos) {
        std::size_t end = t.input.find_first_not_of("0123456789;", at + 3);
        if (end == std::string::npos) return;
        if (t.input[end] != 'u' && t.input[end] != 'c') { // some other report: the decoder's
            at = t.input.find("\x1b[?", end);
            continue;
        }
        if (t.input[end] == 'u')
            t.protocol_known = true;
        else
            t.protocol_asked = false;
        t.input.erase(at, end + 1 - at);
        at = t.input.find("\x1b[?", at);
    }
}

// Waits until the query's answers are in (or never will be), so that none reaches a command
// or the shell after us.
void settle_protocol_query() {
    while (t.protocol_asked && !t.gone) {
        read_available();
        take_protocol_answers();
        double left = t.protocol_asked_ms + report_wait_ms - now_ms();
        if (!t.protocol_asked || left <= 0) break;
        wait_readable(left);
    }
    t.protocol_asked = false;
}

// Pushes our flags on the terminal that has the protocol, or pops them; keys typed before a pop
// still come as reports, so they are read now (kept for later) rather than left to whoever
// reads the terminal next.
void set_keyboard_protocol(bool on) {
    if (on == t.protocol_pushed || (on && !t.protocol_known)) return;
    write_all(on ? push_protocol : pop_protocol);
    t.protocol_pushed = on;
    protocol_for_handlers = on;
    if (!on) read_available();
}

// The Linux console's Caps Lock as it is now, the state in which the keys just read were typed;
// while Caps Lock is forced it is then switched on. False on any other terminal; a console that
// refuses the change keeps its own Caps Lock (never an error).
bool linux_caps_lock() {
    if (!t.linux_console) return false;
    char flags = 0;
    if (::ioctl(t.in_fd, KDGKBLED, &flags) != 0) {
        t.linux_console = false;
        return false;
    }
    bool on = (flags & K_CAPSLOCK) != 0;
    if (g.caps_lock && !on) {
        unsigned long wanted = static_cast<unsigned long>((flags & 0x77) | K_CAPSLOCK);
        (void)::ioctl(t.in_fd, KDSKBLED, wanted);
    }
    return on;
}

// The key as the keyboard buffer keeps it: with Caps Lock forced, a letter as typed with Caps
// Lock off (poll_key applies the forced one); before it is forced, as the terminal's own Caps
// Lock gives it, where the terminal tells that. Where it does not, the letter is as the
// terminal sent it, marked as of unknown case.
key buffered_key(const decoded_key& d, bool console_caps_lock) {
    bool caps_applied = !d.caps_off_form && console_caps_lock;
    bool caps_wanted = !g.caps_lock && (d.caps_off_form ? d.caps_lock : console_caps_lock);
    key k = d.k;
    bool letter = (k.ch >= 'a' && k.ch <= 'z') || (k.ch >= 'A' && k.ch <= 'Z');
    if (letter && caps_applied != caps_wanted) k.ch ^= 0x20;
    k.case_unknown = letter && !d.caps_off_form && !t.linux_console;
    return k;
}

// ---------------------------------------------------------------------------------------------
// Resizes.

// Whether the terminal is too small for the screen, so that the message shows in its place.
bool too_small() { return t.rows < screen_rows || t.cols < screen_cols; }

// Drops what has been read while the screen is not shown (answers to our queries taken out
// first), with one bell when it held a key.
void drop_unseen_keys() {
    take_protocol_answers();
    if (holds_key(t.input)) device_bell();
    t.input.clear();
}

// After a resize: the new size, and everything drawn again (or the message). What was typed
// while the message was up is dropped, even when the terminal has grown since.
void handle_resize() {
    resized = 0;
    if (too_small()) {
        read_available();
        drop_unseen_keys();
    }
    read_size();
    t.message_shown = false;
    forget_screen();
}

} // namespace

// ---------------------------------------------------------------------------------------------

// Whether TERM names a terminal that can position the cursor: unset, empty or "dumb" names one
// that can only write lines, on which no screen can be drawn.
bool terminal_can_position_cursor() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

// Takes the terminal: raw mode, wrap off, erased, drawn; false when there is no terminal.
bool terminal_start() {
    if (t.started) return true;
    if (!open_terminal()) return false;
    if (::tcgetattr(t.in_fd, &t.saved) != 0) {
        if (t.own_fd) ::close(t.in_fd);
        return false;
    }
    t.started = true;
    t.released = t.gone = t.ending = t.keep_child_output = t.final_drawing = false;
    t.message_shown = false;
    t.input.clear();
    t.protocol_known = t.protocol_pushed = false;
    protocol_for_handlers = 0;
    char led_flags = 0;
    t.linux_console = ::ioctl(t.in_fd, KDGKBLED, &led_flags) == 0;
    t.view.depth = depth_from_environment();
    t.view.erase_fills = erase_fills_background();
    saved_for_handlers = t.saved;
    fd_for_handlers = t.out_fd;
    ending_signal = 0;
    signals_pending = 0;
    resized = 0;
    continued = 0;
    command_running = 0;
    set_signal_handlers(false);
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(terminal_stop) == 0;
    enter_raw_mode();
    read_size();
    forget_screen();
    write_all(std::string("\x1b[?7l") + ask_protocol);
    t.protocol_asked = true;
    t.protocol_asked_ms = now_ms();
    terminal_refresh();
    return true;
}

// Gives the terminal back: the last screen drawn, the old modes and keyboard protocol, the
// cursor where the model has it. Keys typed ahead in the protocol's form are dropped, not left
// to the shell. Does nothing when the terminal is not ours.
void terminal_stop() {
    if (!t.started) return;
    if (!t.released) {
        t.final_drawing = true;
        terminal_refresh();
    }
    settle_protocol_query();
    bool had_protocol = t.protocol_pushed;
    set_keyboard_protocol(false);
    if (had_protocol) ::tcflush(t.in_fd, TCIFLUSH);
    write_all(restore_modes);
    ::tcsetattr(t.in_fd, TCSADRAIN, &t.saved);
    fd_for_handlers = -1;
    set_signal_handlers(true);
    if (t.own_fd) ::close(t.in_fd);
    t.started = false;
}

// Sends what changed since the last refresh, in one write; silent while a command runs.
void terminal_refresh() {
    if (!t.started || t.released || t.gone) return;
    if (resized) handle_resize();
    if (too_small()) return show_too_small();
    // A new screen, or a terminal whose picture is lost (resized, continued): all of the
    // program's screen comes back.
    if (t.keep_child_output && (t.clear_first || g.screens_cleared != t.clears_at_reclaim)) {
        t.keep_child_output = false;
        forget_screen();
    }
    std::string out;
    if (t.clear_first) {
        out += "\x1b[?25l\x1b[0m\x1b[2J";
        t.clear_first = false;
    }
    append_notice(out);
    if (t.keep_child_output) draw_over_command_output(out);
    else draw_model(out);
    append_cursor(out, !out.empty());
    if (!out.empty()) write_all(out);
}

// Decodes the bytes that have come and puts their keys in the keyboard buffer.
void terminal_collect_keys() {
    if (!t.started || t.released) return;
    end_on_signal();
    if (resized) handle_resize();
    read_available();
    take_protocol_answers();
    if (too_small()) drop_unseen_keys();
    set_keyboard_protocol(true);
    bool console_caps_lock = linux_caps_lock();
    bool more_may_come = now_ms() - t.last_input_ms < esc_wait_ms;
    while (!t.input.empty()) {
        decoded_key d = decode_key(t.input, more_may_come);
        if (d.length == 0) break;
        t.input.erase(0, d.length);
        if (!d.has_key) continue;
        if (d.k.ch == 0 && d.k.scan == 0)
            device_bell(); // typed, but not in code page 437
        else
            push_key(buffered_key(d, console_caps_lock));
    }
    end_on_signal();
}

// Waits for input at most max_ms (no limit when negative), less when something is due on the
// clock: a lone ESC, a blink edge, the end of the notice, or a tone still sounding (the audio
// device is fed meanwhile). Then it refreshes.
void terminal_wait_input(int max_ms) {
    if (!t.started || t.released) return;
    end_on_signal();
    if (continued) handle_continue();
    double now = now_ms();
    double wait = max_ms < 0 ? no_limit_ms : max_ms;
    if (!t.input.empty()) wait = std::min(wait, t.last_input_ms + esc_wait_ms - now + 1);
    if (any_blinking()) wait = std::min(wait, blink_half_ms - std::fmod(now, blink_half_ms) + 1);
    if (t.notice_row != 0) wait = std::min(wait, t.notice_until_ms - now + 1);
    if (device_clock_ms() < g.speaker.tone_end_ms) wait = std::min(wait, sound_feed_ms);
    if (t.gone) wait = std::min(wait, gone_rest_ms); // nothing can wake it: rest, not spin
    if (sleep_for_input(wait)) read_available();
    end_on_signal();
    if (continued) handle_continue();
    terminal_refresh();
}

int terminal_ending_signal() {
    return ending_signal;
}

void terminal_end_on_signal() {
    end_on_signal();
}

namespace {

// Takes "ESC [ ? row ; col R" (or, when `plain`, "ESC [ row ; col R") out of t.input.
bool take_cursor_report(bool plain, int& row, int& col) {
    std::string_view opening = plain ? "\x1b[" : "\x1b[?";
    for (std::size_t at = t.input.find(opening); at != std::string::npos;
         at = t.input.find(opening, at + 1)) {
        const char* p = t.input.data() + at + opening.size();
        const char* end = t.input.data() + t.input.size();
        auto [after_row, e1] = std::from_chars(p, end, row);
        if (e1 != std::errc{} || after_row == end || *after_row != ';') continue;
        auto [after_col, e2] = std::from_chars(after_row + 1, end, col);
        if (e2 != std::errc{}) continue;
        const char* q = after_col;
        if (!plain && q < end && *q == ';') { // xterm adds the page
            ++q;
            while (q < end && *q >= '0' && *q <= '9') ++q;
        }
        if (q == end || *q != 'R') continue;
        t.input.erase(at, static_cast<std::size_t>(q + 1 - t.input.data()) - at);
        return true;
    }
    return false;
}

// Asks the terminal where its cursor is; false when it does not answer in time. Both reports
// are asked for: the private one cannot be mistaken for Shift+F3 ("ESC [ 1 ; 2 R"), but not
// every terminal gives it, and the plain one, which all give, comes after it.
bool ask_cursor(int& row, int& col) {
    write_all("\x1b[?6n\x1b[6n");
    double deadline = now_ms() + report_wait_ms;
    for (;;) {
        read_available();
        int plain_row = 0, plain_col = 0;
        if (take_cursor_report(true, plain_row, plain_col)) {
            if (!take_cursor_report(false, row, col)) row = plain_row, col = plain_col;
            return true;
        }
        double left = deadline - now_ms();
        if (left <= 0 || t.gone) return false;
        wait_readable(left);
    }
}

} // namespace

// Normal mode for a command: the screen up to date, colours reset, wrap on, cursor shown, the
// keyboard protocol popped.
void terminal_release() {
    if (!t.started || t.released) return;
    t.final_drawing = true;
    terminal_refresh();
    t.final_drawing = false;
    settle_protocol_query();
    set_keyboard_protocol(false);
    write_all(restore_modes);
    ::tcsetattr(t.in_fd, TCSADRAIN, &t.saved);
    command_running = 1;
    t.released = true;
}

// Raw mode again after a command; the model's cursor goes where the command left the
// terminal's. What the command wrote stays on the terminal until the program draws again.
void terminal_reclaim() {
    if (!t.started || !t.released) return;
    t.released = false;
    command_running = 0;
    enter_raw_mode();
    write_all("\x1b[?7l");
    int row = 0, col = 0;
    if (ask_cursor(row, col)) {
        g.cursor_row = std::clamp(row, 1, screen_rows);
        g.cursor_col = std::clamp(col, 1, screen_cols);
    }
    set_keyboard_protocol(true);
    forget_screen();
    t.clear_first = false; // what the command wrote stays until the program draws a new screen
    if (row > 0) t.view.at_row = g.cursor_row, t.view.at_col = g.cursor_col;
    t.cursor_shown = true;
    t.keep_child_output = true;
    t.model_at_reclaim = g.cells;
    t.clears_at_reclaim = g.screens_cleared;
}

void terminal_command_settled() {
    if (t.keep_child_output) t.model_at_reclaim = g.cells;
}

// The terminal's bell; nothing while a command has the terminal.
void terminal_bell() {
    if (t.started && !t.released) write_all("\a");
}

// Due from now; the next refresh draws it.
void terminal_caps_lock_notice() {
    t.notice_until_ms = now_ms() + notice_ms;
}

} // namespace console
