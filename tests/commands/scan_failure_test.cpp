// Why a scan failed, as add says it: what TALLYDIR's listing ends with (a limit of the deep scan),
// or, when no report of it could be written after the listing, what kept it out.
#include "tests/commands/writing_support.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace commands_test;
using test_support::files_of;

namespace {

class scan_failure_test : public writing_test {};

// A listing cut by a limit, and one cut inside a line by a command that stands in for a TALLYDIR
// whose output broke off: each says why, and nothing is added.
TEST_F(scan_failure_test, the_reason_is_what_the_listing_says) {
    fs::path deep = root / "deep", two = root / "two", broken = root / "broken-command";
    fs::path folder = deep;
    for (int level = 1; level <= 33; ++level) {
        std::string name = "D";
        name += std::to_string(level);
        folder /= name;
    }
    fs::create_directories(folder);
    fs::create_directories(two);
    test_support::write_file(two / "A.TXT", "a");
    test_support::write_file(two / "B.TXT", "b");
    test_support::write_file(broken, "#!/bin/sh\nprintf '  A.TXT         ' > DOS-CK1.DAT\nexit 1\n");
    fs::permissions(broken, fs::perms::owner_all);
    struct row {
        const char* what;
        std::vector<std::string> args, settings;
        std::string reason;
    } rows[] = {
        {"33 levels of folders", {"add", "AB", "X", "--drive", "deep", "--tree"}, {},
         "nothing was added: Listing cut: more than 32 levels of folders\n"},
        {"more entries than the limit", {"add", "AB", "X", "--drive", "two", "--tree"},
         {"QUORBIN_TEST_SCAN_ENTRY_LIMIT=1"}, "nothing was added: Listing cut: more than 1 entries\n"},
        {"a listing that ends inside a line", {"add", "AB", "X", "--drive", "two"}, {"COMSPEC=" + broken.string()},
         "nothing was added: DOS-CK1.DAT ends inside a line: TALLYDIR could not write its listing whole\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::snapshot before = files_of(data, data / "DOS-CK1.DAT");
        auto result = on_data(r.args, r.settings);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with(r.reason)) << result.err;
        EXPECT_EQ(files_of(data, data / "DOS-CK1.DAT"), before);
    }
}

// A data folder whose disk fills up while TALLYDIR writes its listing: the report cannot follow
// the listing, and add says that the disk is full. The folder is a small memory file system,
// mounted where that is allowed (as root).
TEST_F(scan_failure_test, a_full_disk_during_the_scan_is_told) {
    fs::path small = root / "small", many = root / "many";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct unmount_at_end {
        fs::path at;
        ~unmount_at_end() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    fs::create_directories(many);
    for (int n = 1; n <= 200; ++n) {
        std::string name = "F";
        name += std::to_string(n);
        name += ".TXT";
        test_support::write_file(many / name, "x");
    }
    ASSERT_EQ(quorbin({"-C", "small", "init"}).status, 0);
    // All but one block of the file system filled: the listing of 200 lines fills the rest.
    struct ::statvfs room {};
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    test_support::write_file(small / "FILLER", std::string((room.f_bavail - 1) * room.f_bsize, '\0'));
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    ASSERT_EQ(room.f_bavail, 1u);
    auto result = quorbin({"-C", "small", "add", "AB", "X", "--drive", "many"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with("nothing was added: DOS-CK1.DAT: Disk full\n")) << result.err;
    EXPECT_EQ(test_support::file_bytes(small / "CATALOG.DAT"), "");
}

} // namespace
