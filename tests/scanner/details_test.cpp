// The details TALLYDIR writes beside its listing, DS-DISK.DAT and DS-FILE.DAT, compared field by
// field with what the system's tools say of images that mtools makes (tests/fat_images.h):
// each floppy size, FAT16 and FAT32, labels, dates before 1990 and after 2030, hidden and system
// files with and without `all`, long names in the root and in folders, root-only and tree. Then
// what the tools cannot say: a trimmed image, cut and looping cluster chains, labels of the
// boot record, folder drives with and without `hash`, the source path, the date and attribute
// texts, and the scans that leave neither file.
#include "tests/fat_images.h"
#include "tests/scanner/scanner_fixture.h"

#include <ctime>
#include <tuple>

using namespace scanner_fixture;
namespace fi = fat_images;

namespace {

struct scan_details {
    std::string out;                 // the listing
    std::vector<std::string> listed; // the path of each listing line
    store::disk_details disk;
    std::vector<std::pair<std::string, store::entry_details>> entries; // DS-FILE.DAT's, in order
};

using expected_entry = fi::tree_entry;
using fi::listed_of;

// The bytes of a test file: its name repeated, so that no two files hold the same bytes.
std::string bytes_for(std::string_view name, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes.append(name).append(1, static_cast<char>('0' + bytes.size() % 10));
    return bytes.substr(0, size);
}

// A disk as a collector has them: files in the root and two levels of folders, long names in
// both, dates before 1990 and after 2030, hidden, system and read-only files, an empty one, a
// file of several clusters.
fi::image_plan collector_plan(const std::string& make, const std::string& label) {
    auto file = [](std::string path, std::size_t size, std::string mtime = "", std::string attributes = "") {
        return fi::planned_file{path, bytes_for(path, size), mtime, attributes};
    };
    fi::image_plan plan;
    plan.make = make;
    plan.label = label;
    plan.folders = {"GAMES", "GAMES/OLD"};
    plan.files = {
        file("README.TXT", 1000, "1985-03-04 05:06:08"),
        file("Chess Master.com", 3000, "2035-11-12 13:14:16"),
        file("HIDDEN.SYS", 7, "", "+h"),
        file("SYSTEM.BIN", 9, "", "+s +r"),
        file("RO.TXT", 11, "", "+r"),
        file("EMPTY.DAT", 0),
        file("GAMES/CHESS.COM", 1234, "1989-12-31 23:59:58"),
        file("GAMES/A long name in a folder.txt", 700, "2031-01-01 00:00:00"),
        file("GAMES/OLD/SECRET.TXT", 5, "", "+h"),
        file("GAMES/OLD/DEEP.TXT", 3),
    };
    return plan;
}


class details_test : public scanner_test {
  protected:
    void SetUp() override {
        scanner_test::SetUp();
        ASSERT_TRUE(fi::tools_present()) << "mtools, dosfstools and crc32 are needed (scripts/test installs them)";
    }

    // A scan of the drive with the settings and arguments: its listing and both files read back.
    scan_details scan(const std::string& drive, std::vector<std::string> settings, const std::vector<std::string>& args = {}) {
        settings.push_back("QUORBIN_DRIVE_A=" + drive);
        run_result r = run("A:", settings, args);
        EXPECT_EQ(r.status, 0) << r.out;
        scan_details d;
        d.out = r.out;
        for (const std::string& line : test_support::lines_of(r.out))
            d.listed.emplace_back(store::listing_name(std::string_view(line).substr(2)));
        std::vector<std::string> disk_lines = test_support::lines_of(read_file(work() / "DS-DISK.DAT"));
        EXPECT_EQ(disk_lines.size(), 1u);
        if (!disk_lines.empty()) {
            EXPECT_TRUE(store::parse_scan_disk_line(disk_lines[0], d.disk)) << disk_lines[0];
        }
        for (const std::string& line : test_support::lines_of(read_file(work() / "DS-FILE.DAT"))) {
            std::string_view key;
            store::entry_details details;
            EXPECT_TRUE(store::parse_entry_details_line(line, key, details)) << line;
            d.entries.emplace_back(std::string(key), details);
        }
        return d;
    }

