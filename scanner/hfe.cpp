// HxC floppy images (HFE): the bit cells of each track as a drive's head meets them. The file
// is made of 512-byte blocks, its numbers little-endian:
//   the header (block 0): the signature "HXCPICFE" (v1) or "HXCHFEV3" (v3) (8 bytes), the format
//   revision (8), tracks (9), sides (10), the encoding of the tracks (11: 0 ISO/IBM MFM, 1 Amiga
//   MFM, 2 ISO/IBM FM, 3 E-mu FM), the bit rate in kbit/s (12, 2 bytes), the RPM (14, 2), the
//   interface mode (16), a spare byte (17), the block of the track list (18, 2), write allowed
//   (20), single or double step (21), and for track 0 of each side whether it has an encoding of
//   its own (22 and 24: 0x00 yes, 0xFF no) and which (23 and 25); 0xFF fills the rest;
//   the track list: for each track the block where its data begins (2 bytes) and how many bytes
//   it holds for both sides together (2);
//   the track data: 512-byte blocks, each the next 256 bytes of side 0 and then of side 1.
// A side's bytes hold its cells in order, the first cell of each byte in its lowest bit. In v3
// some bytes are opcodes, not cells: 0xF0 to 0xFF with their bits in the same order as the cells
// (a run of four 1 cells, which MFM never writes): NOP (0xF0) stands for nothing, SETINDEX (0xF1)
// marks the index, SETBITRATE (0xF2) is followed by a byte of the new rate, SKIPBITS (0xF3) by a
// count n: the first n cells of the next byte are not part of the track; RAND (0xF4) by a byte
// of weak cells, which read differently each time and are taken here as no flux at all.
//
// The cells are ISO/IBM MFM: a clock cell, then a data cell for each bit, the clock 1 only
// between two 0 bits. A field begins after the sync A1 written with a clock cell missing (cells
// 0x4489), which no data can give; three of them, then the mark: FE for an ID field (cylinder,
// head, sector number R, size code N, then the CRC), FB for a data field (or F8 for deleted data)
// of 128 << N bytes and its CRC. The CRC is CRC-16/CCITT (polynomial 0x1021, from 0xFFFF) of
// A1 A1 A1, the mark and what follows it. A data field belongs to the ID field just before it.
//
// Each side of each track is decoded once, and laid out by the track's place in the file (its
// index, its side) and the sector number of its ID field. A sector whose data CRC fails, or whose
// ID field has no data field after it, is unavailable; an ID field whose CRC fails says nothing
// it can be trusted on, and its sector stays a hole, which is unavailable as well. A track runs
// round, so a field that the index cuts reads on at the track's start. Every offset and length
// is checked against the file. A track that the file cuts short gives what it holds, beside
// whole tracks only: alone, its last sectors missing would make a track of fewer sectors, and
// every sector after it would be laid out in another's place.
//
// A side is scanned once for sync marks, and for at most most_ids_per_track ID fields; a field
// once read is passed over. So no input takes more time than its size allows, or more memory
// than twice a side's cells, the sectors found, and their layout (within decoded_image_limit).
#include "scanner/scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>

namespace scanner {

namespace {

constexpr std::size_t block_bytes = 512, half_block = 256, header_fields = 26;
// A1 with a clock cell missing, 0x4489 with its first cell in the top bit: here, as the file
// keeps cells, the first in the lowest bit.
constexpr std::uint16_t sync_word = 0x9122;
constexpr std::uint8_t id_mark = 0xFE, data_mark = 0xFB, deleted_data_mark = 0xF8;
constexpr std::uint8_t mfm_encoding = 0x00, highest_size_code = 7;
constexpr std::uint8_t own_encoding = 0x00; // track 0 of a side has an encoding of its own
constexpr unsigned most_ids_per_track = 256;
// How far a data field's mark may lie after its ID field ends: a gap of 22 bytes, 12 of zeros
// and three syncs are usual, and controllers give up some way beyond.
constexpr std::size_t data_mark_reach = 60 * 16;
constexpr std::size_t stream_padding = 9;

// v3 opcodes, their low four bits.
constexpr std::uint8_t setbitrate_opcode = 0x2, skipbits_opcode = 0x3, rand_opcode = 0x4;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The byte with its bits in the other order.
std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The four data bits of eight cells (clock, data, clock, data, ..., the first in the lowest
// bit): the cells in bits 1, 3, 5 and 7, the first the highest.
constexpr std::array<std::uint8_t, 256> data_bits = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 4; ++k)
            if (b & (2u << (2 * k))) table[b] |= static_cast<std::uint8_t>(8u >> k);
    return table;
}();

// The sync word's middle byte at each of the eight places it can start within a byte: bit s of
// entry v says that a sync that starts s cells into a byte has v as the byte after, which holds
// its cells 8 - s to 15 - s.
constexpr std::array<std::uint8_t, 256> sync_middle = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned s = 0; s < 8; ++s)
        table[(sync_word >> (8 - s)) & 0xFF] |= static_cast<std::uint8_t>(1u << s);
    return table;
}();

