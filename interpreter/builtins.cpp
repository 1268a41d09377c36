// The built-in commands: DEL (ERASE) deletes one file, REN (RENAME) gives a file a new name
// in its folder and never replaces another file, COPY copies one file to a file, a folder, the
// NUL device or the printer. A name is a DOS name: its file is found in its folder as every
// program of the system finds it (console::find_host_file); every message is one CR LF line.
// DEL and REN are durable: the folder (and for REN the file first) is flushed to the disk,
// because QUORBIN replaces its catalogue with a DEL followed by a REN. A catalogue that is a
// symbolic link is replaced where the link points, and the link stays: DEL deletes the file a
// link stands for, and REN to a link whose file is gone puts the file in its place. Neither
// touches a read-only file.
#include "interpreter/interpreter.h"

#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace interpreter {

namespace {

constexpr std::string_view copied_none = "        0 file(s) copied";
constexpr std::string_view copied_one = "        1 file(s) copied";

// The folder part of a path with its slash; empty for a bare name.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes a folder's entries to the disk; a folder that cannot be opened is left as it is.
void sync_folder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Flushes a regular file's bytes to the disk before it is renamed.
void sync_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// True when the word count is right; otherwise says what is wrong.
bool check_count(std::size_t count, std::size_t least, std::size_t most, int out) {
    if (count < least)
        say(out, "Required parameter missing");
    else if (count > most)
        say(out, "Too many parameters");
    return count >= least && count <= most;
}

// The file a name stands for in its folder (console::find_host_file): as written when it is
// there, else its one match ignoring case, as on the disks this catalogue comes from (a
// CATALOG.DAT may have been copied as catalog.dat); as written when there is none. Says "Bad
// file name" and answers nothing when several match in other cases and none exactly.
std::optional<std::string> existing_name(const std::string& path, int out) {
    console::host_file f = console::find_host_file(path);
    if (f.ambiguous) {
        say(out, "Bad file name");
        return std::nullopt;
    }
    return f.path;
}

// Where a chain of symbolic links ends, each link read from its own folder; the path itself when
// it is no link. A link that cannot be read ends the chain there.
std::string link_end(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        std::string next(target, static_cast<std::size_t>(n));
        path = next[0] == '/' ? next : folder_of(path) + next;
    }
    return path;
}

// DEL NAME: deletes one file; says "File not found" when it is missing, "Access denied" when
// it is a folder or read-only (by its mode bits, whoever runs this) or cannot be deleted. A
// symbolic link stands for its file: that file is deleted and the link stays, so that a REN to
// the link's name puts the new file where the old one was.
int delete_file(const std::vector<std::string>& words, int out) {
    if (!check_count(words.size(), 1, 1, out)) return 1;
    std::optional<std::string> given = existing_name(words[0], out);
    if (!given) return 1;
    std::string name = link_end(*given);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
        say(out, "File not found");
        return 1;
    }
    if (S_ISDIR(info.st_mode) || console::is_read_only(info) || ::unlink(name.c_str()) != 0) {
        say(out, "Access denied");
        return 1;
    }
    sync_folder(folder_of(name));
    return 0;
}

// One rename that never replaces a file: the kernel's no-replace rename, or on a file system
// without it a test for the new name followed by rename(2).
bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Puts a regular file under a name on another file system: a copy made beside it under a free
// name and put on the disk, renamed to the name (never replacing one), then the file removed.
// False (errno set) when a step fails; the file then stays and no copy is left.
bool move_across(const std::string& from, const std::string& to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0) {
        if (source >= 0) ::close(source);
        return false;
    }
    std::string side;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        side = to + ".N" + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
        fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    bool done = fd >= 0 && copy_bytes(source, fd, info.st_size) && ::fsync(fd) == 0;
    if (fd >= 0) done = ::close(fd) == 0 && done;
    ::close(source);
    done = done && rename_no_replace(side, to);
    if (!done) {
        int error = errno;
        if (fd >= 0) ::unlink(side.c_str());
        errno = error;
        return false;
    }
    ::unlink(from.c_str());
    sync_folder(folder_of(from));
    return true;
}

