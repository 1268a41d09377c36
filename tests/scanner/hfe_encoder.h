// An HFE writer for the tests, made from the format's description and nothing of the reader:
// a raw image becomes MFM tracks laid out as a PC's controller formats them, and those tracks an
// HFE file, v1 or v3.
//
// A track, in data bytes (each written as 16 MFM cells: clock, data, ...; a clock cell is 1 only
// between two 0 bits):
//   gap 4a (0x4E), and with an index mark 12 bytes of 0x00, three C2 syncs (0x5224), FC and
//   gap 1 (0x4E); then for each sector:
//     12 x 0x00, three A1 syncs (0x4489), FE, cylinder, head, sector, size code, CRC (2 bytes,
//     high first), gap 2 (0x4E), 12 x 0x00, three A1 syncs, FB, the data, CRC, gap 3 (0x4E);
//   0x4E to the end of the track. The CRC is CRC-16/CCITT from 0xFFFF over the syncs (as A1),
//   the mark and what follows it.
// The file: a header block, a block for the track list, then each track's cells in 512-byte
// blocks, 256 bytes of side 0 then 256 of side 1, the first cell of a byte in its lowest bit.
// A v3 file adds opcodes to each side's bytes: SETINDEX and SETBITRATE first, then SKIPBITS so
// that the track's cells no longer start on a byte, a NOP every so often (in sectors' data too),
// and the last byte of gap 4b as RAND.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace hfe_encoder {

struct plan {
    unsigned cylinders = 80, heads = 2, sectors = 18, sector_bytes = 512;
    unsigned bitrate = 500, rpm = 300; // kbit/s of data, as the header gives them
    unsigned track_bytes = 0;          // data bytes a track holds; 0: from the bit rate and RPM
    bool v3 = false;
    std::uint8_t first_sector = 1;
    unsigned gap4a = 80, gap1 = 50, gap2 = 22;
    unsigned gap3 = 0; // 0: 84, or less when the track holds no more
    bool index_mark = true;
    std::uint8_t interface_mode = 0xFF; // 0xFF: 0 (PC DD) under 500 kbit/s, else 1 (PC HD)
    // The sector number whose data, and whose ID field, gets a flipped bit after its CRC is
    // taken (0xFF: none), on the track of this cylinder and head.
    std::uint8_t damaged_data = 0xFF, damaged_id = 0xFF;
    unsigned damaged_cylinder = 0, damaged_head = 0;
};

