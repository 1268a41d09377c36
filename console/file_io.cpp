// The system-call seam of the console layer: every call on a file, the printer or a command goes
// through one of these thin wrappers, so that a test can make the k-th call fail with a chosen
// errno (a countdown, optionally persisting) and count the calls an operation makes.
//
// An injected failure of sys_write first stores half of its bytes, as a disk that fills up
// part-way through a write does, so that callers' clean-up of a torn write is exercised too.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace console {

namespace {

struct fault_plan {
    long countdown = 0;   // calls until the injected failure; 0: none planned
    int error = 0;        // the errno the failing calls report
    bool persist = false; // the failure, once reached, goes on for every later call
    bool failing = false; // a persisting failure has been reached
    long kill_at = 0;     // the process kills itself at this call (crash tests); 0: never
};

fault_plan faults;
long calls_made = 0;

// Counts one call; true (errno set) when this call is the one that is to fail.
bool injected_failure() {
    ++calls_made;
    if (faults.kill_at == calls_made) ::kill(::getpid(), SIGKILL);
    if (faults.failing) {
        errno = faults.error;
        return true;
    }
    if (faults.countdown > 0 && --faults.countdown == 0) {
        faults.failing = faults.persist;
        errno = faults.error;
        return true;
    }
    return false;
}

// Writes all the bytes, going on after short writes and interruptions; -1 (errno) on failure.
long write_all(int fd, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {
            errno = EIO; // a write that makes no progress would otherwise loop for ever
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

} // namespace

// open(2), retried when interrupted; -1 with errno on failure.
int sys_open(const char* path, int flags, int mode) {
    if (injected_failure()) return -1;
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// read(2), retried when interrupted; 0 at the end, -1 with errno on failure.
long sys_read(int fd, void* buf, std::size_t count) {
    if (injected_failure()) return -1;
    ssize_t n;
    do n = ::read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

// Writes every byte (short writes and interruptions go on); -1 with errno when any is refused.
long sys_write(int fd, const void* buf, std::size_t count) {
    const char* bytes = static_cast<const char*>(buf);
    if (injected_failure()) {
        int error = errno;
        write_all(fd, bytes, count / 2);
        errno = error;
        return -1;
    }
    return write_all(fd, bytes, count);
}

// One write(2), not retried: the bytes taken (perhaps fewer than given; a device that is not
// ready takes none, EAGAIN), or -1 with errno.
long sys_write_some(int fd, const void* buf, std::size_t count) {
    if (injected_failure()) return -1;
    return ::write(fd, buf, count);
}

// poll(2) of one descriptor for `events` (fd < 0: a pause); 1 when ready, 0 when the time ran
// out, -1 with errno (EINTR: a signal came).
int sys_poll(int fd, short events, int timeout_ms) {
    if (injected_failure()) return -1;
    pollfd p{fd, events, 0};
    return ::poll(fd < 0 ? nullptr : &p, fd < 0 ? 0 : 1, timeout_ms);
}

// close(2), never retried (the descriptor is gone even when it reports EINTR).
int sys_close(int fd) {
    if (injected_failure()) {
        int error = errno;
        ::close(fd); // a failing close still releases the descriptor
        errno = error;
        return -1;
    }
    return ::close(fd);
}

// lseek(2); the new offset, or -1 with errno.
long sys_lseek(int fd, long offset, int whence) {
    if (injected_failure()) return -1;
    return ::lseek(fd, offset, whence);
}

// ftruncate(2); -1 with errno on failure.
int sys_ftruncate(int fd, long length) {
    if (injected_failure()) return -1;
    return ::ftruncate(fd, length);
}

// fsync(2); -1 with errno on failure.
int sys_fsync(int fd) {
    if (injected_failure()) return -1;
    return ::fsync(fd);
}

// flock(2), retried when interrupted; -1 with errno on failure (EWOULDBLOCK: another holds it).
int sys_flock(int fd, int operation) {
    if (injected_failure()) return -1;
    int result;
    do result = ::flock(fd, operation);
    while (result < 0 && errno == EINTR);
    return result;
}

// stat(2) on a path; -1 with errno on failure.
int sys_stat(const char* path, struct ::stat* info) {
    if (injected_failure()) return -1;
    return ::stat(path, info);
}

// lstat(2): the entry itself, a symbolic link not followed; -1 with errno on failure.
int sys_lstat(const char* path, struct ::stat* info) {
    if (injected_failure()) return -1;
    return ::lstat(path, info);
}

// unlink(2); -1 with errno on failure.
int sys_unlink(const char* path) {
    if (injected_failure()) return -1;
    return ::unlink(path);
}

// rename(2) within a folder; -1 with errno on failure.
int sys_rename(const char* from, const char* to) {
    if (injected_failure()) return -1;
    return ::rename(from, to);
}

// fstat(2) on a descriptor; -1 with errno on failure.
int sys_fstat(int fd, struct ::stat* info) {
    if (injected_failure()) return -1;
    return ::fstat(fd, info);
}

// The names in a directory (without "." and ".."), one call; -1 with errno when it cannot be read.
int sys_list_directory(const char* path, std::vector<std::string>& names) {
    names.clear();
    if (injected_failure()) return -1;
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    const dirent* entry;
    for (errno = 0; (entry = ::readdir(dir)); errno = 0) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    errno = error;
    return error ? -1 : 0;
}

void fail_system_call(int k, int error, bool persist) {
    faults = {.countdown = k > 0 ? k : 0, .error = error, .persist = persist, .failing = false};
}

long system_calls_made() {
    return calls_made;
}

// posix_spawn(3) of a program with the environment of this one; 0, or the errno of the failure.
int sys_spawn(int& pid, const char* path, char* const argv[]) {
    if (injected_failure()) return errno;
    pid_t child = -1;
    int failed = ::posix_spawn(&child, path, nullptr, nullptr, argv, environ);
    pid = child;
    return failed;
}

// dlopen(3) of a shared library, its symbols bound at once and kept to itself; nullptr (errno
// ENOENT) when it is missing or cannot be loaded.
void* sys_load_library(const char* name) {
    if (injected_failure()) return nullptr;
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) errno = ENOENT;
    return handle;
}

// The process ends itself with SIGKILL at the k-th call through the seam from the start.
void kill_at_system_call(long k) { faults.kill_at = k; }

} // namespace console
