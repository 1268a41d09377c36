// Every form an image comes in, held to its raw twin. For each floppy size a raw image is made
// with mtools, then its twins by tools that somebody else wrote: gzip, xz, zstd, 7z and zip
// around it, sfdisk's partition table in front of it (the volume at an offset, as mtools'
// -i IMAGE@@OFFSET reads it), and dsktrans' IMD, TeleDisk and CopyQM of it. TALLYDIR's listing of
// the root and of the tree, DS-INFO.DAT, DS-FILE.DAT and DS-LONG.DAT of each twin are the raw
// image's byte for byte, and so are the volume's details and sector hashes in DS-DISK.DAT; its
// image size and file hashes are those of the twin as stored. No tool writes HFE: its twins, v1
// and v3, come from the tests' own writer (hfe_encoder.h), for the sizes whose tracks an HFE
// file can hold. A twin whose reader is still a stand-in is skipped with the stand-in's reason.
#include "tests/fat_images.h"
#include "tests/scanner/hfe_encoder.h"
#include "tests/scanner/scanner_fixture.h"

#include <regex>

namespace {

using namespace scanner_fixture;
using scanner::image_format;

// The stand-in's reason ("not built yet") while the reader of a format is not there; "" once
// it is. A real reader refuses the empty input for another reason.
std::string stand_in_reason(image_format format) {
    std::string why;
    std::vector<std::uint8_t> out;
    scanner::decoded_image decoded;
    switch (format) {
    case image_format::imd:
        scanner::decode_imd(nullptr, 0, decoded, why);
        break;
    case image_format::teledisk:
        scanner::decode_teledisk(nullptr, 0, decoded, why);
        break;
    case image_format::copyqm:
        scanner::decode_copyqm(nullptr, 0, decoded, why);
        break;
    case image_format::hfe:
        scanner::decode_hfe(nullptr, 0, decoded, why);
        break;
    case image_format::gzip:
    case image_format::xz:
    case image_format::zstd:
    case image_format::seven_zip:
    case image_format::zip:
        scanner::decode_container(-1, format, "", out, why);
        break;
    default:
        return "";
    }
    return why == "not built yet" ? why : "";
}

// The bytes of a flat XDF image of 3 1/2" HD as its published description lays it out: 80
// cylinders of 2 heads of 23 sectors of 512 bytes (1,884,160 bytes), a BPB that says so (1
// reserved sector, 2 FATs of 11 sectors, 224 root entries, media byte F0), and in the first FAT
// a few clusters of the first cylinder marked bad (0xFF7): the first cylinder holds 19 sectors a
// track on the disk, so some of its 23 do not exist. The second FAT is no copy of the first (it
// is written over after the files, below).
std::string xdf_boot_and_fat() {
    std::string image(1884160, '\0');
    auto put16 = [&](std::size_t at, unsigned v) {
        image[at] = char(v & 0xFF), image[at + 1] = char(v >> 8);
    };
    image.replace(0, 11, "\xEB\x3C\x90XDFIMAGE");
    put16(11, 512), image[13] = 1, put16(14, 1), image[16] = 2, put16(17, 224), put16(19, 3680);
    image[21] = '\xF0', put16(22, 11), put16(24, 23), put16(26, 2);
    image[38] = 0x29; // an extended boot record: serial number, label, file system
    image.replace(39, 4, "\x78\x56\x34\x12");
    image.replace(43, 11, "NO NAME    ");
    image.replace(54, 8, "FAT12   ");
    image[510] = '\x55', image[511] = '\xAA';
    std::string fat = "\xF0\xFF\xFF";
    fat.resize(16, '\0');
    for (unsigned cluster : {8u, 9u, 10u}) { // FAT12: 12 bits at cluster * 3 / 2
        std::size_t at = cluster * 3 / 2;
        unsigned low = static_cast<std::uint8_t>(fat[at]),
                 high = static_cast<std::uint8_t>(fat[at + 1]);
        unsigned pair = low | high << 8;
        pair = cluster & 1 ? (pair & 0x000F) | 0xFF70 : (pair & 0xF000) | 0x0FF7;
        fat[at] = char(pair & 0xFF), fat[at + 1] = char(pair >> 8);
    }
    image.replace(512, fat.size(), fat);
    return image;
}

struct floppy_size {
    const char* name;
    std::string make; // the command that makes the empty image at IMG; "xdf": xdf_boot_and_fat
    unsigned cylinders, heads, sectors, bitrate, rpm; // its tracks; 0 cylinders: none that an
                                                      // HFE file holds
};

// 2.88M's tracks of 1 Mbit/s are longer than an HFE track list can say; XDF's tracks on the disk
// are of mixed sector sizes, which its flat image does not keep.
const floppy_size floppy_sizes[] = {
    {"160K", fat_images::formats::f160, 40, 1, 8, 250, 300},
    {"180K", fat_images::formats::f180, 40, 1, 9, 250, 300},
    {"320K", fat_images::formats::f320, 40, 2, 8, 250, 300},
    {"360K", fat_images::formats::f360, 40, 2, 9, 250, 300},
    {"720K", fat_images::formats::f720, 80, 2, 9, 250, 300},
    {"1.2M", fat_images::formats::f1200, 80, 2, 15, 500, 360},
    {"1.44M", fat_images::formats::f1440, 80, 2, 18, 500, 300},
    {"2.88M", fat_images::formats::f2880, 0, 0, 0, 0, 0},
    {"DMF 1.68M", fat_images::formats::dmf1680, 80, 2, 21, 500, 300},
    {"DMF 1.72M", fat_images::formats::dmf1720, 82, 2, 21, 500, 300},
    {"XDF 1.84M", "xdf", 0, 0, 0, 0, 0},
};

// A twin of the raw image: how it is made from RAW at TWIN, and the reader that reads it.
struct twin_kind {
    const char* name;
    image_format reader;
    std::string make; // a shell command; "partitioned": make_partitioned; "hfe v1", "hfe v3":
                      // hfe_encoder
};

const twin_kind twin_kinds[] = {
    {"gzip", image_format::gzip, "gzip -c -n RAW > TWIN"},
    {"xz", image_format::xz, "xz -c RAW > TWIN"},
    {"zstd", image_format::zstd, "zstd -q -c RAW > TWIN"},
    {"seven_zip", image_format::seven_zip, "7z a -bd -y TWIN RAW >/dev/null"},
    {"zip", image_format::zip, "zip -q -j TWIN RAW"},
    {"partitioned", image_format::mbr, "partitioned"},
    {"imd", image_format::imd, "dsktrans -itype raw -otype imd RAW TWIN >/dev/null 2>&1"},
    {"teledisk", image_format::teledisk,
     "dsktrans -itype raw -otype tele RAW TWIN >/dev/null 2>&1"},
    {"copyqm", image_format::copyqm, "dsktrans -itype raw -otype qm RAW TWIN >/dev/null 2>&1"},
    {"hfe_v1", image_format::hfe, "hfe v1"},
    {"hfe_v3", image_format::hfe, "hfe v3"},
};

void PrintTo(const twin_kind& twin, std::ostream* out) {
    *out << twin.name;
}

// The command with RAW and TWIN replaced by the quoted paths.
std::string with_paths(std::string command, const fs::path& raw, const fs::path& twin) {
    command = std::regex_replace(command, std::regex("RAW"), quoted(raw));
    return std::regex_replace(command, std::regex("TWIN"), quoted(twin));
}

// What TALLYDIR gives for a drive: its listing of the root and of the tree, and the files each
// scan writes.
struct scanned {
    run_result root, tree;
    std::string root_info, tree_info, root_entries, tree_entries, long_names, disk;
};

class formats_test : public scanner_test {
  protected:
    scanned scan(const std::string& drive) {
        scanned s;
        std::vector<std::string> settings = {"QUORBIN_DRIVE_A=" + drive};
        s.root = run("A:", settings);
        s.root_info = ds_info_file();
        s.root_entries = read_file(work() / "DS-FILE.DAT");
        s.disk = read_file(work() / "DS-DISK.DAT");
        s.tree = run("A:", settings, {"--tree"});
        s.tree_info = ds_info_file();
        s.tree_entries = read_file(work() / "DS-FILE.DAT");
        s.long_names = read_file(work() / "DS-LONG.DAT");
        return s;
    }

