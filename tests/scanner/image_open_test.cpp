// Opening what an image drive names: the partitions of a table numbered as Linux numbers them
// and held to the image, drive paths through a partition or an archive, the sectors a decoded
// image lacks, and the images a path names for cataloguing.
#include "tests/fat_images.h"
#include "tests/scanner/scanner_fixture.h"

#include <regex>

namespace {

using namespace scanner_fixture;
using scanner::image_format;

constexpr std::string_view media_error = "\r\nDisk-media error in module TALLYDIR ";

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Writes a table entry k (0-3) of the sector at `sector`: type, first sector, count.
void put_entry(std::vector<std::uint8_t>& bytes, std::uint64_t sector, int k, std::uint8_t type,
               std::uint32_t first, std::uint32_t count) {
    std::size_t at = static_cast<std::size_t>(sector * 512 + 446 + 16 * k);
    bytes[at + 4] = type;
    put32(bytes, at + 8, first);
    put32(bytes, at + 12, count);
    bytes[sector * 512 + 510] = 0x55, bytes[sector * 512 + 511] = 0xAA;
}

scanner::volume_source in_memory(const std::vector<std::uint8_t>& bytes) {
    scanner::volume_source v;
    v.memory = bytes.data();
    v.bytes = bytes.size();
    return v;
}

std::vector<unsigned> numbers_of(const std::vector<scanner::partition_entry>& partitions) {
    std::vector<unsigned> numbers;
    for (const scanner::partition_entry& p : partitions) numbers.push_back(p.number);
    return numbers;
}

class image_open_test : public scanner_test {
  protected:
    // 12 MiB partitioned by sfdisk: FAT12 partition 1, an extended partition 2 with logical
    // FAT partitions 5 (FAT12) and 6 (type 6, FAT16 by its type); each formatted by mtools at
    // its offset as a 1.44M volume holding a file of its own, PN.TXT of N bytes.
    fs::path partitioned() {
        fs::path image = root / "parts.img";
        shell("truncate -s 12M " + quoted(image));
        shell(
            "printf 'label: dos\\nstart=2048, size=2880, type=1\\nstart=6144, size=16384, type=5\\n"
            "start=8192, size=2880, type=1\\nstart=14336, size=2880, type=6\\n' | sfdisk -q " +
            quoted(image));
        for (auto [number, start] : {std::pair{1, 2048}, {5, 8192}, {6, 14336}}) {
            std::string at = quoted(image) + "@@" + std::to_string(start * 512);
            std::string name = std::string("P").append(std::to_string(number)).append(".TXT");
            write_file(root / name, std::string(number, 'p'));
            shell("mformat -T 2880 -i " + at + " :: && mcopy -i " + at + " " + quoted(root / name) +
                  " ::");
        }
        return image;
    }

    fs::path floppy(const std::string& name, const std::string& file = "A.TXT") {
        fs::path image = root / name;
        write_file(root / file, "abc");
        shell("mformat -C -f 1440 -i " + quoted(image) + " :: && mcopy -i " + quoted(image) + " " +
              quoted(root / file) + " ::");
        return image;
    }
};

TEST_F(image_open_test, partitions_are_numbered_as_linux_numbers_them_and_each_is_a_disk) {
    fs::path image = partitioned();
    // sfdisk's own numbers and first sectors are the oracle.
    std::map<unsigned, std::uint64_t> expected;
    std::string dump = capture("sfdisk -d " + quoted(image));
    static const std::regex line(
        R"(parts\.img(\d+) : start= *(\d+), size= *\d+, type=([0-9a-f]+))");
    for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it)
        if ((*it)[3] != "5") expected[std::stoul((*it)[1])] = std::stoull((*it)[2]);
    ASSERT_EQ(expected.size(), 3u) << dump;
    int fd = ::open(image.c_str(), O_RDONLY);
    scanner::volume_source file;
    file.fd = fd;
    file.bytes = fs::file_size(image);
    std::vector<scanner::partition_entry> partitions;
    std::string why;
    ASSERT_TRUE(scanner::read_partitions(file, partitions, why)) << why;
    ::close(fd);
    std::map<unsigned, std::uint64_t> found;
    for (const scanner::partition_entry& p : partitions) found[p.number] = p.first;
    EXPECT_EQ(found, expected);

