// How much QUORBIN sends to its terminal, how fast it starts and how still it idles. It runs the
// real program on a pseudo-terminal and reads what it writes:
// - bytes and cells written for each frame: the title from a blank terminal, one blinking cell,
//   the title's second phase, the shareware screen, the menu after it, and the whole menu again
//   after a resize (a blank terminal), for 24-bit, 256 and 16 colours;
// - the time from the start of the program to the first drawn title (best and median of 20);
// - the processor time used while the menu (and the blinking title) wait for a key.
//
// It ends with the rows that have a target: wake-ups at the menu, and the menu's bytes at 256
// colours.
//
//   terminal_bench [path/to/quorbin]     (default: ../bin/quorbin beside this program)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Milliseconds on a clock that never goes back.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct program {
    pid_t pid = -1;
    int fd = -1; // the pty's master side
};

// Starts the program on a new 80 x 25 pty in `dir` with the colour settings given.
program start_program(const std::string& path, const fs::path& dir, const char* colorterm,
                      const char* term) {
    program p;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    p.pid = ::forkpty(&p.fd, nullptr, nullptr, &size);
    if (p.pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (colorterm)
            ::setenv("COLORTERM", colorterm, 1);
        else
            ::unsetenv("COLORTERM");
        ::setenv("TERM", term, 1);
        ::setenv("QUORBIN_SOUND", "off", 1);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return p;
}

// Reads what has come within `ms`; answers a device attributes query as a terminal would (so
// that the program's keyboard query is settled and no wait for it is measured).
std::string read_for(const program& p, double ms) {
    std::string out;
    double deadline = now_ms() + ms;
    for (;;) {
        double left = deadline - now_ms();
        pollfd pfd{p.fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::max(0.0, left))) <= 0) break;
        char buffer[65536];
        ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (std::string_view(buffer, static_cast<std::size_t>(n)).find("\x1b[c") !=
            std::string::npos)
            (void)!::write(p.fd, "\x1b[?62;22c", 9);
    }
    return out;
}

// The next frame: bytes from the first that come (within `timeout_ms`) until the terminal has
// been quiet for 40 ms.
std::string next_frame(const program& p, double timeout_ms) {
    std::string frame = read_for(p, 0);
    if (frame.empty()) {
        pollfd pfd{p.fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(timeout_ms)) <= 0) return "";
    }
    for (std::string more = read_for(p, 40); !more.empty(); more = read_for(p, 40)) frame += more;
    return frame;
}

// Cells a frame writes: its characters outside escape sequences (UTF-8 lead bytes).
int cells_written(std::string_view frame) {
    int cells = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(frame[i]);
        if (b == 0x1b && i + 1 < frame.size() && frame[i + 1] == '[') {
            for (i += 2; i < frame.size() && !(frame[i] >= 0x40 && frame[i] <= 0x7e); ++i) {
            }
            continue;
        }
        if (b >= 0x20 && (b & 0xC0) != 0x80 && b != 0x7f) ++cells;
    }
    return cells;
}

// Types the keys.
void send(const program& p, std::string_view keys) {
    (void)!::write(p.fd, keys.data(), keys.size());
}

// Gives the pty a new size (the program gets SIGWINCH).
void resize(const program& p, int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(p.fd, TIOCSWINSZ, &size);
}

// Ends the program and waits for it.
void finish(program& p) {
    ::kill(p.pid, SIGTERM);
    double deadline = now_ms() + 2000;
    int status = 0;
    while (::waitpid(p.pid, &status, WNOHANG) == 0 && now_ms() < deadline) read_for(p, 10);
    if (::waitpid(p.pid, &status, WNOHANG) == 0) {
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, &status, 0);
    }
    ::close(p.fd);
}

// Processor time the process has used, in milliseconds: from the scheduler's nanosecond count
// where the kernel keeps one, else from utime + stime in clock ticks.
double cpu_ms(pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    double ns = 0;
    if (std::ifstream(proc + "/schedstat") >> ns) return ns / 1e6;
    std::ifstream in(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::atol(field.c_str());
        if (k == 15) stime = std::atol(field.c_str());
    }
    return 1000.0 * static_cast<double>(utime + stime) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How often the process has gone to sleep of its own accord (each wait for input is one).
long voluntary_switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return 0;
}

// The figures the summary compares with their targets.
double menu_wake_ups = -1, menu_core_percent = -1;
std::size_t menu_bytes_256 = 0;

