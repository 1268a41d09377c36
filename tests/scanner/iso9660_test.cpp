// TALLYDIR on ISO 9660 CD images: images that genisoimage and xorriso master from folders built
// here (plain, Rock Ridge, Joliet, both, ISO level 2) list as the folder itself lists as a folder
// drive where its names are 8.3, with the Rock Ridge and Joliet names in DS-LONG.DAT; the
// details of the disc and of its files against isoinfo and the hashing tools; hidden files;
// images cut short; and discs made by hand byte by byte: records out of name order, loops,
// records that cannot stand, continued files, associated files, Rock Ridge's pieces,
// continuations and moved directories, Joliet twins in another order, shared data, deep
// nesting, and a sweep of damaged discs.
#include "tests/fat_images.h"
#include "tests/scanner/scanner_fixture.h"

#include <algorithm>
#include <functional>
#include <random>
#include <regex>

using namespace scanner_fixture;
namespace fi = fat_images;

namespace {

constexpr std::size_t sector = 2048;

// A listing line of a tree: the path padded to 12 places, then the size.
std::string line_of(std::string_view path, std::uint64_t size) {
    std::string name(path);
    if (name.size() < 12) name.resize(12, ' ');
    return "  " + name + console::format_using("  ########", static_cast<double>(size)) + "\r\n";
}

// The lines of a text sorted: a folder drive lists in the system's order, a disc in its own.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = test_support::lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---- discs made by hand ----------------------------------------------------------------------

// A number as ISO 9660 stores it: little-endian, then (for both16 and both32) big-endian.
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
}

std::string be(std::uint64_t value, int bytes) {
    std::string out = le(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string both16(std::uint16_t value) {
    return le(value, 2) + be(value, 2);
}
std::string both32(std::uint32_t value) {
    return le(value, 4) + be(value, 4);
}

constexpr std::uint8_t hidden = 0x01, folder = 0x02, associated = 0x04, continued = 0x80;

// A directory record: its identifier, where its data begin and their length, its flags, and
// Rock Ridge's system use entries after it. Dated 1990-01-02 03:04:05 UTC.
std::string record(std::string_view id, std::uint32_t block, std::uint32_t bytes, std::uint8_t flags = 0,
                   std::string_view system_use = "") {
    std::size_t length = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0) + system_use.size();
    length += length % 2;
    std::string r(length, '\0');
    r[0] = static_cast<char>(length);
    r.replace(2, 8, both32(block));
    r.replace(10, 8, both32(bytes));
    r.replace(18, 7, std::string{90, 1, 2, 3, 4, 5, 0});
    r[25] = static_cast<char>(flags);
    r.replace(28, 4, both16(1));
    r[32] = static_cast<char>(id.size());
    r.replace(33, id.size(), id);
    r.replace(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0), system_use.size(), system_use);
    return r;
}

// The "." and ".." records of a directory of one sector at `self` (with Rock Ridge's SP on the
// root's "." when `system_use` holds it).
std::string dots(std::uint32_t self, std::uint32_t parent, std::string_view system_use = "") {
    return record(std::string(1, '\0'), self, sector, folder, system_use) + record("\x01", parent, sector, folder);
}

// A system use entry: its signature, its length, version 1 and its data.
std::string susp(std::string_view signature, std::string_view data) {
    return std::string(signature) + static_cast<char>(4 + data.size()) + '\x01' + std::string(data);
}

const std::string rock_ridge_sp = susp("SP", std::string("\xBE\xEF\x00", 3));
std::string nm(std::string_view name, bool more = false) {
    return susp("NM", std::string(1, more ? 1 : 0) + std::string(name));
}
std::string ce(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
    return susp("CE", both32(block) + both32(offset) + both32(length));
}

// The volume descriptor that ends the set.
const std::string terminator = std::string(1, '\xFF') + "CD001\x01";

// A disc of 2048-byte sectors: the primary descriptor (its root at sector 20, one sector) in 16,
// the terminator in 17, and whatever the test puts where.
struct hand_disc {
    std::vector<std::string> sectors = std::vector<std::string>(40, std::string(sector, '\0'));

    hand_disc() {
        put(16, 0, descriptor(1, 20, sector));
        put(17, 0, terminator);
    }

    static std::string descriptor(std::uint8_t type, std::uint32_t root, std::uint32_t root_bytes) {
        std::string d(sector, '\0');
        d[0] = static_cast<char>(type);
        d.replace(1, 6, "CD001\x01");
        d.replace(40, 32, std::string("HAND DISC") + std::string(23, ' '));
        d.replace(80, 8, both32(40));
        d.replace(120, 4, both16(1));
        d.replace(124, 4, both16(1));
        d.replace(128, 4, both16(2048));
        d.replace(156, 34, record(std::string(1, '\0'), root, root_bytes, folder));
        return d;
    }

    // Bytes at a place of a sector, the disc growing to hold them.
    hand_disc& put(std::size_t at_sector, std::size_t at, std::string_view bytes) {
        std::size_t end = at_sector * sector + at + bytes.size();
        while (sectors.size() * sector < end) sectors.emplace_back(sector, '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            std::size_t place = at_sector * sector + at + k;
            sectors[place / sector][place % sector] = bytes[k];
        }
        return *this;
    }

    std::string bytes() const {
        std::string all;
        for (const std::string& s : sectors) all += s;
        return all;
    }
};

