// The TeleDisk reader on arbitrary files, each also read with its header's CRC made right so
// that the fuzzer reaches the tracks: nothing crashes or runs away, a refusal gives its reason,
// and what is accepted is a laid-out image (whole sectors of a size a disk has, within the
// limit, a flag for each sector when any is unavailable). A normal image that is accepted is
// then compressed by the tests' coder: the advanced twin must decode to the same sectors.
#include "fuzz_support.h"

#include "scanner/scanner.h"
#include "tests/scanner/teledisk_encoder.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

bool decode(std::string_view file, scanner::decoded_image& out) {
    std::string why;
    bool ok = scanner::decode_teledisk(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), out, why);
    if (!ok) {
        require(why.starts_with("TeleDisk: "), "a refusal gives its reason");
        return false;
    }
    require(out.sector_bytes >= 128 && out.sector_bytes <= 8192, "sectors of a size a disk has");
    require(!out.bytes.empty() && out.bytes.size() % out.sector_bytes == 0, "whole sectors");
    require(out.bytes.size() <= scanner::decoded_image_limit, "within the limit");
    require(out.unavailable.empty() || out.unavailable.size() == out.bytes.size() / out.sector_bytes,
            "a flag for each sector");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file(reinterpret_cast<const char*>(data), size);
    scanner::decoded_image out;
    decode(file, out);
    if (file.size() < 12) return 0;
    std::string fixed = file.substr(0, 10) + teledisk_encoder::le16(teledisk_encoder::crc16(file.substr(0, 10))) +
                        file.substr(12);
    if (!decode(fixed, out) || fixed[0] != 'T') return 0;
    fixed[4] = 21; // a version whose advanced images are compressed so
    scanner::decoded_image twin;
    require(decode(teledisk_encoder::advanced_of(fixed), twin), "the advanced twin is accepted");
    require(twin.bytes == out.bytes && twin.unavailable == out.unavailable && twin.sector_bytes == out.sector_bytes,
            "and decodes to the same sectors");
    return 0;
}
