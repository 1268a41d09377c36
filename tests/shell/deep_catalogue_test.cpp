// The deep scan on the catalogue's side, on the headless console: the add takes a listing of
// paths and the long names that came with it, the delete keeps LONGNAME.DAT in step. A stand-in
// for the command interpreter plays TALLYDIR from prepared files and hands every other command
// (DEL, REN) to the real interpreter.
#include "maintenance/maintenance.h"
#include "shell/shell.h"
#include "store/store.h"
#include "tests/console/support.h"
#include "tests/shell/box_count.h"

#include <cerrno>
#include <optional>
#include <tuple>
#include <sys/stat.h>

using test_support::boxes;
using test_support::counting_trap;
using test_support::file_bytes;
using test_support::lines_of;
using test_support::write_file;

using namespace console;

namespace {

// A listing line of TALLYDIR, CR LF included: the name padded to 12 places, then the size.
std::string listing_line(std::string_view name, double size) {
    std::string line = "  " + std::string(name);
    if (line.size() < 14) line.resize(14, ' ');
    return line + format_using("  ########", size) + "\r\n";
}

// The file line of disk AB on drive A: that a listing line becomes.
std::string file_line_of(std::string_view id, const std::string& listing) {
    return store::file_line(id, "A:", listing.substr(2, listing.size() - 4)) + "\r\n";
}

const std::string deep_listing = listing_line("README.TXT", 15) + listing_line("GAMES", 0) +
                                 listing_line("GAMES\\CHESSM~1.COM", 1234) +
                                 listing_line("GAMES\\SAVES", 0) +
                                 listing_line("GAMES\\SAVES\\MYHOLI~1.JPG", 99);
const std::string deep_long_names = "GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n"
                                    "GAMES\\SAVES\\MYHOLI~1.JPG,\"My Holiday, 1998.jpg\"\r\n";

std::string header_of(std::string_view id, std::string_view description) {
    return store::disk_header_line(id, "A:", description) + "\r\n";
}

std::string file_lines_of(std::string_view id, const std::string& listing) {
    std::string lines;
    for (const std::string& line : lines_of(listing)) lines += file_line_of(id, line + "\r\n");
    return lines;
}

class deep_catalogue_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        test_support::start_counting_boxes();
        write_file("GETDRIVE.DAT", "A:\r\n");
        write_file("ID.DAT", "ZZ\r\n");
        write_file("CATALOG.DAT", "");
        std::filesystem::create_directory("scanner");
        write_file("scanner/command", "#!/bin/sh\n"
                                      "if [ \"$2\" != 'TALLYDIR > DOS-CK1.DAT' ]; then exec '" COMMAND_PROGRAM "' \"$@\"; fi\n"
                                      "cp scanner/DOS-CK1.DAT DOS-CK1.DAT\n"
                                      "rm -f DS-LONG.DAT\n"
                                      "if [ -f scanner/DS-LONG.DAT ]; then cp scanner/DS-LONG.DAT .; fi\n"
                                      "exit $(cat scanner/status)\n");
        ::chmod("scanner/command", 0755);
        ::setenv("COMSPEC", (dir / "scanner/command").c_str(), 1);
        ::setenv("QUORBIN_SCAN", "tree", 1);
    }
    void TearDown() override {
        ::unsetenv("COMSPEC");
        ::unsetenv("QUORBIN_SCAN");
        temp_dir_test::TearDown();
    }
    // What the next scan leaves: its listing, its long names (none: no DS-LONG.DAT), its status.
    static void scan_gives(const std::string& listing, std::optional<std::string> long_names,
                           int status = 0) {
        write_file("scanner/DOS-CK1.DAT", listing);
        std::filesystem::remove("scanner/DS-LONG.DAT");
        if (long_names) write_file("scanner/DS-LONG.DAT", *long_names);
        write_file("scanner/status", std::to_string(status) + "\n");
    }
    // Adds a disk with the keys typed ahead: the probe's key, the ID, the description.
    static void add(std::string_view id, std::string_view description) {
        type_keys(" " + std::string(id) + "\r" + std::string(description) + "\r ");
        EXPECT_EQ(test_support::run_to_end(maintenance::add_records), -1);
    }
};

} // namespace