// A hand disc whose root holds the records after its "." and "..".
hand_disc disc_with_root(const std::string& records, std::string_view root_system_use = "") {
    hand_disc disc;
    disc.put(20, 0, dots(20, 20, root_system_use) + records);
    return disc;
}

// ---- what isoinfo says -----------------------------------------------------------------------

// The first block of each directory and file of a disc as `isoinfo -l` lists its primary tree,
// by path ("/GAMES", "/GAMES/CHESS.COM;1").
std::map<std::string, std::uint32_t> isoinfo_blocks(const fs::path& image) {
    std::istringstream listing(fi::tool_output("isoinfo -l -i " + fi::shell_quoted(image)));
    static const std::regex heading(R"(^Directory listing of (/.*)$)");
    static const std::regex entry(R"(^[-d].*\[ *(\d+) \d+\]  (.*?) *$)");
    std::map<std::string, std::uint32_t> blocks;
    std::string directory;
    for (std::string line; std::getline(listing, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) directory = m[1];
        if (!std::regex_match(line, m, entry)) continue;
        std::string name = m[2];
        std::string path = name == "." ? (directory == "/" ? "/" : directory.substr(0, directory.size() - 1))
                                       : directory + name;
        if (name != "..") blocks[path] = std::stoul(m[1]);
    }
    return blocks;
}

class iso9660_test : public scanner_test {
  protected:
    void SetUp() override {
        scanner_test::SetUp();
        ASSERT_EQ(std::system("command -v genisoimage xorriso isoinfo >/dev/null"), 0)
            << "genisoimage and xorriso are needed (scripts/test installs them)";
    }

    // Masters the folder into an image with a command in which IMG and DIR stand for them.
    fs::path master(const std::string& command, const fs::path& folder, const std::string& name = "disc.iso") {
        fs::path image = root / name;
        fs::remove(image);
        std::string c = command;
        c.replace(c.find("IMG"), 3, quoted(image));
        c.replace(c.find("DIR"), 3, quoted(folder));
        shell(c + " >/dev/null 2>&1");
        return image;
    }

    fs::path write_disc(const hand_disc& disc) {
        fs::path image = root / "hand.iso";
        write_file(image, disc.bytes());
        return image;
    }

    run_result scan(const fs::path& drive, std::string_view scan_setting = "") {
        std::vector<std::string> settings = {"QUORBIN_DRIVE_A=" + drive.string()};
        if (!scan_setting.empty()) settings.push_back("QUORBIN_SCAN=" + std::string(scan_setting));
        return run("A:", settings);
    }

    std::string long_names() const { return read_file(work() / "DS-LONG.DAT"); }

    store::disk_details disk_details() const {
        store::disk_details disk;
        std::vector<std::string> lines = test_support::lines_of(read_file(work() / "DS-DISK.DAT"));
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_TRUE(store::parse_scan_disk_line(lines[0], disk)) << lines[0];
        }
        return disk;
    }

    std::vector<std::pair<std::string, store::entry_details>> entry_details() const {
        std::vector<std::pair<std::string, store::entry_details>> entries;
        for (const std::string& line : test_support::lines_of(read_file(work() / "DS-FILE.DAT"))) {
            std::string_view key;
            store::entry_details details;
            EXPECT_TRUE(store::parse_entry_details_line(line, key, details)) << line;
            entries.emplace_back(std::string(key), details);
        }
        return entries;
    }
};

// The ways the tests master a disc: genisoimage and xorriso, with and without Rock Ridge and
// Joliet, and ISO level 2, whose identifiers may be up to 31 characters long.
struct mastering {
    std::string title, command;
    bool long_names; // Rock Ridge or Joliet names are on the disc
};

const mastering masterings[] = {
    {"genisoimage, plain", "genisoimage -quiet -V PLAIN -o IMG DIR", false},
    {"genisoimage -J -R", "genisoimage -quiet -J -R -V BOTH -o IMG DIR", true},
    {"genisoimage -J", "genisoimage -quiet -J -o IMG DIR", true},
    {"genisoimage -R", "genisoimage -quiet -R -o IMG DIR", true},
    {"genisoimage, ISO level 2", "genisoimage -quiet -iso-level 2 -o IMG DIR", false},
    {"xorriso -as mkisofs -J -R", "xorriso -as mkisofs -J -R -V XORRISO -o IMG DIR", true},
    {"xorriso, Joliet alone", "xorriso -outdev IMG -rockridge off -joliet on -map DIR /", true},
    {"xorriso, neither", "xorriso -outdev IMG -rockridge off -map DIR /", false},
};

