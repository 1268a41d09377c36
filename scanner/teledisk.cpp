// TeleDisk images (.TD0). A 12-byte header comes first: "TD" (normal) or "td" (advanced
// compression), a volume sequence and check, the version (0x15 for 2.1), data rate, drive type,
// the stepping byte (its high bit: a comment block follows), DOS allocation flag, sides, and a
// CRC of the ten bytes before it. With advanced compression everything after the header is one
// LZSS-Huffman stream, decoded whole into memory before it is read as a normal image is.
//
// After the header: the comment block when there is one (a CRC, a length, the date, then the
// text), then the tracks. A track is a header (sector count, cylinder, head, the low byte of a
// CRC of those three) and its sectors; a sector is a header (the cylinder, head and number of
// its ID field, a size code, flags, the low byte of a CRC of its data) and, unless the flags
// say there is none, a data block: its length (the encoding byte and what follows), the
// encoding (0 raw, 1 runs of a repeated 2-byte pattern, 2 RLE entries) and the encoded bytes.
// A track whose sector count is 255 ends the list. Every CRC is CRC-16 with the polynomial A097
// and a preset of 0.
//
// The structure is trusted only where its checks hold: a header or a track header that fails
// its CRC, or a length that runs past the bytes there are, refuses the image. Damage inside one
// sector (no data, read with a CRC error, data that fails its CRC or does not decode to the
// sector's size) leaves that sector unavailable, so that the FAT reader fails only if it needs
// it. The comment is never used; its CRC is not asked, since the track headers' CRCs catch a
// length that puts them in the wrong place.
//
// The sectors are placed by the track header's cylinder and head and the ID field's number;
// one without an ID field (flag 0x40: data that was found outside a sector) has no place on a
// raw image and is left out; of two with the same place, the first one found is kept. Time and
// memory are bounded by the bytes there are and by decoded_image_limit.
#include "scanner/scanner.h"

#include <algorithm>
#include <array>
#include <memory>

