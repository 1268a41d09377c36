// Commands: a command line is handed to the command interpreter as "/C" and the line, and the
// program waits until it has ended. What the command writes stays on the screen, and what it
// prints goes into the printout in hand.
#include "console/console.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace console {

namespace {

bool is_executable_file(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// The folder of the running program, from which the bundled interpreter is found.
std::string program_folder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// Inside a held printout on a "|command" printer, the command prints into the printout's job:
// its spool is made now if nothing was printed yet, and handed to the command as a descriptor
// it inherits, named in the environment. That descriptor, to close (and the variable to take
// out) once the command has started; -1 when nothing was handed over.
int share_print_job() {
    if (!g.printout.held || printer_target()[0] != '|') return -1;
    if (g.printout.spool < 0) {
        int fd = open_print_job(g.printout.spool, g.printout.own);
        if (fd < 0) return -1;
        sys_close(fd);
    }
    int handed = ::fcntl(g.printout.spool, F_DUPFD, 3); // without close-on-exec
    if (handed < 0) return -1;
    if (::setenv(print_job_variable, print_job_handle(handed).c_str(), 1) != 0) {
        ::close(handed);
        return -1;
    }
    return handed;
}

} // namespace

std::string interpreter_path() {
    // Only an absolute path: a relative one would be looked up in the data folder, where any
    // file may lie.
    const char* comspec = std::getenv("COMSPEC");
    if (comspec && comspec[0] == '/' && is_executable_file(comspec)) return comspec;
    return program_folder() + "/../libexec/quorbin/command";
}

void run_command(std::string_view command_line) {
    if (command_line.size() > max_command_length) {
        raise_error(err_illegal_function_call);
        return;
    }
    if (g.device == device_kind::headless) headless.commands.emplace_back(command_line);
    std::string interpreter = interpreter_path();
    std::string line(command_line);
    const char* argv[] = {interpreter.c_str(), "/C", line.c_str(), nullptr};
    int handed_job = share_print_job();
    device_release();
    int pid = -1;
    int failed = sys_spawn(pid, interpreter.c_str(), const_cast<char**>(argv));
    if (handed_job >= 0) {
        ::close(handed_job);
        ::unsetenv(print_job_variable);
    }
    g.last_command_status = -1;
    if (!failed) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        g.last_command_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    device_reclaim();
    if (g.cursor_row > g.window_bottom) end_of_line();
    // The terminal scrolled as the command wrote, or the command's lines stand where they were
    // written: either way nothing is drawn again for this line end.
    device_command_settled();
    if (failed) raise_error(failed == ENOMEM || failed == EAGAIN ? err_out_of_memory : err_illegal_function_call);
}

} // namespace console
