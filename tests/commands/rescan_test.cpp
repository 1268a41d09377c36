// quorbin rescan: a disk's file lines replaced in its place, the last disk's files as after an
// add, a scan that fails changing nothing, and a rescan killed at any system call losing
// nothing; quorbin delete, key B's delete.
#include "tests/commands/writing_support.h"

#include "commands/commands.h"
#include "shell/shell.h"

#include <csignal>
#include <sys/wait.h>

using namespace commands_test;
using test_support::file_bytes;
using test_support::files_of;

namespace {

const std::string block_ab = "AB. A:\\ ----------------------> FIRST\r\n"
                             "AB. A:\\OLD.TXT              1\r\n";
const std::string block_cd = "CD. A:\\ ----------------------> SECOND\r\n"
                             "CD. A:\\C.TXT                3\r\n";
const std::string late_ab = "AB. A:\\LATE.TXT             2\r\n";
const std::string new_ab = "AB. A:\\NEW.TXT             12\r\n"
                           "AB. A:\\GAMES                0\r\n";

class rescan_test : public writing_test {
  protected:
    void SetUp() override {
        writing_test::SetUp();
        make_image(root / "new.img", {{"NEW.TXT", "twelve bytes"}, {"GAMES/", ""}});
    }
    // A data folder whose catalogue holds AB (its lines in two places) after CD's block; nothing
    // else is left from an earlier run.
    void make_catalog() {
        for (const auto& entry : fs::directory_iterator(data))
            if (entry.path().filename() != "SET-UP.DAT" && entry.path().filename() != "GETDRIVE.DAT" &&
                entry.path().filename() != "QUORBIN.LCK")
                fs::remove(entry.path());
        test_support::write_file(data / "CATALOG.DAT", block_cd + block_ab + late_ab);
        test_support::write_file(data / "ID.DAT", "CD\r\n");
        test_support::write_file(data / "DESCRIPT.DAT", "SECOND\r\n");
    }
    const std::string before = block_cd + block_ab + late_ab;
    const std::string after = block_cd + block_ab.substr(0, block_ab.find("\r\n") + 2) + new_ab;
};

TEST_F(rescan_test, replaces_the_disks_file_lines_in_its_place) {
    make_catalog();
    auto result = on_data({"rescan", "ab", "--drive", "new.img"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(catalog(), after);
    EXPECT_EQ(file_bytes(data / "DOS-CK2.DAT"), new_ab);
    EXPECT_EQ(file_bytes(data / "DS-INFO.DAT"), " 2 " + std::string(11, ' ') + " 12 \r\n");
    EXPECT_EQ(file_bytes(data / "DESCRIPT.DAT"), "FIRST\r\n") << "keys E and F show AB";
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "CD\r\n");
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));
}

TEST_F(rescan_test, a_disk_not_there_or_not_scanning_changes_nothing) {
    make_damaged_image(root / "damaged.img");
    make_catalog();
    struct row {
        std::vector<std::string> args;
        int status;
        std::string message;
    } rows[] = {
        {{"rescan", "ZZ", "--drive", "new.img"}, 1, "CATALOG.DAT holds no disk ZZ"},
        {{"rescan", "AB", "--drive", "damaged.img"},
         1,
         "failed, the catalogue is as it was: Disk-media error"},
        {{"rescan", "AB"}, 1, "Disk not ready"},
        {{"rescan", "ABC"}, 1, "2 characters long"},
        {{"rescan"}, 2, "quorbin rescan: missing ID\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        test_support::snapshot kept = files_of(data, data / "DOS-CK1.DAT");
        auto result = on_data(r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(files_of(data, data / "DOS-CK1.DAT"), kept);
    }
}

// The rescan in a child that kills itself at its k-th system call through the console's seam
// (the interpreter and TALLYDIR are started through it too), k = 1, 2, ... until one runs to
// its end; after each, the next start of the menus, then the catalogue: AB's old lines or its
// new ones, every other line kept, nothing doubled.
TEST_F(rescan_test, killed_at_any_system_call_it_loses_nothing) {
    int kills = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k));
        make_catalog();
        int status = run_killed_at_then_start(data, root, {"rescan", "AB", "--drive", "new.img"}, k);
        ASSERT_NE(status, -1);
        bool killed = status == 128 + SIGKILL;
        kills += killed;
        std::string now = catalog();
        EXPECT_TRUE(now == before || now == after) << now;
        for (const auto& entry : fs::directory_iterator(data)) {
            std::string bytes = file_bytes(entry.path());
            EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << entry.path().filename();
        }
        if (!killed) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(now, after);
            break;
        }
    }
    EXPECT_GT(kills, 10);
}

TEST_F(rescan_test, delete_takes_every_line_of_the_disk_out) {
    make_catalog();
    auto result = on_data({"delete", "ab"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(catalog(), block_cd);
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));
    test_support::snapshot kept = files_of(data);
    result = on_data({"delete", "AB"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("holds no disk AB"), std::string::npos) << result.err;
    kept["TEMP.DAT"] = ""; // as key B leaves it when the ID is not there
    EXPECT_EQ(files_of(data), kept);
    fs::remove(data / "CATALOG.DAT");
    EXPECT_EQ(on_data({"delete", "CD"}).status, 1);
    EXPECT_EQ(on_data({"delete"}).status, 2);
}

} // namespace