    // The disk every twin holds: files of the root and of a folder, one with a long name, dates
    // of their own, a label.
    void make_disk(const floppy_size& size, const fs::path& raw) {
        fat_images::image_plan plan;
        plan.make = size.make;
        if (size.make == "xdf") {
            fs::path empty = root / "xdf-empty.bin";
            write_file(empty, xdf_boot_and_fat());
            plan.make = "cp " + quoted(empty) + " IMG";
        }
        plan.folders = {"GAMES"};
        plan.files = {{"README.TXT", "read me\r\n", "1991-02-03 04:05:06"},
                      {"Long File Name.text", std::string(1500, 'L'), "1995-06-07 08:09:10"},
                      {"GAMES/CHESS.COM", std::string(3000, 'C'), "1988-11-12 13:14:16"},
                      {"GAMES/Go Board.dat", "", "2001-01-01 00:00:00"}};
        plan.label = "TWINS";
        fat_images::make_image(raw, plan, root / "scratch");
        if (size.make == "xdf") {
            // The second FAT (sectors 12-22) holds what a disk shows without the XDF driver;
            // here an empty FAT, so that a reader that took it would lose every file's chain.
            std::string second(11 * 512, '\0');
            second.replace(0, 3, "\xF0\xFF\xFF");
            patch(raw, 12 * 512, second);
        }
    }

