// A TeleDisk writer for the tests, apart from the reader: the records of a normal image built
// field by field, and the LZSS-Huffman coder of advanced images, which no tool at hand writes.
//
// The coder: a window of 4096 bytes, of which the 4036 before the first byte are spaces; each
// step a literal byte or a copy of 3 to 60 bytes found in the window (greedily, the longest
// that a chain of earlier places with the same first three bytes offers). Literals and copy
// lengths share one adaptive Huffman code of 314 symbols (0-255 the bytes, 256 + n a copy of
// n + 3), every symbol counted once at the start, paired in order into a tree; after each
// symbol its leaf and each node above it count one more, a node that now outcounts the next
// ones trading places with the last of them; when the root's count reaches 0x8000 the leaves'
// counts are halved and the tree is built anew from them. A copy's distance back less one
// follows: its upper 6 bits in a fixed canonical code (lengths 3, 4 x3, 5 x8, 6 x12, 7 x24,
// 8 x16), its lower 6 bits plain. Bits go out from the most significant; the last byte is
// padded with zeros.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace teledisk_encoder {

inline std::uint16_t crc16(std::string_view bytes, std::uint16_t crc = 0) {
    for (unsigned char b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

inline std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

inline std::string byte(unsigned v) {
    return std::string(1, static_cast<char>(v));
}

// ---- Records of a normal image -------------------------------------------------------------

// The 12-byte header: signature ("TD" or "td"), sequence 0, check 0, the version, data rate 0,
// drive type 4, stepping, DOS allocation 0, two sides, and the CRC of those ten bytes.
inline std::string header(std::string_view signature = "TD", unsigned version = 21,
                          unsigned stepping = 0) {
    std::string h = std::string(signature) + byte(0) + byte(0) + byte(version) + byte(0) + byte(4) +
                    byte(stepping) + byte(0) + byte(2);
    return h + le16(crc16(h));
}

// The comment block: its CRC, the text's length, a date (1990-01-02 03:04:05) and the text.
inline std::string comment(std::string_view text) {
    std::string rest = le16(static_cast<unsigned>(text.size())) + byte(90) + byte(0) + byte(2) +
                       byte(3) + byte(4) + byte(5) + std::string(text);
    return le16(crc16(rest)) + rest;
}

inline std::string track(unsigned sectors, unsigned cylinder, unsigned head) {
    std::string t = byte(sectors) + byte(cylinder) + byte(head);
    return t + byte(crc16(t) & 0xFF);
}

inline constexpr std::string_view end_of_tracks = "\xFF\xFF\xFF\x00";

// A sector header whose CRC is of `data`, and its data block of an encoding and encoded bytes;
// flags of 0x10 or 0x20 have no block.
inline std::string sector(unsigned cylinder, unsigned head, unsigned number, unsigned size_code,
                          unsigned flags, std::string_view data, unsigned encoding,
                          std::string_view encoded) {
    std::string s = byte(cylinder) + byte(head) + byte(number) + byte(size_code) + byte(flags) +
                    byte(crc16(data) & 0xFF);
    if (flags & 0x30) return s;
    return s + le16(static_cast<unsigned>(encoded.size() + 1)) + byte(encoding) +
           std::string(encoded);
}

inline std::string raw_sector(unsigned cylinder, unsigned head, unsigned number,
                              std::string_view data) {
    unsigned code = 0;
    while ((128u << code) < data.size()) ++code;
    return sector(cylinder, head, number, code, 0, data, 0, data);
}

// ---- The LZSS-Huffman coder ----------------------------------------------------------------

inline constexpr unsigned window = 4096, longest = 60, threshold = 2, symbols = 314,
                          nodes = 2 * symbols - 1, root = nodes - 1;

struct adaptive_code {
    std::array<std::uint32_t, nodes + 1>
        count{}; // node by node, in order; the last stands above all
    std::array<unsigned, nodes + symbols>
        up{}; // a node's parent; at symbol + nodes, a symbol's leaf
    std::array<unsigned, nodes>
        left{}; // a node's left child (the right one follows it), or symbol + nodes
};

inline void start(adaptive_code& a) {
    for (unsigned s = 0; s < symbols; ++s)
        a.count[s] = 1, a.left[s] = s + nodes, a.up[s + nodes] = s;
    for (unsigned child = 0, n = symbols; n < nodes; child += 2, ++n) {
        a.count[n] = a.count[child] + a.count[child + 1];
        a.left[n] = child;
        a.up[child] = a.up[child + 1] = n;
    }
    a.count[nodes] = 0xFFFF;
    a.up[root] = 0;
}

inline void link_children(adaptive_code& a, unsigned n) {
    a.up[a.left[n]] = n;
    if (a.left[n] < nodes) a.up[a.left[n] + 1] = n;
}

// The leaves in their order with halved counts, then each pair joined in turn under a node put
// where its count keeps the order, after those of equal count.
inline void rebuild(adaptive_code& a) {
    std::vector<std::pair<std::uint32_t, unsigned>> order; // count, left
    for (unsigned n = 0; n < nodes; ++n)
        if (a.left[n] >= nodes) order.push_back({(a.count[n] + 1) / 2, a.left[n]});
    for (unsigned child = 0; order.size() < nodes; child += 2) {
        std::uint32_t sum = order[child].first + order[child + 1].first;
        std::size_t at = order.size();
        while (order[at - 1].first > sum) --at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), {sum, child});
    }
    for (unsigned n = 0; n < nodes; ++n) a.count[n] = order[n].first, a.left[n] = order[n].second;
    for (unsigned n = 0; n < nodes; ++n) link_children(a, n);
}