// A folder of 8.3 names in both cases, three levels deep, with an empty file, a file without
// extension and one of several blocks: every disc made of it lists as the folder does, root
// and tree, with the same totals; where the disc has long names, they are the folder's own.
TEST_F(iso9660_test, a_disc_lists_as_the_folder_it_was_mastered_from) {
    fs::path source = root / "source";
    fs::create_directories(source / "GAMES" / "old" / "ARCHIVE");
    write_file(source / "readme.txt", "read me");
    write_file(source / "README", "12345");
    write_file(source / "EMPTY.DAT", "");
    write_file(source / "BIG.BIN", std::string(5000, 'b'));
    write_file(source / "GAMES" / "CHESS.COM", std::string(1234, 'c'));
    write_file(source / "GAMES" / "old" / "Save.Dat", "s");
    write_file(source / "GAMES" / "old" / "ARCHIVE" / "DEEP.TXT", "ddd");
    fs::create_directories(source / "EMPTYDIR");
    struct mode {
        std::string setting;
        bool tree;
    };
    for (const mode& m : {mode{"", false}, mode{"tree", true}}) {
        SCOPED_TRACE(m.tree ? "tree" : "root");
        run_result folder = scan(source, m.setting);
        ASSERT_EQ(folder.status, 0) << folder.out;
        std::string folder_info = ds_info_file();
        std::string folder_long_names = m.tree ? long_names() : "";
        for (const mastering& how : masterings) {
            SCOPED_TRACE(how.title);
            fs::path image = master(how.command, source);
            write_file(work() / "DS-INFO.DAT", "OLD\r\n");
            run_result r = scan(image, m.setting);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(sorted_lines(r.out), sorted_lines(folder.out));
            EXPECT_EQ(ds_info_file(), folder_info);
            if (m.tree) {
                EXPECT_EQ(sorted_lines(long_names()),
                          how.long_names ? sorted_lines(folder_long_names) : std::vector<std::string>{});
            }
        }
    }
}

// Names that are not 8.3: the DOS name is made from the primary identifier (an alias when it
// is longer than 8.3, as level 2 allows), and DS-LONG.DAT holds the Rock Ridge name, else the
// Joliet name, else the identifier that the alias shortened; in code page 437.
TEST_F(iso9660_test, long_names_go_beside_the_dos_names_of_the_primary_identifiers) {
    fs::path source = root / "source";
    fs::create_directories(source / "Sub Dir");
    write_file(source / "Chess Master.com", "1");
    write_file(source / "A long file name.text", "22");
    write_file(source / "Sub Dir" / "inner file.txt", "333");
    write_file(source / "Caf\xC3\xA9.txt", "4444");
    write_file(source / "README", "6");
    const std::string from_long_names = "A_LONG_F.TEX,\"A long file name.text\"\r\nCAF__.TXT,\"Caf\x82.txt\"\r\n"
                                        "CHESS_MA.COM,\"Chess Master.com\"\r\nSUB_DIR,\"Sub Dir\"\r\n"
                                        "SUB_DIR\\INNER_FI.TXT,\"inner file.txt\"\r\n";
    const std::string level1 = line_of("A_LONG_F.TEX", 2) + line_of("CAF__.TXT", 4) + line_of("CHESS_MA.COM", 1) +
                               line_of("README", 1) + line_of("SUB_DIR", 0) + line_of("SUB_DIR\\INNER_FI.TXT", 3);
    const std::string aliased = line_of("A_LONG~1.TEX", 2) + line_of("CAF__.TXT", 4) + line_of("CHESS_~1.COM", 1) +
                                line_of("README", 1) + line_of("SUB_DIR", 0) + line_of("SUB_DIR\\INNER_~1.TXT", 3);
    const std::string xorriso_aliased = line_of("A_LONG~1.TEX", 2) + line_of("CAF_.TXT", 4) +
                                        line_of("CHESS_~1.COM", 1) + line_of("README", 1) + line_of("SUB_DIR", 0) +
                                        line_of("SUB_DIR\\INNER_~1.TXT", 3);
    const std::string shortened = "A_LONG~1.TEX,\"A_LONG_FILE_NAME.TEXT\"\r\nCHESS_~1.COM,\"CHESS_MASTER.COM\"\r\n"
                                  "SUB_DIR\\INNER_~1.TXT,\"INNER_FILE.TXT\"\r\n";
    struct expectation {
        std::string title;
        std::string listing, long_names;
    };
    const expectation expected[] = {
        {"genisoimage, plain", level1, ""},
        {"genisoimage -J -R", level1, from_long_names},
        {"genisoimage -J", level1, from_long_names},
        {"genisoimage -R", level1, from_long_names},
        {"genisoimage, ISO level 2", aliased, shortened},
        {"xorriso -as mkisofs -J -R",
         line_of("A_LONG_F.TEX", 2) + line_of("CAF_.TXT", 4) + line_of("CHESS_MA.COM", 1) + line_of("README", 1) +
             line_of("SUB_DIR", 0) + line_of("SUB_DIR\\INNER_FI.TXT", 3),
         std::regex_replace(from_long_names, std::regex("CAF__"), "CAF_")},
        {"xorriso, Joliet alone", xorriso_aliased,
         "A_LONG~1.TEX,\"A long file name.text\"\r\nCAF_.TXT,\"Caf\x82.txt\"\r\nCHESS_~1.COM,\"Chess Master.com\"\r\n"
         "SUB_DIR,\"Sub Dir\"\r\nSUB_DIR\\INNER_~1.TXT,\"inner file.txt\"\r\n"},
        {"xorriso, neither", xorriso_aliased, shortened},
    };
    ASSERT_EQ(std::size(expected), std::size(masterings));
    for (std::size_t k = 0; k < std::size(masterings); ++k) {
        SCOPED_TRACE(masterings[k].title);
        ASSERT_EQ(expected[k].title, masterings[k].title);
        run_result r = scan(master(masterings[k].command, source), "tree");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected[k].listing);
        EXPECT_EQ(ds_info_file(), ds_info(6, 11));
        EXPECT_EQ(long_names(), expected[k].long_names);
    }
}