TEST_F(deep_catalogue_test, an_add_catalogues_the_paths_and_then_their_long_names) {
    scan_gives(deep_listing, deep_long_names);
    add("AB", "deep");
    EXPECT_EQ(boxes, std::vector<int>{64}) << "only the probe";
    std::string lines = file_lines_of("AB", deep_listing);
    EXPECT_EQ(file_bytes("CATALOG.DAT"), header_of("AB", "DEEP") + lines);
    EXPECT_EQ(file_bytes("DOS-CK2.DAT"), lines);
    EXPECT_EQ(file_bytes("LONGNAME.DAT"), "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n"
                                          "AB. A:\\GAMES\\SAVES\\MYHOLI~1.JPG,\"My Holiday, 1998.jpg\"\r\n");
    // A second disk's long names come after the first's; a disk without any adds none.
    scan_gives(listing_line("A\\LONG.TXT", 1), "A\\LONG.TXT,\"Long \"\r\n");
    add("CD", "second");
    scan_gives(listing_line("B\\ROOT.TXT", 1), "");
    add("EF", "third");
    std::vector<std::string> long_names = lines_of(file_bytes("LONGNAME.DAT"));
    ASSERT_EQ(long_names.size(), 3u);
    EXPECT_EQ(long_names.back(), "CD. A:\\A\\LONG.TXT,\"Long \"");
    EXPECT_EQ(file_bytes("ID.DAT"), "EF\r\n");
}

// A listing that the add refuses shows the disk-check box and catalogues nothing of it, long
// names included; one that holds no long name, or an add without the deep scan, makes no
// LONGNAME.DAT; long names that name no listed entry of the disk are left out.
TEST_F(deep_catalogue_test, what_an_add_takes_of_a_scan) {
    const std::string cut = listing_line("A\\B.TXT", 1) + "Listing cut: more than 32 levels of folders\r\n";
    struct {
        const char* name;
        bool tree;
        std::string listing;
        std::optional<std::string> long_names;
        int status;
        bool refused;
        std::optional<std::string> long_name_file; // nothing: none is made
    } cases[] = {
        {"paths without the deep scan", false, deep_listing, deep_long_names, 0, true, {}},
        {"a listing cut by a limit", true, cut, "A\\B.TXT,\"b b\"\r\n", 1, true, {}},
        {"a limit line of a scan that ended well", true, cut, "", 0, true, {}},
        {"a root listing", true, listing_line("README", 4), "", 0, false, {}},
        {"no long-name file", true, deep_listing, std::nullopt, 0, false, {}},
        {"a root entry's long name", true, listing_line("README~1.TXT", 4),
         "README~1.TXT,\"Read me.txt\"\r\n", 0, false, "AB. A:\\README~1.TXT,\"Read me.txt\"\r\n"},
        {"a long name of no entry, then one listed", true, deep_listing,
         "GAMES\\NOPE.COM,\"x\"\r\n" + deep_long_names, 0, false, {}},
        {"long names out of listing order", true, deep_listing,
         "GAMES\\SAVES\\MYHOLI~1.JPG,\"b\"\r\nGAMES\\CHESSM~1.COM,\"a\"\r\n", 0, false,
         "AB. A:\\GAMES\\SAVES\\MYHOLI~1.JPG,\"b\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("CATALOG.DAT", "");
        std::filesystem::remove("LONGNAME.DAT");
        if (c.tree) ::setenv("QUORBIN_SCAN", "tree", 1);
        else ::unsetenv("QUORBIN_SCAN");
        scan_gives(c.listing, c.long_names, c.status);
        start_headless();
        install_trap(counting_trap);
        boxes.clear();
        add("AB", "x");
        std::string expected = header_of("AB", "X");
        if (!c.refused) expected += file_lines_of("AB", c.listing);
        EXPECT_EQ(file_bytes("CATALOG.DAT"), expected);
        EXPECT_EQ(boxes.size(), c.refused ? 2u : 1u) << "the probe, and the refused scan";
        EXPECT_EQ(std::filesystem::exists("LONGNAME.DAT"), c.long_name_file.has_value());
        EXPECT_EQ(file_bytes("LONGNAME.DAT"), c.long_name_file.value_or(""));
        if (c.refused) {
            EXPECT_EQ(file_bytes("DOS-CK2.DAT"), "");
        }
    }
}

// The IDs of a deep disk and of a root-only disk are both refused; only then is a new one taken.
TEST_F(deep_catalogue_test, the_duplicate_test_on_deep_and_root_disks) {
    const std::string catalog = file_lines_of("AB", deep_listing) + header_of("CD", "ROOT") +
                                file_line_of("CD", listing_line("X.TXT", 1));
    write_file("CATALOG.DAT", catalog); // the deep disk's header line lost: its paths still count
    scan_gives(listing_line("Y.TXT", 2), "");
    type_keys(" AB\rCD\rEF\rnew\r ");
    EXPECT_EQ(test_support::run_to_end(maintenance::add_records), -1);
    EXPECT_EQ(file_bytes("CATALOG.DAT"),
              catalog + header_of("EF", "NEW") + file_line_of("EF", listing_line("Y.TXT", 2)));
    EXPECT_EQ(boxes, std::vector<int>{64});
}

TEST_F(deep_catalogue_test, a_delete_takes_the_disks_long_names_out_first) {
    const std::string catalog = header_of("AB", "ONE") + file_lines_of("AB", deep_listing) +
                                header_of("CD", "TWO") + file_line_of("CD", listing_line("X.TXT", 1)) +
                                header_of("EF", "THREE") +
                                file_line_of("EF", listing_line("D\\LONGNA~1.TXT", 2));
    const std::string ab = "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n",
                      ef = "EF. A:\\D\\LONGNA~1.TXT,\"Long, name.txt\"\r\n";
    struct {
        const char* id;
        std::optional<std::string> before, after; // nothing: no LONGNAME.DAT
    } cases[] = {
        {"AB", ab + ef, ef},
        {"EF", ab + ef, ab},
        {"CD", ab + ef, ab + ef},
        {"AB", ab, ""},
        {"AB", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.before ? "" : " without LONGNAME.DAT"));
        write_file("CATALOG.DAT", catalog);
        std::filesystem::remove("LONGNAME.DAT");
        if (c.before) write_file("LONGNAME.DAT", *c.before);
        type_keys(std::string(c.id) + "\r");
        EXPECT_EQ(test_support::run_to_end(maintenance::delete_records), -1);
        std::string kept;
        for (const std::string& line : lines_of(catalog))
            if (!line.starts_with(c.id)) kept += line + "\r\n";
        EXPECT_EQ(file_bytes("CATALOG.DAT"), kept);
        EXPECT_EQ(std::filesystem::exists("LONGNAME.DAT"), c.after.has_value());
        EXPECT_EQ(file_bytes("LONGNAME.DAT"), c.after.value_or(""));
        EXPECT_FALSE(std::filesystem::exists("LONGNAME.NEW"));
    }
    EXPECT_TRUE(boxes.empty());
}