// CRC-16/CCITT a byte at a time: entry b is the CRC of byte b from 0.
constexpr std::array<std::uint16_t, 256> crc_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t crc = static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        table[b] = crc;
    }
    return table;
}();

std::uint16_t crc_step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(crc << 8 ^ crc_table[(crc >> 8 ^ byte) & 0xFF]);
}

// The CRC of eight bytes at a time: entry k of row j is the CRC of byte k and j zeros after it,
// so that the eight lookups of a step do not wait on each other.
constexpr std::array<std::array<std::uint16_t, 256>, 8> crc_rows = [] {
    std::array<std::array<std::uint16_t, 256>, 8> rows{};
    rows[0] = crc_table;
    for (std::size_t j = 1; j < 8; ++j)
        for (unsigned b = 0; b < 256; ++b)
            rows[j][b] =
                static_cast<std::uint16_t>(rows[j - 1][b] << 8 ^ crc_table[rows[j - 1][b] >> 8]);
    return rows;
}();

std::uint16_t crc_over(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        crc = static_cast<std::uint16_t>(crc_rows[7][(crc >> 8 ^ p[0]) & 0xFF] ^
                                         crc_rows[6][(crc ^ p[1]) & 0xFF] ^ crc_rows[5][p[2]] ^
                                         crc_rows[4][p[3]] ^ crc_rows[3][p[4]] ^ crc_rows[2][p[5]] ^
                                         crc_rows[1][p[6]] ^ crc_rows[0][p[7]]);
    }
    for (; n > 0; ++p, --n) crc = crc_step(crc, *p);
    return crc;
}

// The CRC after the three syncs that open every field.
constexpr std::uint16_t crc_after_syncs = 0xCDB4;

// One side of a track: its cells as the file keeps them (the first in the lowest bit of byte 0)
// without its opcodes, once round, and once more when a field that the index cuts reads on into
// the track's start; stream_padding zero bytes after, so that cells are always read from whole
// bytes, eight at a time.
struct cell_stream {
    std::vector<std::uint8_t> bytes;
    std::size_t round = 0;                           // cells of the track once round
    std::size_t total = 0;                           // cells held: round, or twice round
    const std::vector<std::uint8_t>* side = nullptr; // the bytes they come from
    bool v3 = false;
};

// Appends the low `count` bits of `cells` (0 to 8) to the stream, whose bytes are zeros from
// the cell after the last and hold room for two more bytes.
void put_cells(cell_stream& s, unsigned cells, unsigned count) {
    cells &= (1u << count) - 1;
    std::size_t at = s.total / 8;
    unsigned used = s.total % 8;
    s.bytes[at] = static_cast<std::uint8_t>(s.bytes[at] | cells << used);
    s.bytes[at + 1] = static_cast<std::uint8_t>(cells >> (8 - used));
    s.total += count;
}

// The count of a SKIPBITS opcode, 0 to 7; its byte is read in either bit order, since a count
// and its mirror image never meet (1 to 7 against multiples of 32).
unsigned skip_count(std::uint8_t byte) {
    unsigned count = byte <= 7 ? byte : reversed(byte);
    return count <= 7 ? count : 0;
}

// Eight bytes as one number, the first the lowest.
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Appends 64 cells to the stream, which has room for nine more bytes.
void put_64_cells(cell_stream& s, std::uint64_t cells) {
    std::uint8_t* p = s.bytes.data() + s.total / 8;
    unsigned used = s.total % 8;
    p[0] = static_cast<std::uint8_t>(p[0] | cells << used);
    std::uint64_t rest = cells >> (8 - used); // the cells after those that p[0] took
    if constexpr (std::endian::native == std::endian::big) rest = __builtin_bswap64(rest);
    std::memcpy(p + 1, &rest, 8);
    s.total += 64;
}

