// CopyQM images. A header of 133 bytes, whose bytes add up to 0 (modulo 256), holds the
// disk's geometry as a DOS boot sector gives it, and more:
//   0x00 "CQ" 0x14; 0x03 bytes per sector (2 bytes); 0x10 sectors per track (2); 0x12 heads
//   (2); 0x1C a description; 0x5A the cylinders the image holds; 0x5B the cylinders of the
//   disk; 0x5C a CRC of the sectors; 0x60 the volume label; 0x6F the comment's length (2);
//   0x84 the byte that makes the sum 0. Numbers are little-endian.
// The comment follows the header; then the sectors of the cylinders held, in the order a raw
// image keeps them (cylinder, side, sector), run-length coded: a signed 16-bit count, then after
// a positive count that many bytes as they are, after a negative one a single byte that stands
// for -count copies of itself.
//
// An image may hold fewer cylinders than its disk has (CopyQM can leave out the unused ones):
// it is then laid out as a raw image saved without them, unless its stream goes on, in which
// case the whole sectors it gives are kept, up to the disk's last cylinder. A stream that ends,
// or whose file ends, before the cylinders held are whole keeps the sectors it completed; the
// rest of those cylinders are unavailable. The geometry is checked before anything is decoded:
// 1 or 2 heads, 1 to 255 sectors a track, sectors of 128 to 8192 bytes, no more than
// decoded_image_limit in all.
#include "scanner/scanner.h"

#include <algorithm>
#include <cstring>

namespace scanner {

namespace {

constexpr std::size_t header_bytes = 133;
constexpr std::size_t at_sector_bytes = 0x03, at_sectors_per_track = 0x10, at_heads = 0x12;
constexpr std::size_t at_cylinders_held = 0x5A, at_cylinders = 0x5B, at_comment_bytes = 0x6F;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct geometry {
    std::uint32_t sector_bytes = 0;
    unsigned sectors_per_track = 0, heads = 0;
    unsigned held = 0;      // the cylinders the image holds
    unsigned cylinders = 0; // the disk's, at least those held
};

// The geometry the header gives, or a reason why no raw image can hold it.
bool header_geometry(const std::uint8_t* header, geometry& g, std::string& why) {
    g.sector_bytes = le16(header + at_sector_bytes);
    g.sectors_per_track = le16(header + at_sectors_per_track);
    g.heads = le16(header + at_heads);
    g.held = header[at_cylinders_held];
    g.cylinders = std::max(g.held, unsigned{header[at_cylinders]});
    if (g.sector_bytes < 128 || g.sector_bytes > 8192 || (g.sector_bytes & (g.sector_bytes - 1)) != 0) {
        why = "CopyQM: its sectors are of no size a disk has";
        return false;
    }
    if (g.heads < 1 || g.heads > 2 || g.sectors_per_track < 1 || g.sectors_per_track > 255) {
        why = "CopyQM: its geometry is of no disk";
        return false;
    }
    if (g.held == 0) {
        why = "CopyQM: it holds no cylinder";
        return false;
    }
    std::uint64_t total = std::uint64_t{g.cylinders} * g.heads * g.sectors_per_track * g.sector_bytes;
    if (total > decoded_image_limit) {
        why = "CopyQM: it would decode to more than 300 MiB";
        return false;
    }
    return true;
}

// Where the decoded bytes go: the sectors in raw order, each taken as its last byte arrives.
struct sector_sink {
    std::vector<found_sector>& sectors;
    std::uint32_t size;
    std::size_t next = 0; // the sector being filled

    bool full() const { return next == sectors.size(); }

    // Appends n copies of a byte (when `bytes` is null) or n bytes; what the sectors cannot hold
    // is dropped.
    void put(const std::uint8_t* bytes, std::uint8_t fill, std::size_t n) {
        while (n > 0 && !full()) {
            found_sector& s = sectors[next];
            if (s.data.empty()) s.data.reserve(size);
            std::size_t room = std::min<std::size_t>(n, size - s.data.size());
            if (bytes) {
                s.data.insert(s.data.end(), bytes, bytes + room);
                bytes += room;
            } else {
                s.data.insert(s.data.end(), room, fill);
            }
            n -= room;
            if (s.data.size() == size) {
                s.available = true;
                ++next;
            }
        }
    }
};

// Decodes the run-length stream until the sectors are full or the file ends; a run cut short
// gives the bytes that are there.
void decode_runs(const std::uint8_t* at, std::size_t left, sector_sink& sink) {
    while (left >= 2 && !sink.full()) {
        auto count = static_cast<std::int16_t>(le16(at));
        at += 2, left -= 2;
        if (count >= 0) {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), left);
            sink.put(at, 0, n);
            at += n, left -= n;
        } else if (left >= 1) {
            sink.put(nullptr, *at, static_cast<std::size_t>(-static_cast<int>(count)));
            at += 1, left -= 1;
        }
    }
}

} // namespace

bool decode_copyqm(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why) {
    out = {};
    if (bytes < header_bytes || std::memcmp(file, "CQ\x14", 3) != 0) {
        why = "CopyQM: it does not start as a CopyQM image does";
        return false;
    }
    std::uint8_t sum = 0;
    for (std::size_t k = 0; k < header_bytes; ++k) sum = static_cast<std::uint8_t>(sum + file[k]);
    if (sum != 0) {
        why = "CopyQM: its header fails its checksum";
        return false;
    }
    geometry g;
    if (!header_geometry(file, g, why)) return false;
    std::size_t comment = le16(file + at_comment_bytes);
    if (comment > bytes - header_bytes) {
        why = "CopyQM: its comment runs past the end of the file";
        return false;
    }
    std::size_t per_cylinder = std::size_t{g.heads} * g.sectors_per_track;
    std::vector<found_sector> sectors(g.cylinders * per_cylinder);
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        sectors[k].cylinder = static_cast<std::uint16_t>(k / per_cylinder);
        sectors[k].head = static_cast<std::uint8_t>(k / g.sectors_per_track % g.heads);
        sectors[k].id = static_cast<std::uint8_t>(k % g.sectors_per_track + 1);
        sectors[k].size = g.sector_bytes;
    }
    sector_sink sink{sectors, g.sector_bytes};
    std::size_t start = header_bytes + comment;
    decode_runs(file + start, bytes - start, sink);
    // The cylinders held are laid out whole, holes and all; past them only what was decoded.
    std::size_t held = g.held * per_cylinder;
    sectors.resize(std::max(held, sink.next));
    if (!lay_out_sectors(sectors, out, why)) {
        why = "CopyQM: " + why;
        return false;
    }
    return true;
}

} // namespace scanner