inline void count_one(adaptive_code& a, unsigned symbol) {
    if (a.count[root] == 0x8000) rebuild(a);
    for (unsigned n = a.up[symbol + nodes];; n = a.up[n]) {
        std::uint32_t c = ++a.count[n];
        unsigned last = n;
        while (a.count[last + 1] < c) ++last;
        if (last != n) {
            std::swap(a.count[n], a.count[last]);
            std::swap(a.left[n], a.left[last]);
            link_children(a, n);
            link_children(a, last);
            n = last;
        }
        if (n == root) break;
    }
}

struct bit_writer {
    std::string bytes;
    unsigned used = 8; // bits taken in the last byte

    void put(unsigned bit) {
        if (used == 8) bytes.push_back(0), used = 0;
        if (bit) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> used);
        ++used;
    }
    void put(unsigned value, unsigned bits) {
        for (unsigned k = bits; k-- > 0;) put(value >> k & 1);
    }
};

inline void put_symbol(adaptive_code& a, bit_writer& out, unsigned symbol) {
    std::vector<unsigned> path; // from the leaf up: whether each node is a right child
    for (unsigned n = a.up[symbol + nodes]; n != root; n = a.up[n]) path.push_back(n & 1);
    for (auto k = path.rbegin(); k != path.rend(); ++k) out.put(*k);
    count_one(a, symbol);
}

inline void put_distance(bit_writer& out, unsigned distance_less_one) {
    static constexpr unsigned lengths[][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
    unsigned upper = distance_less_one >> 6, value = 0, code = 0; // code: 8 bits, left-aligned
    for (const auto& [values, bits] : lengths) {
        for (unsigned k = 0; k < values; ++k, ++value, code += 256u >> bits)
            if (value == upper) out.put(code >> (8 - bits), bits);
    }
    out.put(distance_less_one & 0x3F, 6);
}

inline std::string compress(std::string_view data) {
    const std::size_t spaces = window - longest;
    std::string text = std::string(spaces, ' ') + std::string(data);
    auto key = [&text](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) << 16 |
                static_cast<unsigned char>(text[at + 1]) << 8 |
                static_cast<unsigned char>(text[at + 2])) %
               65521;
    };
    std::vector<std::ptrdiff_t> last(65521, -1), earlier(text.size(), -1);
    auto remember = [&](std::size_t at) {
        if (at + 3 > text.size()) return;
        earlier[at] = last[key(at)];
        last[key(at)] = static_cast<std::ptrdiff_t>(at);
    };
    for (std::size_t at = 0; at < spaces; ++at) remember(at);
    auto a = std::make_unique<adaptive_code>();
    start(*a);
    bit_writer out;
    for (std::size_t at = spaces; at < text.size();) {
        std::size_t best = 0, from = 0, most = std::min<std::size_t>(longest, text.size() - at);
        int tries = 256;
        for (std::ptrdiff_t c = at + 3 <= text.size() ? last[key(at)] : -1; c >= 0 && tries-- > 0;
             c = earlier[c]) {
            std::size_t candidate = static_cast<std::size_t>(c);
            if (at - candidate > window) break;
            std::size_t n = 0;
            while (n < most && text[candidate + n] == text[at + n]) ++n;
            if (n > best) best = n, from = candidate;
            if (best == most) break;
        }
        if (best <= threshold) {
            put_symbol(*a, out, static_cast<unsigned char>(text[at]));
            remember(at++);
            continue;
        }
        put_symbol(*a, out, static_cast<unsigned>(255 - threshold + best));
        put_distance(out, static_cast<unsigned>(at - from - 1));
        for (std::size_t k = 0; k < best; ++k) remember(at++);
    }
    return out.bytes;
}

// The advanced twin of a normal image: "td", the header's CRC made anew, the rest compressed.
inline std::string advanced_of(std::string_view normal) {
    std::string h = "td" + std::string(normal.substr(2, 8));
    return h + le16(crc16(h)) + compress(normal.substr(12));
}

} // namespace teledisk_encoder