    for (unsigned number : {1u, 5u, 6u}) {
        SCOPED_TRACE(number);
        std::string drive = image.string() + "@" + std::to_string(number);
        run_result r = run("A:", {"QUORBIN_DRIVE_A=" + drive});
        EXPECT_EQ(r.out, listing_line("P" + std::to_string(number) + ".TXT", number));
        std::string disk = read_file(work() / "DS-DISK.DAT");
        store::disk_details d;
        ASSERT_TRUE(store::parse_scan_disk_line(disk.substr(0, disk.find('\r')), d)) << disk;
        // The partition's own sectors; the file as stored, whole.
        fs::path cut = root / "cut.img";
        shell("dd if=" + quoted(image) + " of=" + quoted(cut) +
              " bs=512 skip=" + std::to_string(expected[number]) + " count=2880 status=none");
        EXPECT_EQ(d.sha1, fat_images::hashes_of(cut).sha1);
        EXPECT_EQ(d.file_sha1, fat_images::hashes_of(image).sha1);
        EXPECT_EQ(d.image_size, fs::file_size(image));
        EXPECT_EQ(d.volume_size, 1474560u);
        EXPECT_EQ(d.format, "1.44M");
        EXPECT_FALSE(d.trimmed);
        EXPECT_EQ(d.source, drive);
    }
    // Three FAT partitions and none named, the extended one, an empty entry, none at all.
    for (std::string drive :
         {image.string(), image.string() + "@2", image.string() + "@3", image.string() + "@7"}) {
        SCOPED_TRACE(drive);
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        EXPECT_TRUE(run("A:", {"QUORBIN_DRIVE_A=" + drive}).out.starts_with(media_error));
        EXPECT_EQ(ds_info_file(), "OLD\r\n");
    }
    std::string skipped;
    EXPECT_EQ(scanner::image_volumes(image.string(), skipped),
              (std::vector<std::string>{image.string() + "@1", image.string() + "@5",
                                        image.string() + "@6"}));
    EXPECT_EQ(skipped, "");

    // A file that is really named so wins.
    fs::path named = floppy("parts.img@5", "REAL.TXT");
    EXPECT_EQ(run("A:", {"QUORBIN_DRIVE_A=" + named.string()}).out, listing_line("REAL.TXT", 3));
}

TEST_F(image_open_test, an_image_of_one_fat_partition_is_read_without_its_number) {
    fs::path image = root / "zip.img";
    shell("truncate -s 4M " + quoted(image) +
          " && printf 'label: dos\\nstart=32, size=2880, type=1\\nstart=4096, size=2000, "
          "type=83\\n' | sfdisk -q " +
          quoted(image));
    write_file(root / "ONLY.TXT", "1234");
    shell("mformat -T 2880 -i " + quoted(image) + "@@16384 :: && mcopy -i " + quoted(image) +
          "@@16384 " + quoted(root / "ONLY.TXT") + " ::");
    EXPECT_EQ(run("A:", {"QUORBIN_DRIVE_A=" + image.string()}).out, listing_line("ONLY.TXT", 4));
    EXPECT_EQ(run("A:", {"QUORBIN_DRIVE_A=" + image.string() + "@1"}).out,
              listing_line("ONLY.TXT", 4));
    EXPECT_TRUE(
        run("A:", {"QUORBIN_DRIVE_A=" + image.string() + "@2"}).out.starts_with(media_error));
    std::string why;
    EXPECT_EQ(scanner::image_volumes(image.string(), why),
              (std::vector<std::string>{image.string() + "@1"}));

    // Cut inside the volume: read as far as it goes, and trimmed.
    fs::resize_file(image, 16384 + 1474560 - 100 * 1024);
    EXPECT_EQ(run("A:", {"QUORBIN_DRIVE_A=" + image.string()}).out, listing_line("ONLY.TXT", 4));
    std::string disk = read_file(work() / "DS-DISK.DAT");
    store::disk_details d;
    ASSERT_TRUE(store::parse_scan_disk_line(disk.substr(0, disk.find('\r')), d)) << disk;
    EXPECT_TRUE(d.trimmed);
    EXPECT_EQ(d.volume_size, 1474560u);
    ::setenv("QUORBIN_DRIVE_Q", image.c_str(), 1);
    std::optional<scanner::image_extent> extent = scanner::measure_image("Q:", false);
    ::unsetenv("QUORBIN_DRIVE_Q");
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->image_bytes, 1474560u - 100 * 1024);
    EXPECT_EQ(extent->volume_bytes, 1474560u);
}