// DS-DISK.DAT of a disc: its size as isoinfo gives it, its format, its volume identifier as the
// label, the hashes of the image (its sectors are its bytes); DS-FILE.DAT: each file's hashes
// as the tools give them for the file it was mastered from, its date (the disc mastered in
// another time zone than the scan's, one date before 1980), D for a folder, H for a file that
// genisoimage hides, which is listed only with `all`.
TEST_F(iso9660_test, the_details_are_those_of_the_disc_and_of_its_files) {
    fs::path source = root / "source";
    fs::create_directories(source / "GAMES");
    const std::pair<std::string, std::string> files[] = {{"README.TXT", "read me"},
                                                         {"SECRET.TXT", "hidden"},
                                                         {"GAMES/CHESS.COM", std::string(3000, 'c')},
                                                         {"EMPTY.DAT", ""}};
    for (const auto& [path, bytes] : files) write_file(source / path, bytes);
    // genisoimage writes a wrong zone for years from 2028 on.
    shell("touch -d '1975-06-07 08:09:10' " + quoted(source / "README.TXT") + " && touch -d '2026-01-02 03:04:05' " +
          quoted(source / "GAMES" / "CHESS.COM"));
    fs::path image = master("TZ=IST-5:30 genisoimage -quiet -J -R -V MY_LABEL -hidden SECRET.TXT -o IMG DIR", source);
    std::smatch m;
    std::string info = fi::tool_output("isoinfo -d -i " + fi::shell_quoted(image));
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Volume size is: (\d+))")));
    std::uint64_t volume_bytes = std::stoull(m[1]) * sector;
    fi::tool_hashes image_hashes = fi::hashes_of(image);
    std::map<std::string, fi::tool_hashes> hashes;
    for (const auto& [path, bytes] : files) {
        std::string key = path;
        std::replace(key.begin(), key.end(), '/', '\\');
        hashes[key] = fi::hashes_of(source / path);
    }
    scan(source, "tree");
    std::map<std::string, std::string> folder_dates;
    for (const auto& [key, details] : entry_details()) folder_dates[key] = details.date;
    struct mode {
        std::string setting;
        std::vector<std::string> keys;
        int count;
        float total;
    };
    const mode modes[] = {
        {"", {"EMPTY.DAT", "GAMES", "README.TXT"}, 3, 7},
        {"all", {"EMPTY.DAT", "GAMES", "README.TXT", "SECRET.TXT"}, 4, 13},
        {"tree,all", {"EMPTY.DAT", "GAMES", "GAMES\\CHESS.COM", "README.TXT", "SECRET.TXT"}, 5, 3013},
    };
    for (const mode& mo : modes) {
        SCOPED_TRACE(mo.setting);
        run_result r = scan(image, mo.setting);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(ds_info_file(), ds_info(mo.count, mo.total));
        store::disk_details disk = disk_details();
        EXPECT_EQ(disk.source, image.string());
        EXPECT_EQ(disk.image_size, fs::file_size(image));
        EXPECT_EQ(disk.volume_size, volume_bytes);
        EXPECT_EQ(disk.format, "ISO 9660");
        EXPECT_EQ(disk.label, "MY_LABEL");
        EXPECT_EQ(disk.serial, "");
        EXPECT_FALSE(disk.free);
        EXPECT_EQ(disk.file_crc32, image_hashes.crc32);
        EXPECT_EQ(disk.file_md5, image_hashes.md5);
        EXPECT_EQ(disk.file_sha1, image_hashes.sha1);
        EXPECT_EQ(disk.crc32, image_hashes.crc32);
        EXPECT_EQ(disk.md5, image_hashes.md5);
        EXPECT_EQ(disk.sha1, image_hashes.sha1);
        EXPECT_FALSE(disk.damaged);
        EXPECT_FALSE(disk.trimmed);
        std::vector<std::string> keys;
        for (const auto& [key, details] : entry_details()) {
            SCOPED_TRACE(key);
            keys.push_back(key);
            bool is_folder = key == "GAMES";
            EXPECT_EQ(details.attributes, is_folder ? "D" : key == "SECRET.TXT" ? "H" : "");
            EXPECT_EQ(details.date, folder_dates[key]);
            EXPECT_EQ(details.crc32, is_folder ? "" : hashes[key].crc32);
            EXPECT_EQ(details.sha1, is_folder ? "" : hashes[key].sha1);
            EXPECT_FALSE(details.damaged);
            EXPECT_EQ(details.long_name, "");
        }
        EXPECT_EQ(keys, mo.keys);
    }
    EXPECT_EQ(folder_dates["README.TXT"].substr(0, 4), "1975");
}

