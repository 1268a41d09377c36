// What a reader reads: one state of the data folder. Every writer changes the files with the
// lock held exclusive, and changes a file only by appending to it or by putting a new version in
// its place with a rename. So a reader takes the lock shared, opens every file it will read and
// notes each size, lets the lock go, and reads each file only up to the size it noted. A writer
// that works after that may append (the reader never sees those bytes) or replace a file (the
// reader goes on reading the version it opened): whatever it reads is the files as they all were
// at one moment between two changes.
//
// A change that a writer left half done (killed, or the power lost) is finished first, under the
// lock held exclusive for that moment only.
#include "store/store.h"

#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace store {

namespace {

constexpr auto stall_limit = std::chrono::seconds(10);

// Opens one file for reading and notes its size; a file that is not there is noted as such.
void open_one(read_file& file) {
    console::host_file host = console::find_host_file(file.name);
    file.exists = host.exists || host.ambiguous;
    file.ambiguous = host.ambiguous;
    file.path = host.exists ? host.path : std::string(file.name);
    file.fd = -1;
    file.size = 0;
    file.error = ENOENT;
    // Of several names in other cases none is guessed: the name as asked, which is not there,
    // is tried, and its failure tells why.
    if (!file.exists) return;
    file.fd = console::sys_open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        file.error = errno;
        return;
    }
    struct ::stat info {};
    if (console::sys_fstat(file.fd, &info) != 0) {
        file.error = errno;
        console::sys_close(file.fd);
        file.fd = -1;
        return;
    }
    file.error = 0;
    file.size = info.st_size;
}

// For the tests of what readers see: with QUORBIN_TEST_READ_STALL naming a file, the reader makes
// that file once its files are open and the lock is let go, and waits until it is gone (10 s at
// most), so that a test can change the files in that moment.
void stall_for_test() {
    const char* path = std::getenv("QUORBIN_TEST_READ_STALL");
    if (!path || !*path) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    auto deadline = std::chrono::steady_clock::now() + stall_limit;
    struct ::stat info {};
    while (::stat(path, &info) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

bool recover_for_reading() {
    if (!change_left_behind()) return true;
    bool held = holds_data_lock();
    if (!held && lock_data_folder_in_real_time(lock_mode::exclusive) != lock_result::taken) return false;
    // With the lock held exclusive the change is carried out or undone here, whoever left it.
    bool recovered = recover_data_folder();
    if (!held) unlock_data_folder();
    return recovered && !change_left_behind();
}

read_result open_for_reading(std::span<read_file> files) {
    for (int round = 0;; ++round) {
        if (!recover_for_reading()) return read_result::unfinished;
        switch (lock_data_folder_in_real_time(lock_mode::shared)) {
        case lock_result::taken:
            break;
        case lock_result::busy:
            return read_result::busy;
        case lock_result::failed:
            return read_result::failed;
        }
        // A writer stopped between the look and the lock: its change is finished first.
        if (round > 0 || !change_left_behind()) break;
        unlock_data_folder();
    }
    for (read_file& file : files) open_one(file);
    unlock_data_folder();
    stall_for_test();
    return read_result::opened;
}

} // namespace store
