// TALLYDIR's tree: nested folders on images that mtools makes (FAT12, FAT16, FAT32) and in
// folder drives, the long names in DS-LONG.DAT and the checks of long-name runs on hand-made
// slots, directory loops in damaged images, symbolic links that lead back up, the two limits,
// and the root's listing left as it was whatever else QUORBIN_SCAN holds.
#include "tests/scanner/scanner_fixture.h"

#include <algorithm>
#include <functional>

using namespace scanner_fixture;
using test_support::fat_slot;
using test_support::le32;

namespace {

// A listing line of a tree: the path padded to 12 places, then the size as in the root's lines.
std::string tree_line(std::string_view path, std::uint64_t size) {
    std::string name(path);
    if (name.size() < 12) name.resize(12, ' ');
    return "  " + name + console::format_using("  ########", static_cast<double>(size)) + "\r\n";
}

// The checksum of a short entry's 11 name bytes, as its long-name pieces carry it.
std::uint8_t checksum_of(std::string_view name11) {
    std::uint8_t sum = 0;
    for (char c : name11) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    return sum;
}

// The long-name slots of a name for a short entry, last piece first, as a VFAT driver writes
// them: 13 UTF-16 characters a piece, a NUL after the name, 0xFFFF after that.
std::vector<std::string> long_name_slots(std::u16string_view name, std::uint8_t checksum) {
    std::u16string units(name);
    if (units.size() % 13) units += u'\0';
    while (units.size() % 13) units += u'\xFFFF';
    const int places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::string> slots;
    std::size_t pieces = units.size() / 13;
    for (std::size_t n = pieces; n >= 1; --n) {
        std::string slot(32, '\0');
        slot[0] = static_cast<char>(n | (n == pieces ? 0x40 : 0));
        slot[11] = 0x0F;
        slot[13] = static_cast<char>(checksum);
        for (int k = 0; k < 13; ++k) {
            char16_t u = units[(n - 1) * 13 + k];
            slot[places[k]] = static_cast<char>(u & 0xFF);
            slot[places[k] + 1] = static_cast<char>(u >> 8);
        }
        slots.push_back(slot);
    }
    return slots;
}

std::string joined(const std::vector<std::string>& slots) {
    std::string all;
    for (const std::string& s : slots) all += s;
    return all;
}

class tree_test : public scanner_test {
  protected:
    std::string long_names_file() const { return read_file(work() / "DS-LONG.DAT"); }
    bool has_long_names_file() const { return fs::exists(work() / "DS-LONG.DAT"); }

    run_result run_tree(const std::string& drive) { return run("A:", {"QUORBIN_DRIVE_A=" + drive, "QUORBIN_SCAN=tree"}); }