// Whether one of eight bytes is an opcode: its low four bits all 1.
bool opcode_among(std::uint64_t eight) {
    constexpr std::uint64_t low_nibbles = 0x0F0F0F0F0F0F0F0Full, ones = 0x0101010101010101ull;
    return (((eight & low_nibbles) + ones) & 0x1010101010101010ull) != 0;
}

// Appends a v3 side's bytes to the stream, the opcodes carried out; eight at a time where none
// is an opcode.
void put_v3_cells(cell_stream& s, const std::vector<std::uint8_t>& side) {
    unsigned skip = 0;
    for (std::size_t k = 0; k < side.size(); ++k) {
        if (skip == 0 && k + 8 <= side.size() && !opcode_among(le64(side.data() + k))) {
            put_64_cells(s, le64(side.data() + k));
            k += 7;
            continue;
        }
        unsigned cells = side[k];
        if ((cells & 0x0F) != 0x0F) {
            put_cells(s, cells >> skip, 8 - skip);
            skip = 0;
            continue;
        }
        bool argument = k + 1 < side.size();
        switch (reversed(side[k]) & 0x0F) {
        case setbitrate_opcode: // the rate is no matter to the cells
            k += argument;
            break;
        case skipbits_opcode:
            if (argument) skip = skip_count(side[++k]);
            break;
        case rand_opcode:
            if (argument) ++k, put_cells(s, 0, 8);
            break;
        default: // NOP, SETINDEX, and codes that no writer gives
            break;
        }
    }
}

// The bytes of one side of a track as the file holds them: the side's half of each block, up
// to the side's length or the end of the file.
void side_bytes(const std::uint8_t* file, std::size_t bytes, std::size_t start,
                std::size_t side_length, unsigned side, std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::size_t done = 0; done < side_length; done += half_block) {
        std::size_t at = start + done * 2 + side * half_block;
        if (at >= bytes) break;
        std::size_t n = std::min({half_block, side_length - done, bytes - at});
        out.insert(out.end(), file + at, file + at + n);
    }
}

// The cells of one side of a track once round, into `s` (whose room is used again from side to
// side): a v1 side's bytes straight from the file, a v3 side's through `held`, since an opcode
// and its argument may lie in two blocks. `held_all` says whether the file holds the whole side.
// Never fails: what the file does not hold is not there.
void side_cells(const std::uint8_t* file, std::size_t bytes, std::size_t start,
                std::size_t side_length, unsigned side, bool v3, std::vector<std::uint8_t>& held,
                cell_stream& s, bool& held_all) {
    s.v3 = v3, s.side = &held;
    if (v3) {
        side_bytes(file, bytes, start, side_length, side, held);
        held_all = held.size() == side_length;
        // Room for twice round: a byte gives at most 8 cells.
        s.bytes.assign(2 * held.size() + stream_padding, 0);
        s.total = 0;
        put_v3_cells(s, held);
    } else {
        s.bytes.resize(2 * side_length + stream_padding);
        std::size_t n = 0;
        for (std::size_t done = 0; done < side_length; done += half_block) {
            std::size_t at = start + done * 2 + side * half_block;
            if (at >= bytes) break;
            std::size_t chunk = std::min({half_block, side_length - done, bytes - at});
            std::memcpy(s.bytes.data() + n, file + at, chunk);
            n += chunk;
        }
        held_all = n == side_length;
        std::fill_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(n), stream_padding, 0);
        s.total = 8 * n;
    }
    s.round = s.total;
}

// Whether the cells up to `end` are held; the track's second round is added when they are not.
bool cells_held(cell_stream& s, std::size_t end) {
    if (end <= s.total) return true;
    if (s.total != s.round) return false;
    if (s.v3) {
        put_v3_cells(s, *s.side);
    } else {
        std::size_t n = s.round / 8;
        std::copy_n(s.bytes.begin(), n, s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        std::fill_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(2 * n), stream_padding, 0);
        s.total = 2 * s.round;
    }
    return end <= s.total;
}

// The 16 cells from `at`, which must lie within the stream.
std::uint16_t word_at(const cell_stream& s, std::size_t at) {
    const std::uint8_t* p = s.bytes.data() + at / 8;
    std::uint32_t w = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return static_cast<std::uint16_t>(w >> (at % 8));
}

// The data byte of 16 cells, the first in the lowest bit.
std::uint8_t data_of(std::uint16_t word) {
    return static_cast<std::uint8_t>(data_bits[word & 0xFF] << 4 | data_bits[word >> 8]);
}