namespace {

// Whether every line of LONGNAME.DAT names an entry that a file line of the catalogue has. A
// last line cut short by a write that failed half-way, without its CR LF, names none.
void expect_every_long_name_has_its_line() {
    std::vector<std::string> catalog = lines_of(file_bytes("CATALOG.DAT"));
    std::string names = file_bytes("LONGNAME.DAT");
    names.erase(names.rfind("\r\n") == std::string::npos ? 0 : names.rfind("\r\n") + 2);
    for (const std::string& line : lines_of(names)) {
        std::string entry = line.substr(0, line.find(','));
        bool found = false;
        for (const std::string& file : catalog)
            found = found || (file.starts_with(entry) && file.substr(entry.size()).starts_with("  "));
        EXPECT_TRUE(found) << line;
    }
}

} // namespace

// For every k the k-th system call fails, once or from then on: after the next program's
// recovery the catalogue and LONGNAME.DAT are both as before the add or the delete, or both as
// after it (or, for an add whose scan failed, with the header line alone); never a long name
// without its file line, nor a disk with part of its lines or long names.
TEST_F(deep_catalogue_test, a_failing_step_never_leaves_a_long_name_without_its_file_line) {
    const std::string old_catalog = header_of("CD", "OLD") + file_line_of("CD", listing_line("Q\\LONG~1.TXT", 3));
    const std::string old_names = "CD. A:\\Q\\LONG~1.TXT,\"Long one.txt\"\r\n";
    int runs = 0;
    for (bool deleting : {false, true}) {
        std::pair<std::string, std::string> after;
        for (bool persist : {false, true}) {
            for (long k = 0;; ++k) {
                SCOPED_TRACE(std::to_string(k) + (persist ? " and on" : " once") +
                             (deleting ? ", delete" : ", add"));
                write_file("CATALOG.DAT", old_catalog);
                write_file("LONGNAME.DAT", old_names);
                std::filesystem::remove("TEMP.DAT");
                std::filesystem::remove("LONGNAME.NEW");
                scan_gives(deep_listing, deep_long_names);
                start_headless();
                install_trap(test_support::record_error); // takes no key
                type_keys(deleting ? "CD\r" : "AB\rdeep\r");
                fail_system_call(k, ENOSPC, persist);
                long start = system_calls_made();
                test_support::run_to_end(deleting ? maintenance::delete_records : maintenance::add_records);
                bool reached = system_calls_made() - start >= k;
                fail_system_call(0, 0);
                store::recover_data_folder(); // as the next program does first
                expect_every_long_name_has_its_line();
                std::pair<std::string, std::string> now{file_bytes("CATALOG.DAT"), file_bytes("LONGNAME.DAT")};
                if (k == 0) {
                    after = now; // no fault: the outcome after
                    EXPECT_NE(after.second, old_names);
                    continue;
                }
                const std::pair<std::string, std::string> before{old_catalog, old_names};
                // A scan that fails (the command, or its listing unread) leaves the header line
                // alone, as it always has: a disk with no files, and no long names.
                const std::pair<std::string, std::string> unscanned{old_catalog + header_of("AB", "DEEP"), old_names};
                EXPECT_TRUE(now == after || now == before || (!deleting && now == unscanned))
                    << now.first << now.second;
                ++runs;
                if (!reached) break;
            }
        }
    }
    EXPECT_GT(runs, 40);
}