    // A floppy image made by mtools, its name quoted for the commands.
    std::string new_floppy(const fs::path& image) {
        fs::remove(image);
        shell("mformat -C -f 1440 -i " + quoted(image) + " ::");
        return " -i " + quoted(image);
    }
};

// The same tree on every FAT: a folder copied whole with mcopy -s, folders made with mmd three
// levels down, long names, a hidden file in a folder, and on FAT32 with one sector a cluster a
// folder of many clusters.
TEST_F(tree_test, lists_every_folder_depth_first_on_fat12_16_and_32) {
    const std::pair<std::string, std::string> formats[] = {
        {"FAT12", "mformat -C -f 1440 -v FLOPPY -i IMG ::"},
        {"FAT16", "mkfs.fat -C -F 16 -n SIXTEEN IMG 16384 >/dev/null"},
        {"FAT32", "mkfs.fat -C -F 32 -s 1 -n THIRTYTWO IMG 40960 >/dev/null"},
    };
    fs::path s = root / "stage";
    fs::create_directories(s / "GAMES");
    write_file(s / "GAMES" / "CHESS.COM", std::string(1234, 'c'));
    write_file(s / "Chess Master.com", std::string(77, 'm'));
    write_file(s / "README", std::string(5, 'r'));
    write_file(s / "DEEP.TXT", std::string(3, 'd'));
    write_file(s / "SECRET.TXT", "s");
    std::string many, many_lines;
    for (int k = 1; k <= 30; ++k) {
        std::string name = "F";
        name += std::to_string(k);
        name += ".DAT";
        write_file(s / name, std::string(static_cast<std::size_t>(k), 'f'));
        many += " " + name;
        many_lines += tree_line("DOCS\\" + name, static_cast<std::uint64_t>(k));
    }
    const std::string expected = tree_line("README", 5) + tree_line("GAMES", 0) + tree_line("GAMES\\CHESS.COM", 1234) +
                                 tree_line("GAMES\\CHESSM~1.COM", 77) + tree_line("GAMES\\OLD", 0) +
                                 tree_line("GAMES\\OLD\\ARCHIVE", 0) + tree_line("GAMES\\OLD\\ARCHIVE\\DEEP.TXT", 3) +
                                 tree_line("DOCS", 0) + many_lines;
    for (const auto& [kind, make_command] : formats) {
        SCOPED_TRACE(kind);
        fs::path image = root / "disk.img";
        fs::remove(image);
        std::string make = make_command;
        make.replace(make.find("IMG"), 3, quoted(image));
        shell(make);
        std::string i = " -i " + quoted(image);
        shell("cd " + quoted(s) + " && mcopy" + i + " README :: && mcopy -s" + i + " GAMES :: && mcopy" + i +
              " 'Chess Master.com' ::GAMES && mmd" + i + " ::GAMES/OLD ::GAMES/OLD/ARCHIVE && mcopy" + i +
              " DEEP.TXT ::GAMES/OLD/ARCHIVE && mcopy" + i + " SECRET.TXT ::GAMES/OLD && mattrib" + i +
              " +h ::GAMES/OLD/SECRET.TXT && mmd" + i + " ::DOCS && mcopy" + i + many + " ::DOCS");
        run_result r = run_tree(image.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(ds_info_file(), ds_info(38, 1234 + 77 + 5 + 3 + 465));
        EXPECT_EQ(long_names_file(), "GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n");
    }
}

// Without tree named in QUORBIN_SCAN's list (or --tree), the root alone, and DS-LONG.DAT is
// left alone.
TEST_F(tree_test, the_root_alone_unless_the_tree_is_asked_for) {
    fs::path image = root / "disk.img";
    std::string i = new_floppy(image);
    fs::path s = stage({{"README", 5}, {"Long File Name.text", 20}});
    fs::create_directories(s / "SUB");
    write_file(s / "SUB" / "INNER.TXT", "1234");
    shell("cd " + quoted(s) + " && mcopy" + i + " README 'Long File Name.text' :: && mcopy -s" + i + " SUB ::");
    const std::string root_only = tree_line("README", 5) + tree_line("LONGFI~1.TEX", 20) + tree_line("SUB", 0);
    const std::string tree = root_only + tree_line("SUB\\INNER.TXT", 4);
    struct mode {
        std::vector<std::string> settings, args;
        bool tree;
    };
    const mode modes[] = {
        {{}, {}, false},
        {{"QUORBIN_SCAN="}, {}, false},
        {{"QUORBIN_SCAN=TREE"}, {}, false},
        {{"QUORBIN_SCAN=tree "}, {}, false},
        {{"QUORBIN_SCAN=root"}, {}, false},
        {{"QUORBIN_SCAN=hash,all"}, {}, false},
        {{"QUORBIN_SCAN=trees,tre"}, {}, false},
        {{}, {"--ignored", "tree"}, false},
        {{"QUORBIN_SCAN=tree"}, {}, true},
        {{"QUORBIN_SCAN=all,tree"}, {}, true},
        {{"QUORBIN_SCAN=hash,tree,archives"}, {}, true},
        {{}, {"--tree"}, true},
        {{"QUORBIN_SCAN=root"}, {"--tree"}, true},
    };
    for (const mode& m : modes) {
        SCOPED_TRACE((m.settings.empty() ? "unset" : m.settings[0]) + " " + (m.args.empty() ? "" : m.args[0]));
        write_file(work() / "DS-LONG.DAT", "OLD\r\n");
        std::vector<std::string> settings = m.settings;
        settings.push_back("QUORBIN_DRIVE_A=" + image.string());
        run_result r = run("A:", settings, m.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, m.tree ? tree : root_only);
        EXPECT_EQ(ds_info_file(), m.tree ? ds_info(4, 29) : ds_info(3, 25));
        EXPECT_EQ(long_names_file(), m.tree ? "LONGFI~1.TEX,\"Long File Name.text\"\r\n" : "OLD\r\n");
    }
}

// Long-name runs written by hand before their short entries: only a whole run whose numbers
// count down from the last piece and whose checksum is the entry's gives a long name; any
// other is dropped and the short name listed alone, as it always is.
TEST_F(tree_test, only_a_sound_long_name_run_names_its_entry) {
    const std::string short11 = "CHESSM~1COM";
    const std::u16string name = u"Chess Master.com";
    const std::uint8_t sum = checksum_of(short11);
    auto sound = [&] { return long_name_slots(name, sum); };
    auto with = [&](std::vector<std::string> slots, std::size_t k, std::size_t at, char byte) {
        slots[k][at] = byte;
        return slots;
    };
    struct run_case {
        std::string title;
        std::vector<std::string> slots;
        std::string long_name; // "" when the entry has none
    };
    std::vector<std::string> missing_middle = long_name_slots(u"A name of three pieces, long.txt", sum);
    missing_middle.erase(missing_middle.begin() + 1);
    std::vector<std::string> last_missing = sound();
    last_missing.erase(last_missing.begin());
    std::vector<std::string> doubled = sound();
    doubled.insert(doubled.begin() + 1, doubled[1]);
    const run_case cases[] = {
        {"a sound run", sound(), "Chess Master.com"},
        {"exactly 13 characters, no NUL", long_name_slots(u"Thirteen char", sum), "Thirteen char"},
        {"characters code page 437 lacks, a quote, a control code",
         long_name_slots(u"\u00e9t\u00e9 \u65e5 \"q\" \u0001.com", sum), "\x82t\x82 ? ?q? ?.com"},
        {"a half of a surrogate pair alone", long_name_slots(u"x\xD800y.com", sum), "x?y.com"},
        {"the checksum of another entry", long_name_slots(name, static_cast<std::uint8_t>(sum + 1)), ""},
        {"one piece with another checksum", with(sound(), 1, 13, static_cast<char>(sum + 1)), ""},
        {"a piece deleted", with(sound(), 0, 0, '\xE5'), ""},
        {"the middle piece missing", missing_middle, ""},
        {"the last piece missing: no 0x40 begins the run", last_missing, ""},
        {"a piece twice", doubled, ""},
        {"the 0x40 flag on the second piece too", with(sound(), 1, 0, '\x41'), ""},
        {"a last piece numbered 0", with(sound(), 0, 0, '\x40'), ""},
        {"orphaned: its short entry deleted before another",
         [&] {
             std::vector<std::string> s = sound();
             s.push_back(fat_slot("\xE5" "HESSM~1COM", 0x20, 1));
             return s;
         }(),
         ""},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::path image = root / "disk.img";
        new_floppy(image);
        std::string slots = joined(c.slots);
        patch(image, 19 * 512, slots + fat_slot(short11, 0x20, 42) + fat_slot("NEXT    TXT", 0x20, 7));
        run_result r = run_tree(image.string());
        EXPECT_EQ(r.out, tree_line("CHESSM~1.COM", 42) + tree_line("NEXT.TXT", 7));
        EXPECT_EQ(long_names_file(), c.long_name.empty() ? "" : "CHESSM~1.COM,\"" + c.long_name + "\"\r\n");
    }
}

// Long names that mtools writes and deletes: the deleted entries' pieces name nothing, and the
// entries after them keep their own.
TEST_F(tree_test, deleted_long_names_leave_the_others_whole) {
    fs::path image = root / "disk.img";
    std::string i = new_floppy(image);
    fs::path s = stage({{"First long name.txt", 1}, {"Second long name.txt", 2}, {"Third long name.txt", 3}});
    shell("cd " + quoted(s) + " && mmd" + i + " ::Folder && mcopy" + i +
          " 'First long name.txt' 'Second long name.txt' 'Third long name.txt' ::Folder && mdel" + i +
          " '::Folder/First long name.txt' && mdel" + i + " '::Folder/Third long name.txt'");
    run_result r = run_tree(image.string());
    EXPECT_EQ(r.out, tree_line("FOLDER", 0) + tree_line("FOLDER\\SECOND~1.TXT", 2));
    EXPECT_EQ(long_names_file(), "FOLDER,\"Folder\"\r\nFOLDER\\SECOND~1.TXT,\"Second long name.txt\"\r\n");
}

// Where the entries of a 1.44 MB floppy's directories lie: the root's slots, and the first
// cluster's slots of a subdirectory.
constexpr std::uint64_t floppy_root = 19 * 512, floppy_data = 33 * 512;
std::uint64_t cluster_offset(std::uint32_t cluster) { return floppy_data + (cluster - 2) * 512ull; }

// The offset of the slot that holds `name11` in the 16 slots at `at`.
std::uint64_t slot_of(const std::string& image, std::uint64_t at, std::string_view name11) {
    for (std::uint64_t k = 0; k < 16; ++k)
        if (image.compare(at + k * 32, 11, name11) == 0) return at + k * 32;
    ADD_FAILURE() << "no slot " << name11;
    return at;
}

std::uint32_t cluster_of(const std::string& image, std::uint64_t slot) {
    return static_cast<std::uint8_t>(image[slot + 26]) | static_cast<std::uint8_t>(image[slot + 27]) << 8;
}

// The FAT12 link of a cluster in the first FAT set to `value`.
void link_fat12(const fs::path& path, std::uint32_t cluster, std::uint32_t value) {
    std::string image = read_file(path);
    std::uint64_t at = 512 + cluster * 3 / 2;
    std::uint32_t pair = static_cast<std::uint8_t>(image[at]) | static_cast<std::uint8_t>(image[at + 1]) << 8;
    pair = cluster & 1 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
    patch(path, at, std::string{static_cast<char>(pair & 0xFF), static_cast<char>(pair >> 8)});
}

// A damaged floppy whose directories point back up: each directory is listed once, what it
// holds of its own is listed, and the listing is whole; a link that leaves the volume is a
// media error after the lines before it.
TEST_F(tree_test, a_directory_loop_in_a_damaged_image_is_listed_once) {
    fs::path image = root / "disk.img";
    std::string i = new_floppy(image);
    fs::path s = stage({{"A.TXT", 1}, {"B.TXT", 2}});
    shell("cd " + quoted(s) + " && mmd" + i + " ::PARENT ::PARENT/CHILD && mcopy" + i + " A.TXT ::PARENT && mcopy" + i +
          " B.TXT ::PARENT/CHILD");
    std::string bytes = read_file(image);
    std::uint64_t parent_slot = slot_of(bytes, floppy_root, "PARENT     ");
    std::uint32_t parent = cluster_of(bytes, parent_slot);
    std::uint64_t child_slot = slot_of(bytes, cluster_offset(parent), "CHILD      ");
    std::uint32_t child = cluster_of(bytes, child_slot);
    const std::string whole = tree_line("PARENT", 0) + tree_line("PARENT\\CHILD", 0) +
                              tree_line("PARENT\\CHILD\\B.TXT", 2) + tree_line("PARENT\\A.TXT", 1);
    ASSERT_EQ(run_tree(image.string()).out, whole);
    fs::path damaged = root / "damaged.img";
    struct damage {
        std::string title;
        std::function<void()> make;
        std::string lines;
        int count;
    };
    auto first_cluster = [&](std::uint64_t slot, std::uint32_t cluster) {
        patch(damaged, slot + 26, std::string{static_cast<char>(cluster & 0xFF), static_cast<char>(cluster >> 8)});
    };
    const std::string child_as_parent = tree_line("PARENT", 0) + tree_line("PARENT\\CHILD", 0) + tree_line("PARENT\\A.TXT", 1);
    const damage damages[] = {
        {"the child's entry points at its parent", [&] { first_cluster(child_slot, parent); }, child_as_parent, 3},
        {"the child's entry points at the root (cluster 0)", [&] { first_cluster(child_slot, 0); }, child_as_parent, 3},
        {"the child's chain links back to its parent", [&] { link_fat12(damaged, child, parent); }, whole, 4},
        {"the parent's chain links to itself", [&] { link_fat12(damaged, parent, parent); }, whole, 4},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.title);
        fs::copy_file(image, damaged, fs::copy_options::overwrite_existing);
        d.make();
        run_result r = run_tree(damaged.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, d.lines);
        EXPECT_EQ(ds_info_file(), ds_info(d.count, d.count == 4 ? 3 : 1));
    }
    write_file(work() / "DS-INFO.DAT", "OLD\r\n");
    fs::copy_file(image, damaged, fs::copy_options::overwrite_existing);
    link_fat12(damaged, child, 0xFF0); // past the last cluster of the volume
    run_result r = run_tree(damaged.string());
    EXPECT_TRUE(r.out.starts_with(tree_line("PARENT", 0) + tree_line("PARENT\\CHILD", 0) + "\r\nDisk-media error in module TALLYDIR "))
        << r.out;
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(ds_info_file(), "OLD\r\n");
    EXPECT_FALSE(has_long_names_file());
}

// FAT32 keeps its root in clusters: a folder whose entry points at the root is not entered.
TEST_F(tree_test, a_folder_that_points_at_a_fat32_root_is_not_entered) {
    fs::path image = root / "disk.img";
    shell("mkfs.fat -C -F 32 -s 1 " + quoted(image) + " 40960 >/dev/null");
    std::string i = " -i " + quoted(image);
    shell("cd " + quoted(stage({{"A.TXT", 1}})) + " && mmd" + i + " ::LOOP && mcopy" + i + " A.TXT ::LOOP");
    std::string bytes = read_file(image);
    std::uint32_t reserved = read_le(bytes, 14, 2), fat_sectors = read_le(bytes, 36, 4), root_cluster = read_le(bytes, 44, 4);
    std::uint64_t root_start = (reserved + 2ull * fat_sectors) * 512 + (root_cluster - 2) * 512ull;
    std::uint64_t loop_slot = slot_of(bytes, root_start, "LOOP       ");
    ASSERT_EQ(run_tree(image.string()).out, tree_line("LOOP", 0) + tree_line("LOOP\\A.TXT", 1));
    patch(image, loop_slot + 20, std::string{static_cast<char>(root_cluster >> 16 & 0xFF), static_cast<char>(root_cluster >> 24)});
    patch(image, loop_slot + 26, std::string{static_cast<char>(root_cluster & 0xFF), static_cast<char>(root_cluster >> 8 & 0xFF)});
    run_result r = run_tree(image.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tree_line("LOOP", 0));
}

// Folder drives: long names from the host names (none when the name is its DOS name), aliases
// numbered within each folder, symbolic links to folders listed but not entered, and links out
// of the drive or to its root left out as in the root's listing.
TEST_F(tree_test, folder_drives_list_their_tree_and_do_not_follow_links_to_folders) {
    fs::path drive = root / "drive";
    fs::create_directories(drive / "Games" / "inner");
    write_file(drive / "README.TXT", "12");
    write_file(drive / "Games" / "Report for January.txt", "1");
    write_file(drive / "Games" / "Report for February.txt", "22");
    write_file(drive / "Games" / "inner" / "Caf\xC3\xA9 \"\xE6\x97\xA5\".txt", "333");
    fs::create_directory_symlink("..", drive / "Games" / "inner" / "up");         // Games: inside the drive
    fs::create_directory_symlink("../..", drive / "Games" / "inner" / "top");     // the drive's root
    fs::create_directory_symlink("/", drive / "Games" / "inner" / "out");         // outside it
    fs::create_symlink("../../README.TXT", drive / "Games" / "inner" / "readme.lnk"); // a file inside
    run_result r = run("C:", {"QUORBIN_DRIVE_C=" + drive.string(), "QUORBIN_SCAN=tree"});
    EXPECT_EQ(r.status, 0);
    // The paths listed; within a folder, the order is the system's.
    std::istringstream in(r.out);
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);) order.push_back(line.substr(2, line.find("  ", 2) - 2));
    const std::set<std::string> expected = {"README.TXT", "GAMES", "GAMES\\REPORT~1.TXT", "GAMES\\REPORT~2.TXT",
                                            "GAMES\\INNER", "GAMES\\INNER\\CAF\x90__~1.TXT", "GAMES\\INNER\\UP",
                                            "GAMES\\INNER\\README.LNK"};
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
    EXPECT_EQ(order.size(), expected.size());
    auto place = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    for (const std::string& path : order) {
        std::size_t cut = path.rfind('\\');
        if (cut != std::string::npos) {
            EXPECT_LT(place(path.substr(0, cut)), place(path)) << "a folder's line first";
        }
    }
    EXPECT_NE(r.out.find(tree_line("GAMES\\REPORT~2.TXT", 1)), std::string::npos) << "January is second in byte order";
    EXPECT_NE(r.out.find(tree_line("GAMES\\INNER\\UP", 0)), std::string::npos);
    EXPECT_NE(r.out.find(tree_line("GAMES\\INNER\\README.LNK", 2)), std::string::npos);
    EXPECT_EQ(ds_info_file(), ds_info(8, 2 + 1 + 2 + 3 + 2));
    std::string names = long_names_file();
    for (std::string_view line : {"GAMES,\"Games\"\r\n", "GAMES\\REPORT~1.TXT,\"Report for February.txt\"\r\n",
                                  "GAMES\\REPORT~2.TXT,\"Report for January.txt\"\r\n", "GAMES\\INNER,\"inner\"\r\n",
                                  "GAMES\\INNER\\CAF\x90__~1.TXT,\"Caf\x82 ???.txt\"\r\n", "GAMES\\INNER\\UP,\"up\"\r\n",
                                  "GAMES\\INNER\\README.LNK,\"readme.lnk\"\r\n"})
        EXPECT_NE(names.find(line), std::string::npos) << line;
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 7) << "README.TXT is its own DOS name";
}