    // The raw image behind a partition table of one FAT12 partition at 1 MiB, as sfdisk writes
    // it; mtools reads the volume there as it reads the raw image.
    void make_partitioned(const fs::path& raw, const fs::path& twin) {
        std::uint64_t sectors = fs::file_size(raw) / 512;
        fs::remove(twin);
        shell("truncate -s " + std::to_string(1048576 + sectors * 512) + " " + quoted(twin));
        shell("echo 'start=2048, size=" + std::to_string(sectors) + ", type=1' | sfdisk -q " +
              quoted(twin));
        shell("dd if=" + quoted(raw) + " of=" + quoted(twin) +
              " bs=512 seek=2048 conv=notrunc status=none");
        EXPECT_EQ(capture("mdir -a -i " + quoted(twin) + "@@1M ::"),
                  capture("mdir -a -i " + quoted(raw) + " ::"));
    }
};

class twin_test : public formats_test, public ::testing::WithParamInterface<twin_kind> {};

TEST_P(twin_test, lists_as_its_raw_twin_for_every_floppy_size) {
    const twin_kind& twin = GetParam();
    if (std::string why = stand_in_reason(twin.reader); !why.empty())
        GTEST_SKIP() << twin.name << ": " << why;
    for (const floppy_size& size : floppy_sizes) {
        SCOPED_TRACE(size.name);
        fs::path raw = root / "disk.img", made = root / (std::string("disk.") + twin.name);
        bool hfe = twin.reader == image_format::hfe;
        if (hfe && size.cylinders == 0) continue;
        make_disk(size, raw);
        scanned expected = scan(raw.string());
        ASSERT_EQ(expected.root.status, 0) << expected.root.out;
        ASSERT_NE(expected.tree.out.find("GAMES\\CHESS.COM"), std::string::npos)
            << expected.tree.out;
        if (twin.make == "partitioned") {
            make_partitioned(raw, made);
        } else if (hfe) {
            std::string bytes = read_file(raw);
            hfe_encoder::plan plan{.cylinders = size.cylinders,
                                   .heads = size.heads,
                                   .sectors = size.sectors,
                                   .bitrate = size.bitrate,
                                   .rpm = size.rpm,
                                   .v3 = twin.make == "hfe v3"};
            std::vector<std::uint8_t> file =
                hfe_encoder::encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), plan);
            write_file(made, std::string(file.begin(), file.end()));
        } else {
            fs::remove(made);
            shell(with_paths(twin.make, raw, made));
        }
        scanned got = scan(made.string());
        EXPECT_EQ(got.root.out, expected.root.out);
        EXPECT_EQ(got.tree.out, expected.tree.out);
        EXPECT_EQ(got.root_info, expected.root_info);
        EXPECT_EQ(got.tree_info, expected.tree_info);
        EXPECT_EQ(got.root_entries, expected.root_entries);
        EXPECT_EQ(got.tree_entries, expected.tree_entries);
        EXPECT_EQ(got.long_names, expected.long_names);