TEST(partition_table, hostile_tables_are_held_to_the_image_and_chains_are_bounded) {
    constexpr std::uint64_t sectors = 4096;
    struct table_case {
        const char* what;
        std::vector<unsigned> numbers;
        void (*build)(std::vector<std::uint8_t>&);
    } cases[] = {
        {"a partition past the end is none, one that runs past it is cut",
         {2},
         [](std::vector<std::uint8_t>& b) {
             put_entry(b, 0, 0, 0x01, 5000, 100);
             put_entry(b, 0, 1, 0x01, 4000, 1000);
         }},
        {"a record that links to itself",
         {5},
         [](std::vector<std::uint8_t>& b) {
             put_entry(b, 0, 0, 0x05, 100, 1000);
             put_entry(b, 100, 0, 0x01, 1, 10);
             put_entry(b, 100, 1, 0x05, 0, 20); // back to the first record
         }},
        {"two records that link to each other",
         {5, 6},
         [](std::vector<std::uint8_t>& b) {
             put_entry(b, 0, 0, 0x0F, 100, 1000);
             put_entry(b, 100, 0, 0x01, 1, 10);
             put_entry(b, 100, 1, 0x05, 50, 20);
             put_entry(b, 150, 0, 0x06, 1, 10);
             put_entry(b, 150, 1, 0x05, 0, 20);
         }},
        {"a record past the extended partition's end",
         {5},
         [](std::vector<std::uint8_t>& b) {
             put_entry(b, 0, 0, 0x05, 100, 100);
             put_entry(b, 100, 0, 0x01, 1, 10);
             put_entry(b, 100, 1, 0x05, 150, 20);
             put_entry(b, 250, 0, 0x01, 1, 10);
         }},
        {"a second extended partition is not followed",
         {1, 5},
         [](std::vector<std::uint8_t>& b) {
             put_entry(b, 0, 0, 0x01, 10, 10);
             put_entry(b, 0, 1, 0x05, 100, 100);
             put_entry(b, 0, 2, 0x05, 300, 100);
             put_entry(b, 100, 0, 0x01, 1, 10);
             put_entry(b, 300, 0, 0x01, 1, 10);
         }},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes(sectors * 512, 0);
        c.build(bytes);
        std::vector<scanner::partition_entry> partitions;
        std::string why;
        ASSERT_TRUE(scanner::read_partitions(in_memory(bytes), partitions, why)) << why;
        EXPECT_EQ(numbers_of(partitions), c.numbers);
        for (const scanner::partition_entry& p : partitions)
            EXPECT_LE(p.first + p.sectors, sectors);
    }
    // A chain of 300 records, each of one partition: 128 of them are read.
    std::vector<std::uint8_t> bytes(sectors * 512, 0);
    put_entry(bytes, 0, 0, 0x05, 1, 3000);
    for (std::uint32_t k = 0; k < 300; ++k) {
        put_entry(bytes, 1 + 10 * k, 0, 0x01, 1, 5);
        put_entry(bytes, 1 + 10 * k, 1, 0x05, 10 * (k + 1), 10);
    }
    std::vector<scanner::partition_entry> partitions;
    std::string why;
    ASSERT_TRUE(scanner::read_partitions(in_memory(bytes), partitions, why));
    ASSERT_EQ(partitions.size(), 128u);
    EXPECT_EQ(partitions.back().number, 132u);
    // A boot sector is no table, whatever its last bytes.
    std::vector<std::uint8_t> boot(512 * 4, 0);
    put_entry(boot, 0, 0, 0x01, 1, 2);
    boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90, boot[11] = 0x00, boot[12] = 0x02, boot[13] = 1,
    boot[14] = 1;
    boot[16] = 2, boot[17] = 16, boot[19] = 0x40, boot[20] = 0x0B, boot[21] = 0xF0,
    boot[22] = 1; // 2880 sectors
    EXPECT_FALSE(scanner::read_partitions(in_memory(boot), partitions, why));
}

