// The pty harness: the program on the slave side of a new pty, its output read from the master
// side into a libvterm terminal of the same size.
#include "tests/terminal/pty_harness.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

namespace pty {

namespace {

// The emulator's replies (cursor reports and the like) go back to the program as typed input.
void on_vterm_output(const char* bytes, std::size_t length, void* user) {
    auto& s = *static_cast<session*>(user);
    while (length > 0 && s.master >= 0) {
        ssize_t n = ::write(s.master, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// A bell the program rang, noted with its time.
int on_bell(void* user) {
    static_cast<session*>(user)->bells.push_back(now_ms());
    return 1;
}

// The cursor shown or hidden.
int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<session*>(user)->cursor_visible = value->boolean;
    return 1;
}

const VTermScreenCallbacks screen_callbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_termprop,
    .bell = on_bell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

// The child's environment: the inherited one, with the harness's defaults and the options' own
// settings in place of any of the same name (a bare name removes the variable).
std::vector<std::string> child_environment(const options& o) {
    std::vector<std::string> settings = {"TERM=xterm-256color", "COLORTERM=truecolor",
                                         "QUORBIN_SOUND=bell"};
    settings.insert(settings.end(), o.env.begin(), o.env.end());
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& setting : settings) {
        std::erase_if(env, [&](const std::string& e) { return name_of(e) == name_of(setting); });
        if (setting.find('=') != std::string::npos) env.push_back(setting);
    }
    return env;
}

// Pointers to the strings, ending in a null, as execve takes them.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& text : strings) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Notes the exit status once the program has ended.
void reap(session& s) {
    if (s.ended || s.pid < 0) return;
    int status = 0;
    if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
        s.ended = true;
        s.wait_status = status;
    }
}

// A terminal with key reports answers the keyboard protocol query with its flags (none pushed
// yet), ahead of the emulator's answer to the device attributes query that follows it.
void answer_protocol_queries(session& s) {
    constexpr std::string_view query = "\x1b[?u", answer = "\x1b[?0u";
    if (!s.key_reports) return;
    for (std::size_t at = s.output.find(query, s.protocol_scanned); at != std::string::npos;
         at = s.output.find(query, at + 1)) {
        on_vterm_output(answer.data(), answer.size(), &s);
        s.protocol_scanned = at + query.size();
    }
    // a query cut in two by the read is found whole by the next one
    s.protocol_scanned =
        std::max(s.protocol_scanned, s.output.size() - std::min(s.output.size(), query.size() - 1));
}

// Reads what is waiting on the master side into the emulator; false when nothing was there.
bool read_available(session& s) {
    bool got = false;
    char buffer[8192];
    while (s.master >= 0) {
        pollfd p{s.master, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(s.master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO: the program's side is closed
        s.output.append(buffer, static_cast<std::size_t>(n));
        answer_protocol_queries(s);
        vterm_input_write(s.vt, buffer, static_cast<std::size_t>(n));
        got = true;
    }
    return got;
}

} // namespace

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

session::~session() {
    stop(*this);
}

bool start(session& s, const options& o) {
    stop(s);
    s.output.clear();
    s.bells.clear();
    s.cursor_visible = true;
    s.ended = false;
    s.wait_status = 0;
    s.key_reports = o.key_reports;
    s.protocol_scanned = 0;
    std::vector<std::string> env = child_environment(o);
    std::vector<std::string> argv = {o.program};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<char*> env_pointers = pointers_to(env), argv_pointers = pointers_to(argv);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(o.rows);
    size.ws_col = static_cast<unsigned short>(o.cols);
    s.rows = o.rows;
    s.cols = o.cols;
    s.pid = ::forkpty(&s.master, nullptr, nullptr, &size);
    if (s.pid < 0) return false;
    if (s.pid == 0) {
        if (!o.directory.empty() && ::chdir(o.directory.c_str()) != 0) ::_exit(126);
        ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::tcgetattr(s.master, &s.initial_modes);
    s.vt = vterm_new(o.rows, o.cols);
    vterm_set_utf8(s.vt, 1);
    vterm_output_set_callback(s.vt, on_vterm_output, &s);
    s.screen = vterm_obtain_screen(s.vt);
    vterm_screen_set_callbacks(s.screen, &screen_callbacks, &s);
    vterm_screen_reset(s.screen, 1);
    return true;
}

void pump(session& s, int max_ms) {
    if (s.master < 0) {
        reap(s);
        if (!s.ended) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(max_ms, 10)));
        return;
    }
    pollfd p{s.master, POLLIN, 0};
    int ready = ::poll(&p, 1, max_ms);
    bool got = ready > 0 && read_available(s);
    reap(s);
    if (s.ended) {
        read_available(s); // what it wrote just before it ended
        return;
    }
    // A closed slave side keeps the master readable with nothing to read: rest, do not spin.
    if (ready > 0 && !got)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(max_ms, 5)));
}