// An image cut short: within its descriptors or its root, a media error and nothing listed;
// within a folder, the root lists and the tree fails where it reaches the folder; within the
// files' data, everything lists, the disc is trimmed and damaged, and each file whose data are
// cut has no hashes.
TEST_F(iso9660_test, an_image_cut_short_lists_what_it_still_holds) {
    fs::path source = root / "source";
    fs::create_directories(source / "SUB");
    write_file(source / "A.TXT", "a");
    write_file(source / "SUB" / "IN.TXT", "in");
    write_file(source / "Z.BIN", std::string(10000, 'z'));
    fs::path whole = master("genisoimage -quiet -J -R -o IMG DIR", source, "whole.iso");
    std::map<std::string, std::uint32_t> blocks = isoinfo_blocks(whole);
    ASSERT_TRUE(blocks.count("/") && blocks.count("/SUB") && blocks.count("/Z.BIN;1"));
    const std::string root_lines = line_of("A.TXT", 1) + line_of("SUB", 0) + line_of("Z.BIN", 10000);
    const std::string tree_lines =
        line_of("A.TXT", 1) + line_of("SUB", 0) + line_of("SUB\\IN.TXT", 2) + line_of("Z.BIN", 10000);
    struct cut {
        std::string title;
        std::uint64_t bytes;
        std::string setting;
        std::string listed; // before the error, or all of it
        bool media_error;
    };
    const cut cuts[] = {
        {"within the primary descriptor", 16 * sector + 100, "", "", true},
        {"before the root", std::uint64_t{blocks["/"]} * sector, "", "", true},
        {"within the folder, root alone", std::uint64_t{blocks["/SUB"]} * sector + 100, "", root_lines, false},
        {"within the folder, tree", std::uint64_t{blocks["/SUB"]} * sector + 100, "tree",
         line_of("A.TXT", 1) + line_of("SUB", 0), true},
        {"within the last file's data", std::uint64_t{blocks["/Z.BIN;1"]} * sector + 5000, "tree", tree_lines, false},
    };
    std::string bytes = read_file(whole);
    fs::path image = root / "cut.iso";
    for (const cut& c : cuts) {
        SCOPED_TRACE(c.title);
        write_file(image, bytes.substr(0, c.bytes));
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        run_result r = scan(image, c.setting);
        if (c.media_error) {
            EXPECT_TRUE(r.out.starts_with(c.listed + "\r\nDisk-media error in module TALLYDIR ")) << r.out;
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(ds_info_file(), "OLD\r\n");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.listed);
        const std::map<std::string, std::pair<std::string, std::uint64_t>> files = {
            {"A.TXT", {"/A.TXT;1", 1}}, {"SUB\\IN.TXT", {"/SUB/IN.TXT;1", 2}}, {"Z.BIN", {"/Z.BIN;1", 10000}}};
        bool any_cut = false;
        for (const auto& [key, details] : entry_details()) {
            SCOPED_TRACE(key);
            auto file = files.find(key);
            bool data_cut = file != files.end() && blocks[file->second.first] * sector + file->second.second > c.bytes;
            any_cut = any_cut || data_cut;
            EXPECT_EQ(details.damaged, data_cut);
            EXPECT_EQ(details.sha1.empty(), key == "SUB" || data_cut);
        }
        EXPECT_TRUE(any_cut);
        store::disk_details disk = disk_details();
        EXPECT_TRUE(disk.trimmed);
        EXPECT_TRUE(disk.damaged);
    }
}