// Long names of many sizes, hundreds of kilobytes of them: DS-LONG.DAT holds each once, whole,
// in listing order, wherever the lines fall in what the scan gathers while it lists.
TEST_F(tree_test, many_long_names_come_out_whole_and_in_order) {
    fs::path drive = root / "drive";
    fs::create_directories(drive / "Folder of many");
    std::set<std::string> host_names = {"Folder of many"};
    for (int k = 0; k < 2500; ++k) {
        std::string name = "Long name " + std::to_string(k) + " " + std::string(static_cast<std::size_t>(k * 7 % 200), 'y');
        write_file(drive / "Folder of many" / name, "");
        host_names.insert(name);
    }
    run_result r = run_tree(drive.string());
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> listed, paths;
    std::set<std::string> long_names;
    std::istringstream listing(r.out), names(long_names_file());
    for (std::string line; std::getline(listing, line);) listed.push_back(line.substr(2, line.find("  ", 2) - 2));
    for (std::string line; std::getline(names, line);) {
        ASSERT_TRUE(line.ends_with("\"\r")) << line;
        std::size_t comma = line.find(",\"");
        paths.push_back(line.substr(0, comma));
        long_names.insert(line.substr(comma + 2, line.size() - comma - 4));
    }
    EXPECT_EQ(paths, listed);
    EXPECT_EQ(long_names, host_names);
}