// Reads n data bytes from `at` and moves on; false (and nothing read) at the end of the stream.
bool read_bytes(cell_stream& s, std::size_t& at, std::uint8_t* out, std::size_t n) {
    if (!cells_held(s, at + 16 * n)) return false;
    // 16 cells a byte: each byte's cells lie at the same place within two bytes of the stream,
    // and eight bytes of the stream hold three data bytes wherever they start.
    const std::uint8_t* p = s.bytes.data() + at / 8;
    unsigned shift = at % 8;
    std::size_t k = 0;
    for (; k + 3 <= n; k += 3, p += 6) {
        std::uint64_t w = le64(p) >> shift;
        out[k] = data_of(static_cast<std::uint16_t>(w));
        out[k + 1] = data_of(static_cast<std::uint16_t>(w >> 16));
        out[k + 2] = data_of(static_cast<std::uint16_t>(w >> 32));
    }
    for (; k < n; ++k, p += 2) out[k] = data_of(static_cast<std::uint16_t>(le64(p) >> shift));
    at += 16 * n;
    return true;
}

// Where the first sync at or after `from` starts, among those that start once round.
std::optional<std::size_t> next_sync(cell_stream& s, std::size_t from) {
    // A sync that starts s cells into byte i fills byte i + 1, which the table knows.
    for (std::size_t next = from / 8 + 1; (next - 1) * 8 < s.round; ++next) {
        unsigned places = sync_middle[s.bytes[next]];
        for (unsigned shift = 0; places; ++shift, places >>= 1) {
            std::size_t at = (next - 1) * 8 + shift;
            if ((places & 1) && at >= from && at < s.round && cells_held(s, at + 16) &&
                word_at(s, at) == sync_word)
                return at;
        }
    }
    return std::nullopt;
}

// An ID field whose data field has not been met yet.
struct id_field {
    std::uint8_t sector = 0, size_code = 0;
    std::size_t end = 0; // the cell after its CRC
};

// What scanning one side of a track adds to the sectors found.
struct side_scan {
    cell_stream& cells;
    std::uint16_t cylinder;
    std::uint8_t head;
    std::vector<found_sector>& found;
    std::optional<id_field> pending;
    unsigned ids = 0;
};

// Adds the pending ID field's sector, with its data when it was read whole.
void add_sector(side_scan& scan, std::vector<std::uint8_t> data, bool available) {
    found_sector s;
    s.cylinder = scan.cylinder, s.head = scan.head, s.id = scan.pending->sector;
    s.size = 128u << scan.pending->size_code;
    s.available = available;
    if (available) s.data = std::move(data);
    scan.found.push_back(std::move(s));
    scan.pending.reset();
}

// Reads an ID field from `at`, just after its mark; the pending one without data becomes an
// unavailable sector. False at the end of the stream.
bool read_id_field(side_scan& scan, std::size_t& at) {
    std::uint8_t field[6];
    if (!read_bytes(scan.cells, at, field, sizeof field)) return false;
    std::uint16_t crc = crc_over(crc_step(crc_after_syncs, id_mark), field, sizeof field);
    if (scan.pending) add_sector(scan, {}, false);
    if (crc != 0 || field[3] > highest_size_code) return true;
    scan.pending = id_field{field[2], field[3], at};
    ++scan.ids;
    return true;
}

// Reads the data field whose mark starts at `mark` for the pending ID field, `at` just after
// the mark. False at the end of the stream.
bool read_data_field(side_scan& scan, std::uint8_t mark_byte, std::size_t mark, std::size_t& at) {
    if (!scan.pending || mark < scan.pending->end || mark - scan.pending->end > data_mark_reach)
        return true;
    std::size_t size = std::size_t{128} << scan.pending->size_code;
    std::vector<std::uint8_t> data(size + 2); // and the CRC
    if (!read_bytes(scan.cells, at, data.data(), data.size())) {
        add_sector(scan, {}, false);
        return false;
    }
    bool whole = crc_over(crc_step(crc_after_syncs, mark_byte), data.data(), data.size()) == 0;
    data.resize(size);
    add_sector(scan, std::move(data), whole);
    return true;
}