        store::disk_details want, have;
        ASSERT_TRUE(
            store::parse_scan_disk_line(expected.disk.substr(0, expected.disk.find('\r')), want))
            << expected.disk;
        ASSERT_TRUE(store::parse_scan_disk_line(got.disk.substr(0, got.disk.find('\r')), have))
            << got.disk;
        EXPECT_EQ(have.format, size.name);
        EXPECT_EQ(have.volume_size, want.volume_size);
        EXPECT_EQ(have.format, want.format);
        EXPECT_EQ(have.label, want.label);
        EXPECT_EQ(have.serial, want.serial);
        EXPECT_EQ(have.free, want.free);
        EXPECT_EQ(have.trimmed, want.trimmed);
        EXPECT_EQ(have.damaged, want.damaged);
        EXPECT_EQ(have.sha1, want.sha1);
        EXPECT_EQ(have.md5, want.md5);
        EXPECT_EQ(have.crc32, want.crc32);
        // The command line opens it the same way, without reading it whole first.
        std::string why;
        std::string volume = made.string() + (twin.make == "partitioned" ? "@1" : "");
        EXPECT_EQ(scanner::image_volumes(made.string(), why), std::vector<std::string>{volume})
            << why;
        ::setenv("QUORBIN_DRIVE_Q", made.c_str(), 1);
        std::optional<scanner::image_extent> extent = scanner::measure_image("Q:", true);
        ::unsetenv("QUORBIN_DRIVE_Q");
        ASSERT_TRUE(extent);
        EXPECT_EQ(extent->image_bytes, extent->volume_bytes);
        EXPECT_EQ(extent->files, 4);
        fat_images::tool_hashes stored = fat_images::hashes_of(made);
        EXPECT_EQ(have.image_size, fs::file_size(made));
        EXPECT_EQ(have.file_sha1, stored.sha1);
        EXPECT_EQ(have.file_md5, stored.md5);
        EXPECT_EQ(have.file_crc32, stored.crc32);
    }
}

INSTANTIATE_TEST_SUITE_P(formats, twin_test, ::testing::ValuesIn(twin_kinds),
                         [](const ::testing::TestParamInfo<twin_kind>& info) {
                             return std::string(info.param.name);
                         });

// The raw images themselves: every size is read, and named by its size.
TEST_F(formats_test, every_raw_floppy_size_is_read_and_named) {
    for (const floppy_size& size : floppy_sizes) {
        SCOPED_TRACE(size.name);
        fs::path raw = root / "disk.img";
        make_disk(size, raw);
        scanned s = scan(raw.string());
        EXPECT_EQ(s.root.out, listing_line("GAMES", 0) + listing_line("README.TXT", 9) +
                                  listing_line("LONGFI~1.TEX", 1500));
        EXPECT_EQ(s.tree_info, ds_info(5, 4509));
        EXPECT_NE(s.tree_entries.find("GAMES\\CHESS.COM,\"1988-11-12 13:14:16\",\"A\",82ca8aa7,"),
                  std::string::npos)
            << s.tree_entries;
        store::disk_details d;
        ASSERT_TRUE(store::parse_scan_disk_line(s.disk.substr(0, s.disk.find('\r')), d)) << s.disk;
        EXPECT_EQ(d.format, size.name);
        EXPECT_EQ(d.label, "TWINS");
        EXPECT_FALSE(d.damaged);
        EXPECT_EQ(d.free, fat_images::volume_of(raw).free_bytes);
    }
}

