// One command line: parse it, open its redirections (every output file is created or emptied
// before the command starts, even when the command then cannot be found), point standard input
// and output at them, run the built-in or the program, and put everything back.
#include "interpreter/interpreter.h"

#include "console/console.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace interpreter {

namespace {

constexpr int keep_fd = -2; // a redirection to CON: the descriptor stays as it is

// The standard input and output of the command, and what must be closed after it.
struct streams {
    int input = keep_fd;
    int output = keep_fd;
    printer device; // the printer, when output goes to it
};

// Opens a file of a redirection. A file of the current directory (a bare name) is a data file:
// "> FILE" makes it anew in place of a symbolic link rather than emptying the file the link
// points at, and a FIFO or device there is refused rather than waited on. -1 when it cannot.
int open_data_file(const std::string& path, int flags) {
    if (!console::is_bare_name(path)) return ::open(path.c_str(), flags, 0666);
    bool anew = (flags & O_TRUNC) != 0;
    int fd = anew ? console::open_in_place_of_link(path.c_str(), flags | O_NONBLOCK, 0666)
                  : ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens the target of one redirection; -1 with a message when it cannot be opened.
int open_redirection(const redirection& r, streams& io, int screen) {
    bool input = r.kind == redirect_kind::input;
    if (same_word(r.path, "CON") || same_word(r.path, "CON:")) return keep_fd;
    if (same_word(r.path, "NUL") || same_word(r.path, "NUL:"))
        return ::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (is_printer_name(r.path) && !input) {
        if (io.device.fd < 0) io.device = open_printer();
        if (io.device.fd < 0) say(screen, "Not ready error writing device LPT1");
        if (io.device.fd < 0) return -1;
        // The program writes as to any output, waiting when the printer is busy.
        ::fcntl(io.device.fd, F_SETFL, ::fcntl(io.device.fd, F_GETFL) & ~O_NONBLOCK);
        return ::dup(io.device.fd);
    }
    int flags = input ? O_RDONLY
                      : O_WRONLY | O_CREAT | (r.kind == redirect_kind::append ? O_APPEND : O_TRUNC);
    int fd = open_data_file(r.path, flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) say(screen, input ? "File not found" : "File creation error");
    return fd;
}

// Opens every redirection in order; a later one of the same direction wins. False on failure.
bool open_streams(const command& cmd, streams& io, int screen) {
    for (const redirection& r : cmd.redirections) {
        int fd = open_redirection(r, io, screen);
        if (fd == -1) return false;
        if (fd == keep_fd) continue;
        int& slot = r.kind == redirect_kind::input ? io.input : io.output;
        if (slot >= 0) ::close(slot);
        slot = fd;
    }
    return true;
}

// Puts the opened streams in place of standard input and output; the originals are kept in
// `saved` so that they can be put back.
void attach_streams(const streams& io, int saved[2]) {
    int targets[2] = {io.input, io.output};
    for (int i = 0; i < 2; ++i) {
        saved[i] = targets[i] >= 0 ? ::fcntl(i, F_DUPFD_CLOEXEC, 3) : -1;
        if (targets[i] >= 0) ::dup2(targets[i], i);
    }
}

// Puts the original standard input and output back and closes everything the command had, so
// that a printer command sees the end of its input before it is waited for.
void detach_streams(streams& io, const int saved[2]) {
    for (int i = 0; i < 2; ++i) {
        if (saved[i] >= 0) {
            ::dup2(saved[i], i);
            ::close(saved[i]);
        }
    }
    if (io.input >= 0) ::close(io.input);
    if (io.output >= 0) ::close(io.output);
    std::string message;
    if (!close_printer(io.device, message)) {
        say(1, "Write fault error writing device LPT1");
        if (!message.empty()) say(1, message);
    }
}

// Runs the command with its streams already attached; `screen` is the original output.
int run_attached(const command& cmd, int screen) {
    if (cmd.name.empty()) return 0;
    if (is_builtin(cmd.name)) return run_builtin(cmd.name, cmd.words, 1);
    std::string file = find_program(cmd.name, own_folder(), std::getenv("PATH"));
    int status = file.empty() ? -1 : run_program(file, cmd);
    // On the original output: a message in a redirected file would be read back as data.
    if (status < 0) say(screen, "Bad command or file name");
    return status < 0 ? 1 : status;
}

} // namespace

int run_line(std::string_view line) {
    command cmd = parse_command(line);
    if (cmd.error != parse_error::none) {
        say(1, cmd.error == parse_error::pipe ? "Bad command or file name" : "Syntax error");
        return 1;
    }
    streams io;
    int status = 1;
    int screen = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int saved[2] = {-1, -1};
    if (open_streams(cmd, io, screen)) {
        attach_streams(io, saved);
        status = run_attached(cmd, screen);
    }
    detach_streams(io, saved);
    if (screen >= 0) ::close(screen);
    return status;
}

} // namespace interpreter
