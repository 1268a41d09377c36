// The partitions of an MBR partition table, numbered as Linux numbers them: the four entries of
// sector 0 are 1 to 4 (an empty entry keeps its number), and the data partitions in the chain of
// an extended partition are 5 on, in the chain's order.
//
// Sector 0 ends in 55 AA; its entries stand at 446, 16 bytes each: boot flag (0 or 0x80), type
// (4), first sector (8, 4 bytes) and sector count (12, 4 bytes), in 512-byte sectors. An
// extended partition (type 05, 0F or 85) holds a chain of extended boot records, each a sector
// of the same layout: its first data entry counts from that record's own sector, the entry of
// the next record from the extended partition's start.
//
// Every entry is checked against the image: a partition that starts past its end is no
// partition, one that runs past it is cut there (a trimmed image, read as far as it goes). A
// record of the chain must lie inside the extended partition, and the chain may not come back
// to a record it has read nor run longer than 128 records.
#include "scanner/scanner.h"

#include <algorithm>
#include <set>

namespace scanner {

namespace {

constexpr std::uint64_t sector_bytes = 512;
constexpr std::size_t table_offset = 446, entry_bytes = 16;
constexpr std::size_t max_chain_records = 128;

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A table sector: the 55 AA mark and boot flags of 0 or 0x80. Never fails.
bool table_sector(const std::uint8_t* sector) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        std::uint8_t flag = sector[table_offset + k * entry_bytes];
        if (flag != 0 && flag != 0x80) return false;
    }
    return true;
}

// Adds a data partition whose first sector and count are those of the entry, counted from
// `origin`, when it starts inside [origin, limit) sectors; cut at `limit`. False when it lies
// outside.
bool add_partition(std::vector<partition_entry>& partitions, unsigned number,
                   const std::uint8_t* entry, std::uint64_t origin, std::uint64_t limit) {
    std::uint64_t first = origin + le32(entry + 8), count = le32(entry + 12);
    if (le32(entry + 8) == 0 || count == 0 || first >= limit) return false;
    partitions.push_back({number, entry[4], first, std::min(count, limit - first)});
    return true;
}

// The data partitions of the chain of the extended partition [start, start + count), numbered
// from 5. A record that cannot be read, is no table or comes back ends the chain.
void read_chain(const volume_source& image, std::uint64_t start, std::uint64_t count,
                std::uint64_t image_sectors, std::vector<partition_entry>& partitions) {
    std::uint64_t end = std::min(start + count, image_sectors);
    std::set<std::uint64_t> seen;
    unsigned number = 5;
    std::uint8_t sector[sector_bytes];
    for (std::uint64_t record = start; record < end && seen.size() < max_chain_records;) {
        if (!seen.insert(record).second ||
            !volume_read(image, record * sector_bytes, sector, sizeof sector) ||
            !table_sector(sector))
            return;
        std::uint64_t next = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t* entry = sector + table_offset + k * entry_bytes;
            if (entry[4] == 0) continue;
            if (extended_partition_type(entry[4])) {
                if (next == 0 && le32(entry + 8) != 0) next = start + le32(entry + 8);
                continue;
            }
            if (add_partition(partitions, number, entry, record, end)) ++number;
        }
        if (next == 0) return;
        record = next;
    }
}

} // namespace

bool extended_partition_type(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool read_partitions(const volume_source& image, std::vector<partition_entry>& partitions,
                     std::string& why) {
    partitions.clear();
    std::uint8_t sector[sector_bytes];
    if (!volume_read(image, 0, sector, sizeof sector) || !table_sector(sector) ||
        fat_volume_told(sector, sizeof sector, image.bytes)) {
        why = "it holds no partition table";
        return false;
    }
    std::uint64_t image_sectors = image.bytes / sector_bytes;
    bool extended_read = false;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint8_t* entry = sector + table_offset + k * entry_bytes;
        if (entry[4] == 0) continue;
        if (!extended_partition_type(entry[4])) {
            add_partition(partitions, k + 1, entry, 0, image_sectors);
        } else if (!extended_read && le32(entry + 8) != 0 && le32(entry + 8) < image_sectors) {
            extended_read = true; // a table holds one extended partition; another is not followed
            read_chain(image, le32(entry + 8), le32(entry + 12), image_sectors, partitions);
        }
    }
    std::sort(
        partitions.begin(), partitions.end(),
        [](const partition_entry& a, const partition_entry& b) { return a.number < b.number; });
    return true;
}

} // namespace scanner
