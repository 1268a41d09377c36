// The directories of a FAT12, FAT16 or FAT32 volume, read straight from an image file or a
// block device without mounting it: the root, and for the tree each subdirectory in turn.
//
// Sector 0 holds the BIOS parameter block: bytes per sector (offset 11, 2 bytes), sectors per
// cluster (13), reserved sectors (14, 2), number of FATs (16), root entries (17, 2), total
// sectors (19, 2; or 32, 4 when 0), media byte (21), sectors per FAT (22, 2; on FAT32 0, and
// then 36, 4), FAT32's root cluster (44, 4). The volume is: reserved sectors, the FATs, on
// FAT12/16 the root directory region, then the data clusters from cluster 2. FAT32 keeps its
// root directory in a cluster chain. DOS 1.x floppies have no BPB; their size and the media
// byte that starts the FAT tell the format.
//
// A directory is a run of 32-byte slots: name (8) and extension (3) padded with blanks, the
// attribute byte (11), the size (28, 4). A first byte 0x00 ends the directory, 0xE5 marks a
// deleted slot, 0x05 stands for a name that begins with 0xE5; attribute 0x0F marks a piece of a
// long name. Slots are read one sector at a time, and every read is checked against the image:
// a damaged image is a "Disk-media error", never a read outside it or an endless walk.
//
// So is an entry to list that cannot stand on its volume: a name byte that FAT forbids, a first
// cluster outside the data area, a file larger than the data area. Such an entry is what sectors
// of other data or of noise read as a directory look like, and the root and every subdirectory
// are judged by that one rule. Entries the listing leaves out (deleted, long-name pieces, hidden,
// system, the label, "." and "..") are not judged: they never reach the catalogue.
//
// A long name stands in the slots just before its short entry, its last piece first: each piece
// holds 13 UTF-16 characters (at 1, 14 and 28), its sequence number (byte 0: 1 to 20, 0x40 on
// the last piece) and the checksum of the short entry's 11 name bytes (13). A run whose numbers
// do not count down to 1, whose checksums differ, or that no matching short entry ends is
// dropped: the entry then keeps its short name alone.
//
// A subdirectory is a cluster chain that starts at its entry's first cluster (20 high, 26 low).
// Its chain is walked whole when it is opened, and cut at the first cluster that an earlier
// directory of the scan already holds, so that a damaged image whose chains loop back, or whose
// entries point at a parent, lists each directory once.
//
// An image may end before its volume does: images are often saved without their unused
// trailing sectors. Only what the listing reads has to be there (the boot sector, the root
// directory up to its end, and on FAT32 the FAT entries of the root's chain); a sector that it
// needs beyond the end of the file is a media error when it is reached.
//
// Every read goes through the volume source the image was opened to (volume_source.cpp): the
// file or device where it lies, a partition of it, or bytes in memory (an image of up to 64 MiB
// read whole, or what a container or a sector image decoded to), with the same checks: a sector
// that a decoded image does not hold fails as a sector past the end does. The reads for the
// details raise nothing (fat_read_quietly, fat_link_quietly): what they cannot read is left
// unknown.
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace scanner {

namespace {

constexpr std::size_t slot_bytes = 32;
constexpr std::size_t head_bytes = 1024; // the boot sector and the start of a DOS 1.x FAT
constexpr std::uint32_t fat32_mask = 0x0FFFFFFF;
constexpr std::uint32_t fat32_end_of_chain = 0x0FFFFFF8;
constexpr std::uint32_t fat32_max_clusters = 0x0FFFFFF5;
constexpr std::uint64_t fat12_max_clusters = 4084, fat16_max_clusters = 65524;
constexpr std::uint32_t fat12_end_of_chain = 0xFF8, fat16_end_of_chain = 0xFFF8;
constexpr std::uint8_t deleted_slot = 0xE5;
constexpr std::string_view forbidden_name_bytes = "\"*+,./:;<=>?[\\]|"; // and those below 0x20
constexpr std::uint8_t last_piece = 0x40, sequence_mask = 0x1F;
constexpr std::size_t max_pieces = 20, piece_chars = 13;
constexpr std::size_t piece_offsets[piece_chars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The little-endian numbers of a boot sector or a slot. Never fail.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The numbers of a BPB, or of a DOS 1.x format.
struct bpb {
    std::uint32_t bytes_per_sector = 512;
    std::uint32_t sectors_per_cluster = 1;
    std::uint32_t reserved = 1;
    std::uint32_t fat_count = 2;
    std::uint32_t root_entries = 0;
    std::uint64_t total_sectors = 0;
    std::uint64_t fat_sectors = 0;
    bool fat32 = false; // the 16-bit sectors-per-FAT field is 0
    std::uint32_t root_cluster = 0;
};

// A DOS 1.x floppy: volume size, media byte, sectors per cluster, sectors per FAT, root entries.
struct dos1_format {
    std::uint64_t bytes;
    std::uint8_t media;
    std::uint32_t sectors_per_cluster, fat_sectors, root_entries;
};

constexpr dos1_format dos1_formats[] = {
    {163840, 0xFE, 1, 1, 64},  // 160K: one side, 8 sectors a track
    {184320, 0xFC, 1, 2, 64},  // 180K: one side, 9 sectors a track
    {327680, 0xFF, 2, 1, 112}, // 320K: two sides, 8 sectors a track
    {368640, 0xFD, 2, 2, 112}, // 360K: two sides, 9 sectors a track
};

// Never fails.
bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The BPB of a boot sector, when its numbers look like one; nothing otherwise.
std::optional<bpb> parse_bpb(const std::uint8_t* boot, std::size_t bytes) {
    if (bytes < 512) return std::nullopt;
    bpb b;
    b.bytes_per_sector = le16(boot + 11);
    b.sectors_per_cluster = boot[13];
    b.reserved = le16(boot + 14);
    b.fat_count = boot[16];
    b.root_entries = le16(boot + 17);
    b.total_sectors = le16(boot + 19) ? le16(boot + 19) : le32(boot + 32);
    std::uint8_t media = boot[21];
    b.fat32 = le16(boot + 22) == 0;
    b.fat_sectors = b.fat32 ? le32(boot + 36) : le16(boot + 22);
    b.root_cluster = le32(boot + 44);
    bool sane = is_power_of_two(b.bytes_per_sector) && b.bytes_per_sector >= 512 &&
                b.bytes_per_sector <= 4096 && is_power_of_two(b.sectors_per_cluster) &&
                b.reserved >= 1 && b.fat_count >= 1 && (media == 0xF0 || media >= 0xF8) &&
                b.total_sectors != 0 && b.fat_sectors != 0;
    return sane ? std::optional<bpb>(b) : std::nullopt;
}

// The DOS 1.x format whose media byte starts the FAT, for an image no larger than that format
// (it may have been saved trimmed); nothing otherwise.
std::optional<bpb> dos1_bpb(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes) {
    if (bytes < 515) return std::nullopt;
    for (const dos1_format& f : dos1_formats) {
        if (f.bytes < image_bytes || head[512] != f.media || head[513] != 0xFF || head[514] != 0xFF)
            continue;
        bpb b;
        b.sectors_per_cluster = f.sectors_per_cluster;
        b.root_entries = f.root_entries;
        b.total_sectors = f.bytes / 512;
        b.fat_sectors = f.fat_sectors;
        return b;
    }
    return std::nullopt;
}

// FAT32's layout checks: no root region, a cluster count it can address, a FAT that holds an
// entry for every cluster, and a root cluster on the volume. False when one fails.
bool lay_out_fat32(const bpb& b, fat_geometry& g) {
    if (b.root_entries != 0 || g.cluster_count > fat32_max_clusters) return false;
    std::uint64_t fat_entries = g.fat_sectors * g.bytes_per_sector / 4;
    if (fat_entries < std::uint64_t{g.cluster_count} + 2) return false;
    if (b.root_cluster < 2 || b.root_cluster > g.cluster_count + 1) return false;
    g.fat_bits = 32;
    g.root_cluster = b.root_cluster;
    return true;
}

// The regions of the volume from the BPB's numbers; false when they do not fit in the volume.
// The image may be shorter than the volume: reads beyond its end fail when they come.
bool lay_out(const bpb& b, fat_geometry& g) {
    g = {};
    g.bytes_per_sector = b.bytes_per_sector;
    g.sectors_per_cluster = b.sectors_per_cluster;
    g.fat_start = b.reserved;
    g.fat_sectors = b.fat_sectors;
    g.root_start = g.fat_start + std::uint64_t{b.fat_count} * b.fat_sectors;
    g.root_sectors = (std::uint64_t{b.root_entries} * slot_bytes + b.bytes_per_sector - 1) / b.bytes_per_sector;
    g.data_start = g.root_start + g.root_sectors;
    g.total_sectors = b.total_sectors;
    if (g.data_start >= g.total_sectors) return false;
    std::uint64_t clusters = (g.total_sectors - g.data_start) / g.sectors_per_cluster;
    if (clusters == 0 || clusters > fat32_max_clusters) return false;
    g.cluster_count = static_cast<std::uint32_t>(clusters);
    if (b.fat32) return lay_out_fat32(b, g);
    if (b.root_entries == 0 || clusters > fat16_max_clusters) return false;
    g.fat_bits = clusters <= fat12_max_clusters ? 12 : 16;
    return true;
}

// The geometry from the boot sector's BPB, else from a DOS 1.x format; false when neither fits.
bool read_geometry(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes,
                   fat_geometry& geometry) {
    std::optional<bpb> from_boot = parse_bpb(head, bytes);
    if (from_boot && lay_out(*from_boot, geometry)) return true;
    std::optional<bpb> from_size = dos1_bpb(head, bytes, image_bytes);
    if (!from_size || !lay_out(*from_size, geometry)) return false;
    geometry.boot_record = false;
    return true;
}

// Ends the listing and raises the error (which may end the program). Always false.
bool fail(fat_listing& listing, int number) {
    fat_close(listing);
    console::raise_error(number);
    return false;
}

// Reads `count` bytes at `offset` of the volume; false after raising: a read outside the volume
// or of a sector the image does not hold, a short read or a failed one ("Disk not ready" when
// the medium is gone, else a media error).
bool read_at(fat_listing& listing, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (fat_read_quietly(listing, offset, into, count)) return true;
    return fail(listing, errno == ENOMEDIUM ? console::err_disk_not_ready : console::err_disk_media);
}

// Where the FAT keeps the link of a cluster, in bytes from the image's start, and how many bytes
// it reads (a FAT12 link shares its bytes with its neighbour). Never fail.
std::uint64_t link_offset(const fat_geometry& g, std::uint32_t cluster) {
    std::uint64_t fat_bytes = g.fat_start * g.bytes_per_sector;
    if (g.fat_bits == 32) return fat_bytes + std::uint64_t{cluster} * 4;
    if (g.fat_bits == 16) return fat_bytes + std::uint64_t{cluster} * 2;
    return fat_bytes + std::uint64_t{cluster} * 3 / 2;
}

std::size_t link_width(const fat_geometry& g) { return g.fat_bits == 32 ? 4 : 2; }

// The link of a cluster in the bytes read at its place, and the first value that ends a chain.
// Never fail.
std::uint32_t link_value(const fat_geometry& g, std::uint32_t cluster, const std::uint8_t* link) {
    if (g.fat_bits == 32) return le32(link) & fat32_mask;
    if (g.fat_bits == 16) return le16(link);
    return cluster & 1 ? le16(link) >> 4 : le16(link) & 0xFFF;
}

std::uint32_t end_of_chain(const fat_geometry& g) {
    if (g.fat_bits == 32) return fat32_end_of_chain;
    return g.fat_bits == 16 ? fat16_end_of_chain : fat12_end_of_chain;
}

// The cluster after `cluster` in a chain, 0 at the end of the chain; false after raising a media
// error for a free, reserved, bad or out-of-range link.
bool next_cluster(fat_listing& listing, std::uint32_t cluster, std::uint32_t& next) {
    const fat_geometry& g = listing.geometry;
    std::uint8_t link[4] = {};
    if (!read_at(listing, link_offset(g, cluster), link, link_width(g))) return false;
    std::uint32_t value = link_value(g, cluster, link);
    if (value >= end_of_chain(g)) {
        next = 0;
        return true;
    }
    if (value < 2 || value > g.cluster_count + 1) return fail(listing, console::err_disk_media);
    next = value;
    return true;
}

// Walks the FAT32 root chain to its end; false after raising a media error for a chain that
// loops or leaves the volume. Brent's cycle test: constant memory, time linear in the chain.
bool check_root_chain(fat_listing& listing) {
    std::uint32_t tortoise = listing.geometry.root_cluster, hare = tortoise;
    std::uint64_t power = 1, length = 0;
    for (;;) {
        std::uint32_t next = 0;
        if (!next_cluster(listing, hare, next)) return false;
        if (next == 0) return true;
        hare = next;
        if (hare == tortoise) return fail(listing, console::err_disk_media);
        if (++length == power) {
            tortoise = hare;
            power *= 2;
            length = 0;
        }
    }
}

// The absolute number of the next sector of a subdirectory, from the chain walked at its open;
// nothing at its end.
std::optional<std::uint64_t> next_chain_sector(fat_listing& listing) {
    const fat_geometry& g = listing.geometry;
    if (listing.next_sector == g.sectors_per_cluster) {
        listing.next_sector = 0;
        ++listing.chain_index;
    }
    if (listing.chain_index >= listing.chain.size()) return std::nullopt;
    std::uint32_t cluster = listing.chain[listing.chain_index];
    return g.data_start + std::uint64_t{cluster - 2} * g.sectors_per_cluster + listing.next_sector++;
}

// The absolute number of the next directory sector; nothing at the end of the directory or
// after raising an error.
std::optional<std::uint64_t> next_root_sector(fat_listing& listing) {
    const fat_geometry& g = listing.geometry;
    if (listing.subdirectory) return next_chain_sector(listing);
    if (g.fat_bits != 32) {
        if (listing.next_sector >= g.root_sectors) return std::nullopt;
        return g.root_start + listing.next_sector++;
    }
    if (listing.next_sector == g.sectors_per_cluster) {
        std::uint32_t next = 0;
        if (!next_cluster(listing, listing.cluster, next) || next == 0) return std::nullopt;
        // The chain was checked at the open; a device whose contents change meanwhile could
        // still loop, and no chain is longer than the volume.
        if (++listing.clusters_walked > g.cluster_count) {
            fail(listing, console::err_disk_media);
            return std::nullopt;
        }
        listing.cluster = next;
        listing.next_sector = 0;
    }
    return g.data_start + std::uint64_t{listing.cluster - 2} * g.sectors_per_cluster + listing.next_sector++;
}

// Reads the next sector of the directory; false at its end or after raising an error.
bool load_next_sector(fat_listing& listing) {
    std::optional<std::uint64_t> sector = next_root_sector(listing);
    if (!sector) return false;
    std::uint64_t offset = *sector * listing.geometry.bytes_per_sector;
    if (!read_at(listing, offset, listing.sector.data(), listing.sector.size())) return false;
    listing.slot = 0;
    listing.sector_loaded = true;
    return true;
}

// A name or extension field without its padding blanks; a byte that no listing line may hold
// becomes "_" (of an entry that can stand, only 0x7F). Never fails.
std::string field_text(const std::uint8_t* field, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    text.erase(text.find_last_not_of(' ') + 1);
    for (char& c : text) {
        auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F || forbidden_name_bytes.find(c) != std::string_view::npos)
            c = '_';
    }
    return text;
}

// Whether a slot holds an entry that the listing takes: not deleted, not a piece of a long
// name, not the volume label, not a "." or ".." entry, and unless `hidden_too` not hidden or
// system. Never fails.
bool listed_slot(const std::uint8_t* slot, bool hidden_too) {
    std::uint8_t attributes = slot[11];
    if (slot[0] == deleted_slot || slot[0] == '.') return false;
    if ((attributes & 0x3F) == attr_long_name) return false;
    std::uint8_t left_out = hidden_too ? attr_volume : attr_hidden | attr_system | attr_volume;
    return !(attributes & left_out);
}

// The first cluster of a slot's data or directory: on FAT12/16 the low half alone, since OS/2
// and Windows NT keep an extended-attribute handle where FAT32 keeps the high half. Never fails.
std::uint32_t slot_cluster(const fat_geometry& g, const std::uint8_t* slot) {
    std::uint32_t low = le16(slot + 26);
    return g.fat_bits == 32 ? static_cast<std::uint32_t>(le16(slot + 20)) << 16 | low : low;
}

// Whether an entry that the listing takes can stand on its volume: each of its 11 name bytes one
// that FAT allows (none below 0x20 but a first 0x05, which stands for 0xE5; none of
// " * + , . / : ; < = > ? [ \ ] |), a first cluster of the data area or none, and for a file a
// size that the data area can hold. Only a damaged directory holds another, and nothing it
// holds can then be trusted. Lower-case letters, bytes from 0x80 up and blanks anywhere (a disk
// editor can put one first) are allowed: tools of every age have written them. Never fails.
bool entry_can_stand(const fat_geometry& g, const std::uint8_t* slot) {
    for (std::size_t k = 0; k < 11; ++k) {
        std::uint8_t byte = slot[k];
        bool control = byte < 0x20 && !(k == 0 && byte == 0x05);
        if (control || forbidden_name_bytes.find(static_cast<char>(byte)) != std::string_view::npos) return false;
    }
    std::uint32_t cluster = slot_cluster(g, slot);
    if (cluster != 0 && (cluster < 2 || cluster > g.cluster_count + 1)) return false;
    std::uint64_t data_bytes = std::uint64_t{g.cluster_count} * g.sectors_per_cluster * g.bytes_per_sector;
    return (slot[11] & attr_directory) || le32(slot + 28) <= data_bytes;
}

// The entry of a listed slot that can stand on its volume. Never fails.
void take_slot(const fat_geometry& g, const std::uint8_t* slot, found_entry& entry) {
    std::uint8_t attributes = slot[11];
    std::uint8_t name[8];
    std::copy(slot, slot + 8, name);
    if (name[0] == 0x05) name[0] = 0xE5; // a name that really begins with 0xE5
    entry.name = field_text(name, 8);
    // A name of blanks alone would list as a size alone.
    if (entry.name.empty()) entry.name.assign(1, '_');
    std::string extension = field_text(slot + 8, 3);
    if (!extension.empty()) entry.name.append(1, '.').append(extension);
    entry.attributes = attributes;
    entry.size = attributes & attr_directory ? 0 : le32(slot + 28);
    entry.first_cluster = slot_cluster(g, slot);
    entry.detail_attributes = attributes;
    entry.write_time = le16(slot + 22);
    entry.write_date = le16(slot + 24);
    entry.modified.reset();
}

// The checksum of a short entry's 11 name bytes that each piece of its long name carries.
std::uint8_t short_name_checksum(const std::uint8_t* slot) {
    std::uint8_t sum = 0;
    for (int k = 0; k < 11; ++k) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + slot[k]);
    return sum;
}

// Takes a long-name piece into the run being gathered: the last piece (0x40) begins a run when
// none is being gathered, each other must carry the number one below the piece before and the
// same checksum. A piece that does not fit breaks the run, and the pieces up to the next short
// entry are ignored: only damage interrupts a run, and what follows it cannot be trusted.
void take_piece(long_name_run& run, const std::uint8_t* slot) {
    if (run.broken) return;
    std::size_t number = slot[0] & sequence_mask;
    bool first = slot[0] & last_piece;
    bool fits = number != 0 && number <= max_pieces &&
                (first ? run.pieces == 0 : run.pieces != 0 && run.expected == number && run.checksum == slot[13]);
    if (!fits) {
        run = {};
        run.broken = true;
        return;
    }
    if (first) {
        run.pieces = number;
        run.checksum = slot[13];
        run.units.assign(number * piece_chars, 0xFFFF);
    }
    for (std::size_t k = 0; k < piece_chars; ++k)
        run.units[(number - 1) * piece_chars + k] = le16(slot + piece_offsets[k]);
    run.expected = number - 1;
}

// The long name of a run that ended just before this short entry: whole, counted down to 1, and
// made for this entry's name; "" otherwise. The run is over either way.
std::string finish_run(long_name_run& run, const std::uint8_t* slot) {
    bool whole = !run.broken && run.pieces != 0 && run.expected == 0 && run.checksum == short_name_checksum(slot);
    std::u16string units = std::move(run.units);
    run = {};
    if (!whole) return {};
    return long_name_from_utf16(std::u16string_view(units).substr(0, std::min(units.find(u'\0'), units.size())));
}

} // namespace