    // Every field of DS-DISK.DAT against what minfo, mdir and the hashing tools say of a whole
    // image.
    void expect_disk_as_tools_say(const fs::path& image, const store::disk_details& disk, const std::string& format,
                                  const fi::tool_volume& volume, const fi::tool_hashes& hashes) {
        EXPECT_EQ(disk.source, image.string());
        EXPECT_EQ(disk.image_size, fs::file_size(image));
        EXPECT_EQ(disk.volume_size, volume.volume_bytes);
        EXPECT_EQ(disk.format, format);
        EXPECT_EQ(disk.label, volume.label);
        EXPECT_EQ(disk.serial, volume.serial);
        EXPECT_EQ(disk.free, volume.free_bytes);
        EXPECT_EQ(disk.file_crc32, hashes.crc32);
        EXPECT_EQ(disk.file_md5, hashes.md5);
        EXPECT_EQ(disk.file_sha1, hashes.sha1);
        EXPECT_EQ(disk.crc32, hashes.crc32) << "the sectors of a raw image are its bytes";
        EXPECT_EQ(disk.md5, hashes.md5);
        EXPECT_EQ(disk.sha1, hashes.sha1);
        EXPECT_FALSE(disk.damaged);
        EXPECT_FALSE(disk.trimmed);
    }

    // Every line of DS-FILE.DAT against the entries that the tools show.
    void expect_entries_as_tools_say(const scan_details& d, const std::vector<expected_entry>& expected) {
        std::vector<std::string> keys;
        for (const auto& [key, details] : d.entries) keys.push_back(key);
        EXPECT_EQ(keys, d.listed) << "one line per listed entry, in listing order";
        ASSERT_EQ(d.entries.size(), expected.size()) << d.out;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const auto& [key, details] = d.entries[k];
            const expected_entry& e = expected[k];
            SCOPED_TRACE(e.key);
            EXPECT_EQ(key, e.key);
            EXPECT_EQ(details.date.substr(0, 16), e.tool.date);
            EXPECT_EQ(details.attributes, e.attributes);
            EXPECT_EQ(details.long_name, e.tool.long_name);
            EXPECT_FALSE(details.damaged);
            EXPECT_EQ(details.crc32, e.hashes.crc32);
            EXPECT_EQ(details.sha1, e.hashes.sha1);
        }
    }

    // The details of the entry whose DOS name or long name is `name`; fails the test when none.
    static const store::entry_details& entry_named(const scan_details& d, std::string_view name) {
        for (const auto& [key, details] : d.entries) {
            std::string_view last = std::string_view(key).substr(key.rfind('\\') + 1);
            if (last == name || details.long_name == name) return details;
        }
        ADD_FAILURE() << "no entry " << name;
        static const store::entry_details none;
        return none;
    }
};

TEST_F(details_test, every_field_is_what_the_system_tools_say) {
    struct format_case {
        std::string make, format, label;
    };
    const format_case formats[] = {
        {fi::formats::f160, "160K", "OLD DISK"}, {fi::formats::f180, "180K", ""},
        {fi::formats::f320, "320K", ""},         {fi::formats::f360, "360K", "GAMES 1"},
        {fi::formats::f720, "720K", ""},         {fi::formats::f1200, "1.2M", "WORK"},
        {fi::formats::f1440, "1.44M", "COLLECTION"}, {fi::formats::f2880, "2.88M", ""},
        {fi::formats::dmf1680, "DMF 1.68M", "DMF"},  {fi::formats::dmf1720, "DMF 1.72M", ""},
        {fi::formats::fat16, "FAT16", "SIXTEEN"},    {fi::formats::fat32, "FAT32", "THIRTYTWO"},
    };
    struct mode {
        std::string title;
        std::vector<std::string> settings, args;
        bool tree, all;
    };
    const mode modes[] = {
        {"root", {}, {}, false, false},
        {"root, all", {}, {"--all"}, false, true},
        {"tree, all", {"QUORBIN_SCAN=tree,all"}, {}, true, true},
    };
    fs::path image = root / "disk.img";
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.format);
        fi::make_image(image, collector_plan(f.make, f.label), root / "scratch");
        std::vector<expected_entry> entries = fi::tree_entries(image, root / "out");
        fi::tool_volume volume = fi::volume_of(image);
        fi::tool_hashes hashes = fi::hashes_of(image);
        for (const mode& m : modes) {
            SCOPED_TRACE(m.title);
            scan_details d = scan(image.string(), m.settings, m.args);
            expect_disk_as_tools_say(image, d.disk, f.format, volume, hashes);
            expect_entries_as_tools_say(d, listed_of(entries, m.tree, m.all));
            // mdir shows no seconds: the dates as the files were given them.
            EXPECT_EQ(entry_named(d, "README.TXT").date, "1985-03-04 05:06:08");
            EXPECT_EQ(entry_named(d, "Chess Master.com").date, "2035-11-12 13:14:16");
            if (m.tree) {
                EXPECT_EQ(entry_named(d, "CHESS.COM").date, "1989-12-31 23:59:58");
                EXPECT_EQ(entry_named(d, "A long name in a folder.txt").date, "2031-01-01 00:00:00");
            }
        }
    }
}

