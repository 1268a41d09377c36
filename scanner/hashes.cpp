// Hashes of contents, by the libraries that keep them well: zlib's CRC-32, nettle's MD5 and
// SHA-1. A hasher takes the bytes in pieces of any size, in order, and gives each hash as
// lowercase hexadecimal.
#include "scanner/scanner.h"

#include <zlib.h>

namespace scanner {

namespace {

std::string hex_of(const std::uint8_t* bytes, std::size_t count) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t k = 0; k < count; ++k) text.append({digits[bytes[k] >> 4], digits[bytes[k] & 0xF]});
    return text;
}

} // namespace

void hasher_start(content_hasher& hasher, bool with_md5, bool with_others) {
    hasher.crc = crc32_z(0, nullptr, 0);
    hasher.with_md5 = with_md5;
    hasher.with_others = with_others;
    if (with_md5) md5_init(&hasher.md5);
    sha1_init(&hasher.sha1);
}

void hasher_add(content_hasher& hasher, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (hasher.with_others) hasher.crc = crc32_z(hasher.crc, bytes, count);
    if (hasher.with_md5) md5_update(&hasher.md5, count, bytes);
    if (hasher.with_others) sha1_update(&hasher.sha1, count, bytes);
}

content_hashes hasher_finish(content_hasher& hasher) {
    content_hashes hashes;
    std::uint8_t crc[4] = {static_cast<std::uint8_t>(hasher.crc >> 24), static_cast<std::uint8_t>(hasher.crc >> 16),
                           static_cast<std::uint8_t>(hasher.crc >> 8), static_cast<std::uint8_t>(hasher.crc)};
    hashes.crc32 = hex_of(crc, sizeof crc);
    if (hasher.with_md5) {
        std::uint8_t md5[MD5_DIGEST_SIZE];
        md5_digest(&hasher.md5, sizeof md5, md5);
        hashes.md5 = hex_of(md5, sizeof md5);
    }
    std::uint8_t sha1[SHA1_DIGEST_SIZE];
    sha1_digest(&hasher.sha1, sizeof sha1, sha1);
    hashes.sha1 = hex_of(sha1, sizeof sha1);
    return hashes;
}

} // namespace scanner