// Finds the sectors of one side of a track.
void scan_side(side_scan& scan) {
    std::size_t at = 0;
    while (scan.ids <= most_ids_per_track) {
        std::optional<std::size_t> sync = next_sync(scan.cells, at);
        if (!sync) break;
        at = *sync + 16;
        while (cells_held(scan.cells, at + 16) && word_at(scan.cells, at) == sync_word) at += 16;
        std::size_t mark = at;
        std::uint8_t mark_byte = 0;
        if (!read_bytes(scan.cells, at, &mark_byte, 1)) break;
        bool more = true;
        if (mark_byte == id_mark) more = read_id_field(scan, at);
        if (mark_byte == data_mark || mark_byte == deleted_data_mark)
            more = read_data_field(scan, mark_byte, mark, at);
        if (!more) break;
    }
    if (scan.pending) add_sector(scan, {}, false);
}

// The name of a track encoding that is not read.
std::string encoding_name(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return "Amiga MFM";
    case 0x02:
        return "ISO/IBM FM";
    case 0x03:
        return "E-mu FM";
    default:
        return "an unknown encoding (" + std::to_string(code) + ")";
    }
}

struct hfe_header {
    bool v3 = false;
    unsigned tracks = 0, sides = 0;
    std::size_t track_list = 0; // its offset in the file
};

// The header's fields, checked against the file; false with a reason.
bool read_header(const std::uint8_t* file, std::size_t bytes, hfe_header& h, std::string& why) {
    if (bytes < header_fields ||
        (std::memcmp(file, "HXCPICFE", 8) != 0 && std::memcmp(file, "HXCHFEV3", 8) != 0)) {
        why = "HFE: the file does not start as an HFE image does";
        return false;
    }
    h.v3 = file[7] == '3';
    h.tracks = file[9], h.sides = file[10];
    h.track_list = std::size_t{le16(file + 18)} * block_bytes;
    // Revision 1 of "HXCPICFE" (v2) had opcodes of another kind, which are not read.
    if (!h.v3 && file[8] != 0) {
        why = "HFE: format revision " + std::to_string(file[8]) + " is not read";
    } else if (file[11] != mfm_encoding) {
        why = "HFE: its tracks are in " + encoding_name(file[11]) + " encoding, which is not read";
    } else if (file[22] == own_encoding && file[23] != mfm_encoding) {
        why = "HFE: track 0 side 0 is in " + encoding_name(file[23]) +
              " encoding, which is not read";
    } else if (h.sides > 1 && file[24] == own_encoding && file[25] != mfm_encoding) {
        why = "HFE: track 0 side 1 is in " + encoding_name(file[25]) +
              " encoding, which is not read";
    } else if (h.tracks == 0) {
        why = "HFE: it holds no tracks";
    } else if (h.sides == 0 || h.sides > 2) {
        why = "HFE: it claims " + std::to_string(h.sides) + " sides";
    } else if (h.track_list + std::size_t{4} * h.tracks > bytes) {
        why = "HFE: its track list lies beyond the end of the file";
    } else {
        return true;
    }
    return false;
}

} // namespace

bool decode_hfe(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why) {
    out = {};
    hfe_header h;
    if (!read_header(file, bytes, h, why)) return false;
    // The sectors of whole tracks, and of the tracks the file cuts short: those alone cannot
    // say how many sectors a track has, so they are laid out only beside a whole one.
    std::vector<found_sector> found, cut_short;
    std::vector<std::uint8_t> held;
    cell_stream cells;
    for (unsigned track = 0; track < h.tracks; ++track) {
        const std::uint8_t* entry = file + h.track_list + 4 * track;
        std::size_t start = std::size_t{le16(entry)} * block_bytes,
                    side_length = le16(entry + 2) / 2u;
        for (unsigned side = 0; side < h.sides; ++side) {
            bool whole = false;
            side_cells(file, bytes, start, side_length, side, h.v3, held, cells, whole);
            std::vector<found_sector>& into = whole ? found : cut_short;
            side_scan scan{.cells = cells,
                           .cylinder = static_cast<std::uint16_t>(track),
                           .head = static_cast<std::uint8_t>(side),
                           .found = into,
                           .pending = {},
                           .ids = 0};
            scan_side(scan);
        }
    }
    if (found.empty() && !cut_short.empty()) {
        why = "HFE: the file ends before any track that holds sectors is whole";
        return false;
    }
    found.insert(found.end(), std::make_move_iterator(cut_short.begin()),
                 std::make_move_iterator(cut_short.end()));
    if (lay_out_sectors(found, out, why)) return true;
    why = "HFE: " + why;
    return false;
}

} // namespace scanner
