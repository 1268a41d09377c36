// The sector-image decoders on arbitrary files: none crashes, runs away or reads outside the
// input (ASan), and each either refuses with a reason and nothing decoded, or gives a volume
// that a raw image could be: whole sectors of 128 to 8192 bytes, no more than the limit, and
// one availability flag a sector or none.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

using decoder = bool (*)(const std::uint8_t*, std::size_t, scanner::decoded_image&, std::string&);

void check(decoder decode, const std::uint8_t* data, std::size_t size) {
    scanner::decoded_image image;
    std::string why;
    if (!decode(data, size, image, why)) {
        require(!why.empty(), "a refusal gives its reason");
        require(image.bytes.empty() && image.unavailable.empty(), "a refusal decodes nothing");
        return;
    }
    std::uint32_t sector = image.sector_bytes;
    require(sector >= 128 && sector <= 8192 && (sector & (sector - 1)) == 0, "sectors of a size disks have");
    require(!image.bytes.empty() && image.bytes.size() % sector == 0, "whole sectors");
    require(image.bytes.size() <= scanner::decoded_image_limit, "no more than the limit");
    require(image.unavailable.empty() || image.unavailable.size() == image.bytes.size() / sector,
            "one availability flag a sector, or none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(scanner::decode_imd, data, size);
    check(scanner::decode_copyqm, data, size);
    return 0;
}
