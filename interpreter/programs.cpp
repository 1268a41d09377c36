// Programs: a command name is looked up lower-cased, without ".exe" or ".com". The system's own
// programs come only from where they are installed, so that a command of the same name on PATH
// or beside them never runs in their place: TALLYDIR from the bin folder beside libexec
// (PREFIX/bin, or build/bin in the build tree), LOCATE and PRINT from the interpreter's own
// folder (PREFIX/libexec/quorbin). Any other name is looked for in the absolute folders of PATH.
// A folder that is the current directory is never searched, because the current directory holds
// the user's data, not programs.
#include "interpreter/interpreter.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace interpreter {

namespace {

// The name as a file name: lower case, without an ".exe" or ".com" ending; empty when refused.
std::string program_file_name(std::string_view name) {
    if (name.find_first_of("/\\:") != std::string_view::npos) return {};
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower.size() > 4 && (lower.ends_with(".exe") || lower.ends_with(".com")))
        lower.resize(lower.size() - 4);
    if (lower.empty() || lower == "." || lower == "..") return {};
    return lower;
}

// True when the folder is the current directory itself (by device and inode, not by name).
bool is_current_folder(const std::string& folder) {
    struct stat here {
    }, there{};
    return ::stat(".", &here) == 0 && ::stat(folder.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

// The program file in the folder, or empty when it holds no executable file of that name.
std::string try_folder(const std::string& folder, const std::string& file) {
    if (folder.empty() || folder[0] != '/' || is_current_folder(folder)) return {};
    std::string path = folder + "/" + file;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

} // namespace

std::string own_folder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

std::string find_program(std::string_view name, std::string_view own, const char* path_variable) {
    std::string file = program_file_name(name);
    if (file.empty()) return {};
    if (file == "tallydir" || file == "locate" || file == "print") {
        if (own.empty()) return {};
        return try_folder(std::string(own) + (file == "tallydir" ? "/../../bin" : ""), file);
    }
    std::string_view rest = path_variable ? path_variable : "";
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string path = try_folder(std::string(rest.substr(0, colon)), file);
        if (!path.empty()) return path;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

int run_program(const std::string& file, const command& cmd) {
    std::vector<char*> argv{const_cast<char*>(file.c_str())};
    // LOCATE and PRINT take options too: their text follows "--", so that it is never one.
    static char end_of_options[] = "--";
    std::string name = program_file_name(cmd.name);
    if (cmd.has_tail && (name == "locate" || name == "print")) argv.push_back(end_of_options);
    if (cmd.has_tail) argv.push_back(const_cast<char*>(cmd.tail.c_str()));
    argv.push_back(nullptr);
    // The interpreter outlives a Ctrl+C so that it can wait for the program, which gets the
    // Ctrl+C handling the interpreter was given; a broken pipe always ends the program.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    sigaddset(&defaults, SIGPIPE);
    for (int sig : {SIGINT, SIGQUIT}) {
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        if (::sigaction(sig, &ignore, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaddset(&defaults, sig);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace interpreter