// An image larger than what the scan reads into memory is hashed as it is read, in one pass, and
// its files through their chains where they lie: the same fields as the tools give, for a FAT
// larger than the window it is read through and a file whose chain runs in two pieces.
TEST_F(details_test, a_large_image_is_read_where_it_lies_with_the_same_details) {
    fs::path image = root / "large.img";
    fi::make_image(image,
                   {.make = "mkfs.fat -C -F 16 -n LARGE IMG 81920 >/dev/null",
                    .files = {fi::plain_file("A.TXT", bytes_for("A", 3000)), fi::plain_file("B.TXT", bytes_for("B", 3000)),
                              fi::plain_file("C.TXT", bytes_for("C", 3000))}},
                   root / "scratch");
    ASSERT_GT(fs::file_size(image), scanner::whole_image_limit);
    shell("mdel -i " + quoted(image) + " ::B.TXT && cd " + quoted(stage({{"PIECES.BIN", 20000}})) + " && mcopy -i " +
          quoted(image) + " PIECES.BIN ::");
    std::vector<std::uint32_t> pieces = fi::cluster_chain(image, "PIECES.BIN");
    ASSERT_FALSE(pieces.empty());
    EXPECT_NE(pieces.back() - pieces.front() + 1, pieces.size()) << "the chain runs in two pieces";
    std::vector<expected_entry> entries = fi::tree_entries(image, root / "out");
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "root");
        scan_details d = scan(image.string(), tree ? std::vector<std::string>{"QUORBIN_SCAN=tree"} : std::vector<std::string>{});
        expect_disk_as_tools_say(image, d.disk, "FAT16", fi::volume_of(image), fi::hashes_of(image));
        expect_entries_as_tools_say(d, listed_of(entries, false, false));
    }
}

// The label a disk shows is its root's label entry; without one, the boot record's, which
// "NO NAME" leaves blank; no extended boot record, no serial number.
TEST_F(details_test, labels_come_from_the_root_entry_else_the_boot_record) {
    fs::path image = root / "disk.img";
    struct label_case {
        std::string title, label;   // label: set with mlabel, "" for none
        std::string boot_label;     // written into the boot record after; "" to leave it
        char signature;             // of the extended boot record
        std::string expected_label;
        bool serial;
    };
    const label_case cases[] = {
        {"the root's entry over the boot record's", "ROOT LABEL", "BOOT RECORD", 0x29, "ROOT LABEL", true},
        {"the boot record's alone", "", "BOOTLABEL  ", 0x29, "BOOTLABEL", true},
        {"NO NAME is no label", "", "NO NAME    ", 0x29, "", true},
        {"a boot record of DOS 4.0 without a label", "", "BOOTLABEL  ", 0x28, "", true},
        {"no extended boot record", "", "BOOTLABEL  ", 0x00, "", false},
    };
    for (const label_case& c : cases) {
        SCOPED_TRACE(c.title);
        fi::make_image(image, {.make = fi::formats::f720, .label = c.label}, root / "scratch");
        patch(image, 43, c.boot_label);
        patch(image, 38, std::string(1, c.signature));
        std::string serial = read_file(image).substr(39, 4);
        scan_details d = scan(image.string(), {});
        EXPECT_EQ(d.disk.label, c.expected_label);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%04X-%04X", read_le(serial, 2, 2), read_le(serial, 0, 2));
        EXPECT_EQ(d.disk.serial, c.serial ? expected : "");
    }
}