// REN OLD NEW: renames OLD to NEW in its folder; refuses when NEW exists or OLD is missing, and
// says "Access denied" when OLD is read-only. A NEW that is a symbolic link whose file is gone
// (as DEL leaves it) is not a file that exists: OLD goes where the link points, beside the old
// file's place, and the link stays.
int rename_file(const std::vector<std::string>& words, int out) {
    if (!check_count(words.size(), 2, 2, out)) return 1;
    std::optional<std::string> from = existing_name(words[0], out);
    if (!from) return 1;
    if (words[1].find('/') != std::string::npos) {
        say(out, "Invalid parameter");
        return 1;
    }
    std::optional<std::string> to = existing_name(folder_of(*from) + words[1], out);
    if (!to) return 1;
    struct stat info {};
    if (::lstat(from->c_str(), &info) != 0) {
        say(out, "Duplicate file name or file not found");
        return 1;
    }
    struct stat file {};
    if (::stat(from->c_str(), &file) == 0 && console::is_read_only(file)) {
        say(out, "Access denied");
        return 1;
    }
    std::string place = link_end(*to);
    if (S_ISREG(info.st_mode)) sync_file(*from);
    bool moved = rename_no_replace(*from, place);
    if (!moved && errno == EXDEV && S_ISREG(info.st_mode)) moved = move_across(*from, place);
    if (!moved) {
        bool known = errno == EEXIST || errno == ENOENT || errno == ENOTEMPTY;
        say(out, known ? "Duplicate file name or file not found" : "Access denied");
        return 1;
    }
    sync_folder(folder_of(place));
    if (folder_of(place) != folder_of(*from)) sync_folder(folder_of(*from));
    return 0;
}

// True when a failed in-kernel copy should go on with plain reads and writes.
bool copy_unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == ETXTBSY || error == EPERM;
}

} // namespace

bool copy_bytes(int from, int to, long long limit) {
    // A regular source of known size is copied inside the kernel where the target allows it.
    while (limit > 0) {
        ssize_t n =
            ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(limit), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && copy_unsupported(errno)) break;
        if (n <= 0) return n == 0;
        limit -= n;
    }
    if (limit == 0) return true;
    static char buffer[1 << 20];
    for (;;) {
        std::size_t want = limit < 0 || limit > static_cast<long long>(sizeof buffer)
                               ? sizeof buffer
                               : static_cast<std::size_t>(limit);
        ssize_t n = ::read(from, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        if (limit > 0 && (limit -= n) == 0) return true;
    }
}

namespace {

// The words of COPY without its switches (/A, /B, /V, /Y), which change nothing here: every
// copy is binary.
std::vector<std::string> without_switches(const std::vector<std::string>& words) {
    std::vector<std::string> kept;
    for (const std::string& w : words) {
        bool is_switch = w.size() == 2 && w[0] == '/' &&
                         std::string_view("aAbBvVyY").find(w[1]) != std::string_view::npos;
        if (!is_switch) kept.push_back(w);
    }
    return kept;
}

// True when the descriptor is the file that `a` describes.
bool same_file(const struct stat& a, int fd) {
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The target file of a copy: a folder gets the source's name in it, NUL is the null device.
std::string copy_target(const std::string& source, const std::string& target) {
    if (same_word(target, "NUL") || same_word(target, "NUL:")) return "/dev/null";
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return target;
    std::size_t slash = source.rfind('/');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    return target + (target.back() == '/' ? "" : "/") + name;
}

// Sends the rest of the source to a printer device or FIFO, which may take no byte for the
// printer's timeout at most; false (errno set, ETIMEDOUT for a timeout) when it fails.
bool send_to_device(int source, int fd) {
    static char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!console::send_to_printer(fd, buffer, static_cast<std::size_t>(n),
                                      console::printer_timeout_ms()))
            return false;
    }
}

