// Hashes as numbers, compared by the strongest that both sides know, and found through sorted
// keys: the first 64 bits of a SHA-1 or MD5 (any two that differ there differ), the CRC32 alone.
#include "known/known.h"

#include <algorithm>
#include <charconv>

namespace known {

namespace {

// Turns hash texts into numbers, decides whether two images match, and narrows a search to
// candidates. Values enter through take_hash, which leaves a field empty when its text is
// malformed; an empty field takes no part in matching or in the index. index_add only appends, so
// index_finish must sort before index_candidates can search by bisection. Candidates share no more
// than a key, so compare still has to confirm each one.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * N hexadecimal digits as N bytes; none otherwise.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> bytes_of(std::string_view hex) {
    if (hex.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t k = 0; k < N; ++k) {
        int high = hex_digit(hex[2 * k]), low = hex_digit(hex[2 * k + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

// The first byte ends up most significant; N must be at least 8, or the loop reads past the array.
template <std::size_t N> std::uint64_t key_of(const std::array<std::uint8_t, N>& bytes) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 8; ++k) key = key << 8 | bytes[k];
    return key;
}

using keys = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

void add_matches(const keys& sorted, std::uint64_t key, std::vector<std::uint32_t>& items) {
    // Item 0 is the lowest possible, so the search lands on the first pair with this key.
    auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
    for (; at != sorted.end() && at->first == key; ++at) items.push_back(at->second);
}

} // namespace

void take_hash(hashes& h, std::string_view key, std::string_view value) {
    if (key == "size") {
        std::uint64_t size = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
        // from_chars stops at the first character that is no digit, so the end test refuses "12k";
        // a number too large for 64 bits gives an error. Either way a size taken earlier is
        // cleared.
        h.size = !value.empty() && error == std::errc() && end == value.data() + value.size()
                     ? std::optional<std::uint64_t>(size)
                     : std::nullopt;
    } else if (key == "crc" || key == "crc32") {
        std::uint32_t crc = 0;
        bool ok = !value.empty() && value.size() <= 8;
        for (char c : value) {
            int digit = hex_digit(c);
            ok = ok && digit >= 0;
            // The mask turns the -1 of a bad digit into 15, harmless since ok is already false.
            // Short values count as lacking leading zeros: "1f" gives 1 * 16 + 15 = 31.
            crc = crc << 4 | static_cast<std::uint32_t>(digit & 15);
        }
        h.crc32 = ok ? std::optional<std::uint32_t>(crc) : std::nullopt;
    } else if (key == "md5") {
        h.md5 = bytes_of<16>(value);
    } else if (key == "sha1") {
        h.sha1 = bytes_of<20>(value);
    }
}

std::string_view match_name(match_kind kind) {
    switch (kind) {
    case match_kind::sha1: return "sha1";
    case match_kind::md5: return "md5";
    case match_kind::crc32: return "crc32";
    case match_kind::none: break;
    }
    return "";
}

match_kind compare(const hashes& a, const hashes& b) {
    // A hash that only one side has decides nothing, and the next weaker one is tried.
    if (a.sha1 && b.sha1) return *a.sha1 == *b.sha1 ? match_kind::sha1 : match_kind::none;
    if (a.md5 && b.md5) return *a.md5 == *b.md5 ? match_kind::md5 : match_kind::none;
    if (a.crc32 && b.crc32 && a.size && b.size)
        return *a.crc32 == *b.crc32 && *a.size == *b.size ? match_kind::crc32 : match_kind::none;
    return match_kind::none;
}

disk_match match_disk(const hashes& rom, const disk_hashes& disk) {
    match_kind sectors = compare(rom, disk.sectors), file = compare(rom, disk.file);
    // match_kind is ordered by strength; the strict test leaves ties, none with none included, to
    // the sectors.
    return file > sectors ? disk_match{file, true} : disk_match{sectors, false};
}

void index_add(hash_index& index, std::uint32_t item, const hashes& h) {
    if (h.sha1) index.sha1.emplace_back(key_of(*h.sha1), item);
    if (h.md5) index.md5.emplace_back(key_of(*h.md5), item);
    if (h.crc32) index.crc32.emplace_back(*h.crc32, item);
}

void index_finish(hash_index& index) {
    for (keys* k : {&index.sha1, &index.md5, &index.crc32}) std::sort(k->begin(), k->end());
}

void index_candidates(const hash_index& index, const hashes& h, std::vector<std::uint32_t>& items) {
    items.clear();
    if (h.sha1) add_matches(index.sha1, key_of(*h.sha1), items);
    if (h.md5) add_matches(index.md5, key_of(*h.md5), items);
    if (h.crc32) add_matches(index.crc32, *h.crc32, items);
    // An item found by several hashes was pushed several times, and unique drops only neighbours:
    // 7, 2, 7 must become 2, 7, 7 first.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

} // namespace known
