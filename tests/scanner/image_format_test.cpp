// How an image's format is told from its first bytes, and how decoded sectors are laid out as a
// raw image.
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using scanner::image_format;

// The bytes of a literal, NULs included, then zeros up to `size`.
template <std::size_t n> std::vector<std::uint8_t> bytes_of(const char (&literal)[n], std::size_t size = 1024) {
    std::string_view text(literal, n - 1);
    std::vector<std::uint8_t> bytes(std::max(size, text.size()), 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// A FAT boot sector of a 1.44M floppy: a jump, 512 bytes a sector, the 55 AA mark.
std::vector<std::uint8_t> boot_sector() {
    std::vector<std::uint8_t> bytes(1024, 0);
    bytes[0] = 0xEB, bytes[1] = 0x3C, bytes[2] = 0x90;
    bytes[11] = 0x00, bytes[12] = 0x02;
    bytes[510] = 0x55, bytes[511] = 0xAA;
    return bytes;
}

// A partition table of one entry: its type, first sector and sector count.
std::vector<std::uint8_t> partition_table(std::uint8_t type, std::uint32_t start, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(1024, 0);
    std::uint8_t* entry = bytes.data() + 446;
    entry[4] = type;
    for (int k = 0; k < 4; ++k) {
        entry[8 + k] = static_cast<std::uint8_t>(start >> (8 * k));
        entry[12 + k] = static_cast<std::uint8_t>(count >> (8 * k));
    }
    bytes[510] = 0x55, bytes[511] = 0xAA;
    return bytes;
}

TEST(ImageFormat, EachSignatureTellsItsFormatAndNothingElseDoes) {
    std::vector<std::uint8_t> iso(40000, 0);
    std::memcpy(iso.data() + 32769, "CD001", 5);
    std::vector<std::uint8_t> teledisk = bytes_of("TD\0\0\x15", 12), advanced = bytes_of("td\0\0\x14", 12);
    std::vector<std::uint8_t> bad_version = bytes_of("TD\0\0\x63", 12);
    std::vector<std::uint8_t> boot_with_table = boot_sector();
    boot_with_table[446 + 4] = 0x06; // a boot sector whose code happens to look like a table entry
    struct row {
        const char* what;
        std::vector<std::uint8_t> head;
        image_format expected;
        bool read;
    } rows[] = {
        {"IMD", bytes_of("IMD 1.18: 01/01/2027 00:00:00\x1A"), image_format::imd, true},
        {"TeleDisk normal", teledisk, image_format::teledisk, true},
        {"TeleDisk advanced", advanced, image_format::teledisk, true},
        {"TD with no version a TeleDisk has", bad_version, image_format::raw, true},
        {"CopyQM", bytes_of("CQ\x14"), image_format::copyqm, true},
        {"HFE v1", bytes_of("HXCPICFE"), image_format::hfe, true},
        {"HFE v3", bytes_of("HXCHFEV3"), image_format::hfe, true},
        {"gzip", bytes_of("\x1F\x8B\x08"), image_format::gzip, true},
        {"xz", bytes_of("\xFD" "7zXZ\0"), image_format::xz, true},
        {"zstd", bytes_of("\x28\xB5\x2F\xFD"), image_format::zstd, true},
        {"7z", bytes_of("7z\xBC\xAF\x27\x1C"), image_format::seven_zip, true},
        {"zip", bytes_of("PK\x03\x04"), image_format::zip, true},
        {"empty zip", bytes_of("PK\x05\x06"), image_format::zip, true},
        {"ISO 9660", iso, image_format::iso9660, true},
        {"SCP", bytes_of("SCP\x19"), image_format::scp, false},
        {"A2R", bytes_of("A2R3\xFF\x0A\x0D\x0A"), image_format::a2r, false},
        {"86F", bytes_of("86BF"), image_format::f86, false},
        {"KryoFlux", bytes_of("\x0D\x04\x20\x00"), image_format::kryoflux, false},
        {"CPC DSK", bytes_of("EXTENDED CPC DSK File"), image_format::cpc_dsk, false},
        {"FAT boot sector", boot_sector(), image_format::raw, true},
        {"FAT boot sector with noise in its table", boot_with_table, image_format::raw, true},
        {"partition table", partition_table(0x06, 32, 2000), image_format::mbr, true},
        {"partition of no FAT type", partition_table(0x83, 32, 2000), image_format::raw, true},
        {"partition starting at sector 0", partition_table(0x06, 0, 2000), image_format::raw, true},
        {"zeros", std::vector<std::uint8_t>(4096, 0), image_format::raw, true},
        {"nothing", {}, image_format::raw, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        image_format format = scanner::detect_image_format(r.head.data(), r.head.size(), 1 << 20);
        EXPECT_EQ(format, r.expected) << scanner::image_format_name(format);
        EXPECT_EQ(scanner::image_format_read(format), r.read);
    }
}

TEST(ImageFormat, ATableWhosePartitionsLieBeyondTheImageIsNoTable) {
    std::vector<std::uint8_t> head = partition_table(0x0C, 1 << 20, 2000);
    EXPECT_EQ(scanner::detect_image_format(head.data(), head.size(), 1 << 20), image_format::raw);
    EXPECT_EQ(scanner::detect_image_format(head.data(), head.size(), 1ull << 30), image_format::mbr);
}

scanner::found_sector sector(std::uint16_t cylinder, std::uint8_t head, std::uint8_t id, std::uint8_t fill,
                             std::uint32_t size = 512, bool available = true) {
    scanner::found_sector s;
    s.cylinder = cylinder, s.head = head, s.id = id, s.size = size, s.available = available;
    if (available) s.data.assign(size, fill);
    return s;
}

TEST(SectorLayout, SectorsTakeTheirPlacesAndHolesAreUnavailable) {
    // Two cylinders, two heads, sectors 1-3, given out of order; cylinder 1 head 1 lacks sector 2,
    // cylinder 0 head 1 sector 3 could not be read, and a second copy of a sector comes too late.
    std::vector<scanner::found_sector> found = {
        sector(0, 0, 3, 0x03), sector(0, 0, 1, 0x01), sector(0, 0, 2, 0x02),
        sector(0, 1, 1, 0x11), sector(0, 1, 2, 0x12), sector(0, 1, 3, 0, 512, false),
        sector(1, 0, 1, 0x21), sector(1, 0, 2, 0x22), sector(1, 0, 3, 0x23),
        sector(1, 1, 1, 0x31), sector(1, 1, 3, 0x33), sector(0, 0, 1, 0xEE),
    };
    scanner::decoded_image out;
    std::string why;
    ASSERT_TRUE(scanner::lay_out_sectors(found, out, why)) << why;
    ASSERT_EQ(out.bytes.size(), 12u * 512);
    const std::uint8_t expected[12] = {0x01, 0x02, 0x03, 0x11, 0x12, 0, 0x21, 0x22, 0x23, 0x31, 0, 0x33};
    const bool holes[12] = {false, false, false, false, false, true, false, false, false, false, true, false};
    for (std::size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out.bytes[k * 512], expected[k]);
        EXPECT_EQ(out.bytes[k * 512 + 511], expected[k]);
        EXPECT_EQ(out.unavailable.at(k), holes[k]);
    }
}

TEST(SectorLayout, AWholeImageHasNoUnavailableSectorsAndASectorOfAnotherSizeIsAHole) {
    std::vector<scanner::found_sector> whole = {sector(0, 0, 1, 1), sector(0, 0, 2, 2)};
    scanner::decoded_image out;
    std::string why;
    ASSERT_TRUE(scanner::lay_out_sectors(whole, out, why)) << why;
    EXPECT_TRUE(out.unavailable.empty());
    std::vector<scanner::found_sector> mixed = {sector(0, 0, 1, 1), sector(0, 0, 2, 2), sector(0, 0, 3, 3, 1024)};
    ASSERT_TRUE(scanner::lay_out_sectors(mixed, out, why)) << why;
    EXPECT_EQ(out.sector_bytes, 512u);
    EXPECT_EQ(out.unavailable, (std::vector<bool>{false, false, true}));
}

TEST(SectorLayout, NothingFoundOrALayoutPastTheLimitIsRefused) {
    std::vector<scanner::found_sector> none;
    scanner::decoded_image out;
    std::string why;
    EXPECT_FALSE(scanner::lay_out_sectors(none, out, why));
    // Sector numbers 0 and 255 on the highest cylinder and head: 65536 x 2 x 256 places of 8 KiB.
    std::vector<scanner::found_sector> sparse = {sector(0, 0, 0, 0, 8192), sector(65535, 1, 255, 0, 8192)};
    EXPECT_FALSE(scanner::lay_out_sectors(sparse, out, why));
    EXPECT_NE(why.find("300 MiB"), std::string::npos) << why;
    EXPECT_TRUE(out.bytes.empty());
}

} // namespace
