// The data folder's lock file as the command line meets it: something hostile at its name, a
// read-only file system without one, and a read-only catalogue that a rescan would replace.
#include "tests/commands/writing_support.h"

#include <functional>
#include <sys/stat.h>

using namespace commands_test;
using test_support::file_bytes;

namespace {

const std::string catalog_ab = "AB. A:\\ ----------------------> FIRST\r\n"
                               "AB. A:\\OLD.TXT              1\r\n";

std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The shell words that run quorbin in `folder` with the arguments, its output in out and err
// of the scratch folder, ended (status 137) when it runs past `seconds`.
std::string quorbin_words(const fs::path& folder, const std::vector<std::string>& args,
                          const fs::path& scratch, int seconds) {
    std::string words = "cd " + sh_quoted(folder) + " && timeout -s KILL " + std::to_string(seconds) +
                        " " + sh_quoted(QUORBIN_PROGRAM);
    for (const std::string& a : args) words += " " + sh_quoted(a);
    return words + " >" + sh_quoted(scratch / "out") + " 2>" + sh_quoted(scratch / "err") + " </dev/null";
}

run_result result_of(int status, const fs::path& scratch) {
    run_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = file_bytes(scratch / "out");
    result.err = file_bytes(scratch / "err");
    return result;
}

class lock_file_test : public writing_test {
  protected:
    void SetUp() override {
        writing_test::SetUp();
        outside = root / "outside";
        fs::create_directory(outside);
    }
    // quorbin run in the data folder with a time limit.
    run_result run_limited(const std::vector<std::string>& args, int seconds = 20) {
        return result_of(std::system(quorbin_words(data, args, root, seconds).c_str()), root);
    }
    fs::path outside; // beside the data folder: what a link may point at
};

// Whatever stands at QUORBIN.LCK that is not a plain file of the data folder is refused at
// once, for a reader as for a writer: no wait on a FIFO, nothing made or written through a link,
// the catalogue as it was, and a message that names the lock file.
TEST_F(lock_file_test, a_lock_file_that_is_no_plain_file_is_refused_without_a_wait) {
    struct {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& outside)> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); },
         "not a plain file"},
        {"a link to a FIFO",
         [](const fs::path& lock, const fs::path& outside) {
             ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
             fs::create_symlink(outside / "fifo", lock);
         },
         "a symbolic link, not a plain file"},
        {"a dangling link",
         [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "made.LCK", lock); },
         "a symbolic link, not a plain file"},
        {"a link to a file outside",
         [](const fs::path& lock, const fs::path& outside) {
             test_support::write_file(outside / "file", "not a lock");
             fs::create_symlink(outside / "file", lock);
         },
         "a symbolic link, not a plain file"},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "not a plain file"},
    };
    struct {
        std::vector<std::string> args;
        std::string message; // before the reason
    } commands[] = {
        {{"find", "OLD"}, "quorbin: QUORBIN.LCK: cannot lock the data folder: Path/File access error"},
        {{"delete", "AB"}, "quorbin: delete: QUORBIN.LCK: Path/File access error"},
    };
    for (const auto& c : cases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << command.args.front());
            fs::remove_all(data / "QUORBIN.LCK");
            fs::remove_all(outside);
            fs::create_directory(outside);
            test_support::write_file(data / "CATALOG.DAT", catalog_ab);
            c.make(data / "QUORBIN.LCK", outside);
            auto outside_before = test_support::files_of(outside);
            auto result = run_limited(command.args);
            EXPECT_EQ(result.status, 2) << "137: it waited until it was ended";
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, command.message + " (" + c.reason + ")\n");
            EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), catalog_ab);
            EXPECT_EQ(test_support::files_of(outside), outside_before) << "nothing made outside";
            EXPECT_FALSE(fs::exists(outside / "made.LCK"));
        }
    }
}

// On a read-only file system without QUORBIN.LCK nothing can be written by anyone, so a reader
// and a writer go on without the lock; the writer's first file step then fails with its own
// report. The file system is a read-only bind mount of the data folder in a mount namespace
// of the test's own, which needs root.
TEST_F(lock_file_test, a_read_only_file_system_without_a_lock_file_goes_on_unlocked) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "a read-only bind mount needs root and unshare -m";
    test_support::write_file(data / "CATALOG.DAT", catalog_ab);
    fs::remove(data / "QUORBIN.LCK");
    auto before = test_support::files_of(data);
    std::string mount = "mount --bind " + sh_quoted(data) + " " + sh_quoted(data) + " && mount -o remount,bind,ro " +
                        sh_quoted(data) + " " + sh_quoted(data) + " && ";
    auto run_read_only = [&](const std::vector<std::string>& args) {
        std::string script = mount + quorbin_words(data, args, root, 20);
        return result_of(std::system(("unshare -m sh -c " + sh_quoted(script)).c_str()), root);
    };
    auto list = run_read_only({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, list.out.find('\t', 7)), "AB\t1\t1\tFIRST"); // the details follow
    auto removed = run_read_only({"delete", "AB"});
    EXPECT_EQ(removed.status, 2);
    EXPECT_TRUE(removed.err.starts_with("quorbin: delete: ") &&
                removed.err.ends_with(": Permission denied\nquorbin: delete: AB is still in the catalogue\n"))
        << removed.err;
    for (std::string_view lock_failure : {"QUORBIN.LCK", "the data files"})
        EXPECT_EQ(removed.err.find(lock_failure), std::string::npos) << removed.err << "a step of its own failed";
    EXPECT_EQ(test_support::files_of(data), before);
}

// A rescan puts TEMP.DAT in place of the catalogue; a read-only catalogue is refused with 75,
// as REN refuses it, and keeps its bytes and its mode. A catalogue that may be written keeps its
// mode across the rescan.
TEST_F(lock_file_test, a_rescan_refuses_a_read_only_catalogue_and_keeps_the_mode) {
    make_image(root / "new.img", {{"NEW.TXT", "twelve bytes"}});
    for (mode_t mode : {0444, 0664}) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        test_support::write_file(data / "CATALOG.DAT", catalog_ab);
        ASSERT_EQ(::chmod((data / "CATALOG.DAT").c_str(), mode), 0);
        auto result = on_data({"rescan", "AB", "--drive", "new.img"});
        struct stat info{};
        ASSERT_EQ(::stat((data / "CATALOG.DAT").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));
        if (mode == 0444) {
            EXPECT_EQ(result.status, 2);
            EXPECT_NE(result.err.find("Path/File access error"), std::string::npos) << result.err;
            EXPECT_EQ(catalog(), catalog_ab);
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_NE(catalog().find("NEW.TXT"), std::string::npos);
        }
    }
}

} // namespace
