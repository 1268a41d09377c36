// The printer on the first parallel port, as QUORBIN's console layer sees it: QUORBIN_PRINTER
// names a device or file that receives the bytes at its end, or after a "|" a command (the
// user's own setting, run by /bin/sh) that receives them on its input; unset, the printer is
// the file PRINTER.TXT in the current directory.
#include "interpreter/interpreter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace interpreter {

namespace {

// Starts the printer command with a pipe to its input and its own output thrown away, so that
// it never writes over the screen; fd stays -1 when it cannot be started.
printer open_printer_pipe(const std::string& command_text) {
    printer device;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return device;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"/bin/sh", "-c", command_text.c_str(), nullptr};
    pid_t pid = -1;
    int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (failed) {
        ::close(fds[1]);
        return device;
    }
    // A command that stops reading must turn into a failed write, not end the interpreter.
    std::signal(SIGPIPE, SIG_IGN);
    device.fd = fds[1];
    device.pid = pid;
    return device;
}

} // namespace

bool is_printer_name(std::string_view name) {
    return same_word(name, "LPT1") || same_word(name, "LPT1:") || same_word(name, "PRN");
}

// A file printer is not opened with O_APPEND, because the kernel's in-place copy refuses such
// a target; a regular file is positioned at its end instead, which appends just the same.
printer open_printer() {
    const char* setting = std::getenv("QUORBIN_PRINTER");
    std::string target = setting && *setting ? setting : "PRINTER.TXT";
    if (target[0] == '|') return open_printer_pipe(target.substr(1));
    printer device;
    device.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat info {};
    if (device.fd >= 0 && ::fstat(device.fd, &info) == 0 && S_ISREG(info.st_mode) &&
        ::lseek(device.fd, 0, SEEK_END) < 0) {
        ::close(device.fd);
        device.fd = -1;
    }
    return device;
}

bool close_printer(printer& device) {
    bool ok = device.fd < 0 || ::close(device.fd) == 0;
    if (device.pid > 0) {
        int status = 0;
        while (::waitpid(device.pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    device = {};
    return ok;
}

} // namespace interpreter