// How much longer than asked a wait may take: QUORBIN_TEST_TIME_SCALE (a whole number), for
// slow machines and sanitizer builds; a wait for something that comes ends as soon as it comes.
double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("QUORBIN_TEST_TIME_SCALE");
        double value = text ? std::atof(text) : 1;
        return value >= 1 ? value : 1;
    }();
    return scale;
}

bool wait_for(session& s, const std::function<bool()>& condition, int timeout_ms) {
    double deadline = now_ms() + timeout_ms * time_scale();
    for (;;) {
        if (condition()) return true;
        double left = deadline - now_ms();
        if (left <= 0) return false;
        pump(s, static_cast<int>(std::min(left, 20.0)) + 1);
    }
}

void pump_for(session& s, int ms) {
    double deadline = now_ms() + ms;
    for (double left = ms; left > 0; left = deadline - now_ms())
        pump(s, static_cast<int>(std::min(left, 20.0)) + 1);
}

void send(session& s, std::string_view bytes) {
    while (!bytes.empty() && s.master >= 0) {
        ssize_t n = ::write(s.master, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string key_report(char letter, int mods) {
    bool shifted = ((mods & 1) != 0) != ((mods & 64) != 0);
    char text = static_cast<char>(shifted ? letter - 'a' + 'A' : letter);
    return "\x1b[" + std::to_string(letter) + ";" + std::to_string(mods + 1) + ";" +
           std::to_string(static_cast<int>(text)) + "u";
}

std::optional<blocked_call> blocked_in(const session& s) {
    std::ifstream in("/proc/" + std::to_string(s.pid) + "/syscall");
    blocked_call call;
    std::string field;
    if (!(in >> call.number)) return std::nullopt; // "running", or no such file
    for (unsigned long& arg : call.args) {
        if (!(in >> field)) return std::nullopt;
        arg = std::stoul(field, nullptr, 16);
    }
    return call;
}

long wake_ups(const session& s) {
    std::ifstream in("/proc/" + std::to_string(s.pid) + "/status");
    constexpr std::string_view label = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(label)) return std::stol(line.substr(label.size()));
    return -1;
}

screen_cell cell_at(const session& s, int row, int col) {
    screen_cell out;
    if (row < 1 || col < 1 || row > s.rows || col > s.cols || !s.screen) return out;
    VTermScreenCell c{};
    vterm_screen_get_cell(s.screen, VTermPos{row - 1, col - 1}, &c);
    out.glyph = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    out.cp437 = console::unicode_to_cp437(out.glyph);
    if (VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg_index = c.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg_index = c.bg.indexed.idx;
    vterm_screen_convert_color_to_rgb(s.screen, &c.fg);
    vterm_screen_convert_color_to_rgb(s.screen, &c.bg);
    out.fg = {c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue};
    out.bg = {c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue};
    out.blink = c.attrs.blink;
    return out;
}

std::string row_text(const session& s, int row, int col, int count) {
    int last = count < 0 ? s.cols : std::min(s.cols, col + count - 1);
    std::string out;
    for (int c = col; c <= last; ++c) console::append_utf8(out, cell_at(s, row, c).glyph);
    return out;
}

std::string screen_dump(const session& s) {
    std::string out;
    for (int row = 1; row <= s.rows; ++row) out += row_text(s, row) + "|\n";
    return out;
}

std::pair<int, int> cursor(const session& s) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

void resize(session& s, int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    vterm_set_size(s.vt, rows, cols);
    s.rows = rows;
    s.cols = cols;
    ::ioctl(s.master, TIOCSWINSZ, &size);
}

void send_signal(session& s, int sig) {
    if (s.pid > 0 && !s.ended) ::kill(s.pid, sig);
}

std::optional<int> wait_exit(session& s, int timeout_ms) {
    double deadline = now_ms() + timeout_ms * time_scale();
    while (!s.ended && now_ms() < deadline) pump(s, 10);
    if (!s.ended) return std::nullopt;
    return s.wait_status;
}

termios terminal_modes(const session& s) {
    termios modes{};
    ::tcgetattr(s.master, &modes);
    return modes;
}

void hang_up(session& s) {
    if (s.master >= 0) ::close(s.master);
    s.master = -1;
}

void stop(session& s) {
    if (s.pid > 0 && !s.ended) {
        ::kill(s.pid, SIGKILL);
        ::waitpid(s.pid, &s.wait_status, 0);
        s.ended = true;
    }
    hang_up(s);
    if (s.vt) vterm_free(s.vt);
    s.vt = nullptr;
    s.screen = nullptr;
}

} // namespace pty