namespace scanner {

namespace {

// CRC-16, polynomial A097, eight bytes at a time: crc_tables[k][b] is what byte b followed by k
// zero bytes leaves, so that the eight lookups of a step do not wait on each other.
using crc_table = std::array<std::uint16_t, 256>;

constexpr std::array<crc_table, 8> make_crc_tables() {
    std::array<crc_table, 8> tables{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b << 8;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1;
        tables[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (unsigned k = 1; k < 8; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned before = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>(before << 8 ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr std::array<crc_table, 8> crc_tables = make_crc_tables();

std::uint16_t crc16(const std::uint8_t* p, std::size_t count) {
    const auto& t = crc_tables;
    unsigned crc = 0;
    for (; count >= 8; count -= 8, p += 8) {
        unsigned v = crc ^ (p[0] << 8 | p[1]);
        crc = t[7][v >> 8] ^ t[6][v & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    }
    for (; count > 0; --count, ++p) crc = (crc << 8 & 0xFFFF) ^ t[0][(crc >> 8 ^ *p) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

// ---- The LZSS-Huffman stream ---------------------------------------------------------------
// A 4096-byte window of what was decoded last, preset to spaces. Each step is one symbol of an
// adaptive Huffman code: 0-255 a literal byte, 256-313 a copy of 3 to 60 bytes from the window.
// A copy's distance back less one (0-4095) follows: its upper 6 bits in a fixed prefix code of 3
// to 8 bits, its lower 6 bits as they are. Bits are read from the most significant of each
// byte; past the last byte they read as 0, so that the last symbol may end in the padding.

constexpr unsigned longest_copy = 60, copy_threshold = 2;
constexpr unsigned symbol_count = 256 - copy_threshold + longest_copy; // 314
constexpr unsigned node_count = 2 * symbol_count - 1;                  // 627
constexpr unsigned root_node = node_count - 1;
constexpr unsigned frequency_limit = 0x8000; // the root's count at which counts are halved

// The adaptive code: a tree of nodes in order of count, each pair of siblings side by side (the
// left at an even place); son[n] is a node's left child, or symbol + node_count for a leaf;
// parent[] is indexed by node, and by symbol + node_count for the leaf of a symbol.
struct adaptive_tree {
    std::array<std::uint32_t, node_count + 1> count{}; // the last: a sentinel above all others
    std::array<std::uint16_t, node_count + symbol_count> parent{};
    std::array<std::uint16_t, node_count> son{};
};

// The starting tree: every symbol counted once, paired in order.
void start_tree(adaptive_tree& t) {
    for (unsigned k = 0; k < symbol_count; ++k) {
        t.count[k] = 1;
        t.son[k] = static_cast<std::uint16_t>(k + node_count);
        t.parent[k + node_count] = static_cast<std::uint16_t>(k);
    }
    for (unsigned k = 0, n = symbol_count; n <= root_node; k += 2, ++n) {
        t.count[n] = t.count[k] + t.count[k + 1];
        t.son[n] = static_cast<std::uint16_t>(k);
        t.parent[k] = t.parent[k + 1] = static_cast<std::uint16_t>(n);
    }
    t.count[node_count] = 0xFFFF;
    t.parent[root_node] = 0;
}

// Halves every leaf's count and builds the tree anew from the leaves, kept in order.
void rebuild_tree(adaptive_tree& t) {
    unsigned leaves = 0;
    for (unsigned k = 0; k < node_count; ++k) {
        if (t.son[k] < node_count) continue;
        t.count[leaves] = (t.count[k] + 1) / 2;
        t.son[leaves] = t.son[k];
        ++leaves;
    }
    for (unsigned k = 0, n = symbol_count; n < node_count; k += 2, ++n) {
        std::uint32_t sum = t.count[k] + t.count[k + 1];
        unsigned at = n;
        while (at > 0 && sum < t.count[at - 1]) --at; // stops above k + 1: the counts are in order
        for (unsigned m = n; m > at; --m) {
            t.count[m] = t.count[m - 1];
            t.son[m] = t.son[m - 1];
        }
        t.count[at] = sum;
        t.son[at] = static_cast<std::uint16_t>(k);
    }
    for (unsigned k = 0; k < node_count; ++k) {
        unsigned s = t.son[k];
        if (s >= node_count) {
            t.parent[s] = static_cast<std::uint16_t>(k);
        } else {
            t.parent[s] = t.parent[s + 1] = static_cast<std::uint16_t>(k);
        }
    }
}

// Counts one more of the symbol, moving each node whose count passes the next one's up past
// the run of equal counts, from its leaf to the root.
void count_symbol(adaptive_tree& t, unsigned symbol) {
    if (t.count[root_node] == frequency_limit) rebuild_tree(t);
    unsigned n = t.parent[symbol + node_count];
    do {
        std::uint32_t c = ++t.count[n];
        unsigned higher = n + 1;
        if (c > t.count[higher]) {
            while (c > t.count[higher + 1]) ++higher;
            t.count[n] = t.count[higher];
            t.count[higher] = c;
            unsigned a = t.son[n], b = t.son[higher];
            t.parent[a] = static_cast<std::uint16_t>(higher);
            if (a < node_count) t.parent[a + 1] = static_cast<std::uint16_t>(higher);
            t.son[higher] = static_cast<std::uint16_t>(a);
            t.parent[b] = static_cast<std::uint16_t>(n);
            if (b < node_count) t.parent[b + 1] = static_cast<std::uint16_t>(n);
            t.son[n] = static_cast<std::uint16_t>(b);
            n = higher;
        }
        n = t.parent[n];
    } while (n != 0);
}

struct bit_reader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint64_t at = 0; // in bits

    bool more() const { return at < std::uint64_t{size} * 8; }
    unsigned bit() {
        std::uint64_t byte = at / 8;
        unsigned b = byte < size ? (bytes[byte] >> (7 - at % 8)) & 1u : 0u;
        ++at;
        return b;
    }
};

unsigned read_symbol(adaptive_tree& t, bit_reader& in) {
    unsigned n = t.son[root_node];
    while (n < node_count) n = t.son[n + in.bit()];
    unsigned symbol = n - node_count;
    count_symbol(t, symbol);
    return symbol;
}

// The fixed code of a distance's upper 6 bits: 1 of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and
// 16 of 8, given out in order of value (a canonical code); for each first byte of the bits,
// the value its code begins with and the length of that code.
struct distance_code {
    std::array<std::uint8_t, 256> value{}, length{};
};

constexpr distance_code make_distance_code() {
    constexpr unsigned lengths[][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
    distance_code d;
    unsigned value = 0, first = 0;
    for (const auto& [values, bits] : lengths) {
        for (unsigned k = 0; k < values; ++k, ++value) {
            for (unsigned b = first; b < first + (256u >> bits); ++b) {
                d.value[b] = static_cast<std::uint8_t>(value);
                d.length[b] = static_cast<std::uint8_t>(bits);
            }
            first += 256u >> bits;
        }
    }
    return d;
}

constexpr distance_code distances = make_distance_code();

unsigned read_distance(bit_reader& in) {
    unsigned b = 0;
    for (int k = 0; k < 8; ++k) b = b << 1 | in.bit();
    unsigned upper = distances.value[b], length = distances.length[b];
    // The lower bits still due: 6 less the 8 - length read with the code.
    for (unsigned k = 2; k < length; ++k) b = b << 1 | in.bit();
    return upper << 6 | (b & 0x3F);
}

// Makes room for `extra` more bytes (the caller keeps within the limit), doubling as a vector
// does but never past decoded_image_limit.
void make_room(std::vector<std::uint8_t>& out, std::size_t extra) {
    if (out.size() + extra <= out.capacity()) return;
    out.reserve(std::min<std::size_t>(std::max<std::size_t>(out.capacity() * 2, 1 << 16),
                                      decoded_image_limit));
}

// Decodes the whole stream, to its last bit; false when it would decode past decoded_image_limit.
// The window is the output itself: a copy from before its start takes the spaces the window
// starts with.
bool expand_advanced(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out,
                     std::string& why) {
    auto tree = std::make_unique<adaptive_tree>();
    start_tree(*tree);
    bit_reader in{bytes, size};
    out.clear();
    while (in.more()) {
        unsigned symbol = read_symbol(*tree, in);
        std::size_t length = symbol < 256 ? 1 : symbol - 255 + copy_threshold;
        if (out.size() + length > decoded_image_limit) {
            why = "it decodes to more than 300 MiB, the most that is read in memory";
            return false;
        }
        make_room(out, length);
        if (symbol < 256) {
            out.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        std::size_t distance = read_distance(in) + 1, start = out.size();
        out.resize(start + length);
        std::uint8_t* o = out.data();
        for (std::size_t k = start; k < start + length; ++k)
            o[k] = k >= distance ? o[k - distance] : ' ';
    }
    return true;
}

// ---- The tracks ----------------------------------------------------------------------------

// The bytes of the image after its header, taken in turn.
struct reader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;

    // The next `count` bytes, or nullptr (and nothing taken) when fewer are left.
    const std::uint8_t* take(std::size_t count) {
        if (count > size - at) return nullptr;
        const std::uint8_t* p = bytes + at;
        at += count;
        return p;
    }
};

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A sector's data from its encoded bytes; false unless they make exactly `size` bytes.
bool expand_sector(std::uint8_t encoding, const std::uint8_t* p, std::size_t bytes,
                   std::size_t size, std::vector<std::uint8_t>& data) {
    const std::uint8_t* end = p + bytes;
    data.clear();
    data.reserve(size);
    switch (encoding) {
    case 0:
        if (bytes < size) return false;
        data.assign(p, p + size);
        return true;
    case 1: // entries of a count and a 2-byte pattern, until the sector is full
        while (data.size() < size) {
            if (end - p < 4) return false;
            std::size_t repeats = le16(p);
            if (repeats * 2 > size - data.size()) return false;
            std::size_t at = data.size();
            data.resize(at + repeats * 2);
            for (std::size_t k = at; k < data.size(); k += 2) data[k] = p[2], data[k + 1] = p[3];
            p += 4;
        }
        return true;
    case 2: // entries of 0, a length and that many bytes; or of a length/2, a count and the bytes
        while (data.size() < size) {
            if (end - p < 2) return false;
            std::size_t length = p[0] ? p[0] * 2u : p[1], repeats = p[0] ? p[1] : 1;
            p += 2;
            if (static_cast<std::size_t>(end - p) < length || length * repeats > size - data.size())
                return false;
            std::size_t at = data.size();
            data.resize(at + length * repeats);
            for (std::size_t k = at; k < data.size(); k += length)
                std::copy(p, p + length, data.begin() + k);
            p += length;
        }
        return true;
    default:
        return false;
    }
}

// What the reading of the tracks keeps: the sectors found, one per place, and their bytes.
struct track_list {
    std::vector<found_sector> sectors;
    std::vector<bool> placed = std::vector<bool>(256 * 2 * 256, false); // by cylinder, head, number
    std::uint64_t data_bytes = 0;
};

// Reads one sector's header and data block, keeping it in the list when it has a place that no
// sector had before; false when the image is cut short inside it.
bool read_sector(reader& in, std::uint8_t cylinder, std::uint8_t head, track_list& list) {
    const std::uint8_t* h = in.take(6);
    if (!h) return false;
    std::uint8_t number = h[2], size_code = h[3], flags = h[4], crc = h[5];
    const std::uint8_t* block = nullptr;
    std::size_t block_bytes = 0;
    if (!(flags & 0x30)) { // 0x10: skipped as unallocated, 0x20: no data was found
        const std::uint8_t* length = in.take(2);
        if (!length) return false;
        block_bytes = le16(length);
        block = in.take(block_bytes);
        if (!block) return false;
    }
    std::size_t place = (std::size_t{cylinder} * 2 + head) * 256 + number;
    if (flags & 0x40 || size_code > 6 || list.placed[place]) return true;
    list.placed[place] = true;
    found_sector s;
    s.cylinder = cylinder, s.head = head, s.id = number, s.size = 128u << size_code;
    s.available = block && block_bytes > 0 && !(flags & 0x02) &&
                  expand_sector(block[0], block + 1, block_bytes - 1, s.size, s.data) &&
                  static_cast<std::uint8_t>(crc16(s.data.data(), s.data.size())) == crc;
    if (!s.available) s.data.clear();
    list.data_bytes += s.data.size();
    list.sectors.push_back(std::move(s));
    return true;
}

// Reads the comment block, when the header says there is one, and the tracks to the end of the
// list; false with a reason when a track header fails its check, the image is cut short, or
// its sectors hold more than decoded_image_limit.
bool read_tracks(reader& in, bool comment, track_list& list, std::string& why) {
    if (comment) {
        const std::uint8_t* c = in.take(10);
        if (!c || !in.take(le16(c + 2))) {
            why = "its comment is cut short";
            return false;
        }
    }
    for (unsigned track = 0;; ++track) {
        const std::uint8_t* t = in.take(1);
        if (t && t[0] == 255) return true;
        if (!t || !in.take(3)) {
            why = "it ends before the end of its tracks";
            return false;
        }
        if (static_cast<std::uint8_t>(crc16(t, 3)) != t[3]) {
            why = "the header of track " + std::to_string(track) + " fails its check";
            return false;
        }
        for (unsigned k = 0; k < t[0]; ++k) {
            if (!read_sector(in, t[1], t[2] & 1, list)) {
                why = "track " + std::to_string(track) + " is cut short";
                return false;
            }
        }
        if (list.data_bytes > decoded_image_limit) {
            why = "it would decode to more than 300 MiB";
            return false;
        }
    }
}

} // namespace

bool decode_teledisk(const std::uint8_t* file, std::size_t bytes, decoded_image& out,
                     std::string& why) {
    out = {};
    auto refuse = [&why](std::string reason) {
        why = "TeleDisk: " + reason;
        return false;
    };
    bool normal = bytes >= 2 && file[0] == 'T' && file[1] == 'D';
    bool advanced = bytes >= 2 && file[0] == 't' && file[1] == 'd';
    if (bytes < 12 || !(normal || advanced) || crc16(file, 10) != le16(file + 10))
        return refuse("not a TeleDisk image (its header fails its check)");
    // Versions before 2.0 compressed their advanced images another way (LZW).
    if (advanced && file[4] < 20)
        return refuse("the advanced compression of versions before 2.0 is not read");
    std::vector<std::uint8_t> expanded;
    reader in{file + 12, bytes - 12};
    if (advanced) {
        if (!expand_advanced(file + 12, bytes - 12, expanded, why)) return refuse(why);
        in = reader{expanded.data(), expanded.size()};
    }
    track_list list;
    if (!read_tracks(in, file[7] & 0x80, list, why)) return refuse(why);
    expanded = {};
    if (!lay_out_sectors(list.sectors, out, why)) return refuse(why);
    return true;
}

} // namespace scanner
