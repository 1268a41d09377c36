// What an image says of its volume and of its files' contents, for the details of a scan: the
// format that its size is, its label and serial number, its free space, the hashes of each file
// (those of the image are image_open.cpp's). Everything here reads through fat_read_quietly and
// fat_link_quietly and raises nothing: the listing has judged the volume already, and what
// cannot be read (past the end of a trimmed image, a sector a decoded image lacks, a failed read
// of a device) is left unknown, or its file damaged.
//
// The extended boot record follows the BPB: at 36 on FAT12/16, at 64 on FAT32. Its signature
// (0x28 or 0x29, 2 bytes in) says it is there; the serial number follows it (4 bytes), and with
// 0x29 the volume label (11 bytes). The root directory may hold a label entry of its own (the
// volume attribute, not a long-name piece), which is the one DOS shows.
//
// A file's data are the clusters of its chain, as many as its size needs: the chain is walked
// first, each link checked, and only a chain found whole is hashed. The clusters the files of a
// scan take are marked, a bit each: a chain that comes back to a marked cluster loops, or runs
// into another file (cross-linked), and either way its data are not its own. So no cluster is
// walked twice in a scan, whatever the image, and the marks cost a bit per cluster of the
// image.
#include "scanner/scanner.h"

#include <algorithm>
#include <cstdio>

