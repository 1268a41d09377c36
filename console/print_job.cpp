// Print jobs of a "|command" printer. The command is a spooler (lp and the like) that makes one
// job of each run, so it is run once for each printout, on everything the printout holds:
//
// - The bytes of a printout go to a spool file, quorbin-job-XXXXXX in $TMPDIR (or /tmp), never
//   in the data folder. The program that holds the printout (QUORBIN, for a menu operation)
//   names the spool to the commands it runs in QUORBIN_PRINT_JOB, and a companion that finds it
//   set appends to that spool instead of making a job of its own.
// - At the end of the printout the command is run with the spool on its standard input, its
//   output thrown away and its standard error kept, and waited for; the spool is removed before
//   the command starts. A command that cannot start, ends with a status other than 0 or is
//   killed by a signal has failed, and the first line of its standard error says why.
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

constexpr std::size_t message_limit = 200; // what is kept of the command's standard error

// A new file in the temporary folder from the template's name; the descriptor, or -1.
int make_temporary(std::string_view name, std::string& path) {
    const char* folder = std::getenv("TMPDIR");
    path = std::string(folder && folder[0] == '/' ? folder : "/tmp") + "/" + std::string(name);
    return ::mkostemp(path.data(), O_CLOEXEC);
}

// The first line of the file, with what would garble the screen (control bytes, UTF-8) made
// plain: the message of a failed command.
std::string first_line(int fd) {
    char text[message_limit];
    ssize_t n = ::pread(fd, text, sizeof text, 0);
    std::string line;
    for (ssize_t i = 0; i < n && text[i] != '\n' && text[i] != '\r'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return line;
}

// Waits for the process; its wait status, or -1 when an ending signal came first (the command
// is then left to end on its own).
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        if (terminal_ending_signal() != 0) return -1;
    }
    return status;
}

// What a command that failed leaves to say when it wrote nothing on its standard error.
std::string failure_text(int status) {
    if (status < 0) return "THE PRINTER COMMAND DID NOT END";
    if (WIFSIGNALED(status))
        return "THE PRINTER COMMAND WAS KILLED BY SIGNAL " + std::to_string(WTERMSIG(status));
    return "THE PRINTER COMMAND ENDED WITH STATUS " + std::to_string(WEXITSTATUS(status));
}

} // namespace

int open_print_job(std::string& spool, bool& own) {
    const char* held = std::getenv(print_job_variable);
    if (spool.empty() && held && held[0] == '/') {
        spool = held;
        own = false;
    }
    if (spool.empty()) {
        own = true;
        int fd = make_temporary("quorbin-job-XXXXXX", spool);
        if (fd < 0) spool.clear();
        return fd;
    }
    // Positioned at the end rather than opened for appending: the kernel's in-place copy that
    // COPY uses refuses a target opened for appending.
    int fd = sys_open(spool.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        sys_close(fd);
        return -1;
    }
    return fd;
}

bool run_print_job(const std::string& command, const std::string& spool, std::string& message) {
    int input = sys_open(spool.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ::unlink(spool.c_str());
    std::string error_path;
    int errors = make_temporary("quorbin-err-XXXXXX", error_path);
    if (errors >= 0) ::unlink(error_path.c_str());
    if (input < 0 || errors < 0) {
        message = "THE PRINT JOB CANNOT BE READ BACK";
        if (input >= 0) sys_close(input);
        if (errors >= 0) sys_close(errors);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    int failed = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    sys_close(input);
    int status = failed ? -1 : wait_for(child);
    bool done = !failed && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        message = failed ? "THE PRINTER COMMAND CANNOT BE STARTED" : first_line(errors);
        if (message.empty()) message = failure_text(status);
    }
    sys_close(errors);
    return done;
}

void begin_printout() { g.printout.held = true; }

void end_printout() {
    g.printout.held = false;
    close_printer();
}

std::string_view printer_failure_note() { return g.printout.note; }

long long printer_bytes_given() { return g.printout.given; }

long long printer_bytes_taken() { return g.printout.taken; }

void finish_print_job() {
    // A program that is ending runs nothing more: the printout is dropped, held or not.
    bool ending = g.ending || terminal_ending_signal() != 0;
    if (g.printout.spool.empty() || (g.printout.held && !ending)) return;
    std::string spool = std::move(g.printout.spool);
    bool own = g.printout.own;
    g.printout.spool.clear();
    g.printout.own = false;
    if (!own) return;
    if (ending) {
        ::unlink(spool.c_str());
        return;
    }
    std::string target = printer_target();
    std::string message;
    // A signal that came during the wait ends the program; it is no failure of the printer.
    if (run_print_job(target.substr(1), spool, message) || terminal_ending_signal() != 0) return;
    // Nothing of a job that failed is known to have been printed.
    g.printout.taken = 0;
    g.printout.note = message;
    raise_error(err_device_fault);
    g.printout.note.clear();
}

} // namespace console
