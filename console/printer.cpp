// The printer on the first parallel port. It is opened at the first line after the start or
// after close_all_files: QUORBIN_PRINTER names a device or file (opened for appending, bytes
// passed unchanged) or, after a "|", a command that is given the bytes on its input; unset, the
// printer is the file PRINTER.TXT in the current directory. Each call sends its bytes at once.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace console {

namespace {

constexpr std::size_t printer_block = 64 * 1024; // what batch mode keeps before it sends

bool try_open_printer_pipe(const std::string& command) {
    int pid = -1;
    g.printer.fd = start_printer_command(command, pid);
    g.printer.pid = pid;
    return g.printer.fd >= 0;
}

bool try_open_printer() {
    if (g.device == device_kind::headless && headless.capture_printer) return !headless.printer_unavailable;
    std::string target = printer_target();
    if (target[0] == '|') return try_open_printer_pipe(target.substr(1));
    g.printer.fd = sys_open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY);
    return g.printer.fd >= 0;
}

int printer_error(int error) {
    switch (error) {
    case EAGAIN: case ETIMEDOUT: return err_device_timeout;
    case ENOSPC: return err_out_of_paper;
    default: return err_device_fault;
    }
}

bool try_write(std::string_view bytes) {
    if (g.device == device_kind::headless && headless.capture_printer) {
        headless.printer += bytes;
        return true;
    }
    return sys_write(g.printer.fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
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

} // namespace

void printer_line(print_list items, bool line_end) {
    if (!g.printer.open) {
        if (!try_open_printer()) {
            g.printer = {};
            raise_error(err_device_unavailable);
            return;
        }
        g.printer.open = true;
    }
    int column = g.printer.column;
    std::string bytes = printer_bytes(items, line_end, column);
    if (!try_send(bytes)) {
        int number = printer_error(errno);
        close_printer();
        raise_error(number);
        return;
    }
    g.printer.column = column;
}

std::string printer_target() {
    const char* target = std::getenv("QUORBIN_PRINTER");
    return target && *target ? target : "PRINTER.TXT";
}

int start_printer_command(const std::string& command, int& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    int failed = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (failed) {
        ::close(fds[1]);
        return -1;
    }
    // A command that stops reading must turn into a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    pid = child;
    return fds[1];
}

void printer_batch(bool on) { g.printer.batch = on; }

void close_printer() {
    bool batch = g.printer.batch;
    int error = 0;
    if (g.printer.open && !g.printer.pending.empty() && !try_write(g.printer.pending))
        error = printer_error(errno);
    if (g.printer.fd >= 0) sys_close(g.printer.fd);
    if (g.printer.pid > 0) {
        int status = 0;
        while (::waitpid(g.printer.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    g.printer = {};
    g.printer.batch = batch;
    if (error != 0) raise_error(error);
}

} // namespace console