// Damaged, cut and hostile images of each kind are a media error and leave DS-INFO.DAT as it
// was: never a crash, never a listing of something else. A row whose reader is still a
// stand-in is left out, and the test says which.
TEST_F(formats_test, damaged_cut_and_hostile_images_are_media_errors) {
    fs::path raw = root / "disk.img";
    make_disk(floppy_sizes[6], raw);
    auto made = [&](const std::string& name, const std::string& command) {
        fs::path path = root / name;
        fs::remove(path);
        shell(with_paths(command, raw, path));
        return path;
    };
    auto cut = [](const fs::path& path, double part) {
        fs::resize_file(
            path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * part));
        return path;
    };
    fs::path gz = made("disk.gz", "gzip -c -n RAW > TWIN");
    fs::path zip = made("disk.zip", "zip -q -j TWIN RAW");
    fs::path damaged_zip = made("damaged.zip", "zip -q -j TWIN RAW");
    patch(damaged_zip, fs::file_size(damaged_zip) / 2, std::string(64, '\x55'));
    fs::path two = made("two.zip", "cp RAW TWIN.b && zip -q -j TWIN RAW TWIN.b");
    fs::path nested = made("nested.gz", "gzip -c -n RAW | gzip -c -n > TWIN");
    fs::path scp = root / "flux.scp", hfe = root / "cut.hfe";
    write_file(scp, std::string("SCP\x19", 4) + std::string(4096, '\0'));
    std::string raw_bytes = read_file(raw);
    std::vector<std::uint8_t> hfe_file =
        hfe_encoder::encode(std::vector<std::uint8_t>(raw_bytes.begin(), raw_bytes.end()), {});
    write_file(hfe, std::string(hfe_file.begin(), hfe_file.begin() + 1024 +
                                                      8192)); // its header and a part of cylinder 0
    fs::path no_fat = root / "nofat.img"; // one FAT partition, starting past the image's end
    shell("cp " + quoted(raw) + " " + quoted(no_fat));
    patch(no_fat, 0, std::string(512, '\0'));
    patch(no_fat, 446,
          std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x01\x00\x40\x0B\x00\x00", 16));
    patch(no_fat, 510, "\x55\xAA");
    const struct {
        const char* what;
        image_format reader;
        std::string drive;
    } rows[] = {
        {"a gzip file cut in half", image_format::gzip,
         cut(made("cut.gz", "gzip -c -n RAW > TWIN"), 0.5).string()},
        {"a gzip file of a gzip file", image_format::gzip, nested.string()},
        {"a zip whose member is damaged", image_format::zip, damaged_zip.string()},
        {"a zip of two images named without a member", image_format::zip, two.string()},
        {"a member that is not there", image_format::zip, zip.string() + "/NOPE.IMG"},
        {"a member of a gzip file", image_format::gzip, gz.string() + "/disk.img"},
        {"partition 2 of an image inside a zip", image_format::zip, zip.string() + "/disk.img@2"},
        {"an IMD file cut short", image_format::imd,
         cut(made("cut.imd", "dsktrans -itype raw -otype imd RAW TWIN >/dev/null 2>&1"), 0.05)
             .string()},
        {"a TeleDisk file cut short", image_format::teledisk,
         cut(made("cut.td0", "dsktrans -itype raw -otype tele RAW TWIN >/dev/null 2>&1"), 0.02)
             .string()},
        {"a CopyQM file cut short", image_format::copyqm,
         cut(made("cut.cqm", "dsktrans -itype raw -otype qm RAW TWIN >/dev/null 2>&1"), 0.3)
             .string()},
        {"an HFE file cut short", image_format::hfe, hfe.string()},
        {"an SCP flux image", image_format::scp, scp.string()},
        {"a FAT partition past the image's end", image_format::mbr, no_fat.string()},
        {"partition 1 of a raw image", image_format::raw, raw.string() + "@1"},
        {"a member of a raw image", image_format::raw, raw.string() + "/A.IMG"},
    };
    std::vector<std::string> left_out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (std::string why = stand_in_reason(row.reader); !why.empty()) {
            left_out.push_back(std::string(row.what) + " (" + why + ")");
            continue;
        }
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        run_result r = run("A:", {"QUORBIN_DRIVE_A=" + row.drive});
        EXPECT_TRUE(r.out.starts_with("\r\nDisk-media error in module TALLYDIR ")) << r.out;
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
    }
    if (!left_out.empty()) {
        std::string rows_left;
        for (const std::string& row : left_out) rows_left += "\n  " + row;
        GTEST_SKIP() << "rows left out:" << rows_left;
    }
}

