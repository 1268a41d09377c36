// quorbin dupes and quorbin identify on a pile of 500 small floppy images, with planted copies of
// whole images, planted files alike on different disks and the near misses beside them, and a
// DAT written in each of the two formats: every planted group and match is found, and nothing
// else. The side files are written here from the images as a scan describes them; the images'
// hashes come from nettle and zlib.
#include "commands/writing.h"
#include "store/store.h"
#include "tests/commands/reading_support.h"
#include "tests/console/support.h"

#include "tests/commands/hashes_support.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

using namespace commands_test;
using json = nlohmann::json;

namespace {

// Every ID comes from the first 500 places of disk_id_order(), all capital letters and digits, so
// an ID has the same bytes in the catalogue and in UTF-8 output and the tests can compare the two
// directly.
constexpr int pile_size = 500;
// 160 * 1024 bytes, what mformat makes for -f 160; make_pile asserts it for each image before
// anything is hashed.
constexpr std::size_t image_size = 163840;

std::string upper(std::string text) {
    // The cast to unsigned char comes first because std::toupper is undefined for a negative char
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The pile: image k holds D<k>.TXT, unlike any other file; the planted files below; and the
// last ten images are byte-for-byte copies of ten others.
const std::map<int, int> copy_of = {{490, 10}, {491, 10}, {492, 50}, {493, 77}, {494, 123},
                                    {495, 200}, {496, 250}, {497, 333}, {498, 444}, {499, 489}};
// One file to put on several images. make_pile copies it into the file list of each image numbered
// in `on`, and write_side_files finds its bytes there again to hash them.
struct planted {
    std::string name, bytes; // a name ending in "/" is a folder
    std::vector<int> on;
};
// None of these images is the original of a copy in copy_of. If one were, its copies would carry
// the planted file too, and planted_groups, which lists these members by hand, would be wrong. The
// empty files, the damaged pair and the folders are there to give no group at all.
const std::vector<planted> planted_files = {
    {"COMMON.BIN", std::string(1000, 'c'), {5, 120, 340}},
    {"TWIN.DAT", "the same two files", {7, 8}},
    {"ONE.TXT", "one content, two names", {30}},
    {"TWO.TXT", "one content, two names", {31}},
    {"SAME.TXT", "aaaa", {40}}, // the same name and size, other bytes
    {"SAME.TXT", "bbbb", {41}},
    {"EMPTY.TXT", "", {60, 61}},  // every empty file has the same SHA-1
    {"BROKEN.BIN", "read only in part", {70, 71}}, // damaged on 71
    {"SUB/", "", {90, 91}},       // a folder
};
// Only one of the two BROKEN.BIN entries is marked damaged, and both keep the same size and SHA-1,
// so the mark alone must keep them from forming a group.
constexpr int damaged_on = 71;
// Images whose file as stored is not the raw image (as a container would be): its own hashes.
bool in_container(int k) { return k >= 400 && k < 405; }

// The text added is 21 bytes long, which is the 21 in write_side_files and write_dats: 163840 + 21
// = 163861. Change all three together. No such file is ever stored; only its digest is used.
std::string container_bytes(const std::string& image) { return image + "a container around it"; }

struct pile_disk {
    std::string id, image;
    // Sectors are the digests of the raw image, file those of the file as stored; they differ only
    // for the images that in_container() picks.
    digest sectors, file;
    // A folder keeps its final "/" here, although the catalogue lists it without one. A copy holds
    // its original's map, so disk 490 lists D10.TXT and not D490.TXT.
    std::map<std::string, std::string> files; // name as listed, bytes
};

// The pile is built once for the whole suite, since 500 images are slow to make, and kept in
// static members that the tests only read.
class pile_test : public ::testing::Test {
  protected:
    // The order matters: init makes the data folder, make_pile fills `disks` and catalogues the
    // images, write_side_files goes through the catalogue that this leaves, and write_dats takes
    // the digests from `disks`.
    static void SetUpTestSuite() {
        folder = new data_folder("pile");
        ASSERT_EQ(folder->run({"init"}).status, 0);
        make_pile();
        write_side_files();
        write_dats();
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    static void make_pile();
    static void write_side_files();
    static void write_dats();

    static inline data_folder* folder = nullptr;
    static inline std::vector<pile_disk> disks;
    static inline std::string xml_dat, text_dat;
    // What identify must give: "ID|game|rom|matched_by|hashes".
    static inline std::vector<std::string> matches;
};

// Works in two passes around one shell script: the first writes the files' contents and collects
// the mtools commands, the script then makes the images, and the second pass reads them back,
// hashes them and catalogues them.
void pile_test::make_pile() {
    std::filesystem::create_directories(*folder / "pile");
    // With set -e the script stops at the first mtools command that fails instead of going on with
    // an incomplete image.
    std::string script = "set -e\ncd " + single_quoted((*folder / "pile").string()) + "\n";
    disks.resize(pile_size);
    for (int k = 0; k < pile_size; ++k) {
        pile_disk& d = disks[static_cast<std::size_t>(k)];
        // Place 0 is AA, place 10 is AK and place 490 is NW (490 = 13 * 36 + 22).
        d.id = commands::disk_id_order()[static_cast<std::size_t>(k)];
        d.image = (*folder / "pile" / ("disk" + std::to_string(k) + ".img")).string();
        std::string name = "disk" + std::to_string(k) + ".img";
        // A copy has its ID and path by now but no commands of its own; its image and file list
        // come from the loop over copy_of below.
        if (copy_of.contains(k)) continue;
        script += "mformat -C -f 160 -i " + name + " ::\n";
        // The number in the text makes each D file, and with it each image that is not a copy,
        // unlike the others; without it the dupes test would find groups that were not planted.
        d.files["D" + std::to_string(k) + ".TXT"] = "disk " + std::to_string(k) + " of the pile\n";
        for (const planted& p : planted_files)
            if (std::find(p.on.begin(), p.on.end(), k) != p.on.end()) d.files[p.name] = p.bytes;
        for (const auto& [file, bytes] : d.files) {
            // A folder has no bytes to copy: mmd makes it, under its name without the "/".
            if (file.ends_with("/")) {
                script += "mmd -i " + name + " ::" + file.substr(0, file.size() - 1) + "\n";
                continue;
            }
            // All the contents are written before the script runs, so files of one name for
            // different images lie side by side. The image number keeps them apart: c40-SAME.TXT
            // and c41-SAME.TXT.
            std::string content = "c" + std::to_string(k) + "-" + file;
            test_support::write_file(*folder / "pile" / content, bytes);
            script += "mcopy -i " + name + " " + content + " ::" + file + "\nrm " + content + "\n";
        }
    }
    // These commands come after those of every original, all of which are numbered below 490.
    // Using cp instead of building the image again keeps dates and anything else that mtools
    // writes identical, so the whole-image hashes agree.
    for (const auto& [k, original] : copy_of) {
        script += "cp disk" + std::to_string(original) + ".img disk" + std::to_string(k) + ".img\n";
        disks[static_cast<std::size_t>(k)].files = disks[static_cast<std::size_t>(original)].files;
    }
    test_support::write_file(*folder / "pile.sh", script);
    shell("bash " + single_quoted((*folder / "pile.sh").string()));
    // Only now do the image files exist, so reading and hashing them needs a loop of its own.
    for (int k = 0; k < pile_size; ++k) {
        pile_disk& d = disks[static_cast<std::size_t>(k)];
        std::string bytes = read_whole(d.image);
        ASSERT_EQ(bytes.size(), image_size);
        d.sectors = digest_of(bytes);
        // For images 400 to 404 the digest is of the image with the container's text added, while
        // the file that gets catalogued stays the raw image.
        d.file = in_container(k) ? digest_of(container_bytes(bytes)) : d.sectors;
        // Copies are catalogued under their own number, so 10 and 490 have the same hashes but
        // different descriptions and sources.
        catalogue_image(*folder, d.id, "Pile disk " + std::to_string(k), d.image);
    }
}

// DISKINFO.DAT and FILEINFO.DAT as the writers leave them for the catalogue's lines.
void pile_test::write_side_files() {
    // Goes through the catalogue line by line, and for each header or file line writes the
    // matching details line, so the side files follow the catalogue's own order and text.
    std::string disk_lines, entry_lines;
    for (const std::string& line : test_support::lines_of(read_whole(*folder / "CATALOG.DAT"))) {
        // The disk is found by the ID and dot that open the line. If none fits, find_if gives
        // end(), k becomes 500, and the assertion below stops before `disks` is read out of range.
        int k = static_cast<int>(std::find_if(disks.begin(), disks.end(),
                                              [&](const pile_disk& d) { return line.starts_with(d.id + "."); }) -
                                 disks.begin());
        ASSERT_LT(k, pile_size) << line;
        const pile_disk& d = disks[static_cast<std::size_t>(k)];
        if (store::is_disk_header(line)) {
            store::disk_details details;
            details.source = d.image;
            // The size of the file as stored, 163861 for a container; volume_size stays that of
            // the raw image.
            details.image_size = in_container(k) ? image_size + 21 : image_size;
            details.volume_size = image_size;
            details.format = "160K";
            details.crc32 = d.sectors.crc32;
            details.md5 = d.sectors.md5;
            details.sha1 = d.sectors.sha1;
            details.file_crc32 = d.file.crc32;
            details.file_md5 = d.file.md5;
            details.file_sha1 = d.file.sha1;
            details.added = "2024-05-01 12:00:00";
            disk_lines += store::disk_details_line(line, details) + "\r\n";
            continue;
        }
        auto file = store::parse_file_line(line);
        ASSERT_TRUE(file) << line;
        std::string name(file->name);
        // The line names a folder without its "/", so the file list is asked for the name with the
        // slash added. A name that is in the list in neither form fails the test.
        bool folder_entry = d.files.contains(name + "/");
        ASSERT_TRUE(folder_entry || d.files.contains(name)) << line;
        store::entry_details details;
        details.date = "2024-05-01 11:00:00";
        details.attributes = folder_entry ? "D" : "A";
        // Folders get no hashes; those of a file are taken from the bytes that were planted, not
        // read back out of the image.
        if (!folder_entry) {
            digest contents = digest_of(d.files.at(name));
            details.crc32 = contents.crc32;
            details.sha1 = contents.sha1;
        }
        details.damaged = name == "BROKEN.BIN" && k == damaged_on;
        // The key is the line up to the end of the name, without the size. The name is a view into
        // the line, so the distance between the two pointers is its offset: for "AF.
        // A:\COMMON.BIN" 7 + 10 = 17 characters.
        std::string key = line.substr(0, static_cast<std::size_t>(file->name.data() - line.data()) + name.size());
        entry_lines += store::entry_details_line(key, details) + "\r\n";
    }
    folder->write("DISKINFO.DAT", disk_lines);
    folder->write("FILEINFO.DAT", entry_lines);
}

// One DAT in each format, alike: roms that match by each hash and each set, a rom that matches
// three copies, and roms that come near a disk and must not match it.
void pile_test::write_dats() {
    // An empty hash is one that the rom does not give; it is left out of both DATs.
    struct dat_rom {
        std::string game, rom, size, crc, md5, sha1;
    };
    std::vector<dat_rom> roms;
    // Adds a rom named after image k; the three flags choose which hashes it gives, and so which
    // hash is left to match by.
    auto add = [&](int k, std::string game, const digest& h, std::string size, bool crc, bool md5, bool sha1) {
        roms.push_back({game, "disk" + std::to_string(k) + ".img", size, crc ? h.crc32 : "", md5 ? h.md5 : "",
                        sha1 ? h.sha1 : ""});
    };
    // Notes a match that identify must report. The disk k and the number in the rom's name are
    // separate because a copy matches the rom of its original: disk 490 is matched by disk10.img.
    auto expect = [&](int k, const std::string& game, int rom_of, const char* by, const char* hashes) {
        matches.push_back(disks[static_cast<std::size_t>(k)].id + "|" + game + "|disk" + std::to_string(rom_of) +
                          ".img|" + by + "|" + hashes);
    };
    const std::string size = std::to_string(image_size);
    for (int k = 0; k < 10; ++k) { // every hash given; uppercase for some
        // The "&" must be escaped in XML but not in the other format, and the accented letter and
        // the comma must come through both unchanged.
        std::string game = k == 0 ? "Pile disk 0 & friends" : k == 1 ? "Caf\xC3\xA9 1, the first" : "Pile disk " + std::to_string(k);
        digest h = disks[static_cast<std::size_t>(k)].sectors;
        // Hashes in capitals must match just as well as those written as digest_of gives them.
        if (k < 5) h = {upper(h.crc32), upper(h.md5), upper(h.sha1)};
        add(k, game, h, size, true, true, true);
        expect(k, game, k, "sha1", "sectors");
    }
    // One rom gives three matches, since 490 and 491 have the same sectors as 10. The other
    // originals in copy_of are in no rom, so they and their copies count as unmatched.
    add(10, "Copied three times", disks[10].sectors, size, true, true, true);
    for (int k : {10, 490, 491}) expect(k, "Copied three times", 10, "sha1", "sectors");
    for (int k = 20; k < 25; ++k) {
        // The CRC is given as well, yet the match must be reported by the stronger MD5.
        add(k, "By MD5 " + std::to_string(k), disks[static_cast<std::size_t>(k)].sectors, size, true, true, false);
        expect(k, "By MD5 " + std::to_string(k), k, "md5", "sectors");
    }
    for (int k = 40; k < 45; ++k) {
        // With neither MD5 nor SHA-1, the CRC and the size have to be enough.
        add(k, "By CRC " + std::to_string(k), disks[static_cast<std::size_t>(k)].sectors, size, true, false, false);
        expect(k, "By CRC " + std::to_string(k), k, "crc32", "sectors");
    }
    for (int k = 400; k < 405; ++k) {
        // The rom gives the hashes and size of the stored file, 163861 bytes, so only the file's
        // hashes can match it and the sectors' cannot.
        add(k, "Stored " + std::to_string(k), disks[static_cast<std::size_t>(k)].file, std::to_string(image_size + 21),
            true, true, true);
        expect(k, "Stored " + std::to_string(k), k, "sha1", "file");
    }
    // Near misses: the CRC and size of 60 with another SHA-1; the CRC of 61 with another size;
    // the MD5 of 62 with the SHA-1 of 63, which matches 63 alone; a rom of no disk.
    digest other = digest_of("no disk of the pile");
    // The SHA-1 decides when it is given: an equal CRC and size must not outweigh one that
    // differs.
    roms.push_back({"Near 60", "disk60.img", size, disks[60].sectors.crc32, "", other.sha1});
    // One byte more than the image, 163841: a CRC counts only together with the size.
    roms.push_back({"Near 61", "disk61.img", std::to_string(image_size + 1), disks[61].sectors.crc32, "", ""});
    roms.push_back({"Near 62", "disk62.img", size, "", disks[62].sectors.md5, disks[63].sectors.sha1});
    matches.push_back(disks[63].id + "|Near 62|disk62.img|sha1|sectors");
    roms.push_back({"Nowhere", "none.img", size, other.crc32, other.md5, other.sha1});

    xml_dat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
              "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n\t\t<name>The "
              "pile</name>\n\t</header>\n";
    text_dat = "clrmamepro (\n\tname \"The pile\"\n\tversion 20240501\n)\n\n";
    // Only "&" is replaced, which is enough while no game name holds "<" or a double quote; a new
    // name with either needs more here.
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    for (const dat_rom& r : roms) {
        xml_dat += "\t<game name=\"" + escaped(r.game) + "\">\n\t\t<description>" + escaped(r.game) +
                   "</description>\n\t\t<rom name=\"" + r.rom + "\" size=\"" + r.size + "\"";
        // The game's name is quoted because it holds blanks; the rom's name is not, so it must
        // stay free of them.
        text_dat += "game (\n\tname \"" + r.game + "\"\n\trom ( name " +
                    r.rom + " size " + r.size;
        // The first element spells out std::pair so that the type of the list can be deduced; the
        // other two are then converted to it.
        for (const auto& [key, value] : {std::pair{"crc", r.crc}, {"md5", r.md5}, {"sha1", r.sha1}})
            if (!value.empty()) {
                xml_dat += " " + std::string(key) + "=\"" + value + "\"";
                text_dat += " " + std::string(key) + " " + value;
            }
        xml_dat += "/>\n\t</game>\n";
        text_dat += " )\n)\n";
    }
    xml_dat += "</datafile>\n";
    folder->write("pile.xml", xml_dat);
    folder->write("pile.dat", text_dat);
}

// A line that is not valid JSON makes parse throw, which fails the test.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> records;
    for (const std::string& line : output_lines(out)) records.push_back(json::parse(line));
    return records;
}

// Each group as "kind:id:name" of its members, in the order written; the groups numbered 1, 2, ...
std::vector<std::vector<std::string>> groups_of(const std::vector<json>& records) {
    std::vector<std::vector<std::string>> groups;
    for (const json& r : records) {
        std::size_t number = r["group"].get<std::size_t>();
        // A number one above the count so far opens a group: 1, 1, 2 gives a group of two and a
        // group of one. A number that skips ahead or goes back fails the check below.
        if (number == groups.size() + 1) groups.emplace_back();
        EXPECT_EQ(number, groups.size()) << r.dump();
        // If the very first number is not 1 there is no group yet, and back() on an empty vector
        // would be undefined.
        if (groups.empty()) continue;
        groups.back().push_back(r["kind"].get<std::string>() + ":" + r["id"].get<std::string>() + ":" +
                                r["name"].get<std::string>());
    }
    return groups;
}

// The groups that the planted files and copies make, in the order of their first member.
std::vector<std::vector<std::string>> planted_groups(const std::vector<pile_disk>& disks, bool by_name) {
    auto id = [&](int k) { return disks[static_cast<std::size_t>(k)].id; };
    // The number beside each group is only the key for the sort below and is dropped at the end.
    std::vector<std::pair<int, std::vector<std::string>>> groups; // by the first member's disk
    groups.push_back({5, {"file:" + id(5) + ":COMMON.BIN", "file:" + id(120) + ":COMMON.BIN", "file:" + id(340) + ":COMMON.BIN"}});
    groups.push_back({7, {"file:" + id(7) + ":TWIN.DAT", "file:" + id(8) + ":TWIN.DAT"}});
    // SAME.TXT agrees in name and size but not in bytes, and ONE.TXT and TWO.TXT the other way
    // round, so each way of grouping finds one pair that the other must not.
    if (by_name) groups.push_back({40, {"file:" + id(40) + ":SAME.TXT", "file:" + id(41) + ":SAME.TXT"}});
    else groups.push_back({30, {"file:" + id(30) + ":ONE.TXT", "file:" + id(31) + ":TWO.TXT"}});
    // Turns copy_of round, from original to copies: 10 gives {490, 491}. Going through the map in
    // order keeps the copies ascending, as the output is expected to list them.
    std::map<int, std::vector<int>> copies;
    for (const auto& [k, original] : copy_of) copies[original].push_back(k);
    for (const auto& [original, ks] : copies) {
        // A disk's record has an empty name, hence the colon at the end. The file's name carries
        // the original's number on the copies too.
        std::vector<std::string> same_disk = {"disk:" + id(original) + ":"},
                                 same_file = {"file:" + id(original) + ":D" + std::to_string(original) + ".TXT"};
        for (int k : ks) {
            same_disk.push_back("disk:" + id(k) + ":");
            same_file.push_back("file:" + id(k) + ":D" + std::to_string(original) + ".TXT");
        }
        // Whole disks are grouped only by SHA-1. With nine originals that makes 3 + 2 * 9 = 21
        // groups by SHA-1 and 3 + 9 = 12 by name.
        if (!by_name) groups.push_back({original, same_disk});
        groups.push_back({original, same_file});
    }
    // The sort must be stable: an original's disk group and its D file's group have the same key,
    // and the disk group, added first, has to stay first.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::string>> ordered;
    for (auto& [k, members] : groups) ordered.push_back(members);
    return ordered;
}

TEST_F(pile_test, dupes_finds_every_planted_copy_and_shared_file_and_nothing_else) {
    for (bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "--by name" : "by SHA-1");
        std::vector<std::string> args = {"dupes", "--jsonl"};
        if (by_name) args.insert(args.end(), {"--by", "name"});
        run_result result = folder->run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<json> records = json_lines(result.out);
        EXPECT_EQ(groups_of(records), planted_groups(disks, by_name));
        // A disk's record and a file's, field by field.
        for (const json& r : records) {
            // Disk 490 is a good sample because its own description and source must be shown
            // beside contents that are those of disk 10. By name it has only the file's record.
            if (r["id"] != disks[490].id) continue;
            EXPECT_EQ(r["drive"], "A:");
            EXPECT_EQ(r["description"], "Pile disk 490");
            EXPECT_EQ(r["source"], disks[490].image);
            if (r["kind"] == "disk") {
                EXPECT_EQ(r["size"], image_size);
                EXPECT_EQ(r["sha1"], disks[490].sectors.sha1);
            } else {
                // The text "disk 10 of the pile" and its line feed, 20 bytes.
                EXPECT_EQ(r["size"], disks[10].files.at("D10.TXT").size());
                EXPECT_EQ(r["sha1"], digest_of(disks[10].files.at("D10.TXT")).sha1);
            }
        }
    }
    run_result csv = folder->run({"dupes", "--csv"});
    // The first group is COMMON.BIN on disk 5, so the first record is of a file.
    EXPECT_TRUE(csv.out.starts_with("group,kind,id,drive,description,name,size,sha1,source\r\n1,file,")) << csv.out.substr(0, 200);
}

TEST_F(pile_test, identify_finds_every_planted_match_in_either_format_and_nothing_else) {
    // Sorted copies are compared, so the order of the output is left open, but a match reported
    // twice or left out still fails.
    std::vector<std::string> expected = matches;
    std::sort(expected.begin(), expected.end());
    std::set<std::string> matched_ids;
    // The ID is the first two characters of a match, before the first "|".
    for (const std::string& m : matches) matched_ids.insert(m.substr(0, 2));
    for (const char* dat : {"pile.xml", "pile.dat"}) {
        SCOPED_TRACE(dat);
        run_result result = folder->run({"identify", "--jsonl", dat});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> found;
        for (const json& r : json_lines(result.out)) {
            EXPECT_EQ(r["dat"], "The pile");
            std::string game = r["game"];
            found.push_back(r["id"].get<std::string>() + "|" + game + "|" + r["rom"].get<std::string>() + "|" +
                            r["matched_by"].get<std::string>() + "|" + r["hashes"].get<std::string>());
            // The ID leads back to the disk, whose place in `disks` is the number in its
            // description.
            auto disk = std::find_if(disks.begin(), disks.end(), [&](const pile_disk& d) { return d.id == r["id"]; });
            ASSERT_NE(disk, disks.end());
            EXPECT_EQ(r["source"], disk->image);
            EXPECT_EQ(r["description"], "Pile disk " + std::to_string(disk - disks.begin()));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);

        result = folder->run({"identify", "--unmatched", dat});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> unmatched, not_matched;
        for (const std::string& line : output_lines(result.out)) unmatched.push_back(line.substr(0, line.find('\t')));
        // Compared without sorting, so the unmatched disks must come in catalogue order: 500 less
        // the 29 matched, 471 of them.
        for (const pile_disk& d : disks)
            if (!matched_ids.contains(d.id)) not_matched.push_back(d.id);
        EXPECT_EQ(unmatched, not_matched);
    }
    // Both at once: each match once for each DAT.
    run_result both = folder->run({"identify", "pile.xml", "pile.dat"});
    // There are 29 matches, so 58 lines, even though both DATs call themselves "The pile".
    EXPECT_EQ(output_lines(both.out).size(), 2 * matches.size());
}

} // namespace

