// The printer on the first parallel port. It is opened at the first line after the start or
// after close_all_files: QUORBIN_PRINTER names a device or file (opened for appending, bytes
// passed unchanged) or, after a "|", a command that is given the bytes on its input; unset, the
// printer is the file PRINTER.TXT in the current directory. Each call sends its bytes at once;
// a command's bytes go to the spool of its print job (print_job.cpp), one job a printout.
//
// Nothing here blocks in a system call. A device or FIFO is opened and written without waiting,
// and waited on in short steps: one that takes no byte for printer_timeout_ms() (a FIFO that no
// reader has opened counts) has timed out, error 24, as a printer that is not ready. A printer
// command has no timeout: it takes its input when it likes. An ending signal stops every wait.
#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace console {

namespace {

constexpr std::size_t printer_block = 64 * 1024; // what batch mode keeps before it sends

constexpr double default_timeout_ms = 10000; // a device that takes no byte this long timed out
constexpr int wait_step_ms = 50;             // a wait looks for an ending signal this often

bool plain_path = false; // printer_plain_path: each call's bytes built apart, a byte at a time

double steady_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// True when an ending signal has come: it ends the program here (end_program unwinds to main),
// unless the program is ending already, and then the wait gives up.
bool signal_ends_wait() {
    terminal_end_on_signal();
    return terminal_ending_signal() != 0;
}

// Waits until the descriptor can take a byte, or with fd < 0 for one step; true then. False
// (errno set) when the deadline passes first (ETIMEDOUT; deadline < 0: none), a signal stops the
// wait (EINTR) or the poll fails.
bool wait_until_ready(int fd, double deadline) {
    for (;;) {
        if (signal_ends_wait()) {
            errno = EINTR;
            return false;
        }
        double left = deadline < 0 ? wait_step_ms : deadline - steady_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        int n = sys_poll(fd, POLLOUT,
                         static_cast<int>(std::ceil(std::min<double>(left, wait_step_ms))));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0 || (fd < 0 && n == 0)) return true;
    }
}

bool is_fifo(const std::string& path) {
    struct ::stat info {};
    return sys_stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens the printer; 0, or the error number: 24 for a FIFO that no reader opened in time, else 68.
int try_open_printer() {
    if (g.device == device_kind::headless && headless.capture_printer)
        return headless.printer_unavailable ? err_device_unavailable : 0;
    std::string target = printer_target();
    if (target[0] == '|') {
        g.printer.fd = open_print_job(g.printout.spool, g.printout.own);
        g.printer.job = true;
        return g.printer.fd >= 0 ? 0 : err_device_unavailable;
    }
    g.printer.fd = open_printer_file(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY);
    if (g.printer.fd >= 0) return 0;
    return errno == ETIMEDOUT ? err_device_timeout : err_device_unavailable;
}

int printer_error(int error) {
    switch (error) {
    case EAGAIN: case ETIMEDOUT: return err_device_timeout;
    case ENOSPC: return err_out_of_paper;
    default: return err_device_fault;
    }
}

// Sends the bytes; what went out, all or part, is added to the bytes taken.
bool try_write(std::string_view bytes) {
    if (g.device == device_kind::headless && headless.capture_printer) {
        headless.printer += bytes;
        g.printout.taken += static_cast<long long>(bytes.size());
        return true;
    }
    double timeout = g.printer.job ? -1 : printer_timeout_ms();
    std::size_t sent = 0;
    bool done = send_to_printer(g.printer.fd, bytes.data(), bytes.size(), timeout, &sent);
    g.printout.taken += static_cast<long long>(sent);
    return done;
}

// Sends the bytes, or in batch mode keeps them until a block is full.
bool try_send(const std::string& bytes) {
    if (!g.printer.batch) return try_write(bytes);
    g.printer.pending += bytes;
    if (g.printer.pending.size() < printer_block) return true;
    bool sent = try_write(g.printer.pending);
    g.printer.pending.clear();
    return sent;
}

// The bytes of one call: the fit rule on text items, CR LF after the 80th character of a line.
std::string printer_bytes(print_list items, bool line_end, int& column) {
    std::string out;
    auto new_line = [&] { out += "\r\n"; column = 0; };
    for (const print_item& item : items) {
        if (item.kind == item_kind::tab) continue;
        std::string text = item.kind == item_kind::zone ? std::string(zone_blanks(column), ' ')
                                                        : item_text(item);
        if (item.kind != item_kind::zone && column != 0 &&
            static_cast<int>(text.size()) > printer_width - column)
            new_line();
        for (char c : text) {
            out += c;
            if (++column == printer_width) new_line();
        }
    }
    if (line_end) new_line();
    return out;
}

// Appends the characters to `out` by the line rule of printer_bytes, a stretch of a line at a
// time: CR LF after the 80th character of a line.
void append_wrapped(std::string& out, std::string_view text, int& column) {
    while (!text.empty()) {
        std::size_t stretch = std::min<std::size_t>(text.size(), printer_width - column);
        out.append(text.data(), stretch);
        text.remove_prefix(stretch);
        column += static_cast<int>(stretch);
        if (column == printer_width) {
            out += "\r\n";
            column = 0;
        }
    }
}

// printer_bytes without its temporaries, appended to `out`: text items are copied from where
// they are, a line's stretch at a time. Gives the same bytes.
void append_printer_bytes(std::string& out, print_list items, bool line_end, int& column) {
    static constexpr std::string_view blanks = "              "; // the widest zone's
    for (const print_item& item : items) {
        if (item.kind == item_kind::tab) continue;
        if (item.kind == item_kind::zone) {
            append_wrapped(out, blanks.substr(0, zone_blanks(column)), column);
            continue;
        }
        std::string number; // the characters of an item that is not text
        std::string_view text = item.text;
        if (item.kind != item_kind::text) text = number = item_text(item);
        if (column != 0 && static_cast<int>(text.size()) > printer_width - column) {
            out += "\r\n";
            column = 0;
        }
        if (column + static_cast<int>(text.size()) < printer_width) {
            out.append(text); // the usual case: the item fits the line
            column += static_cast<int>(text.size());
        } else {
            append_wrapped(out, text, column);
        }
    }
    if (line_end) {
        out += "\r\n";
        column = 0;
    }
}

// A whole line of one text item that fits where the line stands, and its CR LF, appended in
// one step: the usual call of a listing. False, with nothing appended, for any other call.
bool append_fitting_line(std::string& out, print_list items, bool line_end, int& column) {
    if (!line_end || items.size() != 1 || items.begin()->kind != item_kind::text) return false;
    std::string_view text = items.begin()->text;
    if (column + static_cast<int>(text.size()) >= printer_width) return false;
    out.append(text);
    out.push_back('\r');
    out.push_back('\n');
    column = 0;
    return true;
}

// What try_send does with printer_bytes, with the bytes appended straight to the ones batch
// mode keeps (outside it, to a string kept for the next call).
bool append_and_send(print_list items, bool line_end, int& column) {
    std::string& out = g.printer.batch ? g.printer.pending : g.printer.unbatched;
    std::size_t before = out.size();
    if (!append_fitting_line(out, items, line_end, column))
        append_printer_bytes(out, items, line_end, column);
    g.printout.given += static_cast<long long>(out.size() - before);
    if (g.printer.batch && out.size() < printer_block) return true;
    bool sent = try_write(out);
    out.clear();
    return sent;
}

} // namespace

