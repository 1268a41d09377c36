// The files replaced whole and their modes, the folder made durable after a replacement, and a
// lock file that another user made.
#include "store/store.h"
#include "tests/console/support.h"
#include "tests/store/replaced_files.h"

#include <cerrno>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using test_support::file_bytes;

namespace {

class store_modes : public test_support::temp_dir_test {};

using test_support::replaced_file;

mode_t mode_of(std::string_view name) {
    struct stat info{};
    return ::stat(std::string(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::size_t names_in_folder() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++count;
    return count;
}

} // namespace

// A file whose owner may not write it (the rule DEL and REN follow, which holds for root too)
// is refused with 75 and keeps its bytes and its mode; no side file is left. A file that may be
// written is replaced and keeps its permission bits.
TEST_F(store_modes, a_read_only_file_is_refused_and_a_replacement_keeps_the_mode) {
    std::vector<replaced_file> writers(std::begin(test_support::replaced_files),
                                       std::end(test_support::replaced_files));
    writers.insert(writers.end(), std::begin(test_support::keyed_files),
                   std::end(test_support::keyed_files));
    for (const replaced_file& f : writers) {
        for (mode_t mode : {0444, 0400, 0640, 0664, 0600}) {
            SCOPED_TRACE(testing::Message() << f.name << " mode " << std::oct << mode);
            test_support::write_file(f.name, f.before);
            ASSERT_EQ(::chmod(std::string(f.name).c_str(), mode), 0);
            test_support::trapped.clear();
            f.write();
            bool read_only = (mode & S_IWUSR) == 0;
            EXPECT_EQ(test_support::trapped, read_only ? std::vector<int>{75} : std::vector<int>{});
            EXPECT_EQ(file_bytes(f.name), read_only ? f.before : f.after);
            EXPECT_EQ(mode_of(f.name), mode);
            EXPECT_EQ(names_in_folder(), 1u) << "no side file left";
            std::filesystem::remove(f.name);
        }
    }
}

// The folder's fsync after the rename is the second-last call of a replacement (the close of
// the folder comes last): when it fails, the failure is raised as the save's, once; the new
// file is in place all the same, since the rename was done.
TEST_F(store_modes, a_failed_fsync_of_the_folder_is_the_failure_of_the_save) {
    struct {
        std::string_view name;
        std::function<void()> prepare, write;
        std::string after;
    } cases[] = {
        {store::setup_file, [] {}, [] { store::write_settings("B:", "C:", "GAMES"); },
         "\"B:\",\"C:\",\"GAMES\"\r\n"},
        {store::catalog_file,
         [] { test_support::write_file(store::temp_file, "AB. A:\\ ----------------------> X\r\n"); },
         [] { store::finish_interrupted_replacement(); }, "AB. A:\\ ----------------------> X\r\n"},
    };
    for (const auto& c : cases) {
        for (int error : {EIO, ENOSPC}) {
            SCOPED_TRACE(testing::Message() << c.name << " errno " << error);
            for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry);
            c.prepare();
            long start = console::system_calls_made();
            c.write();
            long calls = console::system_calls_made() - start;
            ASSERT_TRUE(test_support::trapped.empty());
            ASSERT_GE(calls, 2);
            for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry);
            c.prepare();
            console::fail_system_call(static_cast<int>(calls - 1), error);
            c.write();
            console::fail_system_call(0, 0);
            EXPECT_EQ(test_support::trapped, std::vector<int>{console::error_from_errno(error, 57)});
            EXPECT_EQ(file_bytes(c.name), c.after);
            test_support::trapped.clear();
        }
    }
}

// QUORBIN.LCK made by another user, mode 0444: flock needs no write access, so it serves a
// reader and a writer alike, and the writer's lock is held against every other taker. Run as
// nobody when the tests run as root (root may open anything), as the test's user otherwise.
TEST_F(store_modes, a_lock_file_made_by_another_user_read_only_serves_everyone) {
    test_support::write_file(store::lock_file, "");
    ASSERT_EQ(::chmod(std::string(store::lock_file).c_str(), 0444), 0);
    bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chmod(".", 0777), 0);
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        if (store::lock_data_folder(0, store::lock_mode::shared) != store::lock_result::taken) ::_exit(11);
        store::unlock_data_folder();
        if (store::lock_data_folder(0) != store::lock_result::taken || !store::holds_data_lock())
            ::_exit(12);
        int other = ::open(std::string(store::lock_file).c_str(), O_RDONLY | O_CLOEXEC);
        if (other < 0 || ::flock(other, LOCK_SH | LOCK_NB) == 0) ::_exit(13);
        store::unlock_data_folder();
        ::_exit(test_support::trapped.empty() ? 0 : 14);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no nobody, 11: the reader, 12: the writer, "
                                         "13: the writer's lock not held, 14: a box";
    EXPECT_EQ(mode_of(store::lock_file), 0444u);
}