bool fat_volume_told(const std::uint8_t* head, std::size_t bytes, std::uint64_t volume_bytes) {
    fat_geometry geometry;
    return read_geometry(head, bytes, volume_bytes, geometry);
}

// Lays out the volume and checks a FAT32 root chain; false after raising "Disk not ready" (the
// medium gone) or "Disk-media error" (damaged or not FAT).
bool fat_open(const volume_source& volume, fat_listing& listing) {
    fat_close(listing);
    listing = {};
    listing.volume = volume;
    listing.open = true;
    // The second sector tells a DOS 1.x floppy alone; one that cannot be read leaves the BPB.
    std::uint8_t head[head_bytes] = {};
    std::size_t head_read = static_cast<std::size_t>(std::min<std::uint64_t>(head_bytes, volume.bytes));
    if (!fat_read_quietly(listing, 0, head, head_read)) {
        head_read = std::min<std::size_t>(head_read, 512);
        if (!read_at(listing, 0, head, head_read)) return false;
    }
    if (!read_geometry(head, head_read, volume.bytes, listing.geometry))
        return fail(listing, console::err_disk_media);
    listing.sector.assign(listing.geometry.bytes_per_sector, 0);
    listing.cluster = listing.geometry.root_cluster;
    return listing.geometry.fat_bits != 32 || check_root_chain(listing);
}