// A zip of several images gives each as ARCHIVE/MEMBER, a folder's member too, and leaves out a
// member that is no image; one of a single image is the path itself.
TEST_F(formats_test, a_zip_of_several_images_gives_each_as_archive_slash_member) {
    if (std::string why = stand_in_reason(image_format::zip); !why.empty())
        GTEST_SKIP() << "zip: " << why;
    fs::path a = root / "stage" / "A.IMG", b = root / "stage" / "DISKS" / "B.IMG";
    fs::create_directories(b.parent_path());
    make_disk(floppy_sizes[4], a);
    make_disk(floppy_sizes[6], b);
    shell("mdel -i " + quoted(b) + " ::README.TXT");
    write_file(root / "stage" / "README.TXT", "not a disk\r\n");
    // A disk of two FAT partitions, each the 720K image.
    fs::path parts = root / "stage" / "PARTS.IMG";
    shell("truncate -s 4M " + quoted(parts) +
          " && printf 'label: dos\\nstart=2048, size=1440, type=1\\n"
          "start=4096, size=1440, type=1\\n' | sfdisk -q " +
          quoted(parts));
    for (const char* at : {"2048", "4096"})
        shell("dd if=" + quoted(a) + " of=" + quoted(parts) + " bs=512 seek=" + at +
              " conv=notrunc status=none");
    fs::path zip = root / "pile.zip", single = root / "single.zip";
    shell("cd " + quoted(root / "stage") + " && zip -q -r " + quoted(zip) +
          " A.IMG DISKS README.TXT PARTS.IMG && zip -q " + quoted(single) + " A.IMG README.TXT");
    std::string why;
    EXPECT_EQ(
        scanner::image_volumes(zip.string(), why),
        (std::vector<std::string>{zip.string() + "/A.IMG", zip.string() + "/DISKS/B.IMG",
                                  zip.string() + "/PARTS.IMG@1", zip.string() + "/PARTS.IMG@2"}));
    EXPECT_EQ(scan(zip.string() + "/PARTS.IMG@2").tree.out, scan(a.string()).tree.out);
    EXPECT_EQ(scanner::image_volumes(single.string(), why),
              std::vector<std::string>{single.string()});
    for (const auto& [drive, image] : {std::pair{zip.string() + "/A.IMG", a},
                                       {zip.string() + "/DISKS/B.IMG", b},
                                       {single.string(), a}}) {
        SCOPED_TRACE(drive);
        scanned got = scan(drive), expected = scan(image.string());
        EXPECT_EQ(got.root.out, expected.root.out);
        EXPECT_EQ(got.tree.out, expected.tree.out);
        EXPECT_EQ(got.tree_info, expected.tree_info);
        store::disk_details d;
        ASSERT_TRUE(store::parse_scan_disk_line(got.disk.substr(0, got.disk.find('\r')), d))
            << got.disk;
        EXPECT_EQ(d.sha1, fat_images::hashes_of(image).sha1);
        EXPECT_EQ(d.file_sha1,
                  fat_images::hashes_of(drive.starts_with(single.string()) ? single : zip).sha1);
    }
    EXPECT_TRUE(
        run("A:", {"QUORBIN_DRIVE_A=" + zip.string()}).out.starts_with("\r\nDisk-media error"))
        << "which one?";
    EXPECT_TRUE(run("A:", {"QUORBIN_DRIVE_A=" + zip.string() + "/README.TXT"})
                    .out.starts_with("\r\nDisk-media error"));
}

// A member named "../B.IMG" is read from the archive, never from the host's folder that a folded
// path would name, and the details name it as the archive does; a path to it is never offered.
TEST_F(formats_test, a_member_whose_name_climbs_names_nothing_on_the_host) {
    if (std::string why = stand_in_reason(image_format::zip); !why.empty())
        GTEST_SKIP() << "zip: " << why;
    fs::path stage = root / "stage", zip = root / "pile.zip", beside = root / "B.IMG";
    fs::create_directories(stage / "XX");
    make_disk(floppy_sizes[4], stage / "A.IMG");
    make_disk(floppy_sizes[6], stage / "XX" / "B.IMG");
    shell("mformat -C -f 1440 -i " + quoted(beside) + " ::"); // an empty disk beside the archive
    shell("cd " + quoted(stage) + " && zip -q -D " + quoted(zip) + " A.IMG XX/B.IMG");
    std::string bytes = read_file(zip);
    for (std::size_t at; (at = bytes.find("XX/B.IMG")) != std::string::npos;)
        bytes.replace(at, 8, "../B.IMG");
    write_file(zip, bytes);
    std::string drive = zip.string() + "/../B.IMG";
    scanned got = scan(drive), member = scan((stage / "XX" / "B.IMG").string());
    EXPECT_EQ(got.tree.out, member.tree.out);
    EXPECT_NE(got.tree.out, scan(beside.string()).tree.out);
    store::disk_details d;
    ASSERT_TRUE(store::parse_scan_disk_line(got.disk.substr(0, got.disk.find('\r')), d))
        << got.disk;
    EXPECT_EQ(d.source, drive);
    std::string why;
    EXPECT_EQ(scanner::image_volumes(zip.string(), why),
              std::vector<std::string>{zip.string() + "/A.IMG"});
}

