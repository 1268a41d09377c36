// What an image file holds, told from its first bytes: the signatures of the sector-image
// formats, the containers and the CD image, then a partition table; anything else is read as
// plain sectors. The name of a file is never asked: a collector's pile is full of wrong ones.
//
// A partition table is told only when sector 0 is not itself a FAT boot sector (a floppy's boot
// sector ends in 55 AA too) and its four entries look like partitions: a boot flag of 0 or 0x80,
// and at least one entry of a FAT type, or an extended partition (whose logical partitions may
// be the FAT ones), that starts past sector 0 and inside the image.
#include "scanner/scanner.h"

#include <cstring>

namespace scanner {

namespace {

bool starts_with(const std::uint8_t* head, std::size_t bytes, std::string_view signature, std::size_t at = 0) {
    return bytes >= at + signature.size() && std::memcmp(head + at, signature.data(), signature.size()) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether sector 0 starts as a FAT boot sector does: a jump (EB xx 90 or E9 xx xx) and 512 to
// 4096 bytes per sector.
bool looks_like_boot_sector(const std::uint8_t* head, std::size_t bytes) {
    if (bytes < 512) return false;
    bool jump = (head[0] == 0xEB && head[2] == 0x90) || head[0] == 0xE9;
    std::uint32_t sector = static_cast<std::uint32_t>(head[11] | head[12] << 8);
    return jump && sector >= 512 && sector <= 4096 && (sector & (sector - 1)) == 0;
}

bool looks_like_partition_table(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes) {
    if (bytes < 512 || head[510] != 0x55 || head[511] != 0xAA || looks_like_boot_sector(head, bytes)) return false;
    bool fat_found = false;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::uint8_t* entry = head + 446 + 16 * k;
        if (entry[0] != 0 && entry[0] != 0x80) return false;
        if (entry[4] == 0) continue;
        std::uint64_t start = le32(entry + 8), count = le32(entry + 12);
        if (start == 0 || count == 0) return false;
        bool may_hold_fat = fat_partition_type(entry[4]) || extended_partition_type(entry[4]);
        if (may_hold_fat && start * 512 < image_bytes) fat_found = true;
    }
    return fat_found;
}

} // namespace

// 12-bit, 16-bit small and large, FAT32 (CHS and LBA), 16-bit LBA, and their hidden forms.
bool fat_partition_type(std::uint8_t type) {
    switch (type & 0xEF) { // 0x1x: hidden
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return true;
    default: return false;
    }
}

image_format detect_image_format(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes) {
    if (starts_with(head, bytes, "IMD ")) return image_format::imd;
    if (starts_with(head, bytes, "TD") || starts_with(head, bytes, "td")) {
        // The header: signature, volume sequence, check signature, version (1.0 to 2.1 as 10-21).
        if (bytes >= 12 && head[4] >= 10 && head[4] <= 21) return image_format::teledisk;
    }
    if (starts_with(head, bytes, "CQ\x14")) return image_format::copyqm;
    if (starts_with(head, bytes, "HXCPICFE") || starts_with(head, bytes, "HXCHFEV3")) return image_format::hfe;
    if (starts_with(head, bytes, "\x1F\x8B")) return image_format::gzip;
    if (starts_with(head, bytes, std::string_view("\xFD" "7zXZ\0", 6))) return image_format::xz;
    if (starts_with(head, bytes, "\x28\xB5\x2F\xFD")) return image_format::zstd;
    if (starts_with(head, bytes, "7z\xBC\xAF\x27\x1C")) return image_format::seven_zip;
    if (starts_with(head, bytes, "PK\x03\x04") || starts_with(head, bytes, "PK\x05\x06")) return image_format::zip;
    if (starts_with(head, bytes, "CD001", 32769)) return image_format::iso9660;
    if (starts_with(head, bytes, "SCP")) return image_format::scp;
    if (starts_with(head, bytes, "A2R2\xFF\x0A\x0D\x0A") || starts_with(head, bytes, "A2R3\xFF\x0A\x0D\x0A"))
        return image_format::a2r;
    if (starts_with(head, bytes, "86BF")) return image_format::f86;
    if (starts_with(head, bytes, "MV - CPC") || starts_with(head, bytes, "EXTENDED CPC DSK")) return image_format::cpc_dsk;
    // A KryoFlux stream begins with an out-of-band block (0x0D), most often its KFInfo text
    // (type 4) or a stream-information block (type 1).
    if (bytes >= 4 && head[0] == 0x0D && (head[1] == 0x04 || head[1] == 0x01) && !looks_like_boot_sector(head, bytes))
        return image_format::kryoflux;
    if (looks_like_partition_table(head, bytes, image_bytes)) return image_format::mbr;
    return image_format::raw;
}

std::string_view image_format_name(image_format format) {
    switch (format) {
    case image_format::raw: return "raw";
    case image_format::mbr: return "partitioned";
    case image_format::imd: return "IMD";
    case image_format::teledisk: return "TeleDisk";
    case image_format::copyqm: return "CopyQM";
    case image_format::hfe: return "HFE";
    case image_format::gzip: return "gzip";
    case image_format::xz: return "xz";
    case image_format::zstd: return "zstd";
    case image_format::seven_zip: return "7z";
    case image_format::zip: return "zip";
    case image_format::iso9660: return "ISO 9660";
    case image_format::scp: return "SCP flux";
    case image_format::kryoflux: return "KryoFlux flux";
    case image_format::a2r: return "A2R flux";
    case image_format::f86: return "86F flux";
    case image_format::cpc_dsk: return "CPC DSK (CP/M)";
    }
    return "unknown";
}

bool image_format_read(image_format format) {
    switch (format) {
    case image_format::scp:
    case image_format::kryoflux:
    case image_format::a2r:
    case image_format::f86:
    case image_format::cpc_dsk: return false;
    default: return true;
    }
}

bool image_format_container(image_format format) {
    switch (format) {
    case image_format::gzip:
    case image_format::xz:
    case image_format::zstd:
    case image_format::seven_zip:
    case image_format::zip: return true;
    default: return false;
    }
}

} // namespace scanner