// 32 levels of folders are listed whole; a 33rd, or one entry more than the limit, cuts the
// listing with a line of its own, no totals, no DS-LONG.DAT and status 1.
TEST_F(tree_test, listings_past_a_limit_are_cut_with_a_line_that_says_so) {
    EXPECT_EQ(scanner::depth_cut_line(), "Listing cut: more than 32 levels of folders");
    EXPECT_EQ(scanner::entries_cut_line(scanner::max_tree_entries), "Listing cut: more than 1000000 entries");
    struct limit_case {
        std::string title;
        bool image;
        int levels;      // folders L1\L2\... with a file in the deepest
        std::string limit; // QUORBIN_TEST_SCAN_ENTRY_LIMIT, "" for none
        std::string cut;   // the last line, "" when the listing is whole
    };
    const limit_case cases[] = {
        {"32 levels in a folder", false, 32, "", ""},
        {"33 levels in a folder", false, 33, "", scanner::depth_cut_line()},
        {"32 levels on an image", true, 32, "", ""},
        {"33 levels on an image", true, 33, "", scanner::depth_cut_line()},
        {"as many entries as the limit", false, 4, "5", ""},
        {"one entry more", false, 4, "4", "Listing cut: more than 4 entries"},
        {"one entry more on an image", true, 4, "4", "Listing cut: more than 4 entries"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::path drive = root / "drive", image = root / "deep.img";
        fs::remove_all(drive);
        fs::path deepest = drive;
        std::string path, image_path, lines, mmd;
        for (int k = 1; k <= c.levels; ++k) {
            std::string name = "L";
            name += std::to_string(k);
            deepest /= name;
            path += (k > 1 ? "\\" : "") + name;
            image_path += "/" + name;
            mmd += " ::" + image_path;
            lines += tree_line(path, 0);
        }
        fs::create_directories(deepest);
        write_file(deepest / "END.TXT", "12345");
        lines += tree_line(path + "\\END.TXT", 5);
        if (c.image) {
            std::string i = new_floppy(image);
            shell("mmd" + i + mmd + " && mcopy" + i + " " + quoted(deepest / "END.TXT") + " ::" + image_path);
        }
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        write_file(work() / "DS-LONG.DAT", "OLD\r\n");
        std::vector<std::string> settings = {"QUORBIN_DRIVE_A=" + (c.image ? image : drive).string(), "QUORBIN_SCAN=tree"};
        if (!c.limit.empty()) settings.push_back("QUORBIN_TEST_SCAN_ENTRY_LIMIT=" + c.limit);
        run_result r = run("A:", settings);
        if (c.cut.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, lines);
            EXPECT_EQ(ds_info_file(), ds_info(c.levels + 1, 5));
            EXPECT_TRUE(has_long_names_file());
            continue;
        }
        std::size_t kept = c.limit.empty() ? 32 : std::stoul(c.limit);
        std::string first_lines;
        std::istringstream in(lines);
        for (std::string line; kept-- > 0 && std::getline(in, line);) first_lines += line + "\n";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, first_lines + c.cut + "\r\n");
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
        EXPECT_FALSE(has_long_names_file()) << "the old one is removed, no new one written";
    }
}