inline std::uint16_t crc_ccitt(std::uint16_t crc, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

inline std::uint8_t mirrored(std::uint8_t b) {
    std::uint8_t m = 0;
    for (int k = 0; k < 8; ++k) m = static_cast<std::uint8_t>(m | ((b >> k) & 1) << (7 - k));
    return m;
}

// A track's cells as it is written, packed as the file keeps them: eight a byte, the first in
// the lowest bit.
struct mfm_track {
    std::vector<std::uint8_t> packed;
    std::size_t cells = 0;
    bool last_bit = false; // the data bit before the next

    // Appends n cells (at most 16), the first in bit 0.
    void put(std::uint32_t bits, unsigned n) {
        while (n > 0) {
            unsigned used = cells % 8, take = std::min(8 - used, n);
            if (used == 0) packed.push_back(0);
            packed.back() =
                static_cast<std::uint8_t>(packed.back() | (bits & ((1u << take) - 1)) << used);
            bits >>= take, n -= take, cells += take;
        }
    }
    bool cell(std::size_t k) const { return (packed[k / 8] >> (k % 8)) & 1; }
    // A word of 16 cells, the first in its top bit, as the descriptions write them (4489).
    void word(std::uint16_t w) {
        std::uint32_t bits = 0;
        for (int k = 0; k < 16; ++k) bits |= ((w >> (15 - k)) & 1u) << k;
        put(bits, 16);
        last_bit = w & 1;
    }
    void byte(std::uint8_t b) {
        std::uint16_t w = 0;
        for (int k = 7; k >= 0; --k) {
            bool bit = (b >> k) & 1;
            w = static_cast<std::uint16_t>(w << 2 | (!last_bit && !bit) << 1 | bit);
            last_bit = bit;
        }
        word(w);
    }
    void bytes(std::uint8_t b, unsigned count) {
        for (unsigned k = 0; k < count; ++k) byte(b);
    }
};

// The track's cells turned round to start `from` cells in.
inline mfm_track rotated(const mfm_track& t, std::size_t from) {
    mfm_track r;
    for (std::size_t k = 0; k < t.cells; ++k) r.put(t.cell((from + k) % t.cells), 1);
    return r;
}

// A field: three A1 syncs, then its mark and bytes and their CRC; `flip` flips a bit of the
// byte at that place (after the mark) once the CRC is taken.
inline void write_field(mfm_track& t, std::vector<std::uint8_t> field,
                        std::optional<std::size_t> flip = {}) {
    std::vector<std::uint8_t> covered = {0xA1, 0xA1, 0xA1};
    covered.insert(covered.end(), field.begin(), field.end());
    std::uint16_t crc = crc_ccitt(0xFFFF, covered);
    field.push_back(static_cast<std::uint8_t>(crc >> 8));
    field.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    if (flip) field[1 + *flip] ^= 0x10;
    for (int k = 0; k < 3; ++k) t.word(0x4489);
    for (std::uint8_t b : field) t.byte(b);
}

inline unsigned track_bytes_of(const plan& p) {
    return p.track_bytes ? p.track_bytes : p.bitrate * 1000 * 60 / p.rpm / 8;
}

inline unsigned gap3_of(const plan& p) {
    if (p.gap3) return p.gap3;
    unsigned preamble = p.gap4a + (p.index_mark ? 12 + 4 + p.gap1 : 0);
    unsigned per_sector = 12 + 3 + 7 + p.gap2 + 12 + 3 + 1 + p.sector_bytes + 2;
    unsigned used = preamble + p.sectors * per_sector, room = track_bytes_of(p);
    return used >= room ? 1 : std::min(84u, (room - used) / p.sectors);
}

// The cells of one track, its sectors' data taken from the raw image.
inline mfm_track encode_track(const std::vector<std::uint8_t>& raw, const plan& p,
                              unsigned cylinder, unsigned head) {
    mfm_track t;
    t.bytes(0x4E, p.gap4a);
    if (p.index_mark) {
        t.bytes(0x00, 12);
        for (int k = 0; k < 3; ++k) t.word(0x5224);
        t.byte(0xFC);
        t.bytes(0x4E, p.gap1);
    }
    std::uint8_t size_code = 0;
    while ((128u << size_code) < p.sector_bytes) ++size_code;
    bool this_track = cylinder == p.damaged_cylinder && head == p.damaged_head;
    for (unsigned s = 0; s < p.sectors; ++s) {
        std::uint8_t number = static_cast<std::uint8_t>(p.first_sector + s);
        t.bytes(0x00, 12);
        std::optional<std::size_t> id_flip, data_flip;
        if (this_track && number == p.damaged_id) id_flip = 2;
        if (this_track && number == p.damaged_data) data_flip = p.sector_bytes / 2;
        write_field(t,
                    {0xFE, static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(head),
                     number, size_code},
                    id_flip);
        t.bytes(0x4E, p.gap2);
        t.bytes(0x00, 12);
        std::size_t at =
            ((std::size_t{cylinder} * p.heads + head) * p.sectors + s) * p.sector_bytes;
        std::vector<std::uint8_t> field = {0xFB};
        field.insert(field.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                     raw.begin() + static_cast<std::ptrdiff_t>(at + p.sector_bytes));
        write_field(t, field, data_flip);
        t.bytes(0x4E, gap3_of(p));
    }
    std::size_t want = std::size_t{track_bytes_of(p)} * 16;
    EXPECT_LE(t.cells, want) << "the sectors do not fit on a track";
    while (t.cells < want) t.byte(0x4E);
    return t;
}

// The opcodes as the file holds them: 0xF0 + code, in the cells' bit order.
inline std::uint8_t opcode(std::uint8_t code) {
    return mirrored(static_cast<std::uint8_t>(0xF0 | code));
}

// A side's bytes for v3: the index and the bit rate first; then SKIPBITS 3 and a byte of which
// only the last 5 cells are the track's (the first hold 1 0 1), so that the track's cells no
// longer start on a byte; a NOP every 997 bytes; the track's last whole byte of cells marked as
// weak (RAND) when `weak_end`; and the cells left over, fewer than 8, in a last byte after
// SKIPBITS, so that the track holds exactly its cells.
inline std::vector<std::uint8_t> v3_bytes(const mfm_track& t, unsigned bitrate,
                                          bool weak_end = true) {
    std::vector<std::uint8_t> out = {opcode(0x1), opcode(0x2),
                                     mirrored(static_cast<std::uint8_t>(36000 / 2 / bitrate))};
    out.push_back(opcode(0x3));
    out.push_back(mirrored(3));
    out.push_back(static_cast<std::uint8_t>(0x05 | (t.packed[0] & 0x1F)
                                                       << 3)); // cells 1 0 1, then 5 of the track
    std::size_t whole = (t.cells - 5) / 8, left = (t.cells - 5) % 8;
    // The track's cells from the 6th on, eight a byte.
    auto from_sixth = [&](std::size_t j) {
        unsigned next = j + 1 < t.packed.size() ? t.packed[j + 1] : 0;
        return static_cast<std::uint8_t>(t.packed[j] >> 5 | next << 3);
    };
    for (std::size_t k = 0; k < whole; ++k) {
        if (k % 997 == 996) out.push_back(opcode(0x0));
        if (weak_end && k + 1 == whole) out.push_back(opcode(0x4));
        out.push_back(from_sixth(k));
    }
    if (left) { // 0 cells first, then the track's last
        out.push_back(opcode(0x3));
        out.push_back(mirrored(static_cast<std::uint8_t>(8 - left)));
        out.push_back(
            static_cast<std::uint8_t>((from_sixth(whole) & ((1u << left) - 1)) << (8 - left)));
    }
    return out;
}

inline void put16(std::vector<std::uint8_t>& file, std::size_t at, unsigned value) {
    file[at] = static_cast<std::uint8_t>(value & 0xFF);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The HFE file of the plan's header and these tracks.
inline std::vector<std::uint8_t>
assemble(const plan& p, const std::vector<std::vector<std::vector<std::uint8_t>>>& tracks) {
    std::vector<std::uint8_t> file(1024, 0xFF);
    std::memcpy(file.data(), p.v3 ? "HXCHFEV3" : "HXCPICFE", 8);
    file[8] = 0;
    file[9] = static_cast<std::uint8_t>(tracks.size());
    file[10] = static_cast<std::uint8_t>(p.heads);
    file[11] = 0; // ISO/IBM MFM
    put16(file, 12, p.bitrate);
    put16(file, 14, p.rpm);
    file[16] = p.interface_mode != 0xFF ? p.interface_mode : p.bitrate < 500 ? 0 : 1;
    file[17] = 0x01;
    put16(file, 18, 1); // the track list in block 1
    for (std::size_t c = 0; c < tracks.size(); ++c) {
        // The sides keep step: the shorter is padded, with NOPs in v3.
        std::vector<std::vector<std::uint8_t>> sides = tracks[c];
        sides.resize(2);
        std::size_t side_length = std::max(sides[0].size(), sides[1].size());
        for (unsigned h = 0; h < p.heads; ++h)
            sides[h].resize(side_length, p.v3 ? opcode(0x0) : 0x00);
        std::size_t start = file.size();
        put16(file, 512 + 4 * c, static_cast<unsigned>(start / 512));
        put16(file, 512 + 4 * c + 2, static_cast<unsigned>(side_length * 2));
        file.resize(start + (side_length + 255) / 256 * 512, 0x00);
        for (unsigned h = 0; h < 2; ++h)
            for (std::size_t k = 0; k < sides[h].size(); ++k)
                file[start + k / 256 * 512 + h * 256 + k % 256] = sides[h][k];
    }
    return file;
}

// The HFE file of a raw image of the plan's geometry.
inline std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& raw, const plan& p) {
    EXPECT_EQ(raw.size(), std::size_t{p.cylinders} * p.heads * p.sectors * p.sector_bytes);
    std::vector<std::vector<std::vector<std::uint8_t>>> tracks(p.cylinders);
    for (unsigned c = 0; c < p.cylinders; ++c) {
        for (unsigned h = 0; h < p.heads; ++h) {
            mfm_track t = encode_track(raw, p, c, h);
            tracks[c].push_back(p.v3 ? v3_bytes(t, p.bitrate) : t.packed);
        }
    }
    return assemble(p, tracks);
}

} // namespace hfe_encoder
