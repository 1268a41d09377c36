// TALLYDIR run as the real program, its standard output in a file as QUORBIN captures it: on
// FAT images that mtools and mkfs.fat make (checked against what mdir reports), on hand-made and
// damaged images, on host directories with awkward names and huge sparse files, and with the
// run-time errors that end it. The DOS aliases of host names are checked in the process.
#include "tests/scanner/scanner_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>

using namespace scanner_fixture;
using test_support::fat_slot;
using test_support::le32;

namespace {

// One root entry as mdir reports it, the measure that the program's listing is held against. A
// directory keeps size 0, as TALLYDIR lists it.
struct mdir_entry {
    std::string name; // NAME.EXT as TALLYDIR writes it
    std::uint64_t size = 0;
};

// The entries of an image's root as `mdir -a` lists them, without the ones that `mattrib`
// marks hidden or system (matched by their place: both walk the directory in its order).
std::vector<mdir_entry> visible_mdir_entries(const fs::path& image, std::size_t& all) {
    std::istringstream listing(capture("mdir -a -i " + quoted(image) + " ::"));
    std::vector<mdir_entry> entries;
    for (std::string line; std::getline(listing, line);) {
        // Entry lines carry the name from the first column. The heading and summary lines begin
        // with a blank, except "Directory for", which is therefore matched by its text; lines
        // under 13 characters have no room for a size.
        if (line.size() < 13 || line[0] == ' ' || line.starts_with("Directory for")) continue;
        // A field of blanks makes find_last_not_of return npos, and npos + 1 wraps to 0, so the
        // whole string is erased and an absent extension comes out empty.
        auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        mdir_entry e{trim(line.substr(0, 8)), 0};
        // mdir pads the name to 8 columns and puts the extension in columns 9 to 11, without a
        // dot. The dot is added below only when there is an extension, so README stays README.
        std::string extension = trim(line.substr(9, 3));
        if (!extension.empty()) e.name += "." + extension;
        std::istringstream rest(line.substr(12));
        std::string size;
        rest >> size;
        // std::stoull would throw on "<DIR>". Just the first word after the extension is read, so
        // dates and long names further along the line do not matter.
        if (size != "<DIR>") e.size = std::stoull(size);
        entries.push_back(e);
    }
    std::istringstream flags(capture("mattrib -i " + quoted(image) + " '::/*'"));
    std::vector<mdir_entry> visible;
    std::size_t index = 0;
    for (std::string line; std::getline(flags, line); ++index) {
        // The marks are cut off before "::/" because the path itself may hold an H or S: the path
        // of README.SYS would otherwise look like a system file.
        std::string marks = line.substr(0, line.find("::/"));
        // The bound keeps the lookup inside the vector when mattrib prints more lines than mdir
        // gave entries. The count check after the loop then reports the difference.
        if (index < entries.size() && marks.find_first_of("HS") == std::string::npos) visible.push_back(entries[index]);
    }
    EXPECT_EQ(index, entries.size()) << "mdir and mattrib disagree on the entries";
    // The unfiltered count goes back to the caller, which can then check that exactly the expected
    // entries were dropped and not simply trust the filter.
    all = entries.size();
    return visible;
}


TEST_F(scanner_test, lists_what_mdir_shows_in_its_order_without_hidden_and_system_files) {
    struct format {
        std::string name, make;
    };
    // The FAT32 volume has one sector to a cluster. With 512-byte sectors that is 16 slots of 32
    // bytes, so the forty or so entries of populate() force the root to run on through several
    // clusters.
    const format formats[] = {
        {"360K FAT12", "mformat -C -f 360 -v FLOPPY -i IMG ::"},
        {"1.44M FAT12", "mformat -C -f 1440 -v FLOPPY -i IMG ::"},
        {"FAT16", "mkfs.fat -C -F 16 -n SIXTEEN IMG 16384 >/dev/null"},
        {"FAT32, root over many clusters", "mkfs.fat -C -F 32 -s 1 -n THIRTYTWO IMG 40960 >/dev/null"},
    };
    for (const format& f : formats) {
        SCOPED_TRACE(f.name);
        fs::path image = root / "disk.img";
        // Both tools create the image themselves (-C), so the one from the previous format must be
        // gone first.
        fs::remove(image);
        std::string make = f.make;
        make.replace(make.find("IMG"), 3, quoted(image));
        shell(make);
        populate(image);
        std::size_t all = 0;
        std::vector<mdir_entry> expected = visible_mdir_entries(image, all);
        ASSERT_EQ(all, expected.size() + 2) << "the fixture has one hidden and one system file";
        std::string lines;
        // Summed in a float, entry by entry in listing order, because rounding depends on both the
        // precision and the order of the additions.
        float total = 0;
        for (const mdir_entry& e : expected) {
            lines += listing_line(e.name, e.size);
            total += static_cast<float>(e.size);
        }
        run_result r = run("A:", {"QUORBIN_DRIVE_A=" + image.string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, lines);
        // The long name must show up once under its 8.3 alias, with its 20 bytes. Its long-name
        // slots must not become lines of their own.
        EXPECT_NE(r.out.find("  LONGFI~1.TEX        20\r\n"), std::string::npos);
        EXPECT_EQ(ds_info_file(), ds_info(static_cast<int>(expected.size()), total));
    }
}

TEST_F(scanner_test, listing_and_totals_byte_for_byte) {
    fs::path image = root / "disk.img";
    shell("mformat -C -f 1440 -v EMPTY -i " + quoted(image) + " ::");
    run_result empty = run("A:", {"QUORBIN_DRIVE_A=" + image.string()});
    EXPECT_EQ(empty.out, "") << "the volume label is no entry";
    // The first number takes 3 characters with its blanks, and 11 more blanks bring the second to
    // column 14, where the next print zone starts.
    EXPECT_EQ(ds_info_file(), " 0 " + std::string(11, ' ') + " 0 \r\n");

    fs::path s = stage({{"README", 4096}, {"COMMAND.COM", 32767}});
    shell("cd " + quoted(s) + " && mcopy -i " + quoted(image) + " README COMMAND.COM :: && mmd -i " + quoted(image) + " ::GAMES");
    // The drive letter is given in lower case here and must reach the same setting as "A:" did
    // above.
    run_result three = run("a:", {"QUORBIN_DRIVE_A=" + image.string()});
    // README: 6 blanks of padding, 2 of separation, 4 of alignment; GAMES: 7, 2 and 7.
    EXPECT_EQ(three.out, "  README" + std::string(12, ' ') + "4096\r\n" +
                             "  COMMAND.COM" + std::string(6, ' ') + "32767\r\n" +
                             "  GAMES" + std::string(16, ' ') + "0\r\n");
    // The directory GAMES is counted among the three but adds nothing: 4096 + 32767 + 0 = 36863.
    EXPECT_EQ(ds_info_file(), " 3 " + std::string(11, ' ') + " 36863 \r\n");
}

// A slot with its first cluster, and the bytes from 12 to 21 that the listing does not read
// (case flags, times, an extended-attribute handle on FAT12/16).
std::string fat_slot_at(std::string_view name11, std::uint8_t attributes, std::uint32_t size, std::uint16_t cluster,
                        std::string_view unread = {}) {
    std::string slot = fat_slot(name11, attributes, size);
    slot.replace(12, unread.size(), unread);
    slot[26] = static_cast<char>(cluster & 0xFF);
    slot[27] = static_cast<char>(cluster >> 8);
    return slot;
}

// Every kind of slot that real disks hold lists as it always has; a 1.44M floppy's data area
// holds 2,847 clusters of 512 bytes.
TEST_F(scanner_test, reads_every_kind_of_slot_and_stops_at_the_first_free_one) {
    fs::path image = root / "disk.img";
    shell("mformat -C -f 1440 -i " + quoted(image) + " ::");
    const std::uint32_t data_bytes = 2847 * 512;
    std::string slots = fat_slot("\x41L\0O\0N\0G\0N", scanner::attr_long_name, 0xFFFFFFFF) + // a long name piece
                        fat_slot("\x05" "ABC    TXT", 0x20, 3) +         // a name that begins with 0xE5
                        fat_slot("\xE5" "GONE   TXT", 0x20, 4) +         // deleted
                        fat_slot("LABEL", 0x08, 0) +                      // the volume label
                        fat_slot("SECRET  TXT", 0x02, 5) + fat_slot("IO      SYS", 0x07, 6) +
                        fat_slot(".       TXT", 0x20, 12) +               // a dot entry is never listed
                        fat_slot("SUBDIR", 0x10, 1234) +                 // a directory's size is 0
                        fat_slot("  LEAD  TXT", 0x20, 9) +               // blanks in front
                        fat_slot("        TXT", 0x20, 1) + fat_slot("", 0x20, 2) + // a name of blanks
                        fat_slot("RO      TXT", 0x21, 7) +
                        fat_slot_at("lower   txt", 0x20, 8, 2848, "\x18") + // lower-case bytes and flags
                        fat_slot_at("OS2     EA", 0x20, 9, 2, std::string(8, '\x11') + "\x34\x12") +
                        fat_slot_at("A B\x7F\x80\xFE" "  \xE5" "E ", 0x20, 10, 0) + // blanks inside, 0x7F and up
                        fat_slot_at("WHOLE   DSK", 0x20, data_bytes, 2) +  // as large as the data area
                        std::string(32, '\0') +                       // the end of the directory
                        fat_slot("AFTER   TXT", 0x20, 8);
    patch(image, 19 * 512, slots);
    run_result r = run("A:", {"QUORBIN_DRIVE_A=" + image.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing_line("\xE5" "ABC.TXT", 3) + listing_line("SUBDIR", 0) + listing_line("  LEAD.TXT", 9) +
                         listing_line("_.TXT", 1) + listing_line("_", 2) + listing_line("RO.TXT", 7) +
                         listing_line("lower.txt", 8) + listing_line("OS2.EA", 9) +
                         listing_line("A B_\x80\xFE.\xE5" "E", 10) + listing_line("WHOLE.DSK", data_bytes));
    EXPECT_EQ(ds_info_file(),
              ds_info(10, 3.0f + 9.0f + 1.0f + 2.0f + 7.0f + 8.0f + 9.0f + 10.0f + static_cast<float>(data_bytes)));
}

// An entry that cannot stand on its volume is a media error, in the root as in a folder, for the
// root's listing and the tree's alike: the noise of a damaged root, and each kind of entry that
// no disk holds, after a good one. A folder's damage is the tree's alone, which reads it.
TEST_F(scanner_test, entries_that_cannot_stand_on_their_volume_are_disk_media_errors) {
    fs::path floppy = root / "floppy.img", small = root / "small.img";
    shell("mformat -C -f 1440 -i " + quoted(floppy) + " :: && mmd -i " + quoted(floppy) + " ::SUB");
    shell("mformat -C -f 160 -i " + quoted(small) + " ::");
    shell("cd " + quoted(stage({{"A.TXT", 1}})) + " && mcopy -i " + quoted(floppy) + " A.TXT :: && mcopy -i " +
          quoted(small) + " A.TXT ::");
    std::string noise(4 * 512, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    // The floppy's root: SUB, then A.TXT; its third slot is free. SUB's first cluster is 2.
    const std::uint64_t third_slot = 19 * 512 + 64, in_sub = 33 * 512 + 64;
    const std::string good = listing_line("SUB", 0) + listing_line("A.TXT", 1);
    struct damage {
        std::string name;
        fs::path base;
        std::uint64_t offset;
        std::string bytes;
        std::string root_lines, tree_lines; // before the report; root_lines "-": the root lists
    } damages[] = {
        {"a 160K root overwritten with noise", small, 3 * 512, noise, "", ""},
        {"a control byte in the name", floppy, third_slot, fat_slot("BAD\x01    TXT", 0x20, 1), good, good},
        {"a * in the extension", floppy, third_slot, fat_slot("BAD     T*T", 0x20, 1), good, good},
        {"a / in the name", floppy, third_slot, fat_slot("BA/D    TXT", 0x20, 1), good, good},
        {"a size beyond the data area", floppy, third_slot, fat_slot("BIG     BIN", 0x20, 2847 * 512 + 1), good, good},
        {"a size of 3 GB", floppy, third_slot, fat_slot("BIG     BIN", 0x20, 0xC0000000u), good, good},
        {"a first cluster past the last", floppy, third_slot, fat_slot_at("FAR     TXT", 0x20, 1, 2849), good, good},
        {"the first cluster 1", floppy, third_slot, fat_slot_at("ONE     TXT", 0x20, 1, 1), good, good},
        {"a folder past the last cluster", floppy, third_slot, fat_slot_at("FAR", 0x10, 0, 0xFFF0), good, good},
        {"noise in a folder", floppy, in_sub, fat_slot("SU|B    TXT", 0x20, 1), "-",
         listing_line("SUB", 0)},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        fs::path image = root / "damaged.img";
        fs::copy_file(d.base, image, fs::copy_options::overwrite_existing);
        patch(image, d.offset, d.bytes);
        for (bool tree : {false, true}) {
            SCOPED_TRACE(tree ? "tree" : "root");
            const std::string& before = tree ? d.tree_lines : d.root_lines;
            write_file(work() / "DS-INFO.DAT", "OLD\r\n");
            std::vector<std::string> settings = {"QUORBIN_DRIVE_A=" + image.string()};
            if (tree) settings.push_back("QUORBIN_SCAN=tree");
            run_result r = run("A:", settings);
            if (before == "-") {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, good);
                continue;
            }
            EXPECT_TRUE(r.out.starts_with(before + "\r\nDisk-media error in module TALLYDIR ")) << r.out;
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(ds_info_file(), "OLD\r\n");
        }
    }
}

TEST_F(scanner_test, dos_1_floppies_without_a_bpb_are_told_by_size_and_media_byte) {
    struct floppy {
        std::uint64_t bytes;
        std::uint8_t media;
        // Sector 3 follows a boot sector and two FATs of one sector each; sector 5 follows a boot
        // sector and two FATs of two sectors each.
        int root_sector;
        bool readable;
        std::uint64_t saved_bytes = 0; // saved without its trailing sectors; 0: whole
    };
    // The two trimmed rows sit on either side of the limit. Six sectors kept (0 to 5) still
    // include the root's first sector, 5, whereas three kept (0 to 2) end just before a root at
    // sector 3.
    const floppy floppies[] = {
        {163840, 0xFE, 3, true}, {184320, 0xFC, 5, true}, {327680, 0xFF, 3, true}, {368640, 0xFD, 5, true},
        {368640, 0xFE, 5, false}, // a media byte that does not go with the size
        {368640, 0xFD, 5, true, 6 * 512}, // up to the first sector of the root
        {163840, 0xFE, 3, false, 3 * 512}, // without the root
    };
    for (const floppy& f : floppies) {
        SCOPED_TRACE(std::to_string(f.bytes) + " saved as " + std::to_string(f.saved_bytes));
        fs::path image = root / "dos1.img";
        // The boot sector is filled with 0xF6, which gives no usable disk parameters. Everything
        // after it is zero, so the slot behind the single entry is free and ends the listing.
        write_file(image, std::string(512, '\xF6') + std::string(f.bytes - 512, '\0'));
        // The media byte is the first byte of the FAT, which begins at sector 1.
        patch(image, 512, std::string{static_cast<char>(f.media), '\xFF', '\xFF'});
        patch(image, f.root_sector * 512u, fat_slot("DOS1    COM", 0x20, 100));
        // The cut comes after the patches, since a patch beyond the end of a shortened file would
        // make it longer again and undo the cut.
        if (f.saved_bytes) fs::resize_file(image, f.saved_bytes);
        run_result r = run("B:", {"QUORBIN_DRIVE_B=" + image.string()});
        if (f.readable) {
            EXPECT_EQ(r.out, listing_line("DOS1.COM", 100));
        } else {
            EXPECT_NE(r.out.find("Disk-media error"), std::string::npos) << r.out;
        }
    }
}

TEST_F(scanner_test, damaged_images_are_disk_media_errors) {
    fs::path floppy = root / "floppy.img", fat32 = root / "fat32.img";
    shell("mformat -C -f 1440 -i " + quoted(floppy) + " :: && mkfs.fat -C -F 32 -s 1 " + quoted(fat32) + " 40960 >/dev/null");
    shell("cd " + quoted(stage({{"A.TXT", 1}})) + " && mcopy -i " + quoted(floppy) + " A.TXT :: && mcopy -i " +
          quoted(fat32) + " A.TXT ::");
    std::string boot = read_file(fat32).substr(0, 512);
    std::uint32_t root_cluster = read_le(boot, 44, 4);
    // A FAT32 entry is 4 bytes wide and the first FAT follows the reserved sectors. With 32
    // reserved sectors and root cluster 2, for example, the entry is at 32 * 512 + 2 * 4 = 16392.
    std::uint64_t link = read_le(boot, 14, 2) * 512ull + root_cluster * 4ull; // its entry in the FAT
    struct damage {
        std::string name;
        fs::path base;
        std::optional<std::uint64_t> truncate_to; // nothing: keep the size
        std::uint64_t offset = 0;
        std::string bytes;
    };
    // Offsets 14, 17 and 44 are boot sector fields: reserved sectors, root entries and the FAT32
    // root cluster. As an example of the sizes, 65535 root entries of 32 bytes need 2097120 bytes,
    // more than the 1474560 of the floppy. The loop of two clusters writes two neighbouring FAT
    // entries, each pointing at the other.
    const damage damages[] = {
        {"truncated before the root", floppy, 4096, 0, ""},
        {"reserved sectors past the end", floppy, {}, 14, "\xFF\xFF"},
        {"a root region larger than the disk", floppy, {}, 17, "\xFF\xFF"},
        {"no FAT at all: a file of zeros", floppy, {}, 0, std::string(512, '\0')},
        {"an empty file", floppy, 0, 0, ""},
        {"a root cluster that links to itself", fat32, {}, link, le32(root_cluster)},
        {"a loop of two clusters", fat32, {}, link, le32(root_cluster + 1) + le32(root_cluster)},
        {"a link past the last cluster", fat32, {}, link, le32(0x0FFFFFF0)},
        {"a free cluster in the chain", fat32, {}, link, le32(0)},
        {"a root cluster past the volume", fat32, {}, 44, le32(0x0FFFFFF0)},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Put back before each run, so that finding "OLD" afterwards shows that this run left the
        // totals alone.
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        fs::path image = root / "damaged.img";
        fs::copy_file(d.base, image, fs::copy_options::overwrite_existing);
        if (d.truncate_to) fs::resize_file(image, *d.truncate_to);
        if (!d.bytes.empty()) patch(image, d.offset, d.bytes);
        run_result r = run("A:", {"QUORBIN_DRIVE_A=" + image.string()});
        // The report must be the very first output. In the rows with a damaged chain the root's
        // first cluster still holds A.TXT intact, so the chain has to be found bad before any line
        // is listed.
        EXPECT_TRUE(r.out.starts_with("\r\nDisk-media error in module TALLYDIR ")) << r.out;
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
    }
}

// Where the root directory of an image lies, in bytes, from its boot sector and first FAT:
// where it starts, and where the last sector that a listing reads ends (FAT12/16: the sector of
// the first free slot; FAT32: the furthest sector of the root's cluster chain).
struct root_place {
    std::uint64_t start = 0, fat_start = 0, in_use_end = 0;
};

// Works from a sound image, as the tools make it: offsets are not checked against the length, and
// the FAT12/16 search needs a free slot in the root to stop at.
root_place root_of(const std::string& image) {
    std::uint32_t bytes_per_sector = read_le(image, 11, 2), sectors_per_cluster = read_le(image, 13, 1);
    std::uint32_t reserved = read_le(image, 14, 2), fats = read_le(image, 16, 1);
    std::uint32_t fat_sectors = read_le(image, 22, 2);
    // A FAT32 volume has 0 in the 16-bit count of sectors per FAT and keeps the real count in the
    // 32-bit field at 36.
    bool fat32 = fat_sectors == 0;
    if (fat32) fat_sectors = read_le(image, 36, 4);
    root_place place;
    place.fat_start = std::uint64_t{reserved} * bytes_per_sector;
    std::uint64_t after_fats = place.fat_start + std::uint64_t{fats} * fat_sectors * bytes_per_sector;
    std::uint64_t cluster_bytes = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    if (!fat32) {
        place.start = after_fats;
        std::uint64_t free_slot = place.start;
        while (image[free_slot] != 0) free_slot += 32;
        // Rounds up to the end of the sector with the free slot, because a listing has to read
        // that slot to know it is done. A free slot at 11008 gives (21 + 1) * 512 = 11264; one
        // right at the start of a sector still takes in that whole sector.
        place.in_use_end = (free_slot / bytes_per_sector + 1) * bytes_per_sector;
        return place;
    }
    std::uint32_t cluster = read_le(image, 44, 4);
    // Cluster numbers start at 2, so cluster 2 lies directly behind the FATs.
    place.start = after_fats + (cluster - 2) * cluster_bytes;
    // The top four bits of an entry are not part of the link and are masked off; values from
    // 0x0FFFFFF8 up end the chain. The furthest end is kept, not the last one seen, because a
    // chain need not run in rising order.
    for (; cluster >= 2 && cluster < 0x0FFFFFF8; cluster = read_le(image, place.fat_start + cluster * 4, 4) & 0x0FFFFFFF)
        place.in_use_end = std::max(place.in_use_end, after_fats + (cluster - 1) * cluster_bytes);
    return place;
}

// Images saved without their unused trailing sectors list as the whole image does while the
// sectors that the listing reads are there; a cut into one of those is a media error.
TEST_F(scanner_test, trimmed_images_list_what_they_hold) {
    const std::pair<std::string, std::string> formats[] = {
        {"FAT12", "mformat -C -f 1440 -v FLOPPY -i IMG ::"},
        {"FAT16", "mkfs.fat -C -F 16 -n SIXTEEN IMG 16384 >/dev/null"},
        {"FAT32", "mkfs.fat -C -F 32 -s 1 -n THIRTYTWO IMG 40960 >/dev/null"},
    };
    // The order must match that of `bases` in the loop below, which is indexed by these values.
    enum class from { image_start, fat_start, root_start, root_in_use_end };
    struct trim {
        std::string name, format;
        from base;
        std::int64_t offset;
        bool lists;
    };
    // 1474048 is 1474560 less one sector of 512. An offset of 0 from root_start ends the file just
    // before the root's first byte, and 512 from fat_start leaves one sector of the FAT and
    // nothing of the root.
    const trim trims[] = {
        {"1.44M one sector short", "FAT12", from::image_start, 1474048, true},
        {"1.44M cut to 1,000,000 bytes", "FAT12", from::image_start, 1000000, true},
        {"just the root sectors in use", "FAT12", from::root_in_use_end, 0, true},
        {"the root's last sector in use cut off", "FAT12", from::root_in_use_end, -512, false},
        {"just the root sectors in use", "FAT16", from::root_in_use_end, 0, true},
        {"the root's last sector in use cut off", "FAT16", from::root_in_use_end, -512, false},
        {"the root region begun", "FAT16", from::root_start, 0, false},
        {"just the root's clusters", "FAT32", from::root_in_use_end, 0, true},
        {"the root's furthest cluster cut off", "FAT32", from::root_in_use_end, -512, false},
        {"cut inside the FAT", "FAT32", from::fat_start, 512, false},
    };
    fs::path trimmed = root / "trimmed.img";
    for (const auto& [kind, make_command] : formats) {
        fs::path image = root / (kind + ".img");
        std::string make = make_command;
        make.replace(make.find("IMG"), 3, quoted(image));
        shell(make);
        populate(image);
        fs::copy_file(image, trimmed, fs::copy_options::overwrite_existing);
        // The untrimmed copy is listed first and sets the measure: every trim that should list
        // must give the same lines and totals.
        run_result whole = run("A:", {"QUORBIN_DRIVE_A=" + trimmed.string()});
        ASSERT_EQ(whole.status, 0) << kind;
        std::string whole_totals = ds_info_file();
        root_place place = root_of(read_file(image));
        ASSERT_GT(place.in_use_end - place.start, 512u) << kind << ": the fixture's root spans sectors";
        for (const trim& t : trims) {
            if (t.format != kind) continue;
            SCOPED_TRACE(kind + ", " + t.name);
            const std::uint64_t bases[] = {0, place.fat_start, place.start, place.in_use_end};
            write_file(work() / "DS-INFO.DAT", "OLD\r\n");
            // Each trim starts from a fresh copy, as the one before has cut the file short.
            fs::copy_file(image, trimmed, fs::copy_options::overwrite_existing);
            // The base is unsigned, so an offset of -512 is converted to a huge value, and the sum
            // wraps round to 512 less than the base.
            fs::resize_file(trimmed, bases[static_cast<int>(t.base)] + t.offset);
            run_result r = run("A:", {"QUORBIN_DRIVE_A=" + trimmed.string()});
            if (t.lists) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, whole.out);
                EXPECT_EQ(ds_info_file(), whole_totals);
            } else {
                std::size_t report = r.out.find("\r\nDisk-media error in module TALLYDIR ");
                ASSERT_NE(report, std::string::npos) << r.out;
                // Entries from sectors still present may be listed before the missing one is
                // reached. Whatever comes before the report, even nothing, must be the beginning
                // of the full listing.
                EXPECT_TRUE(whole.out.starts_with(r.out.substr(0, report))) << "lines before the error";
                EXPECT_NE(r.status, 0);
                EXPECT_EQ(ds_info_file(), "OLD\r\n");
            }
        }
    }
}

TEST_F(scanner_test, host_directories_give_clean_dos_names_and_real_sizes) {
    fs::path drive = root / "drive";
    fs::create_directories(drive / "sub");
    // The entries that must be listed, with their DOS names. The dot file, the link that leads out
    // of the drive and the dangling link are created below but left out here, so a line for one of
    // them would break the comparison.
    const std::pair<std::string, std::string> names[] = {
        {"a,b.txt", "A_B~1.TXT"},   {"my file.doc", "MY_FIL~1.DOC"}, {"caf\xC3\xA9.txt", "CAF\x90.TXT"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1.TXT"}, {"README", "README"}, {"sub", "SUB"},
        {"sparse.bin", "SPARSE.BIN"}, {"huge.img", "HUGE.IMG"}, {"link_in", "LINK_IN"},
    };
    for (const auto& [host, dos] : names)
        if (host != "sub" && host != "link_in") write_file(drive / host, "abc");
    write_file(drive / ".hidden", "secret");
    fs::resize_file(drive / "README", 4096);
    // Growing a file this way leaves a hole, so the sizes cost next to no disk space. 150 << 20 is
    // 157286400, nine digits and one too many for the column; (5 << 30) + 1 does not fit in 32
    // bits either.
    fs::resize_file(drive / "sparse.bin", 150ull << 20);
    fs::resize_file(drive / "huge.img", (5ull << 30) + 1);
    fs::create_symlink("README", drive / "link_in");
    fs::create_symlink("/etc/passwd", drive / "link_out");
    fs::create_symlink("missing", drive / "dangling");

    // The expected lines in the order the system gives the entries.
    std::string lines;
    float total = 0;
    int count = 0;
    // The folder is walked as it now stands and not changed before the run, so that both see the
    // entries in the same order.
    DIR* dir = ::opendir(drive.c_str());
    for (dirent* d; (d = ::readdir(dir));) {
        for (const auto& [host, dos] : names) {
            if (host != d->d_name) continue;
            // file_size follows links, so link_in is expected with the 4096 bytes of README. The
            // directory is set to 0 by hand.
            std::uint64_t size = host == "sub" ? 0 : fs::file_size(drive / host);
            // listing_line serves sizes of up to 8 digits; format_using also gives the "%" form
            // that the two large files need.
            std::string sized = console::format_using("  ########", static_cast<double>(size));
            lines += "  " + dos + std::string(12 - dos.size(), ' ') + sized + "\r\n";
            total += static_cast<float>(size);
            ++count;
        }
    }
    ::closedir(dir);
    run_result r = run("C:", {"QUORBIN_DRIVE_C=" + drive.string()});
    EXPECT_EQ(r.out, lines);
    EXPECT_NE(r.out.find("  SPARSE.BIN    %157286400\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("  HUGE.IMG      %5368709121\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find(','), std::string::npos);
    EXPECT_EQ(ds_info_file(), ds_info(count, total));
}

// Host names that would share a DOS name are numbered across the folder in the byte order of
// their host names, passing over a number whose alias is a real name there; from ~10 on the
// base is cut shorter, and groups whose shorter bases meet keep apart too.
TEST_F(scanner_test, no_two_entries_of_a_folder_share_a_dos_name) {
    using names = std::vector<std::pair<std::string, std::string>>; // host name, DOS name
    // Makes hosts such as "abcdef 001.txt" with their expected aliases. The base is cut so that
    // base and number fit in 8 characters: ABCDEF~1, ABCDE~10, and FILE~100 for FILE_N. Three
    // digits in the host name make its byte order the same as the order of the numbers.
    auto numbered = [](std::string_view host_base, std::string_view dos_base, int first, int last) {
        names list;
        for (int k = first; k <= last; ++k) {
            char host[64];
            std::snprintf(host, sizeof host, "%.*s %03d.txt", static_cast<int>(host_base.size()), host_base.data(), k);
            std::string tail = "~" + std::to_string(k);
            list.push_back({host, std::string(dos_base.substr(0, 8 - tail.size())) + tail + ".TXT"});
        }
        return list;
    };
    // From ten on both bases shorten to ABCDE. "abcdef 010.txt" comes first and takes ABCDE~10, so
    // "abcdeg 010.txt" has to move on to ~11.
    names meeting = numbered("abcdef", "ABCDEF", 1, 10), other = numbered("abcdeg", "ABCDEG", 1, 9);
    meeting.push_back({"abcdeg 010.txt", "ABCDE~11.TXT"}); // ABCDE~10.TXT is the other group's
    meeting.insert(meeting.end(), other.begin(), other.end());
    // The numbers follow byte order and not the order of the rows: February comes before January
    // and March, and ReadMe before readme because capitals sort first. Real names keep their own,
    // so with ~1 and ~3 taken the two long names get ~2 and ~4.
    const std::pair<std::string, names> folders[] = {
        {"three reports",
         {{"Report for January.txt", "REPORT~2.TXT"}, {"Report for February.txt", "REPORT~1.TXT"},
          {"Report for March.txt", "REPORT~3.TXT"}}},
        {"aliases that are real names",
         {{"REPORT~1.TXT", "REPORT~1.TXT"}, {"Report for January.txt", "REPORT~2.TXT"},
          {"report~3.txt", "REPORT~3.TXT"}, {"Report for March.txt", "REPORT~4.TXT"}}},
        {"names that differ only in case", {{"README", "README"}, {"readme", "README~2"}, {"ReadMe", "README~1"}}},
        {"a hundred of one kind", numbered("file number", "FILE_N", 1, 100)},
        {"groups whose shorter bases meet", meeting},
    };
    for (const auto& [title, entries] : folders) {
        SCOPED_TRACE(title);
        fs::path drive = root / "drive";
        fs::remove_all(drive);
        fs::create_directories(drive);
        // Each file's size is its place in the table, so the listing tells which one got a name.
        std::map<std::uint64_t, std::string> expected;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            write_file(drive / entries[k].first, std::string(k + 1, 'x'));
            expected[k + 1] = entries[k].second;
        }
        run_result r = run("C:", {"QUORBIN_DRIVE_C=" + drive.string()});
        std::map<std::uint64_t, std::string> listed;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // The name fills 12 columns after two blanks, and the size starts at column 16, where
            // std::stoull skips the padding and stops at the carriage return.
            std::string name = line.substr(2, 12);
            listed[std::stoull(line.substr(16))] = name.erase(name.find_last_not_of(' ') + 1);
        }
        EXPECT_EQ(listed, expected);
        // The map would hide a file listed twice, since both lines have the same size as key.
        // Counting the lines shows it.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(entries.size()));
    }
}

TEST_F(scanner_test, drive_texts_that_name_no_drive_find_nothing) {
    fs::path drive = root / "drive";
    fs::create_directories(drive);
    write_file(drive / "FILE.TXT", "12345");
    // "D:" is well formed but has no setting, and like the malformed texts it gives an empty
    // listing. This differs from an unset A: or B:, which is a "Disk not ready" error.
    for (std::string_view text : {"AB", "1:", "A", ":", "A:\\", "D:"}) {
        SCOPED_TRACE(text);
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        run_result r = run(text, {"QUORBIN_DRIVE_A=" + drive.string()});
        EXPECT_EQ(r.out, "");
        // Finding nothing is still a finished scan, so the old totals are replaced by zeros.
        EXPECT_EQ(ds_info_file(), " 0 " + std::string(11, ' ') + " 0 \r\n");
    }
    // An empty line is the current drive, C:, which unset is the current directory.
    EXPECT_EQ(run("", {"QUORBIN_DRIVE_C=" + drive.string()}).out, listing_line("FILE.TXT", 5));
    // The file listed is the one that run() has just written: an empty drive text and its line
    // end, 2 bytes.
    EXPECT_NE(run("", {}).out.find(listing_line("GETDRIVE.DAT", 2)), std::string::npos);
}

TEST_F(scanner_test, run_time_errors_end_the_scan_with_a_report_and_leave_the_totals) {
    fs::path missing = root / "no-such-disk.img", fifo = root / "fifo", socket_path = root / "socket";
    // No process opens this FIFO for writing, so a plain blocking open for reading would hang
    // until the alarm in the fixture ended the run.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket's entry in the file system, and that is all the test needs;
    // nobody listens or connects.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct failure {
        std::string name;
        std::optional<std::string> getdrive; // nothing: no GETDRIVE.DAT
        std::vector<std::string> settings;
        std::string text;
    };
    const failure failures[] = {
        {"GETDRIVE.DAT missing", std::nullopt, {}, "File not found"},
        {"GETDRIVE.DAT empty", "", {}, "Input past end of file"},
        {"A: unset", "A:\r\n", {}, "Disk not ready"},
        {"B: unset", "B:\r\n", {}, "Disk not ready"},
        {"A: names nothing that exists", "A:\r\n", {"QUORBIN_DRIVE_A=" + missing.string()}, "Disk not ready"},
        {"A: is a FIFO, which must not be opened to wait", "A:\r\n", {"QUORBIN_DRIVE_A=" + fifo.string()}, "Disk not ready"},
        {"A: is a character device", "A:\r\n", {"QUORBIN_DRIVE_A=/dev/null"}, "Disk not ready"},
        {"A: is a socket", "A:\r\n", {"QUORBIN_DRIVE_A=" + socket_path.string()}, "Disk not ready"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.name);
        fs::remove(work() / "GETDRIVE.DAT");
        if (f.getdrive) write_file(work() / "GETDRIVE.DAT", *f.getdrive);
        // run() would write a GETDRIVE.DAT of its own, so the rows in which it is missing or empty
        // need run_as_is.
        run_result r = run_as_is(f.settings);
        EXPECT_TRUE(r.out.starts_with("\r\n" + f.text + " in module TALLYDIR at address ")) << r.out;
        EXPECT_TRUE(r.out.ends_with("\r\n"));
        // One line end opens the report and one closes it, so two in all mean a report of one line
        // and no listing around it.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
    }
    ::close(listener);
}