TEST_F(image_open_test, a_drive_path_names_a_partition_or_a_member_through_a_regular_file) {
    fs::path image = floppy("disk.img"), folder = root / "folder";
    fs::create_directories(folder);
    write_file(root / "other.img@3", "x");
    using scanner::drive_kind;
    const struct {
        std::string path;
        drive_kind kind;
        std::string file, member;
        unsigned partition;
    } cases[] = {
        {image.string(), drive_kind::image, image.string(), "", 0},
        {image.string() + "@2", drive_kind::image, image.string(), "", 2},
        {image.string() + "@9999", drive_kind::image, image.string(), "", 9999},
        {(root / "other.img@3").string(), drive_kind::image, (root / "other.img@3").string(), "",
         0},
        {image.string() + "@0", drive_kind::no_disk, image.string() + "@0", "", 0},
        {image.string() + "@12345", drive_kind::no_disk, image.string() + "@12345", "", 0},
        {image.string() + "/GAMES/A.IMG", drive_kind::image, image.string(), "GAMES/A.IMG", 0},
        {image.string() + "/A.IMG@2", drive_kind::image, image.string(), "A.IMG@2", 0},
        {folder.string(), drive_kind::directory, folder.string(), "", 0},
        {(folder / "missing.img").string(), drive_kind::no_disk, (folder / "missing.img").string(),
         "", 0},
        {(folder / "missing.img@1").string(), drive_kind::no_disk,
         (folder / "missing.img@1").string(), "", 0},
        {image.string() + "/", drive_kind::no_disk, image.string() + "/", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        scanner::drive_target t = scanner::image_target(c.path);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.path, c.file);
        EXPECT_EQ(t.member, c.member);
        EXPECT_EQ(t.partition, c.partition);
        if (t.kind == drive_kind::image) {
            EXPECT_EQ(scanner::drive_path(t), c.path);
        }
    }
    // A raw image holds no members and no partitions; a path through a folder names nothing.
    for (std::string drive : {image.string() + "/A.TXT", image.string() + "@1"}) {
        SCOPED_TRACE(drive);
        EXPECT_TRUE(run("A:", {"QUORBIN_DRIVE_A=" + drive}).out.starts_with(media_error));
    }
    EXPECT_TRUE(run("A:", {"QUORBIN_DRIVE_A=" + (folder / "missing.img").string()})
                    .out.starts_with("\r\nDisk not ready in module TALLYDIR "));
}