// A rescan whose k-th system call fails, once or from then on: the catalogue, LONGNAME.DAT and
// DESCRIPT.DAT are all as before it or all as after it once the next program has recovered; a
// rename that fails never takes the disk's long names away from its file lines.
TEST_F(deep_catalogue_test, a_rescan_changes_the_catalogue_and_its_long_names_together) {
    const std::string old_catalog = header_of("CD", "OLD") + file_line_of("CD", listing_line("Q\\LONG~1.TXT", 3)) +
                                    header_of("EF", "NEXT") + file_line_of("EF", listing_line("E.TXT", 1));
    const std::string old_names = "CD. A:\\Q\\LONG~1.TXT,\"Long one.txt\"\r\n";
    using files = std::tuple<std::string, std::string, std::string>;
    const files before{old_catalog, old_names, "FIRST\r\n"};
    files after;
    int runs = 0;
    for (bool persist : {false, true}) {
        for (long k = 0;; ++k) {
            SCOPED_TRACE(std::to_string(k) + (persist ? " and on" : " once"));
            write_file("CATALOG.DAT", old_catalog);
            write_file("LONGNAME.DAT", old_names);
            write_file("DESCRIPT.DAT", "FIRST\r\n");
            std::filesystem::remove("TEMP.DAT");
            scan_gives(deep_listing, deep_long_names);
            start_headless();
            install_trap(test_support::record_error);
            state::g.floppy_drive = "A:";
            fail_system_call(k, ENOSPC, persist);
            long start = system_calls_made();
            maintenance::rescan_result result = maintenance::rescan_disk("CD");
            bool reached = system_calls_made() - start >= k;
            fail_system_call(0, 0);
            store::recover_data_folder(); // as the next program does first
            files now{file_bytes("CATALOG.DAT"), file_bytes("LONGNAME.DAT"), file_bytes("DESCRIPT.DAT")};
            if (k == 0) {
                after = now;
                ASSERT_EQ(result, maintenance::rescan_result::rescanned);
                EXPECT_NE(std::get<1>(after).find("CHESSM~1.COM"), std::string::npos);
                continue;
            }
            EXPECT_EQ(now, result == maintenance::rescan_result::rescanned ? after : before)
                << std::get<0>(now) << std::get<1>(now);
            ++runs;
            if (!reached) break;
        }
    }
    EXPECT_GT(runs, 40);
}
