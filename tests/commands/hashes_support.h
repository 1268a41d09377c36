// The hashes that a scan records for an image or a file, worked out by the tests with nettle
// (MD5, SHA-1) and zlib (CRC32): lowercase hexadecimal.
#pragma once

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace commands_test {

inline std::string hex(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[k]);
        text += digits;
    }
    return text;
}

struct digest {
    std::string crc32, md5, sha1;
};

inline digest digest_of(std::string_view bytes) {
    digest d;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    d.crc32 = crc;
    std::uint8_t out[SHA1_DIGEST_SIZE];
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    sha1_digest(&sha, SHA1_DIGEST_SIZE, out);
    d.sha1 = hex(out, SHA1_DIGEST_SIZE);
    md5_ctx md;
    md5_init(&md);
    md5_update(&md, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    md5_digest(&md, MD5_DIGEST_SIZE, out);
    d.md5 = hex(out, MD5_DIGEST_SIZE);
    return d;
}

} // namespace commands_test