// Copies the open source to the printer; says what went wrong when it fails. A printer device
// that does not answer is not ready.
int copy_to_printer(int source, const struct stat& info, int out) {
    printer device = open_printer();
    if (device.fd < 0) {
        say(out, "Not ready error writing device LPT1");
        say(out, copied_none);
        return 1;
    }
    std::string message;
    if (device.command.empty() && same_file(info, device.fd)) {
        close_printer(device, message);
        say(out, "File cannot be copied onto itself");
        say(out, copied_none);
        return 1;
    }
    struct stat printer_info {};
    bool is_device =
        device.command.empty() && ::fstat(device.fd, &printer_info) == 0 &&
        !S_ISREG(printer_info.st_mode);
    bool sent =
        is_device ? send_to_device(source, device.fd) : copy_bytes(source, device.fd, info.st_size);
    bool timed_out = !sent && errno == ETIMEDOUT;
    if (!sent) device.own_job = false; // a job that lost bytes is not printed
    bool closed = close_printer(device, message);
    if (!sent || !closed) {
        say(out, timed_out ? "Not ready error writing device LPT1"
                           : "Write fault error writing device LPT1");
        if (!message.empty()) say(out, message);
        say(out, copied_none);
        return 1;
    }
    say(out, copied_one);
    return 0;
}

// Copies the open source to a file (created or emptied); a failed copy leaves no partial file.
int copy_to_file(int source, const struct stat& info, const std::string& target, int out) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == info.st_dev &&
        existing.st_ino == info.st_ino) {
        say(out, "File cannot be copied onto itself");
        say(out, copied_none);
        return 1;
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        say(out, "File creation error");
        say(out, copied_none);
        return 1;
    }
    bool done = copy_bytes(source, fd, info.st_size);
    int error = errno;
    done = ::close(fd) == 0 && done;
    if (!done) {
        if (target != "/dev/null") ::unlink(target.c_str());
        say(out, error == ENOSPC ? "Insufficient disk space" : "File creation error");
        say(out, copied_none);
        return 1;
    }
    say(out, copied_one);
    return 0;
}

// COPY SOURCE [TARGET]: copies one file to a file, a folder, NUL or the printer (with no
// target, to the current directory); says what went wrong when it fails.
int copy_file(const std::vector<std::string>& all_words, int out) {
    std::vector<std::string> words = without_switches(all_words);
    if (!check_count(words.size(), 1, 2, out)) return 1;
    std::optional<std::string> from = existing_name(words[0], out);
    if (!from) {
        say(out, copied_none);
        return 1;
    }
    std::string to = words.size() == 2 ? words[1] : std::string(".");
    // Opened without waiting: a FIFO or device is no file to copy, and it is never waited on.
    int source = ::open(from->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (source >= 0) ::close(source);
        say(out, "File not found");
        say(out, copied_none);
        return 1;
    }
    int status = is_printer_name(to) ? copy_to_printer(source, info, out)
                                     : copy_to_file(source, info, copy_target(*from, to), out);
    ::close(source);
    return status;
}

} // namespace

bool is_builtin(std::string_view name) {
    for (std::string_view known : {"DEL", "ERASE", "REN", "RENAME", "COPY"})
        if (same_word(name, known)) return true;
    return false;
}

int run_builtin(std::string_view name, const std::vector<std::string>& words, int out) {
    if (same_word(name, "DEL") || same_word(name, "ERASE")) return delete_file(words, out);
    if (same_word(name, "REN") || same_word(name, "RENAME")) return rename_file(words, out);
    if (same_word(name, "COPY")) return copy_file(words, out);
    say(out, "Bad command or file name");
    return 1;
}

} // namespace interpreter