// The sectors a decoded image lacks: the listing fails where it needs one, the details leave
// unknown what lies in one, and the sector hashes are none.
TEST_F(image_open_test, an_unavailable_sector_fails_only_the_reads_that_need_it) {
    fs::path image = root / "floppy.img";
    write_file(root / "BIG.BIN", std::string(20000, 'b'));
    shell("mformat -C -f 1440 -i " + quoted(image) + " :: && mcopy -i " + quoted(image) + " " +
          quoted(root / "BIG.BIN") + " ::");
    std::string raw = read_file(image);
    // 1.44M: the FAT at sectors 1-9, the root at 19-32, cluster 2 at sector 33.
    const struct {
        const char* what;
        std::size_t sector;
        bool listed, damaged, free_known;
    } cases[] = {
        {"none", 0, true, false, true},
        {"a sector of the root", 19, false, false, true},
        {"a sector of the file", 40, true, true, true},
        {"a sector of the FAT", 1, true, true, false},
    };
    static std::vector<int> errors;
    console::start_headless();
    console::error_trap caller_trap = console::g.trap;
    console::install_trap([](int number) { errors.push_back(number); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        scanner::opened_image opened;
        opened.stored.assign(raw.begin(), raw.end());
        opened.stored_whole = true;
        opened.file_bytes = raw.size();
        opened.decoded.bytes = opened.stored;
        opened.decoded.unavailable.assign(2880, false);
        if (c.sector) opened.decoded.unavailable[c.sector] = true;
        opened.volume.memory = opened.decoded.bytes.data();
        opened.volume.bytes = opened.decoded.bytes.size();
        opened.volume.unavailable = &opened.decoded.unavailable;
        scanner::fat_listing listing;
        ASSERT_TRUE(scanner::fat_open(opened.volume, listing));
        scanner::found_entry entry;
        bool listed = scanner::fat_next(listing, entry);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(errors, listed ? std::vector<int>{} : std::vector<int>{console::err_disk_media});
        store::disk_details disk;
        scanner::fat_volume_details(listing, disk);
        scanner::image_hashes(opened, disk);
        EXPECT_EQ(disk.free.has_value(), c.free_known);
        EXPECT_EQ(disk.file_sha1, fat_images::hashes_of(image).sha1);
        EXPECT_EQ(disk.sha1.empty(), c.sector != 0);
        if (!listed) continue;
        bool damaged = false;
        scanner::cluster_marks marks;
        scanner::content_hashes hashes = scanner::fat_file_hashes(listing, entry, damaged, marks);
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_EQ(hashes.sha1.empty(), c.damaged);
    }
    console::install_trap(caller_trap);
}

TEST(volume_source, reads_its_window_and_nothing_past_it) {
    std::vector<std::uint8_t> bytes(4096);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k / 512);
    std::vector<bool> flags(8, false);
    flags[6] = true;
    scanner::volume_source v = in_memory(bytes);
    v.base = 1024;
    v.bytes = 2048; // sectors 2-5 of the bytes
    v.unavailable = &flags;
    std::uint8_t got[2] = {};
    EXPECT_TRUE(scanner::volume_read(v, 1023, got, 2));
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 4);
    EXPECT_FALSE(scanner::volume_read(v, 2047, got, 2)) << "past the window";
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(scanner::volume_complete(v)) << "the unavailable sector lies outside the window";
    v.bytes = 3072;
    EXPECT_FALSE(scanner::volume_read(v, 2047, got, 2)) << "into the unavailable sector";
    EXPECT_FALSE(scanner::volume_complete(v));
    EXPECT_EQ(scanner::volume_bytes_at(v, 0, 512), bytes.data() + 1024);
    EXPECT_EQ(scanner::volume_bytes_at(v, 2048, 1), nullptr);
}

TEST_F(image_open_test, image_volumes_names_each_disk_a_path_holds_and_why_it_holds_none) {
    fs::path image = floppy("plain.img"), text = root / "notes.txt", scp = root / "flux.scp";
    write_file(text, "just some text, no disk\n");
    write_file(scp, std::string("SCP\x19", 4) + std::string(1000, '\0'));
    const struct {
        fs::path path;
        std::vector<std::string> volumes;
        std::string why;
    } cases[] = {
        {image, {image.string()}, ""},
        {text, {}, "not a disk image"},
        {scp, {}, "SCP flux images are not read"},
        {root / "missing.img",
         {(root / "missing.img").string()},
         ""}, // the scan says it is not there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string why = "left over";
        EXPECT_EQ(scanner::image_volumes(c.path.string(), why), c.volumes);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(scanner::unread_image_format(scp.string()), image_format::scp);
    EXPECT_EQ(scanner::unread_image_format(image.string()), std::nullopt);
    EXPECT_EQ(scanner::unread_image_format(text.string()), std::nullopt);
}

} // namespace