TEST_F(scanner_test, the_command_interpreter_captures_the_listing) {
    fs::path command = fs::path(TALLYDIR_PATH).parent_path() / "../libexec/quorbin/command";
    if (!fs::exists(command)) GTEST_SKIP() << "no command interpreter built";
    fs::path image = root / "disk.img";
    shell("mformat -C -f 360 -i " + quoted(image) + " :: && cd " + quoted(stage({{"README", 4096}})) +
          " && mcopy -i " + quoted(image) + " README ::");
    write_file(work() / "GETDRIVE.DAT", "A:\r\n");
    // The redirection stands inside the quotes, so it is the command interpreter and not the
    // system's shell that has to carry it out. The drive setting is given to the interpreter and
    // must reach TALLYDIR through it.
    shell("cd " + quoted(work()) + " && QUORBIN_DRIVE_A=" + quoted(image) + " " + quoted(command) +
          " /C 'TALLYDIR > DOS-CK1.DAT' </dev/null");
    EXPECT_EQ(read_file(work() / "DOS-CK1.DAT"), listing_line("README", 4096));
    EXPECT_EQ(ds_info_file(), ds_info(1, 4096));
}

TEST(dos_alias, host_names_become_clean_8_3_names) {
    // Each name is converted alone, so a number, where there is one, is ~1. A change of case or an
    // exact code page 437 letter needs none, while a replaced character, a dropped accent, an
    // extra dot or a cut name or extension does: file.text becomes FILE~1.TEX.
    const std::pair<std::string, std::string> cases[] = {
        {"readme", "README"},
        {"command.com", "COMMAND.COM"},
        {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
        {"LONGFI~1.TEX", "LONGFI~1.TEX"},
        {"verylongname.text", "VERYLO~1.TEX"},
        {"file.text", "FILE~1.TEX"},
        {"a,b.txt", "A_B~1.TXT"},
        {"my file.doc", "MY_FIL~1.DOC"},
        {"a+b;c=d[e]", "A_B_C_~1"},
        {"tab\there", "TAB_HE~1"},
        {"x.tar.gz", "XTAR~1.GZ"},
        {"name.", "NAME~1"},
        {"caf\xC3\xA9.txt", "CAF\x90.TXT"},                  // e acute has a capital in code page 437
        {"\xC3\xA0la.txt", "ALA~1.TXT"},                      // a grave has none: the accent goes
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1.TXT"},         // outside code page 437
        {"\xE2\x98\xBA.txt", "_~1.TXT"},                      // the glyph of a control code
        {"\xFF" "bad.bin", "_BAD~1.BIN"},                     // not UTF-8
        {"$#!&().{}", "$#!&().{}"},
    };
    for (const auto& [host, dos] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(scanner::dos_alias(host), dos);
    }
}

TEST(search_buffer, carries_the_search_and_refuses_a_buffer_of_another_length) {
    console::start_headless();
    char pattern[] = "/tmp/tallydir-search-XXXXXX";
    // This test does not use the fixture, so it makes its own folder, and removes it and the drive
    // setting at the end.
    fs::path dir = ::mkdtemp(pattern);
    write_file(dir / "one.txt", "1");
    write_file(dir / "two.txt", "22");
    ::setenv("QUORBIN_DRIVE_Q", dir.c_str(), 1);
    std::string buffer;
    int done = -1;
    scanner::find_first("Q:\\*.*", buffer, done);
    ASSERT_EQ(done, scanner::found);
    EXPECT_EQ(buffer.size(), scanner::search_buffer_size);
    // The cut is made on a copy, so the refused call leaves the real buffer and its search as they
    // were for the loop below.
    std::string shorter = buffer.substr(0, 42);
    int refused = -1;
    scanner::find_next(shorter, refused);
    EXPECT_EQ(refused, scanner::bad_buffer);

    // The system decides the order of the entries, so they are compared without it; a multiset
    // still shows one that was found twice.
    std::multiset<std::string> found;
    scanner::directory_entry entry;
    while (done == scanner::found) {
        // The entry is taken out before find_next is called, because that call puts the next
        // result in the same buffer.
        scanner::unpack_entry(buffer, entry);
        found.insert(entry.name + "/" + std::to_string(entry.size));
        scanner::find_next(buffer, done);
    }
    // The name comes padded with blanks to 12 characters, unlike the trimmed names elsewhere in
    // these tests.
    EXPECT_EQ(found, (std::multiset<std::string>{"ONE.TXT     /1", "TWO.TXT     /2"}));
    scanner::find_next(buffer, done);
    EXPECT_EQ(done, scanner::not_found) << "an ended search stays ended";
    ::unsetenv("QUORBIN_DRIVE_Q");
    fs::remove_all(dir);
}

} // namespace