// An image saved without its last sectors: it is hashed as stored, marked trimmed, and the files
// whose data it cut off are damaged, with no hashes; the others are whole.
TEST_F(details_test, a_trimmed_image_hashes_what_it_holds_and_marks_the_files_it_cut) {
    fs::path image = root / "disk.img", trimmed = root / "trimmed.img";
    fi::make_image(image,
                   {.make = fi::formats::f1440,
                    .files = {fi::plain_file("FIRST.TXT", bytes_for("FIRST", 2000)), fi::plain_file("LAST.BIN", bytes_for("LAST", 20000))}},
                   root / "scratch");
    fi::tool_hashes first = fi::hashes_of(fi::copied_out(image, "FIRST.TXT", root / "out"));
    std::vector<std::uint32_t> chain = fi::cluster_chain(image, "LAST.BIN");
    ASSERT_FALSE(chain.empty());
    const std::uint64_t floppy_data = 33 * 512, cut = floppy_data + (chain.front() - 2) * 512ull + 1024;
    fs::copy_file(image, trimmed);
    fs::resize_file(trimmed, cut);
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "root");
        scan_details d = scan(trimmed.string(), tree ? std::vector<std::string>{"QUORBIN_SCAN=tree"} : std::vector<std::string>{});
        fi::tool_hashes stored = fi::hashes_of(trimmed);
        EXPECT_EQ(d.disk.image_size, cut);
        EXPECT_EQ(d.disk.volume_size, 1474560u);
        EXPECT_TRUE(d.disk.trimmed);
        EXPECT_TRUE(d.disk.damaged);
        EXPECT_EQ(d.disk.file_sha1, stored.sha1);
        EXPECT_EQ(d.disk.sha1, stored.sha1);
        EXPECT_EQ(d.disk.free, fi::volume_of(image).free_bytes) << "its FAT is whole";
        const store::entry_details& last = entry_named(d, "LAST.BIN");
        EXPECT_TRUE(last.damaged);
        EXPECT_EQ(last.crc32, "");
        EXPECT_EQ(last.sha1, "");
        const store::entry_details& whole = entry_named(d, "FIRST.TXT");
        EXPECT_FALSE(whole.damaged);
        EXPECT_EQ(whole.crc32, first.crc32);
        EXPECT_EQ(whole.sha1, first.sha1);
    }
}

// Each way a chain can be cut or loop, or run into another file's, gives no hash and marks the
// file and the disk damaged, never a wrong hash; a chain that goes on past its size is read up
// to its size.
TEST_F(details_test, a_cut_or_looping_chain_gives_no_hash_and_marks_the_file_damaged) {
    fs::path image = root / "disk.img", damaged = root / "damaged.img";
    fi::make_image(image,
                   {.make = fi::formats::f1440,
                    .files = {fi::plain_file("GOOD.TXT", bytes_for("GOOD", 600)), fi::plain_file("CHAIN.BIN", bytes_for("CHAIN", 1500))}},
                   root / "scratch");
    fi::tool_hashes good = fi::hashes_of(fi::copied_out(image, "GOOD.TXT", root / "out"));
    fi::tool_hashes chain_hashes = fi::hashes_of(fi::copied_out(image, "CHAIN.BIN", root / "out"));
    std::vector<std::uint32_t> chain = fi::cluster_chain(image, "CHAIN.BIN"), good_chain = fi::cluster_chain(image, "GOOD.TXT");
    ASSERT_EQ(chain.size(), 3u);
    ASSERT_EQ(good_chain.size(), 2u);
    struct damage {
        std::string title;
        std::uint32_t cluster, link;
        bool damaged;
    };
    const damage damages[] = {
        {"a free cluster in the chain", chain[0], 0x000, true},
        {"the reserved value 1", chain[0], 0x001, true},
        {"a reserved value", chain[0], 0xFF0, true},
        {"a bad cluster", chain[0], 0xFF7, true},
        {"an end mark too early", chain[1], 0xFFF, true},
        {"a link past the last cluster", chain[0], 2849, true},
        {"a loop back to the first cluster", chain[1], chain[0], true},
        {"a cluster that links to itself", chain[0], chain[0], true},
        {"cross-linked into the file listed before", chain[0], good_chain[1], true},
        {"a chain that goes on past its size", chain[2], chain[2] + 20, false},
    };
    for (const damage& c : damages) {
        SCOPED_TRACE(c.title);
        fs::copy_file(image, damaged, fs::copy_options::overwrite_existing);
        fi::set_fat12_link(damaged, c.cluster, c.link);
        scan_details d = scan(damaged.string(), {});
        const store::entry_details& cut = entry_named(d, "CHAIN.BIN");
        EXPECT_EQ(cut.damaged, c.damaged);
        EXPECT_EQ(cut.crc32, c.damaged ? "" : chain_hashes.crc32);
        EXPECT_EQ(cut.sha1, c.damaged ? "" : chain_hashes.sha1);
        EXPECT_EQ(d.disk.damaged, c.damaged);
        const store::entry_details& whole = entry_named(d, "GOOD.TXT");
        EXPECT_FALSE(whole.damaged);
        EXPECT_EQ(whole.sha1, good.sha1);
    }
}