namespace scanner {

namespace {

struct floppy_format {
    std::uint64_t bytes;
    std::string_view name;
};

// The formats that a volume's size tells. A size that is not here is named by its FAT.
constexpr floppy_format floppy_formats[] = {
    {163840, "160K"},  {184320, "180K"},   {327680, "320K"},  {368640, "360K"},
    {737280, "720K"},  {1228800, "1.2M"},  {1474560, "1.44M"}, {2949120, "2.88M"},
    {1720320, "DMF 1.68M"}, // 21 sectors a track, 80 tracks
    {1763328, "DMF 1.72M"}, // 21 sectors a track, 82 tracks
    {1884160, "XDF 1.84M"}, // a flat XDF image: 23 sectors a track, 80 tracks
};

constexpr std::size_t slot_bytes = 32;
constexpr std::size_t read_block = 1 << 20; // the reads of an image or a file not in memory

std::uint32_t le32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A label's 11 bytes without the blanks at their end. Never fails.
std::string label_text(const std::uint8_t* bytes) {
    std::string text(reinterpret_cast<const char*>(bytes), 11);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The absolute number of the k-th sector of the root directory: FAT12/16 in its region, FAT32
// along its chain, `cluster` the cluster of sector k - 1 (walked at most cluster_count times,
// counted in `walked`); nothing past its end or at a link that cannot be read.
std::optional<std::uint64_t> root_sector(fat_listing& root, std::uint64_t k, std::uint32_t& cluster,
                                         std::uint64_t& walked) {
    const fat_geometry& g = root.geometry;
    if (g.fat_bits != 32) return k < g.root_sectors ? std::optional(g.root_start + k) : std::nullopt;
    std::uint64_t within = k % g.sectors_per_cluster;
    if (k > 0 && within == 0) {
        std::optional<std::uint32_t> next = fat_link_quietly(root, cluster);
        if (!next || *next < 2 || *next > g.cluster_count + 1 || ++walked > g.cluster_count) return std::nullopt;
        cluster = *next;
    }
    return g.data_start + std::uint64_t{cluster - 2} * g.sectors_per_cluster + within;
}

// The root directory's label entry, the first in use before the directory's end; nothing when
// there is none, or the directory cannot be read that far.
std::optional<std::string> root_label(fat_listing& root) {
    const fat_geometry& g = root.geometry;
    std::vector<std::uint8_t> sector(g.bytes_per_sector);
    std::uint32_t cluster = g.root_cluster;
    std::uint64_t walked = 0;
    for (std::uint64_t k = 0;; ++k) {
        std::optional<std::uint64_t> number = root_sector(root, k, cluster, walked);
        if (!number || !fat_read_quietly(root, *number * g.bytes_per_sector, sector.data(), sector.size()))
            return std::nullopt;
        for (std::size_t at = 0; at + slot_bytes <= sector.size(); at += slot_bytes) {
            std::uint8_t* slot = sector.data() + at;
            if (slot[0] == 0x00) return std::nullopt;
            if (slot[0] == 0xE5 || (slot[11] & 0x3F) == attr_long_name || !(slot[11] & attr_volume)) continue;
            if (slot[0] == 0x05) slot[0] = 0xE5;
            return label_text(slot);
        }
    }
}

// The serial number and the label of the extended boot record; both "" without one (and the
// label "" when it is "NO NAME", which stands for none).
void boot_record(fat_listing& root, std::string& serial, std::string& label) {
    const fat_geometry& g = root.geometry;
    std::uint8_t boot[90] = {};
    if (!g.boot_record || !fat_read_quietly(root, 0, boot, sizeof boot)) return;
    const std::uint8_t* record = boot + (g.fat_bits == 32 ? 64 : 36);
    if (record[2] != 0x28 && record[2] != 0x29) return;
    std::uint32_t number = le32_at(record + 3);
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(number >> 16),
                  static_cast<unsigned>(number & 0xFFFF));
    serial = text;
    if (record[2] == 0x29) label = label_text(record + 7);
    if (label == "NO NAME") label.clear();
}

// The bytes of the volume's free clusters, those whose FAT entry is 0; nothing when the first
// FAT is too short for every cluster or cannot be read.
std::optional<std::uint64_t> free_bytes(fat_listing& root) {
    const fat_geometry& g = root.geometry;
    std::uint64_t last = std::uint64_t{g.cluster_count} + 1;
    std::uint64_t fat_end = g.fat_bits == 12 ? last * 3 / 2 + 2 : (last + 1) * static_cast<std::uint64_t>(g.fat_bits / 8);
    if (fat_end > g.fat_sectors * g.bytes_per_sector) return std::nullopt;
    std::uint64_t free = 0;
    for (std::uint64_t cluster = 2; cluster <= last; ++cluster) {
        std::optional<std::uint32_t> link = fat_link_quietly(root, static_cast<std::uint32_t>(cluster));
        if (!link) return std::nullopt;
        free += *link == 0;
    }
    return free * g.sectors_per_cluster * g.bytes_per_sector;
}

// Whether a cluster was taken by a file of the scan before, and takes it; false for a cluster
// past the marks' end (whose data lie past the image's end). Never fails.
bool take_cluster(cluster_marks& marks, std::uint32_t cluster) {
    std::size_t word = cluster / 64;
    std::uint64_t bit = std::uint64_t{1} << (cluster % 64);
    if (word >= marks.taken.size() || (marks.taken[word] & bit)) return false;
    marks.taken[word] |= bit;
    return true;
}

// The clusters that hold an entry's data, along its chain as far as its size needs; false for a
// chain that is cut before that, whose clusters lie past the image's end, or that comes back to
// a cluster this scan has taken already: its own (a loop) or another file's (cross-linked).
bool walk_chain(fat_listing& listing, const found_entry& entry, cluster_marks& marks) {
    const fat_geometry& g = listing.geometry;
    std::uint64_t cluster_bytes = std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector;
    std::uint64_t data_bytes = g.data_start * g.bytes_per_sector;
    std::uint64_t needed = (entry.size + cluster_bytes - 1) / cluster_bytes;
    std::vector<std::uint32_t>& chain = marks.chain;
    chain.clear();
    std::uint64_t volume_bytes = listing.volume.bytes;
    if (needed > g.cluster_count || data_bytes >= volume_bytes) return false;
    if (marks.taken.empty()) {
        // A bit for each cluster whose data begin in the image: no chain reaches further.
        std::uint64_t in_image = (volume_bytes - data_bytes + cluster_bytes - 1) / cluster_bytes;
        std::uint64_t clusters = std::min<std::uint64_t>(g.cluster_count, in_image) + 2;
        marks.taken.assign(static_cast<std::size_t>((clusters + 63) / 64), 0);
    }
    // An end mark, and every value that is no data cluster (free, reserved, bad), lie outside
    // 2 .. cluster_count + 1: the one test finds a chain cut in any of those ways.
    for (std::uint32_t cluster = entry.first_cluster;;) {
        if (cluster < 2 || cluster > g.cluster_count + 1 || !take_cluster(marks, cluster)) return false;
        chain.push_back(cluster);
        if (chain.size() == needed) return true;
        std::optional<std::uint32_t> link = fat_link_quietly(listing, cluster);
        if (!link) return false;
        cluster = *link;
    }
}

// Hashes `size` bytes of the chain's clusters, in runs of adjacent clusters: from memory, or
// read at most 1 MiB at a time; false when a byte lies past the image's end or in a sector it
// does not hold, or a read fails.
bool hash_chain(fat_listing& listing, const std::vector<std::uint32_t>& chain, std::uint64_t size,
                content_hasher& hasher) {
    const fat_geometry& g = listing.geometry;
    std::uint64_t cluster_bytes = std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector;
    std::vector<std::uint8_t> buffer;
    std::uint64_t left = size;
    bool in_memory = listing.volume.memory != nullptr;
    for (std::size_t k = 0; k < chain.size() && left > 0;) {
        std::size_t end = k + 1;
        while (end < chain.size() && chain[end] == chain[end - 1] + 1 &&
               (in_memory || (end - k) * cluster_bytes < read_block))
            ++end;
        std::uint64_t offset = (g.data_start + std::uint64_t{chain[k] - 2} * g.sectors_per_cluster) * g.bytes_per_sector;
        std::uint64_t bytes = std::min<std::uint64_t>(left, (end - k) * cluster_bytes);
        if (in_memory) {
            const std::uint8_t* data = volume_bytes_at(listing.volume, offset, static_cast<std::size_t>(bytes));
            if (!data) return false;
            hasher_add(hasher, data, static_cast<std::size_t>(bytes));
        } else {
            buffer.resize(static_cast<std::size_t>(bytes));
            if (!fat_read_quietly(listing, offset, buffer.data(), buffer.size())) return false;
            hasher_add(hasher, buffer.data(), buffer.size());
        }
        left -= bytes;
        k = end;
    }
    return left == 0;
}

} // namespace

std::string disk_format(std::uint64_t volume_bytes, int fat_bits) {
    for (const floppy_format& f : floppy_formats)
        if (f.bytes == volume_bytes) return std::string(f.name);
    return "FAT" + std::to_string(fat_bits);
}

void fat_volume_details(fat_listing& root, store::disk_details& details) {
    const fat_geometry& g = root.geometry;
    std::uint64_t volume_bytes = g.total_sectors * g.bytes_per_sector;
    details.volume_size = volume_bytes;
    details.format = disk_format(volume_bytes, g.fat_bits);
    std::string boot_label;
    boot_record(root, details.serial, boot_label);
    std::optional<std::string> label = root_label(root);
    details.label = label ? *label : boot_label;
    details.free = free_bytes(root);
    details.trimmed = root.volume.bytes < volume_bytes;
}

content_hashes fat_file_hashes(fat_listing& listing, const found_entry& entry, bool& damaged, cluster_marks& marks) {
    damaged = false;
    if (entry.attributes & attr_directory) return {};
    content_hasher hasher;
    hasher_start(hasher, false);
    if (entry.size > 0 && !(walk_chain(listing, entry, marks) && hash_chain(listing, marks.chain, entry.size, hasher))) {
        damaged = true;
        return {};
    }
    return hasher_finish(hasher);
}

} // namespace scanner