// A Joliet identifier: UCS-2, big-endian.
std::string ucs2(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

// A disc with a Joliet descriptor in 17 (its root at 24) and the terminator in 18.
hand_disc joliet_disc() {
    hand_disc disc;
    std::string joliet = hand_disc::descriptor(2, 24, sector);
    joliet.replace(88, 3, "%/E");
    disc.put(17, 0, joliet).put(18, 0, terminator);
    return disc;
}

// Discs made by hand, each listed as a tree: what it lists, DS-INFO.DAT and DS-LONG.DAT; or a
// media error after the lines before it, DS-INFO.DAT left as it was.
TEST_F(iso9660_test, discs_made_by_hand_list_as_their_records_say) {
    const std::string rr_root = rock_ridge_sp;
    struct hand_case {
        std::string title;
        std::function<hand_disc()> make;
        std::string listed; // the whole listing, or the lines before the error
        bool media_error = false;
        std::string info{}; // DS-INFO.DAT of a whole listing
        std::string long_names{};
    };
    std::string long_ids;
    for (char c = 'A'; c <= 'I'; ++c) long_ids += record(std::string(200, c) + ";1", 30, 1);
    std::string self_area = nm("ab", true);
    self_area += ce(25, 0, static_cast<std::uint32_t>(self_area.size() + 28));
    const hand_case cases[] = {
        {"records listed in their order, not in the names'",
         [] {
             return disc_with_root(record("ZED.TXT;1", 30, 3) + record("ALPHA.TXT;1", 31, 5) +
                                   record("MID", 21, sector, folder))
                 .put(21, 0, dots(21, 20) + record("IN.TXT;1", 32, 2));
         },
         line_of("ZED.TXT", 3) + line_of("ALPHA.TXT", 5) + line_of("MID", 0) + line_of("MID\\IN.TXT", 2), false,
         ds_info(4, 10)},
        {"a folder whose extent is the root is listed, not entered",
         [] { return disc_with_root(record("LOOP", 20, sector, folder)); }, line_of("LOOP", 0), false, ds_info(1, 0)},
        {"folders that point at themselves and at the root",
         [] {
             return disc_with_root(record("A", 21, sector, folder))
                 .put(21, 0, dots(21, 20) + record("B", 21, sector, folder) + record("C", 20, sector, folder));
         },
         line_of("A", 0) + line_of("A\\B", 0) + line_of("A\\C", 0), false, ds_info(3, 0)},
        {"a record that reaches past its sector", [&] { return disc_with_root(long_ids); }, "", true},
        {"an identifier longer than its record",
         [] {
             std::string r = record("X.TXT;1", 30, 1);
             r[32] = 20;
             return disc_with_root(r);
         },
         "", true},
        {"a root directory of more than 32 MiB",
         [] { return disc_with_root("").put(16, 156, record(std::string(1, '\0'), 20, 33u << 20, folder)); }, "", true},
        {"a logical block of 0 bytes", [] { return disc_with_root("").put(16, 128, both16(0)); }, "", true},
        {"no primary descriptor", [] { return disc_with_root("").put(16, 0, terminator); }, "", true},
        {"a folder past the image's end", [] { return disc_with_root(record("FAR", 1000, sector, folder)); },
         line_of("FAR", 0), true},
        {"a file in two extents is one entry",
         [] { return disc_with_root(record("BIG.BIN;1", 30, 2048, continued) + record("BIG.BIN;1", 32, 100)); },
         line_of("BIG.BIN", 2148), false, ds_info(1, 2148)},
        {"a continued file whose next record is another's",
         [] { return disc_with_root(record("BIG.BIN;1", 30, 2048, continued) + record("OTHER.BIN;1", 32, 100)); }, "",
         true},
        {"a continued file at the directory's end",
         [] { return disc_with_root(record("BIG.BIN;1", 30, 2048, continued)); }, "", true},
        {"an associated file and a hidden one are not listed",
         [] {
             return disc_with_root(record("RES.DAT;1", 30, 5, associated) + record("RES.DAT;1", 31, 7) +
                                   record("HID.DAT;1", 32, 1, hidden));
         },
         line_of("RES.DAT", 7), false, ds_info(1, 7)},
        {"names that only differ in their version get aliases",
         [] { return disc_with_root(record("SAME.TXT;1", 30, 1) + record("SAME.TXT;2", 31, 2)); },
         line_of("SAME.TXT", 1) + line_of("SAME~1.TXT", 2), false, ds_info(2, 3), "SAME~1.TXT,\"SAME.TXT\"\r\n"},
        {"Rock Ridge: a name in two pieces, the second in a continuation area",
         [&] {
             std::string second = nm("name.txt");
             return disc_with_root(record("LONGNA~1.TXT;1", 30, 4, 0,
                                          nm("A long ", true) + ce(25, 100, static_cast<std::uint32_t>(second.size()))),
                                   rr_root)
                 .put(25, 100, second);
         },
         line_of("LONGNA~1.TXT", 4), false, ds_info(1, 4), "LONGNA~1.TXT,\"A long name.txt\"\r\n"},
        {"Rock Ridge: a continuation area that continues in itself",
         [&] {
             return disc_with_root(record("LOOPED.TXT;1", 30, 1, 0,
                                          nm("x", true) + ce(25, 0, static_cast<std::uint32_t>(self_area.size()))),
                                   rr_root)
                 .put(25, 0, self_area);
         },
         line_of("LOOPED.TXT", 1), false, ds_info(1, 1),
         [] {
             std::string name = "x";
             for (int k = 0; k < 32; ++k) name += "ab";
             return "LOOPED.TXT,\"" + name + "\"\r\n";
         }()},
        {"Rock Ridge: a folder moved to rr_moved is listed at its place",
         [&] {
             return disc_with_root(record("DEEP;1", 0, 0, 0, nm("deep") + susp("CL", both32(23))) +
                                       record("RR_MOVED", 22, sector, folder, nm("rr_moved")),
                                   rr_root)
                 .put(22, 0, dots(22, 20) + record("DEEP", 23, sector, folder, nm("deep") + susp("RE", "")))
                 .put(23, 0, dots(23, 22) + record("FILE.TXT;1", 30, 3, 0, nm("file.txt")));
         },
         line_of("DEEP", 0) + line_of("DEEP\\FILE.TXT", 3) + line_of("RR_MOVED", 0), false, ds_info(3, 3),
         "DEEP,\"deep\"\r\nDEEP\\FILE.TXT,\"file.txt\"\r\nRR_MOVED,\"rr_moved\"\r\n"},
        {"Joliet: twins in another order, matched by their data and names",
         [] {
             hand_disc disc = joliet_disc();
             disc.put(20, 0,
                      dots(20, 20) + record("A.TXT;1", 30, 0) + record("B.TXT;1", 30, 0) +
                          record("DIR1", 21, sector, folder) + record("DIR2", 22, sector, folder));
             disc.put(21, 0, dots(21, 20) + record("F1.TXT;1", 31, 1))
                 .put(22, 0, dots(22, 20) + record("F2.TXT;1", 32, 1));
             disc.put(24, 0,
                      dots(24, 24) + record(ucs2("Zeta"), 26, sector, folder) +
                          record(ucs2("Alpha"), 25, sector, folder) + record(ucs2("b.txt;1"), 30, 0) +
                          record(ucs2("a.txt;1"), 30, 0));
             disc.put(25, 0, dots(25, 24) + record(ucs2("first.txt;1"), 31, 1))
                 .put(26, 0, dots(26, 24) + record(ucs2("second.txt;1"), 32, 1));
             return disc;
         },
         line_of("A.TXT", 0) + line_of("B.TXT", 0) + line_of("DIR1", 0) + line_of("DIR1\\F1.TXT", 1) +
             line_of("DIR2", 0) + line_of("DIR2\\F2.TXT", 1),
         false, ds_info(6, 2),
         "A.TXT,\"a.txt\"\r\nB.TXT,\"b.txt\"\r\nDIR1,\"Alpha\"\r\nDIR1\\F1.TXT,\"first.txt\"\r\nDIR2,\"Zeta\"\r\n"
         "DIR2\\F2.TXT,\"second.txt\"\r\n"},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        run_result r = scan(write_disc(c.make()), "tree");
        if (c.media_error) {
            EXPECT_TRUE(r.out.starts_with(c.listed + "\r\nDisk-media error in module TALLYDIR ")) << r.out;
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(ds_info_file(), "OLD\r\n");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.listed);
        EXPECT_EQ(ds_info_file(), c.info);
        EXPECT_EQ(long_names(), c.long_names);
    }
}

// The hashes of files made by hand: a file in two extents hashes as its bytes in order; two
// entries of the same data (a hard link) hash alike; a file whose data run into another's is
// damaged; one past the image's end too.
TEST_F(iso9660_test, files_hash_through_their_extents_and_share_only_whole_data) {
    hand_disc disc = disc_with_root(record("TWO.BIN;1", 30, 2048, continued) + record("TWO.BIN;1", 32, 100) +
                                    record("ONE.TXT;1", 34, 11) + record("LINK.TXT;1", 34, 11) +
                                    record("OVER.TXT;1", 34, 5) + record("FAR.TXT;1", 39, 4000));
    std::string first(2048, 'f'), second(100, 's');
    disc.put(30, 0, first).put(31, 0, std::string(2048, 'x')).put(32, 0, second).put(34, 0, "hello world");
    run_result r = scan(write_disc(disc));
    ASSERT_EQ(r.status, 0) << r.out;
    fs::path two = root / "two.bin", one = root / "one.txt";
    write_file(two, first + second);
    write_file(one, "hello world");
    fi::tool_hashes two_hashes = fi::hashes_of(two), one_hashes = fi::hashes_of(one);
    std::vector<std::pair<std::string, store::entry_details>> entries = entry_details();
    ASSERT_EQ(entries.size(), 5u);
    const std::tuple<std::string, std::string, std::string, bool> expected[] = {
        {"TWO.BIN", two_hashes.crc32, two_hashes.sha1, false},
        {"ONE.TXT", one_hashes.crc32, one_hashes.sha1, false},
        {"LINK.TXT", one_hashes.crc32, one_hashes.sha1, false},
        {"OVER.TXT", "", "", true},
        {"FAR.TXT", "", "", true}};
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& [key, crc32, sha1, damaged] = expected[k];
        SCOPED_TRACE(key);
        EXPECT_EQ(entries[k].first, key);
        EXPECT_EQ(entries[k].second.crc32, crc32);
        EXPECT_EQ(entries[k].second.sha1, sha1);
        EXPECT_EQ(entries[k].second.damaged, damaged);
    }
    EXPECT_TRUE(disk_details().damaged);
}