// A folder drive: the host files' modification times in local time, D and R, the long names
// of the host names; hashes only with `hash`, none of the disk's; names that begin with "." stay
// out, with `all` too, since a plain folder marks nothing hidden.
TEST_F(details_test, folder_drives_record_dates_attributes_and_hashes_only_with_hash) {
    fs::path drive = root / "drive";
    fs::create_directories(drive / "Games");
    write_file(drive / "README.TXT", bytes_for("README", 1000));
    write_file(drive / "My Letter.txt", bytes_for("LETTER", 300));
    write_file(drive / "locked.txt", "");
    write_file(drive / "Games" / "chess.com", bytes_for("CHESS", 5000));
    write_file(drive / ".secret", "s");
    shell("touch -d '1985-03-04 05:06:08' " + quoted(drive / "README.TXT"));
    fs::permissions(drive / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<fs::path> files = {drive / "README.TXT", drive / "My Letter.txt", drive / "locked.txt",
                                         drive / "Games" / "chess.com"};
    std::vector<fi::tool_hashes> file_hashes = fi::hashes_of(files);
    struct mode {
        std::vector<std::string> settings, args;
        bool tree, hash;
    };
    const mode modes[] = {
        {{}, {}, false, false},
        {{"QUORBIN_SCAN=hash"}, {}, false, true},
        {{}, {"--tree", "--hash"}, true, true},
        {{"QUORBIN_SCAN=all,tree"}, {}, true, false},
    };
    for (const mode& m : modes) {
        SCOPED_TRACE((m.tree ? "tree" : "root") + std::string(m.hash ? ", hash" : ""));
        scan_details d = scan(drive.string(), m.settings, m.args);
        EXPECT_EQ(d.disk.source, drive.string());
        EXPECT_EQ(d.disk.format, "folder");
        EXPECT_FALSE(d.disk.image_size || d.disk.volume_size || d.disk.free);
        EXPECT_EQ(d.disk.label + d.disk.serial + d.disk.crc32 + d.disk.md5 + d.disk.sha1 + d.disk.file_crc32 +
                      d.disk.file_md5 + d.disk.file_sha1,
                  "");
        EXPECT_FALSE(d.disk.damaged || d.disk.trimmed);
        std::vector<std::string> keys;
        for (const auto& [key, details] : d.entries) keys.push_back(key);
        EXPECT_EQ(keys, d.listed);
        EXPECT_EQ(d.entries.size(), m.tree ? 5u : 4u) << d.out;
        std::map<std::string, fs::path> host_of; // the host path of each key listed so far
        for (const auto& [key, details] : d.entries) {
            SCOPED_TRACE(key);
            std::size_t cut = key.rfind('\\');
            fs::path folder = cut == std::string::npos ? drive : host_of[key.substr(0, cut)];
            std::string name = key.substr(cut == std::string::npos ? 0 : cut + 1);
            fs::path host = folder / (details.long_name.empty() ? name : details.long_name);
            host_of[key] = host;
            ASSERT_TRUE(fs::exists(host)) << "the long name is the host name";
            EXPECT_EQ(details.date, fi::tool_output("date -r " + quoted(host) + " '+%Y-%m-%d %H:%M:%S' | tr -d '\\n'"));
            bool folder_entry = fs::is_directory(host);
            EXPECT_EQ(details.attributes, std::string(host.filename() == "locked.txt" ? "R" : "") + (folder_entry ? "D" : ""));
            fi::tool_hashes hashes;
            if (m.hash && !folder_entry) hashes = file_hashes[std::find(files.begin(), files.end(), host) - files.begin()];
            EXPECT_EQ(details.crc32, hashes.crc32);
            EXPECT_EQ(details.sha1, hashes.sha1);
            EXPECT_FALSE(details.damaged);
        }
        EXPECT_EQ(entry_named(d, "README.TXT").date, "1985-03-04 05:06:08");
        EXPECT_EQ(entry_named(d, "README.TXT").long_name, "") << "a host name that is its DOS name";
        EXPECT_EQ(entry_named(d, "My Letter.txt").attributes, "");
    }
    fs::permissions(drive / "locked.txt", fs::perms::owner_all);
}

// DS-FILE.DAT's lines of a folder larger than what the scan holds in memory come out whole, in
// listing order, after those it moved aside.
TEST_F(details_test, the_lines_of_a_large_folder_come_out_whole_and_in_listing_order) {
    fs::path drive = root / "drive";
    fs::create_directories(drive);
    const int files = 16000;
    for (int k = 0; k < files; ++k) write_file(drive / ("a host name of some length, number " + std::to_string(k) + ".txt"), "");
    scan_details d = scan(drive.string(), {});
    ASSERT_EQ(d.entries.size(), static_cast<std::size_t>(files));
    EXPECT_GT(fs::file_size(work() / "DS-FILE.DAT"), 1u << 20) << "more than the scan holds at once";
    std::set<std::string> long_names;
    for (std::size_t k = 0; k < d.entries.size(); ++k) {
        EXPECT_EQ(d.entries[k].first, d.listed[k]);
        long_names.insert(d.entries[k].second.long_name);
    }
    EXPECT_EQ(long_names.size(), static_cast<std::size_t>(files));
    EXPECT_TRUE(long_names.contains("a host name of some length, number 15999.txt"));
}

// Every scan removes the files of the scan before at its start; one that fails or is cut, before
// the details are written or after, leaves neither, and a whole one both.
TEST_F(details_test, a_scan_that_fails_or_is_cut_leaves_neither_file) {
    fs::path image = root / "disk.img", damaged = root / "damaged.img";
    fi::make_image(image, {.make = fi::formats::f1440, .folders = {"SUB"}, .files = {fi::plain_file("A.TXT", "a"), fi::plain_file("B.TXT", "b")}},
                   root / "scratch");
    fs::copy_file(image, damaged);
    patch(damaged, 19 * 512 + 2 * 32, test_support::fat_slot("BA|D    TXT", 0x20, 1)); // after SUB and A.TXT
    struct failure {
        std::string title;
        std::optional<std::string> getdrive; // nothing: no GETDRIVE.DAT
        std::vector<std::string> settings;
        bool info_read_only = false;
    };
    const failure failures[] = {
        {"GETDRIVE.DAT missing", std::nullopt, {}},
        {"no disk in A:", "A:", {}},
        {"a media error during the listing", "A:", {"QUORBIN_DRIVE_A=" + damaged.string()}},
        {"the tree cut by its limit", "A:", {"QUORBIN_DRIVE_A=" + image.string(), "QUORBIN_SCAN=tree", "QUORBIN_TEST_SCAN_ENTRY_LIMIT=2"}},
        {"DS-INFO.DAT cannot be written, after the details", "A:", {"QUORBIN_DRIVE_A=" + image.string()}, true},
        {"the tree's DS-INFO.DAT cannot be written", "A:", {"QUORBIN_DRIVE_A=" + image.string(), "QUORBIN_SCAN=tree"}, true},
    };
    auto plant_old = [&] {
        write_file(work() / "DS-DISK.DAT", "OLD\r\n");
        write_file(work() / "ds-file.dat", "OLD\r\n"); // found in any case
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.title);
        plant_old();
        fs::remove(work() / "GETDRIVE.DAT");
        if (f.getdrive) write_file(work() / "GETDRIVE.DAT", *f.getdrive + "\r\n");
        if (f.info_read_only) fs::permissions(work() / "DS-INFO.DAT", fs::perms::owner_read);
        run_result r = run_as_is(f.settings);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(fs::exists(work() / "DS-DISK.DAT"));
        EXPECT_FALSE(fs::exists(work() / "DS-FILE.DAT"));
        EXPECT_FALSE(fs::exists(work() / "ds-file.dat"));
        fs::permissions(work() / "DS-INFO.DAT", fs::perms::owner_all);
    }
    plant_old();
    write_file(work() / "DS-INFO.DAT", "OLD\r\n");
    EXPECT_EQ(run_to_full_disk(), 1) << "a listing that cannot be written";
    EXPECT_FALSE(fs::exists(work() / "DS-DISK.DAT"));
    EXPECT_FALSE(fs::exists(work() / "ds-file.dat"));
    scan_details whole = scan(image.string(), {});
    EXPECT_EQ(whole.entries.size(), 3u);
    EXPECT_EQ(whole.disk.format, "1.44M");
}