void printer_plain_path(bool on) { plain_path = on; }

void printer_line(print_list items, bool line_end) {
    if (!g.printer.open) {
        g.printout.given = g.printout.taken = 0;
        if (int error = try_open_printer(); error != 0) {
            bool batch = g.printer.batch;
            g.printer = {};
            g.printer.batch = batch;
            raise_error(error);
            return;
        }
        g.printer.open = true;
    }
    int column = g.printer.column;
    bool sent = false;
    if (plain_path) {
        std::string bytes = printer_bytes(items, line_end, column);
        g.printout.given += static_cast<long long>(bytes.size());
        sent = try_send(bytes);
    } else {
        sent = append_and_send(items, line_end, column);
    }
    if (!sent) {
        int number = printer_error(errno);
        close_printer();
        raise_error(number);
        return;
    }
    g.printer.column = column;
}

double printer_timeout_ms() { return wait_setting_ms("QUORBIN_TEST_PRINTER_TIMEOUT_MS", default_timeout_ms); }

int open_printer_file(const std::string& path, int flags, int mode) {
    // A reader that goes away turns into a failed write, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    double deadline = steady_ms() + printer_timeout_ms();
    for (;;) {
        int fd = sys_open(path.c_str(), flags | O_NONBLOCK, mode);
        if (fd >= 0 || errno != ENXIO || !is_fifo(path)) return fd;
        if (!wait_until_ready(-1, deadline)) return -1;
    }
}

bool send_to_printer(int fd, const char* bytes, std::size_t count, double timeout_ms,
                     std::size_t* sent) {
    while (count > 0) {
        long n = sys_write_some(fd, bytes, count);
        if (n > 0) {
            bytes += n;
            if (sent) *sent += static_cast<std::size_t>(n);
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) errno = EIO; // a write that takes nothing and reports nothing
        if (errno == EINTR && !signal_ends_wait()) continue;
        if (errno != EAGAIN) return false;
        if (!wait_until_ready(fd, timeout_ms < 0 ? -1 : steady_ms() + timeout_ms)) return false;
    }
    return true;
}

std::string printer_target() {
    const char* target = std::getenv("QUORBIN_PRINTER");
    return target && *target ? target : "PRINTER.TXT";
}

void printer_batch(bool on) { g.printer.batch = on; }

void close_printer() {
    bool batch = g.printer.batch;
    int error = 0;
    if (g.printer.open && !g.printer.pending.empty() && !try_write(g.printer.pending))
        error = printer_error(errno);
    if (g.printer.fd >= 0) sys_close(g.printer.fd);
    g.printer = {};
    g.printer.batch = batch;
    if (error != 0) raise_error(error);
    finish_print_job();
}

} // namespace console