// The next entry to list, in slot order, with the long name its run gives it ("" for none);
// false at the end of the directory or after raising.
bool fat_next(fat_listing& listing, found_entry& entry) {
    while (!listing.ended && listing.open) {
        if (!listing.sector_loaded || (listing.slot + 1) * slot_bytes > listing.sector.size()) {
            if (!load_next_sector(listing)) break;
        }
        const std::uint8_t* slot = listing.sector.data() + listing.slot++ * slot_bytes;
        if (slot[0] == 0x00) break;
        if (slot[0] == deleted_slot) {
            listing.run = {}; // the pieces of a deleted entry, or a run that a deletion broke
            continue;
        }
        if ((slot[11] & 0x3F) == attr_long_name) {
            take_piece(listing.run, slot);
            continue;
        }
        std::string long_name = finish_run(listing.run, slot);
        if (!listed_slot(slot, listing.list_hidden)) continue;
        if (!entry_can_stand(listing.geometry, slot)) {
            fail(listing, console::err_disk_media);
            break;
        }
        take_slot(listing.geometry, slot, entry);
        entry.long_name = std::move(long_name);
        return true;
    }
    listing.ended = true;
    return false;
}

// Opens the subdirectory that starts at `first_cluster` on the volume of an open listing: walks
// the chain, cut at the first cluster of `seen`, and adds its clusters there. A directory with no cluster of its own (0, or one already seen) lists nothing. False
// after raising a media error for a chain that leaves the volume.
bool fat_open_subdirectory(const fat_listing& parent, std::uint32_t first_cluster,
                           std::unordered_set<std::uint32_t>& seen, fat_listing& child) {
    fat_close(child);
    child = {};
    child.volume = parent.volume;
    child.open = true;
    child.list_hidden = parent.list_hidden;
    child.geometry = parent.geometry;
    child.subdirectory = true;
    child.sector.assign(child.geometry.bytes_per_sector, 0);
    for (std::uint32_t cluster = first_cluster; cluster != 0 && !seen.contains(cluster);) {
        if (cluster < 2 || cluster > child.geometry.cluster_count + 1) return fail(child, console::err_disk_media);
        seen.insert(cluster);
        child.chain.push_back(cluster);
        if (!next_cluster(child, cluster, cluster)) return false;
    }
    return true;
}