// A disc larger than what the scan reads into memory is read where it lies: the same listing
// and hashes as the tools give.
TEST_F(iso9660_test, a_large_disc_is_read_where_it_lies) {
    fs::path source = root / "source";
    fs::create_directories(source / "SUB");
    std::string big(70u << 20, '\0');
    for (std::size_t k = 0; k < big.size(); k += 4096) big[k] = static_cast<char>(k / 4096);
    write_file(source / "SUB" / "BIG.BIN", big);
    write_file(source / "SMALL.TXT", "small");
    fs::path image = master("xorriso -as mkisofs -J -R -o IMG DIR", source);
    ASSERT_GT(fs::file_size(image), scanner::whole_image_limit);
    run_result r = scan(image, "tree");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, line_of("SMALL.TXT", 5) + line_of("SUB", 0) + line_of("SUB\\BIG.BIN", big.size()));
    fi::tool_hashes image_hashes = fi::hashes_of(image), big_hashes = fi::hashes_of(source / "SUB" / "BIG.BIN");
    store::disk_details disk = disk_details();
    EXPECT_EQ(disk.sha1, image_hashes.sha1);
    EXPECT_EQ(disk.md5, image_hashes.md5);
    std::vector<std::pair<std::string, store::entry_details>> entries = entry_details();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first, "SUB\\BIG.BIN");
    EXPECT_EQ(entries[2].second.crc32, big_hashes.crc32);
    EXPECT_EQ(entries[2].second.sha1, big_hashes.sha1);
}

// A directory's records laid into whole sectors, none crossing from one to the next.
std::string packed_directory(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) {
        std::size_t room = sector - bytes.size() % sector;
        if (r.size() > room) bytes.append(room, '\0');
        bytes += r;
    }
    bytes.append((sector - bytes.size() % sector) % sector, '\0');
    return bytes;
}

// A disc whose folders overlap, each beginning a block after the last and 32 MiB long, as noise
// in a directory may say: the first is listed, the others, which would read its blocks again, are
// not entered, and the scan reads the image a few times at most instead of once per folder.
TEST_F(iso9660_test, folders_that_overlap_are_read_once) {
    constexpr std::uint32_t folders = 20000, first = 1000, folder_bytes = 32u << 20;
    std::vector<std::string> records = {dots(20, 20)};
    std::string expected;
    for (std::uint32_t k = 0; k < folders; ++k) {
        std::string name = std::string("D").append(std::to_string(k));
        records.push_back(record(name, first + k, folder_bytes, folder));
        expected += line_of(name, 0);
    }
    std::string root_records = packed_directory(records);
    ASSERT_LT(20 + root_records.size() / sector, first);
    hand_disc disc;
    disc.put(16, 156, record(std::string(1, '\0'), 20, static_cast<std::uint32_t>(root_records.size()), folder));
    disc.put(20, 0, root_records);
    disc.put(first + folders + folder_bytes / sector, 0, std::string(sector, '\0'));
    run_result r = scan(write_disc(disc), "tree");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(ds_info_file(), ds_info(static_cast<int>(folders), 0));
}