TEST(source_text, is_the_absolute_path_folded_or_nothing_when_it_cannot_be_held_exactly) {
    char pattern[] = "/tmp/tallydir-source-XXXXXX";
    fs::path folder = ::mkdtemp(pattern);
    fs::path before = fs::current_path();
    fs::current_path(folder);
    const std::string here = folder.string();
    const std::pair<std::string, std::string> cases[] = {
        {"disk.img", here + "/disk.img"},
        {"./sub/../disk.img", here + "/disk.img"},
        {"/a/b/../c/./d.img", "/a/c/d.img"},
        {"/a/b/", "/a/b"},
        {".", here},
        {"/", "/"},
        {"caf\xC3\xA9.img", here + "/caf\x82.img"},  // e acute is a byte of code page 437
        {"\xE6\x97\xA5.img", ""},                    // a character it has not
        {"\xCE\xB2.img", ""},                        // Greek beta, whose byte reads back as sharp s
        {"\xE2\x98\xBA.img", ""},                    // the glyph of a control code
        {"a\"b.img", ""},
        {"a\x01" "b.img", ""},
        {"a\x7F" "b.img", ""},
        {"\xFF.img", ""},                            // not UTF-8
    };
    for (const auto& [path, source] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(scanner::source_text(path), source);
    }
    fs::current_path(before);
    fs::remove_all(folder);
}