// Adds the clusters of a FAT32 root to `seen` (the open checked that its chain ends); false
// after raising a media error. Nothing to add on FAT12/16, whose root lies outside the clusters.
bool fat_mark_root(fat_listing& listing, std::unordered_set<std::uint32_t>& seen) {
    if (listing.geometry.fat_bits != 32) return true;
    for (std::uint32_t cluster = listing.geometry.root_cluster; cluster != 0 && seen.insert(cluster).second;)
        if (!next_cluster(listing, cluster, cluster)) return false;
    return true;
}

// Whether the data of an entry lie wholly within the image: along its chain, as many clusters as
// its size needs, the last one as far as the size reaches into it. An entry without data does;
// a link that lies past the image's end leaves the rest of the data nowhere in it. A chain that
// breaks or cannot be read ends the walk: that is damage the listing never meets, not an end
// of the image. Never raises.
bool fat_data_in_image(const fat_listing& listing, const found_entry& entry) {
    const fat_geometry& g = listing.geometry;
    std::uint64_t cluster_bytes = std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector;
    std::uint64_t left = entry.attributes & attr_directory ? 0 : entry.size;
    std::uint32_t cluster = entry.first_cluster;
    for (std::uint64_t walked = 0; left > 0 && walked <= g.cluster_count; ++walked) {
        if (cluster < 2 || cluster > g.cluster_count + 1) return true;
        std::uint64_t start = (g.data_start + std::uint64_t{cluster - 2} * g.sectors_per_cluster) * g.bytes_per_sector;
        std::uint64_t used = std::min(left, cluster_bytes);
        if (start + used > listing.volume.bytes) return false;
        left -= used;
        if (left == 0) return true;
        std::uint8_t link[4] = {};
        std::uint64_t at = link_offset(g, cluster);
        std::size_t width = link_width(g);
        if (at + width > listing.volume.bytes) return false;
        if (!volume_read(listing.volume, at, link, width)) return true;
        cluster = link_value(g, cluster, link);
        if (cluster >= end_of_chain(g)) return true;
    }
    return true;
}