// DS-LONG.DAT goes with a whole listing only: a scan that fails, before or during the listing,
// leaves none, and the totals of the scan before stay.
TEST_F(tree_test, a_failed_tree_scan_leaves_no_long_names) {
    write_file(work() / "DS-LONG.DAT", "OLD\r\n");
    run_result missing = run("A:", {"QUORBIN_SCAN=tree"});
    EXPECT_TRUE(missing.out.starts_with("\r\nDisk not ready in module TALLYDIR ")) << missing.out;
    EXPECT_FALSE(has_long_names_file());
    EXPECT_EQ(ds_info_file(), "OLD\r\n");

    fs::create_directories(work() / "Folder");
    write_file(work() / "Folder" / "a file.txt", "x");
    write_file(work() / "GETDRIVE.DAT", "C:\r\n");
    write_file(work() / "DS-LONG.DAT", "OLD\r\n");
    EXPECT_EQ(run_to_full_disk({"QUORBIN_SCAN=tree"}), 1);
    EXPECT_FALSE(has_long_names_file());
    EXPECT_EQ(ds_info_file(), "OLD\r\n");
}

TEST_F(tree_test, help_and_version_in_short_and_long_forms) {
    for (std::string_view option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        run_result r = run_as_is({}, {"--tree", std::string(option)});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("Usage: tallydir [--tree] [--all] [--hash]")) << r.out;
        for (std::string_view text : {"DS-LONG.DAT", "DS-DISK.DAT", "DS-FILE.DAT", "QUORBIN_SCAN=tree", "--all", "--hash"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    for (std::string_view option : {"-V", "--version"}) {
        SCOPED_TRACE(option);
        run_result r = run_as_is({}, {std::string(option)});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("tallydir ")) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    }
    EXPECT_EQ(ds_info_file(), "OLD\r\n") << "nothing scanned";
}

} // namespace