// A listing that cannot be written whole (a full disk under the redirection) is a failed scan:
// TALLYDIR ends with a failing status and the totals of the scan before stay, whether the
// listing outgrew the output buffer or was still all in it when the search ended.
TEST_F(scanner_test, a_listing_that_cannot_be_written_fails_the_scan) {
    write_file(work() / "GETDRIVE.DAT", "C:\r\n");
    for (int files : {0, 3000}) {
        SCOPED_TRACE(files);
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        for (int k = 0; k < files; ++k) {
            std::string name = "F";
            name += std::to_string(k);
            name += ".TXT";
            write_file(work() / name, "");
        }
        EXPECT_EQ(run_to_full_disk(), 1);
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
    }
}

// DS-INFO.DAT is written over what it held: an old one longer or shorter than the new totals, or
// none, ends as the totals alone, in the root's scan and the tree's; one that may not be
// written is refused as any output file is, and left as it was.
TEST_F(scanner_test, the_totals_replace_whatever_ds_info_held) {
    fs::path drive = root / "drive";
    fs::create_directories(drive);
    write_file(drive / "FILE.TXT", "12345");
    const std::string totals = ds_info(1, 5);
    struct old_file {
        std::string name;
        std::optional<std::string> bytes; // nothing: no DS-INFO.DAT
        bool read_only = false;
    };
    // The lengths lie on both sides of the new totals. One byte too many is the closest case in
    // which a leftover tail would show, and equal length with other bytes shows that the contents
    // are really replaced.
    const old_file olds[] = {
        {"none", std::nullopt},
        {"shorter", "OLD\r\n"},
        {"as long, other bytes", std::string(totals.size(), 'x')},
        {"longer by one", totals + "x"},
        {"much longer", std::string(100000, 'y')},
        {"read-only", "OLD\r\n", true},
    };
    for (const char* scan : {"root", "tree"}) {
        for (const old_file& old : olds) {
            SCOPED_TRACE(std::string(scan) + ", " + old.name);
            fs::remove(work() / "DS-INFO.DAT");
            if (old.bytes) write_file(work() / "DS-INFO.DAT", *old.bytes);
            if (old.read_only) fs::permissions(work() / "DS-INFO.DAT", fs::perms::owner_read);
            run_result r = run("C:", {"QUORBIN_DRIVE_C=" + drive.string(), "QUORBIN_SCAN=" + std::string(scan)});
            // Only the start is compared, because in the read-only row the error report follows
            // the listing: the file is refused after the lines have been written.
            EXPECT_EQ(r.out.starts_with(listing_line("FILE.TXT", 5)), true) << r.out;
            if (old.read_only) {
                EXPECT_NE(r.out.find("\r\nPath/File access error in module TALLYDIR at address "), std::string::npos);
                EXPECT_EQ(ds_info_file(), *old.bytes);
                fs::permissions(work() / "DS-INFO.DAT", fs::perms::owner_all);
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(ds_info_file(), totals);
            }
        }
    }
}
