// TALLYDIR on large folder drives with the statuses of their entries taken by several threads
// (QUORBIN_SCAN_THREADS) against the same scans taking them one by one as the listing meets
// them: the same listing, totals and long names to the byte, and a failing status call raised
// at the same entry.
#include "tests/scanner/scanner_fixture.h"

using namespace scanner_fixture;

namespace {

// What one scan leaves: its output and status, DS-INFO.DAT and DS-LONG.DAT ("" for none).
struct scan_result {
    std::string out;
    int status = -1;
    std::string info;
    std::string long_names;
};

class threads_test : public scanner_test {
  protected:
    scan_result scan(const fs::path& drive, bool tree, int threads) {
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        fs::remove(work() / "DS-LONG.DAT");
        std::vector<std::string> settings = {"QUORBIN_DRIVE_A=" + drive.string(),
                                             "QUORBIN_SCAN_THREADS=" + std::to_string(threads)};
        if (tree) settings.push_back("QUORBIN_SCAN=tree");
        run_result r = run("A:", settings);
        fs::path long_names = work() / "DS-LONG.DAT";
        return {r.out, r.status, ds_info_file(), fs::exists(long_names) ? read_file(long_names) : ""};
    }

    // Each scan with several threads gives what the scan with one gives.
    void expect_same_scans(const fs::path& drive, bool tree, const scan_result& plain) {
        for (int threads : {2, 4, 7}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            scan_result r = scan(drive, tree, threads);
            EXPECT_EQ(r.out, plain.out);
            EXPECT_EQ(r.status, plain.status);
            EXPECT_EQ(r.info, plain.info);
            EXPECT_EQ(r.long_names, plain.long_names);
        }
    }
};

// `count` files of many sizes and names of every kind: names that fit, names that clash and are
// numbered across the folder, long names, names beyond ASCII, one size too wide for its field.
void fill_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const char* stems[] = {"f%d.txt", "file number %05d.txt", "Report %d for the year.text", "caf\xC3\xA9 %d.doc",
                           "x%d", "A,B %d.DAT"};
    for (int k = 0; k < count; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, stems[k % 6], k);
        write_file(dir / name, "");
        fs::resize_file(dir / name, static_cast<std::uintmax_t>(k) * 7919 % 200003);
    }
    fs::resize_file(dir / "f0.txt", 123456789);
}

// A whole window of statuses and a short second in the root, a folder above the threshold and one
// below it, links inside and out, a FIFO, hidden names; the root alone and the whole tree.
TEST_F(threads_test, large_folders_list_the_same_with_threads) {
    fs::path drive = root / "drive";
    fill_folder(drive, 9000);
    fill_folder(drive / "Big Folder", 2500);
    fill_folder(drive / "Big Folder" / "deeper", 5);
    fill_folder(drive / "sub", 40);
    fs::create_symlink("f6.txt", drive / "link to a file");
    fs::create_symlink("sub", drive / "link to a folder");
    fs::create_symlink("/etc/passwd", drive / "link out");
    fs::create_symlink("missing", drive / "dangling");
    ASSERT_EQ(::mkfifo((drive / "pipe").c_str(), 0644), 0);
    write_file(drive / ".hidden", "x");
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "root");
        scan_result plain = scan(drive, tree, 1);
        ASSERT_EQ(plain.status, 0) << plain.out.substr(0, 200);
        long lines = std::count(plain.out.begin(), plain.out.end(), '\n');
        EXPECT_EQ(lines, tree ? 9000 + 2 + 2500 + 1 + 5 + 40 + 2 : 9000 + 2 + 2);
        EXPECT_NE(plain.out.find("  F0.TXT        %123456789\r\n"), std::string::npos);
        EXPECT_EQ(plain.long_names.empty(), !tree);
        expect_same_scans(drive, tree, plain);
    }
}

// A folder that can be read but not searched: its names are there, their statuses are refused.
// The scan ends at the same entry with the same report, whichever thread made the call.
TEST_F(threads_test, a_refused_status_ends_the_scan_at_the_same_entry) {
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::path drive = root / "drive";
    fill_folder(drive, 3000);
    fill_folder(drive / "locked", 3000);
    fs::permissions(drive / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    unprivileged = true;
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "locked folder as the drive");
        scan_result plain = scan(tree ? drive : drive / "locked", tree, 1);
        std::size_t report = plain.out.find("\r\nPath/File access error in module TALLYDIR at address ");
        EXPECT_NE(report, std::string::npos) << plain.out.substr(0, 200);
        EXPECT_NE(plain.status, 0);
        EXPECT_EQ(plain.info, "OLD\r\n");
        if (tree) EXPECT_NE(plain.out.rfind("  LOCKED        ", report), std::string::npos) << "entered, then refused";
        else EXPECT_EQ(report, 0u);
        expect_same_scans(tree ? drive : drive / "locked", tree, plain);
    }
    fs::permissions(drive / "locked", fs::perms::owner_all);
}

} // namespace
