// The data folder's lock. Two QUORBINs (or a QUORBIN and a command of its command line) may work
// on one folder at the same time; they share every data file, so each writer holds an exclusive
// flock on QUORBIN.LCK while it changes files, and never while it waits for the user. Every file
// a reader reads is either appended to or replaced whole by a rename, so a reader that has the
// file open reads on undisturbed; only the moment between a delete's "DEL CATALOG.DAT" and its
// rename has no catalogue, so the command line's readers hold the lock shared while they open it.
//
// The descriptor is close-on-exec, so the programs started meanwhile (the command interpreter,
// TALLYDIR) neither hold nor release it. The system drops the lock when the holder ends, killed
// or not, so a lock held by another is always held by a program that is still running.
//
// QUORBIN.LCK is a plain file of the data folder, made once by whoever needs it first and then
// only ever opened for reading: a symbolic link, a folder, a FIFO or a device at its name is
// refused, never followed, made or waited on.
#include "store/store.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace store {

namespace {

constexpr double default_wait_ms = 10000;
constexpr double retry_ms = 50; // how often a waiting lock is tried again

int held_fd = -1; // QUORBIN.LCK while this program holds the lock; -1 otherwise
bool held_exclusive = false; // and it holds it exclusive
std::string_view failure_reason; // why the last lock failed, when the error number does not say

constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// QUORBIN.LCK opened for reading (flock needs no more, so a lock file that another user made
// serves everyone), the file made when no entry has the name; never through a symbolic link
// (ELOOP), and never waiting, a FIFO or a device included. The descriptor, or -1 with errno;
// `missing` says that the name was free and the file could not be made.
int open_lock_file(bool& missing) {
    const std::string name(lock_file);
    for (int tries = 0; tries < 2; ++tries) {
        int fd = console::sys_open(name.c_str(), open_flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = console::sys_open(name.c_str(), open_flags | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) {
            missing = fd < 0;
            return fd;
        }
        // Another program made it in the meantime: it is opened as that one left it.
    }
    return -1;
}

} // namespace

lock_result lock_data_folder(double wait_ms, lock_mode mode) {
    // An operation that the end of the program cut short (a test ends it at a key) may have
    // left its lock: it is dropped, never taken twice.
    unlock_data_folder();
    bool shared = mode == lock_mode::shared;
    failure_reason = {};
    bool missing = false;
    int fd = open_lock_file(missing);
    if (fd < 0) {
        int error = errno;
        // Where the lock file is missing and cannot be made, nothing is written by anyone on a
        // read-only file system, and a reader has nothing to wait for where it may not create
        // files: the operation goes on with nothing held, and each step that writes fails with
        // its own box.
        if (missing && (error == EROFS || (shared && error == EACCES))) return lock_result::taken;
        if (error == ELOOP) failure_reason = "a symbolic link, not a plain file";
        console::raise_error(error == ELOOP ? console::err_path_file_access
                                            : console::error_from_errno(error, console::err_path_file_access));
        return lock_result::failed;
    }
    // A folder or a FIFO opens for reading like a file; none of them is the lock file.
    struct stat info{};
    bool known = console::sys_fstat(fd, &info) == 0;
    int error = errno;
    if (!known || !S_ISREG(info.st_mode)) {
        console::sys_close(fd);
        if (known) failure_reason = "not a plain file";
        console::raise_error(known ? console::err_path_file_access
                                   : console::error_from_errno(error, console::err_device_io));
        return lock_result::failed;
    }
    double deadline = console::clock_ms() + wait_ms;
    while (console::sys_flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        int error = errno;
        if (error != EWOULDBLOCK || console::clock_ms() >= deadline) {
            console::sys_close(fd);
            if (error == EWOULDBLOCK) return lock_result::busy;
            console::raise_error(console::error_from_errno(error, console::err_device_io));
            return lock_result::failed;
        }
        console::wait_until(std::min(deadline, console::clock_ms() + retry_ms));
    }
    held_fd = fd;
    held_exclusive = !shared;
    return lock_result::taken;
}

bool holds_data_lock() { return held_fd >= 0 && held_exclusive; }

void unlock_data_folder() {
    if (held_fd < 0) return;
    console::sys_close(held_fd); // the descriptor is gone, and the lock with it, whatever it says
    held_fd = -1;
}

std::string_view lock_failure_reason() { return failure_reason; }

lock_result lock_data_folder_in_real_time(lock_mode mode) {
    constexpr auto retry = std::chrono::milliseconds(20);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double, std::milli>(lock_wait_ms());
    for (;;) {
        lock_result result = lock_data_folder(0, mode);
        if (result != lock_result::busy || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(retry);
    }
}

double lock_wait_ms() { return console::wait_setting_ms("QUORBIN_TEST_LOCK_WAIT_MS", default_wait_ms); }

} // namespace store