// A damaged directory of one name over and over: each entry after the first gets an alias of
// its own, numbered in record order (the base cut shorter as the number grows: SA~12345.TXT),
// and the listing takes as long as the directory is large.
TEST_F(iso9660_test, many_entries_of_one_name_get_aliases_of_their_own) {
    constexpr std::uint32_t entries = 100000;
    std::vector<std::string> records = {dots(20, 20)};
    std::string expected = line_of("SAME.TXT", 1);
    for (std::uint32_t k = 0; k < entries; ++k) {
        records.push_back(record("SAME.TXT;1", 30, 1));
        std::string number = std::to_string(k);
        if (k > 0) expected += line_of(std::string("SAME").substr(0, 7 - number.size()) + "~" + number + ".TXT", 1);
    }
    std::string root_records = packed_directory(records);
    hand_disc disc;
    disc.put(16, 156, record(std::string(1, '\0'), 20, static_cast<std::uint32_t>(root_records.size()), folder));
    disc.put(20, 0, root_records);
    run_result r = scan(write_disc(disc));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == expected) << r.out.substr(0, 4096);
    EXPECT_EQ(ds_info_file(), ds_info(static_cast<int>(entries), entries));
}

// Folders nested deeper than the tree's limit, by hand, and deeper than ISO 9660 allows, which
// genisoimage moves to rr_moved with Rock Ridge: the first is cut with the tree's line, the
// second listed at its places.
TEST_F(iso9660_test, deep_folders_are_cut_at_the_limit_or_listed_where_rock_ridge_put_them) {
    hand_disc disc = disc_with_root(record("L1", 21, sector, folder));
    std::string path = "L1";
    std::string expected = line_of(path, 0);
    for (std::uint32_t level = 1; level <= 34; ++level) {
        std::string name = "L" + std::to_string(level + 1);
        disc.put(20 + level, 0, dots(20 + level, 19 + level) + record(name, 21 + level, sector, folder));
        path += "\\" + name;
        if (level < scanner::max_folder_levels) expected += line_of(path, 0);
    }
    run_result r = scan(write_disc(disc), "tree");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected + scanner::depth_cut_line() + "\r\n");

    fs::path source = root / "source";
    fs::path deep = source;
    std::string deep_lines;
    std::string key;
    for (int level = 1; level <= 10; ++level) {
        std::string name = "D" + std::to_string(level);
        deep /= name;
        key += (key.empty() ? "" : "\\") + name;
        deep_lines += line_of(key, 0);
    }
    fs::create_directories(deep);
    write_file(deep / "END.TXT", "end");
    deep_lines += line_of(key + "\\END.TXT", 3);
    fs::path image = master("genisoimage -quiet -R -o IMG DIR", source);
    ASSERT_TRUE(isoinfo_blocks(image).count("/RR_MOVED")) << "genisoimage moved nothing";
    run_result moved = scan(image, "tree");
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.out, deep_lines + line_of("RR_MOVED", 0));
}

// Damaged discs: bytes of the descriptors and directories of a real disc changed at random,
// five hundred times over; every scan ends on its own, with a whole listing or a media error.
TEST_F(iso9660_test, damaged_discs_end_in_a_listing_or_a_media_error) {
    fs::path source = root / "source";
    fs::create_directories(source / "Sub Dir" / "deeper");
    write_file(source / "A long name.txt", "a");
    write_file(source / "Sub Dir" / "B.TXT", std::string(3000, 'b'));
    write_file(source / "Sub Dir" / "deeper" / "c.txt", "c");
    fs::path whole = master("genisoimage -quiet -J -R -o IMG DIR", source, "whole.iso");
    std::map<std::string, std::uint32_t> blocks = isoinfo_blocks(whole);
    std::uint32_t first_data = std::numeric_limits<std::uint32_t>::max();
    for (const auto& [path, block] : blocks)
        if (path.find(';') != std::string::npos) first_data = std::min(first_data, block);
    std::string bytes = read_file(whole);
    std::mt19937 random(24);
    std::uniform_int_distribution<std::size_t> place(16 * sector, std::uint64_t{first_data} * sector - 1);
    std::uniform_int_distribution<int> value(0, 255), changes(1, 8);
    fs::path image = root / "damaged.iso";
    int listed = 0, refused = 0;
    for (int k = 0; k < 500; ++k) {
        std::string damaged = bytes;
        for (int n = changes(random); n > 0; --n) damaged[place(random)] = static_cast<char>(value(random));
        write_file(image, damaged);
        run_result r = scan(image, k % 2 ? "tree,all" : "");
        SCOPED_TRACE(k);
        ASSERT_TRUE(r.status == 0 || r.out.find("\r\nDisk-media error in module TALLYDIR ") != std::string::npos)
            << r.out;
        (r.status == 0 ? listed : refused) += 1;
    }
    EXPECT_GT(listed, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