// What a compressed file holds is told again: a partitioned image in it gives each FAT
// partition as PATH@N, a flux image in it is named as not read.
TEST_F(formats_test, a_compressed_file_is_looked_through_for_partitions_and_unread_formats) {
    if (std::string why = stand_in_reason(image_format::gzip); !why.empty())
        GTEST_SKIP() << "gzip: " << why;
    fs::path raw = root / "disk.img", parts = root / "parts.img", gz = root / "parts.img.gz",
             scp = root / "flux.scp.gz";
    make_disk(floppy_sizes[6], raw);
    shell("truncate -s 4M " + quoted(parts) +
          " && printf 'label: dos\\nstart=2048, size=2880, type=1\\n"
          "start=4928, size=2880, type=1\\n' | sfdisk -q " +
          quoted(parts));
    shell("dd if=" + quoted(raw) + " of=" + quoted(parts) +
          " bs=512 seek=2048 conv=notrunc status=none && dd if=" + quoted(raw) +
          " of=" + quoted(parts) + " bs=512 seek=4928 conv=notrunc status=none && gzip -c -n " +
          quoted(parts) + " > " + quoted(gz));
    shell("printf 'SCP\\031' | gzip -c -n > " + quoted(scp));
    std::string why;
    EXPECT_EQ(scanner::image_volumes(gz.string(), why),
              (std::vector<std::string>{gz.string() + "@1", gz.string() + "@2"}));
    EXPECT_EQ(scan(gz.string() + "@2").tree.out, scan(raw.string()).tree.out);
    EXPECT_TRUE(scanner::image_volumes(scp.string(), why).empty());
    EXPECT_EQ(why, "SCP flux images are not read");
    EXPECT_EQ(scanner::unread_image_format(scp.string()), image_format::scp);
    // A compressed file of nothing opens to no volume at all.
    fs::path empty = root / "empty.gz";
    shell("printf '' | gzip -c -n > " + quoted(empty));
    scanner::opened_image opened;
    EXPECT_FALSE(scanner::try_open_image(scanner::image_target(empty.string()), opened, true));
    EXPECT_EQ(opened.why, "it holds an empty file");
}

// A CD image inside a compressed file or an archive lists as the CD image itself, with its own
// long names; its sector hashes are the CD image's, its file hashes the container's.
TEST_F(formats_test, a_cd_image_in_a_container_lists_as_itself) {
    for (image_format reader : {image_format::gzip, image_format::zip})
        if (std::string why = stand_in_reason(reader); !why.empty()) GTEST_SKIP() << why;
    fs::path folder = root / "cd", iso = root / "disc.iso";
    fs::create_directories(folder / "DOCS");
    write_file(folder / "README.TXT", "read me\r\n");
    write_file(folder / "DOCS" / "A long manual name.txt", std::string(5000, 'm'));
    shell("genisoimage -quiet -J -R -V DISC -o " + quoted(iso) + " " + quoted(folder));
    scanned expected = scan(iso.string());
    ASSERT_EQ(expected.root.status, 0) << expected.root.out;
    for (const char* make : {"gzip -c -n RAW > TWIN", "zip -q -j TWIN RAW"}) {
        SCOPED_TRACE(make);
        fs::path twin = root / "disc.twin";
        fs::remove(twin);
        shell(with_paths(make, iso, twin));
        scanned got = scan(twin.string());
        EXPECT_EQ(got.root.out, expected.root.out);
        EXPECT_EQ(got.tree.out, expected.tree.out);
        EXPECT_EQ(got.tree_info, expected.tree_info);
        EXPECT_EQ(got.tree_entries, expected.tree_entries);
        EXPECT_EQ(got.long_names, expected.long_names);
        store::disk_details d;
        ASSERT_TRUE(store::parse_scan_disk_line(got.disk.substr(0, got.disk.find('\r')), d))
            << got.disk;
        EXPECT_EQ(d.format, "ISO 9660");
        EXPECT_EQ(d.label, "DISC");
        EXPECT_EQ(d.sha1, fat_images::hashes_of(iso).sha1);
        EXPECT_EQ(d.file_sha1, fat_images::hashes_of(twin).sha1);
        EXPECT_EQ(d.image_size, fs::file_size(twin));
    }
}

} // namespace
