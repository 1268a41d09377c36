// ImageDisk images. The file opens with a line of text ("IMD 1.18: 01/02/2003 04:05:06"), a
// comment of any length, and the byte 0x1A; then comes one record per track, in the order the
// tracks were read:
//   mode (1 byte, 0-5: the data rate and FM or MFM), cylinder (1), head (1: the side in bit 0;
//   bit 7 says a cylinder map follows, bit 6 a head map), sector count (1), size code (1: each
//   sector holds 128 << code bytes, 0-6);
//   the sector numbers, one a sector, in the order the track holds them; the cylinder map and
//   the head map when the flags say so, one byte a sector each;
//   one data record a sector: a type byte, then the sector's bytes (types 1, 3, 5, 7) or the one
//   byte that fills it (2, 4, 6, 8), or nothing (0: the sector could not be read). Types 3 and 4
//   carry a deleted-data mark, 5 to 8 are the four read with a data error.
//
// A track is laid out where the record says it lies (its cylinder and side), each sector by its
// number. The maps give only what a sector's ID field claims, which a raw image does not keep;
// they decide only between two sectors of a track that share a number: the one whose ID names
// the track wins. A sector that could not be read, or was read with a data error, is
// unavailable.
//
// A file cut short, or one that stops making sense part way (a mode, size or type no image
// has), keeps what was whole before that point: the tracks before it, and the sectors of the
// broken track already read; the rest of that track is unavailable. What the file never
// reached is missing as it is from a raw image saved short. Every count is checked against what
// the file holds, and the sectors found may not hold more than decoded_image_limit in all
// (a fill byte stands for up to 8 KiB), so no input takes more memory or time than that.
#include "scanner/scanner.h"

#include <cstring>

namespace scanner {

namespace {

constexpr std::uint8_t comment_end = 0x1A;
constexpr std::uint8_t highest_mode = 5, highest_size_code = 6, highest_type = 8, first_error_type = 5;
constexpr std::uint8_t side_bit = 0x01, cylinder_map_bit = 0x80, head_map_bit = 0x40;

// What is left of the file to read.
struct cursor {
    const std::uint8_t* at;
    std::size_t left;
};

// The next n bytes, or nullptr (and nothing taken) when the file holds fewer.
const std::uint8_t* take(cursor& c, std::size_t n) {
    if (c.left < n) return nullptr;
    const std::uint8_t* p = c.at;
    c.at += n;
    c.left -= n;
    return p;
}

// What reading a track came to.
enum class track_end { whole, stopped, too_large };

// Where a track lies, and the size of its sectors.
struct track_place {
    std::uint8_t cylinder = 0, side = 0;
    std::uint32_t size = 512;
};

// The sectors of the track from `first` on, that its records did not give, as unavailable.
void mark_rest_unavailable(const track_place& t, const std::uint8_t* numbers, std::size_t first, std::size_t count,
                           std::vector<found_sector>& track) {
    for (std::size_t k = first; k < count; ++k)
        track.push_back({.cylinder = t.cylinder, .head = t.side, .id = numbers[k], .size = t.size,
                         .available = false, .data = {}});
}

// Reads the data records of a track, one sector each in the order of `numbers`. Stops at a
// record that is cut short or of no type an image has, marking that sector and the rest
// unavailable.
track_end read_sectors(cursor& c, const track_place& t, const std::uint8_t* numbers, std::size_t count,
                       std::vector<found_sector>& track, std::uint64_t& found_bytes) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* type = take(c, 1);
        bool known = type && *type <= highest_type;
        const std::uint8_t* bytes = known && *type != 0 ? take(c, *type % 2 == 0 ? 1 : t.size) : nullptr;
        if (!known || (*type != 0 && !bytes)) {
            mark_rest_unavailable(t, numbers, k, count, track);
            return track_end::stopped;
        }
        found_sector s{.cylinder = t.cylinder, .head = t.side, .id = numbers[k], .size = t.size, .available = false,
                       .data = {}};
        if (*type != 0 && *type < first_error_type) {
            found_bytes += t.size;
            if (found_bytes > decoded_image_limit) return track_end::too_large;
            s.available = true;
            if (*type % 2 == 0) s.data.assign(t.size, *bytes);
            else s.data.assign(bytes, bytes + t.size);
        }
        track.push_back(std::move(s));
    }
    return track_end::whole;
}

// Reads one track record into `found`. A header of no mode, side or size an image has, or one
// cut short, gives nothing; maps cut short give the sectors whose numbers were read, each
// unavailable. Where sectors of the track share a number, one whose ID names this track (as
// the maps give it) goes first, and so wins the place.
track_end read_track(cursor& c, std::vector<found_sector>& found, std::uint64_t& found_bytes) {
    const std::uint8_t* header = take(c, 5);
    if (!header) return track_end::stopped;
    std::uint8_t mode = header[0], head = header[2], code = header[4];
    std::size_t count = header[3];
    if (mode > highest_mode || code > highest_size_code) return track_end::stopped;
    if (head & ~(side_bit | cylinder_map_bit | head_map_bit)) return track_end::stopped;
    track_place t{.cylinder = header[1], .side = static_cast<std::uint8_t>(head & side_bit), .size = 128u << code};
    const std::uint8_t* numbers = take(c, count);
    if (!numbers) return track_end::stopped;
    std::vector<found_sector> track;
    track.reserve(count);
    const std::uint8_t* cylinder_map = head & cylinder_map_bit ? take(c, count) : nullptr;
    const std::uint8_t* head_map = head & head_map_bit ? take(c, count) : nullptr;
    track_end e = track_end::stopped;
    if ((head & cylinder_map_bit && !cylinder_map) || (head & head_map_bit && !head_map)) {
        mark_rest_unavailable(t, numbers, 0, count, track);
        cylinder_map = head_map = nullptr;
    } else {
        e = read_sectors(c, t, numbers, count, track, found_bytes);
    }
    auto names_track = [&](std::size_t k) {
        return (!cylinder_map || cylinder_map[k] == t.cylinder) && (!head_map || head_map[k] == t.side);
    };
    for (bool named : {true, false})
        for (std::size_t k = 0; k < track.size(); ++k)
            if (names_track(k) == named) found.push_back(std::move(track[k]));
    return e;
}

} // namespace

bool decode_imd(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why) {
    out = {};
    if (bytes < 4 || std::memcmp(file, "IMD ", 4) != 0) {
        why = "IMD: it does not start as an IMD image does";
        return false;
    }
    const void* end = std::memchr(file, comment_end, bytes);
    if (!end) {
        why = "IMD: its comment has no end";
        return false;
    }
    std::size_t start = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - file) + 1;
    cursor c{file + start, bytes - start};
    std::vector<found_sector> found;
    std::uint64_t found_bytes = 0;
    while (c.left > 0) {
        track_end e = read_track(c, found, found_bytes);
        if (e == track_end::too_large) {
            why = "IMD: it would decode to more than 300 MiB";
            return false;
        }
        if (e == track_end::stopped) break;
    }
    if (!lay_out_sectors(found, out, why)) {
        why = "IMD: " + why;
        return false;
    }
    return true;
}

} // namespace scanner
