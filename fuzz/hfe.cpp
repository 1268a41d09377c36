// The HFE decoder on arbitrary files: it never crashes, runs away or reads outside the file,
// and what it gives is a volume a raw image could be: whole sectors of a size a disk has, at
// most decoded_image_limit bytes, a flag for each sector when any is missing and then at least
// one set; a refusal always says why, in a line that names the format. Decoding twice gives the
// same volume.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scanner::decoded_image out;
    std::string why;
    if (!scanner::decode_hfe(data, size, out, why)) {
        require(why.starts_with("HFE: ") && why.find('\n') == std::string::npos,
                "a refusal says why");
        require(out.bytes.empty(), "a refusal gives no volume");
        return 0;
    }
    std::uint32_t sector = out.sector_bytes;
    require(sector >= 128 && sector <= 16384 && (sector & (sector - 1)) == 0,
            "a sector size a disk has");
    require(!out.bytes.empty() && out.bytes.size() % sector == 0, "whole sectors");
    require(out.bytes.size() <= scanner::decoded_image_limit, "no more than the limit");
    require(out.unavailable.empty() || out.unavailable.size() == out.bytes.size() / sector,
            "a flag a sector");
    bool any = false;
    for (bool flag : out.unavailable) any = any || flag;
    require(out.unavailable.empty() || any, "flags only when a sector is missing");
    scanner::decoded_image again;
    require(scanner::decode_hfe(data, size, again, why), "the same file decodes again");
    require(again.bytes == out.bytes && again.unavailable == out.unavailable, "to the same volume");
    return 0;
}