namespace {

// A listing line of TALLYDIR as the catalogue's file lines hold it: the name in 12 places, two
// blanks, the size in 8.
std::string listed(std::string name, std::size_t size) {
    // The size must have at most 8 digits, or the count of blanks would wrap round; a name over 12
    // characters is cut. README.TXT and 100 give 12 + 2 + 8 = 22 characters.
    std::string digits = std::to_string(size);
    name.resize(12, ' ');
    return name + "  " + std::string(8 - digits.size(), ' ') + digits;
}

// The details are tied to a header line built from the ID and description. They count for a disk
// only if that line is the one in the catalogue, so a case can pass another description to make
// them stale.
std::string disk_line(const std::string& id, const std::string& description, const std::string& sha1) {
    store::disk_details details;
    details.source = "/pile/" + id + ".img";
    details.image_size = details.volume_size = 163840;
    details.sha1 = details.file_sha1 = sha1;
    return store::disk_details_line(store::disk_header_line(id, "A:", description), details) + "\r\n";
}

// Small catalogues written by hand: what the commands take, refuse and write in each form.
TEST(dupes_identify, edge_cases) {
    // Two digests that have the form of a SHA-1, 40 hexadecimal digits, and differ from each
    // other.
    const std::string s = std::string(40, 'a'), t = std::string(40, 'b');
    // The bytes 0x82 and 0x90 are the small and the capital accented e in code page 437, so the
    // second file's name differs between AA and AB only in case. AC has no files at all.
    const std::string catalog = store::disk_header_line("AA", "A:", "First") + "\r\n" +
                                store::file_line("AA", "A:", listed("README.TXT", 100)) + "\r\n" +
                                store::file_line("AA", "A:", listed("CAF\x82.TXT", 4)) + "\r\n" +
                                store::disk_header_line("AB", "A:", "Second") + "\r\n" +
                                store::file_line("AB", "A:", listed("README.TXT", 100)) + "\r\n" +
                                store::file_line("AB", "A:", listed("CAF\x90.TXT", 4)) + "\r\n" +
                                store::disk_header_line("AC", "A:", "Third") + "\r\n";
    // The DAT has no header, so its file name has to stand in for its name. One game holds quotes,
    // a comma and an inner "=", which need CSV quoting only; the other begins with "=", which
    // --csv-safe must put an apostrophe before.
    const std::string quoted_game = "<datafile><game name=\"He said &quot;hi&quot;, =1\"><rom name=\"r\" sha1=\"" + s +
                                    "\"/></game><game name=\"=HYPERLINK(1)\"><rom name=\"q\" sha1=\"" + t +
                                    "\"/></game></datafile>";
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        // In these cases 0 means that something was written, 1 that nothing was found, and 2 that
        // the arguments or a DAT could not be used.
        int status;
        // The output must be equal to the byte, but err need only occur somewhere in the error
        // text, so an empty err accepts whatever was written there.
        std::string out, err;
    } cases[] = {
        {"no details: no group", {}, {"dupes"}, 1, "", ""},
        {"no details: by name, letters without case",
         {},
         {"dupes", "--by", "name"},
         0,
         "1\tfile\tAA\tA:\tFirst\tREADME.TXT\t100\t\t\n1\tfile\tAB\tA:\tSecond\tREADME.TXT\t100\t\t\n"
         "2\tfile\tAA\tA:\tFirst\tCAF\xC3\xA9.TXT\t4\t\t\n2\tfile\tAB\tA:\tSecond\tCAF\xC3\x89.TXT\t4\t\t\n",
         ""},
        {"a disk line whose disk is gone is not taken",
         {{"DISKINFO.DAT", disk_line("AA", "First", s) + disk_line("AD", "Gone", s) + disk_line("AB", "Renamed", s)}},
         {"dupes"}, 1, "", ""},
        {"identical disks, with a heading",
         {{"DISKINFO.DAT", disk_line("AA", "First", s) + disk_line("AC", "Third", s)}},
         {"dupes", "--header"}, 0,
         "group\tkind\tid\tdrive\tdescription\tname\tsize\tsha1\tsource\n1\tdisk\tAA\tA:\tFirst\t\t163840\t" + s +
             "\t/pile/AA.img\n1\tdisk\tAC\tA:\tThird\t\t163840\t" + s + "\t/pile/AC.img\n",
         ""},
        {"unknown --by", {}, {"dupes", "--by", "date"}, 2, "", "--by"},
        {"identify: nothing matches", {{"none.xml", "<datafile/>"}}, {"identify", "none.xml"}, 1, "", ""},
        {"identify: a disk without details matches nothing",
         {{"DISKINFO.DAT", disk_line("AA", "First", s)}, {"none.dat", "clrmamepro ( name None )"}},
         {"identify", "--unmatched", "none.dat"}, 0, "AA\tFirst\t/pile/AA.img\nAB\tSecond\t\nAC\tThird\t\n", ""},
        {"identify: CSV of names with quotes and commas, the DAT named by its file",
         {{"DISKINFO.DAT", disk_line("AA", "First", s) + disk_line("AB", "Second", t)}, {"t.xml", quoted_game}},
         {"identify", "--csv", "--csv-safe", "t.xml"}, 0,
         "id,description,source,game,rom,dat,matched_by,hashes\r\nAA,First,/pile/AA.img,\"He said \"\"hi\"\", =1\",r,"
         "t.xml,sha1,sectors\r\nAB,Second,/pile/AB.img,'=HYPERLINK(1),q,t.xml,sha1,sectors\r\n",
         ""},
        {"identify: JSON of the same",
         {{"DISKINFO.DAT", disk_line("AA", "First", s)}, {"t.xml", quoted_game}},
         {"identify", "--json", "t.xml"}, 0,
         "[\n{\"id\":\"AA\",\"description\":\"First\",\"source\":\"/pile/AA.img\",\"game\":\"He said \\\"hi\\\", =1\","
         "\"rom\":\"r\",\"dat\":\"t.xml\",\"matched_by\":\"sha1\",\"hashes\":\"sectors\"}\n]\n",
         ""},
        {"identify: a DAT that is not there", {}, {"identify", "nope.dat"}, 2, "",
         "quorbin: identify: nope.dat: No such file or directory\n"},
        {"identify: a DAT broken in its second line", {{"bad.xml", "<datafile>\n<game name='x'></datafile>"}},
         {"identify", "bad.xml"}, 2, "", "quorbin: identify: bad.xml: line 2: mismatched tag\n"},
        {"identify: a folder", {}, {"identify", "."}, 2, "", "identify: .: a folder, not a DAT file\n"},
        {"identify: no DAT", {}, {"identify"}, 2, "", "DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so the side files and DATs of one cannot affect the
        // next.
        data_folder folder("edge");
        ASSERT_EQ(folder.run({"init"}).status, 0);
        // Replaces whatever catalogue init left, so it has to come after init and before the
        // command runs.
        folder.write("CATALOG.DAT", catalog);
        for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
        run_result result = folder.run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

} // namespace
