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
#include "store/store.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

namespace store {

namespace {

constexpr double default_wait_ms = 10000;
constexpr double retry_ms = 50; // how often a waiting lock is tried again

int held_fd = -1; // QUORBIN.LCK while this program holds the lock; -1 otherwise
bool held_exclusive = false; // and it holds it exclusive

} // namespace

lock_result lock_data_folder(double wait_ms, lock_mode mode) {
    // An operation that the end of the program cut short (a test ends it at a key) may have
    // left its lock: it is dropped, never taken twice.
    unlock_data_folder();
    bool shared = mode == lock_mode::shared;
    int fd = console::sys_open(std::string(lock_file).c_str(),
                               (shared ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat info{};
        if (shared && (error == EACCES || error == EROFS) &&
            console::sys_lstat(std::string(lock_file).c_str(), &info) != 0 && errno == ENOENT)
            return lock_result::taken;
        console::raise_error(console::error_from_errno(error, console::err_path_file_access));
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

double lock_wait_ms() { return console::wait_setting_ms("QUORBIN_TEST_LOCK_WAIT_MS", default_wait_ms); }

} // namespace store
