// Print jobs of a "|command" printer. The command is a spooler (lp and the like) that makes one
// job of each run, so it is run once for each printout, on everything the printout holds:
//
// - The bytes of a printout go to a spool: a file made in $TMPDIR (or /tmp), never in the data
//   folder, that loses its name at once, so that only its descriptors reach it and nothing of it
//   is left behind. The program that holds the printout (QUORBIN, for a menu operation) hands
//   the spool to the commands it runs as an inherited descriptor, which QUORBIN_PRINT_JOB names
//   with the device and inode of the file ("5:2049:1234"); a companion appends to it instead of
//   making a job of its own. The variable alone hands over nothing: the descriptor must be open
//   for writing on a regular file without a name, with that device and inode, so a value from
//   anywhere else (a path, a descriptor of a data file) is ignored.
// - At the end of the printout the command is run with the spool on its standard input, its
//   output thrown away and its standard error kept, and waited for. A printout that got no byte
//   is no job: no command runs. A command that is empty or cannot start, ends with a status
//   other than 0 or is killed by a signal has failed, and the first line of its standard error
//   (or what became of it) says why.
#include "console/console.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

// A new spool, open for reading and writing, whose name is gone already; -1 when none can be made.
int make_spool() {
    std::string path;
    int fd = make_temporary("quorbin-job-XXXXXX", path);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

// The spool that the program which started this one handed over, or -1. QUORBIN_PRINT_JOB gives
// "descriptor:device:inode"; the descriptor must be open for writing on a regular file that has
// no name (a spool, never a file that anything else can reach) and is that device and inode.
int handed_spool() {
    const char* text = std::getenv(print_job_variable);
    if (!text) return -1;
    std::string_view rest = text;
    unsigned long long parts[3] = {};
    for (int k = 0; k < 3; ++k) {
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parts[k]);
        if (error != std::errc{} || end == rest.data()) return -1;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (k < 2 && !rest.starts_with(':')) return -1;
        if (k < 2) rest.remove_prefix(1);
    }
    if (!rest.empty() || parts[0] > 1u << 20) return -1;
    int fd = static_cast<int>(parts[0]);
    struct ::stat info {};
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &info) != 0) return -1;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 0 ||
        static_cast<unsigned long long>(info.st_dev) != parts[1] ||
        static_cast<unsigned long long>(info.st_ino) != parts[2])
        return -1;
    return fd;
}

} // namespace

int open_print_job(int& spool, bool& own) {
    if (spool < 0) {
        int handed = handed_spool();
        own = handed < 0;
        spool = handed >= 0 ? ::fcntl(handed, F_DUPFD_CLOEXEC, 3) : make_spool();
        if (spool < 0) return -1;
    }
    // Positioned at the end rather than opened for appending: the kernel's in-place copy that
    // COPY uses refuses a target opened for appending. Every writer shares the one offset.
    int fd = ::fcntl(spool, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        sys_close(fd);
        return -1;
    }
    return fd;
}

std::string print_job_handle(int fd) {
    struct ::stat info {};
    if (::fstat(fd, &info) != 0) return {};
    return std::to_string(fd) + ":" + std::to_string(info.st_dev) + ":" +
           std::to_string(info.st_ino);
}

bool run_print_job(const std::string& command, int spool, std::string& message) {
    struct ::stat info {};
    if (::fstat(spool, &info) == 0 && info.st_size == 0) return true;
    if (command.find_first_not_of(" \t") == std::string::npos) {
        message = "THE PRINTER COMMAND IS EMPTY: IT CANNOT BE STARTED";
        return false;
    }
    std::string error_path;
    int errors = make_temporary("quorbin-err-XXXXXX", error_path);
    if (errors >= 0) ::unlink(error_path.c_str());
    if (::lseek(spool, 0, SEEK_SET) < 0 || errors < 0) {
        message = "THE PRINT JOB CANNOT BE READ BACK";
        if (errors >= 0) sys_close(errors);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, spool, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    int failed = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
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
    if (g.printout.spool < 0 || (g.printout.held && !ending)) return;
    int spool = g.printout.spool;
    bool own = g.printout.own;
    g.printout.spool = -1;
    g.printout.own = false;
    if (!own || ending) {
        sys_close(spool);
        return;
    }
    std::string target = printer_target();
    std::string message;
    bool done = run_print_job(target.substr(1), spool, message);
    sys_close(spool);
    // A signal that came during the wait ends the program; it is no failure of the printer.
    if (done || terminal_ending_signal() != 0) return;
    // Nothing of a job that failed is known to have been printed.
    g.printout.taken = 0;
    g.printout.note = message;
    raise_error(err_device_fault);
    g.printout.note.clear();
}

} // namespace console