TEST(entry_texts, dates_as_stored_and_attribute_letters_in_order) {
    auto image_entry = [](std::uint16_t date, std::uint16_t time) {
        scanner::found_entry entry;
        entry.write_date = date;
        entry.write_time = time;
        return entry;
    };
    const std::pair<scanner::found_entry, std::string> dates[] = {
        {image_entry(0, 0), ""},
        {image_entry(0, 0x1234), ""},                                           // no date, whatever the time
        {image_entry(5 << 9 | 3 << 5 | 4, 5 << 11 | 6 << 5 | 4), "1985-03-04 05:06:08"},
        {image_entry(127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29), "2107-12-31 23:59:58"},
        {image_entry(0xFFFF, 0xFFFF), "2107-15-31 31:63:62"},                   // out of range, as stored
        {image_entry(10 << 9, 0), "1990-00-00 00:00:00"},
    };
    for (const auto& [entry, text] : dates) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scanner::entry_date(entry), text);
    }
    const char* zone = std::getenv("TZ");
    std::string old_zone = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    scanner::found_entry host;
    host.modified = 86400 * 365 + 3661;
    EXPECT_EQ(scanner::entry_date(host), "1971-01-01 01:01:01");
    host.modified = 253402300800 + 59;
    EXPECT_EQ(scanner::entry_date(host), "10000-01-01 00:00:59");
    if (zone) ::setenv("TZ", old_zone.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();

    const std::pair<std::uint8_t, std::string> letters[] = {
        {0x00, ""}, {0x01, "R"}, {0x21, "RA"}, {0x10, "D"}, {0x16, "HSD"}, {0x3F, "RHSAD"}, {0xC8, ""}};
    for (const auto& [attributes, text] : letters) EXPECT_EQ(scanner::attribute_letters(attributes), text);
}

TEST(disk_format, floppies_by_their_size_else_their_fat) {
    const std::tuple<std::uint64_t, int, std::string> cases[] = {
        {163840, 12, "160K"},  {184320, 12, "180K"},    {327680, 12, "320K"},         {368640, 12, "360K"},
        {737280, 12, "720K"},  {1228800, 12, "1.2M"},   {1474560, 12, "1.44M"},       {2949120, 12, "2.88M"},
        {1720320, 12, "DMF 1.68M"}, {1763328, 12, "DMF 1.72M"}, {1884160, 12, "XDF 1.84M"},
        {1474560 + 512, 12, "FAT12"},
        {16777216, 16, "FAT16"}, {20971520, 32, "FAT32"},
    };
    for (const auto& [bytes, bits, name] : cases) EXPECT_EQ(scanner::disk_format(bytes, bits), name) << bytes;
}

} // namespace