// The share of one core the process uses over `ms` while nothing is typed, and its wake-ups
// (noted for the summary when it is the menu's).
void print_idle(const program& p, const char* what, double ms) {
    double before = cpu_ms(p.pid), start = now_ms();
    long switches = voluntary_switches(p.pid);
    read_for(p, ms); // blink frames are read meanwhile
    double seconds = (now_ms() - start) / 1000;
    double core = (cpu_ms(p.pid) - before) / seconds / 10;
    double wake_ups = static_cast<double>(voluntary_switches(p.pid) - switches) / seconds;
    std::printf("  idle, %-28s %.3f%% of one core, %.0f wake-ups a second\n", what, core,
                wake_ups);
    if (std::string_view(what) == "the menu:") menu_wake_ups = wake_ups, menu_core_percent = core;
}

// One line of the table: a frame's bytes, cells, and bytes per cell.
void print_frame(const char* what, const std::string& frame) {
    int cells = cells_written(frame);
    std::printf("  %-34s %7zu bytes %5d cells %6.1f bytes/cell\n", what, frame.size(), cells,
                cells > 0 ? static_cast<double>(frame.size()) / cells : 0.0);
}

// The frames of one run, from the title to the menu, in one colour depth.
void measure_frames(const std::string& path, const fs::path& dir, const char* colorterm,
                    const char* term, bool with_idle) {
    std::printf("\nCOLORTERM=%s TERM=%s\n", colorterm ? colorterm : "(unset)", term);
    program p = start_program(path, dir, colorterm, term);
    print_frame("start: blank screen, then the title", next_frame(p, 2000));
    std::string blink;
    for (int k = 0; k < 4; ++k) blink = next_frame(p, 1000);
    print_frame("one blinking cell", blink);
    send(p, " ");
    print_frame("title, second phase", next_frame(p, 1000));
    if (with_idle) print_idle(p, "the blinking title:", 3000);
    send(p, "s");
    print_frame("shareware screen", next_frame(p, 1000));
    send(p, " ");
    std::string menu = next_frame(p, 1000);
    print_frame("menu after the shareware screen", menu);
    if (!colorterm && std::string_view(term) == "xterm-256color") menu_bytes_256 = menu.size();
    resize(p, 30, 100);
    next_frame(p, 1000);
    resize(p, 25, 80);
    print_frame("menu on a blank terminal", next_frame(p, 1000));
    if (with_idle) print_idle(p, "the menu:", 3000);
    finish(p);
}

// Milliseconds from the start of the program to its first drawn title, over `runs` starts.
std::vector<double> start_up_times(const std::string& path, const fs::path& dir, int runs) {
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        double start = now_ms();
        program p = start_program(path, dir, "truecolor", "xterm-256color");
        std::string seen;
        // The last cells of the title (blanks that the terminal already shows are not sent again).
        while (seen.find("BAR)") == std::string::npos && now_ms() - start < 5000) {
            std::string more = read_for(p, 5);
            seen += more;
        }
        times.push_back(now_ms() - start);
        finish(p);
    }
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

int main(int argc, char** argv) {
    std::string path =
        argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / ".." / "bin" / "quorbin").string();
    if (::access(path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "terminal_bench: no program at %s\n", path.c_str());
        return 1;
    }
    path = fs::canonical(path).string(); // the program runs in another directory
    fs::path dir = fs::temp_directory_path() / ("quorbin-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "SET-UP.DAT", std::ios::binary) << "\"A:\",\"C:\",\"DISKS\"\r\n";

    std::printf("QUORBIN on an 80 x 25 pseudo-terminal (%s)\n", path.c_str());
    std::vector<double> times = start_up_times(path, dir, 20);
    std::printf(
        "start to the first drawn title: best %.1f ms, median %.1f ms, worst %.1f ms (20 starts)\n",
        times.front(), times[times.size() / 2], times.back());
    measure_frames(path, dir, "truecolor", "xterm-256color", true);
    measure_frames(path, dir, nullptr, "xterm-256color", false);
    measure_frames(path, dir, nullptr, "xterm", false);
    fs::remove_all(dir);
    std::printf("\nidle at the main menu: %.1f wake-ups a second, %.3f%% of one core (target: 0 "
                "wake-ups)\n",
                menu_wake_ups, menu_core_percent);
    std::printf("menu drawn after the shareware screen: %zu bytes at 256 colours (target: at "
                "most 2000)\n",
                menu_bytes_256);
    return 0;
}