bool fat_read_quietly(const fat_listing& listing, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return volume_read(listing.volume, offset, into, count);
}

// From memory the link is read in place; else a window of 64 KiB of the FAT is read at a time,
// so that walking a chain or counting free clusters costs a read per window, not per link.
std::optional<std::uint32_t> fat_link_quietly(fat_listing& listing, std::uint32_t cluster) {
    constexpr std::size_t window_bytes = 64 * 1024;
    const fat_geometry& g = listing.geometry;
    std::uint64_t at = link_offset(g, cluster);
    std::size_t width = link_width(g);
    std::uint8_t link[4] = {};
    if (listing.volume.memory) {
        if (!fat_read_quietly(listing, at, link, width)) return std::nullopt;
        return link_value(g, cluster, link);
    }
    std::vector<std::uint8_t>& window = listing.fat_window;
    if (at < listing.fat_window_start || at + width > listing.fat_window_start + window.size()) {
        if (at >= listing.volume.bytes) return std::nullopt;
        std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(window_bytes, listing.volume.bytes - at));
        window.resize(bytes);
        listing.fat_window_start = at;
        if (bytes < width || !fat_read_quietly(listing, at, window.data(), bytes)) {
            window.clear();
            return std::nullopt;
        }
    }
    return link_value(g, cluster, window.data() + (at - listing.fat_window_start));
}

// Ends the listing; the volume stays with the image it was opened from. Safe to call twice.
// Never fails.
void fat_close(fat_listing& listing) { listing.open = false; }

} // namespace scanner
