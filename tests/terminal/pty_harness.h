// A program run on a pseudo-terminal whose output is read by a real terminal emulator (libvterm),
// for end-to-end tests: start it, type keys as a terminal sends them, wait until the screen shows
// something, read back each cell (glyph, colours, blink), resize, signal, and see how it ended
// and in which modes it left the terminal.
//
// The emulator answers the program's cursor-position requests as a terminal would, and counts
// the bells it rings. It has no key reports of its own; a session may answer the keyboard
// protocol query as a terminal that has them, and then type keys as such reports. The pty's
// master side stays open after the program has ended, so that the modes it left on the terminal
// can still be read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pty {

struct rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const rgb&) const = default;
};

// One cell of the emulator's screen.
struct screen_cell {
    char32_t glyph = U' ';             // an empty cell reads as a blank
    std::optional<std::uint8_t> cp437; // its code-page-437 byte, when it has one
    rgb fg, bg;
    int fg_index = -1, bg_index = -1; // the palette index of an indexed colour; -1: 24-bit
    bool blink = false;               // the SGR blink attribute
};

struct options {
    std::string program{};
    std::vector<std::string> args{};
    std::vector<std::string> env{}; // "NAME=value" added to (or replacing) the inherited
                                    // ones; a bare "NAME" removes it
    std::string directory{};        // the working directory; empty: the caller's
    int rows = 25, cols = 80;
    bool key_reports = false; // the terminal says it reports keys with their modifiers and locks
};

// A running (or ended) program on its pty. It does not move: the emulator's callbacks point at it.
struct session {
    pid_t pid = -1;
    int master = -1;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows = 25, cols = 80;
    std::string output;        // every byte the program wrote
    std::vector<double> bells; // when each bell rang, on the harness's clock (ms)
    bool cursor_visible = true;
    termios initial_modes{}; // the pty's modes before the program started
    bool ended = false;      // the program's exit status has been collected
    int wait_status = 0;     // as waitpid gives it
    bool key_reports = false;         // options::key_reports
    std::size_t protocol_scanned = 0; // output looked through for the protocol query

    session() = default;
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session();
};

// Starts the program on a new pty of the given size, with TERM=xterm-256color,
// COLORTERM=truecolor and QUORBIN_SOUND=bell unless the options set them; false when it cannot.
// A session that ran before is ended and reused.
bool start(session& s, const options& o);

// Feeds what the program has written into the emulator, waiting at most max_ms for the first
// bytes; notes the exit status when the program has ended.
void pump(session& s, int max_ms);

// Pumps until the condition holds or timeout_ms pass; whether it held.
bool wait_for(session& s, const std::function<bool()>& condition, int timeout_ms = 5000);

// Pumps for `ms`, however much arrives (for a wait whose end nothing on the screen shows).
void pump_for(session& s, int ms);

// Types bytes as the terminal sends them for the keys.
void send(session& s, std::string_view bytes);

// A letter key as a terminal with key reports sends it: the key's own (lower-case) letter, the
// modifiers and locks (Shift 1, Caps Lock 64) and the text it types.
std::string key_report(char letter, int mods);

// A cell (rows and columns from 1); a cell outside the screen reads as a blank.
screen_cell cell_at(const session& s, int row, int col);

// A row's glyphs as UTF-8, `count` cells from `col` (to the end of the row when count is -1).
std::string row_text(const session& s, int row, int col = 1, int count = -1);

// The whole screen as UTF-8 lines, for failure messages.
std::string screen_dump(const session& s);

// The cursor as {row, column}, from 1.
std::pair<int, int> cursor(const session& s);

// Gives the pty and the emulator a new size; the kernel sends SIGWINCH to the program.
void resize(session& s, int rows, int cols);

void send_signal(session& s, int sig);

// Waits for the program's end (pumping its output meanwhile); its waitpid status, or nothing
// when it has not ended within timeout_ms.
std::optional<int> wait_exit(session& s, int timeout_ms = 5000);

// The modes of the terminal the program runs on, read through the master side.
termios terminal_modes(const session& s);

// Closes the master side: to the program, the terminal hangs up.
void hang_up(session& s);

// Ends the program if it still runs (SIGKILL) and frees everything; safe to call twice.
void stop(session& s);

// A system call the program is blocked in, as the kernel shows it: its number and arguments.
struct blocked_call {
    long number = -1;
    std::array<unsigned long, 6> args{};
};

// The call the program waits in now; nothing while it runs (or when the kernel does not tell).
std::optional<blocked_call> blocked_in(const session& s);

// How often the program has gone to sleep of its own accord so far (each wait is one).
long wake_ups(const session& s);

// Milliseconds on the harness's steady clock.
double now_ms();

} // namespace pty
