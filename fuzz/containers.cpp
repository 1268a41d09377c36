// The container readers on arbitrary bytes, read from a memory file as from an image on disk:
// nothing crashes, memory and time stay within the fuzzer's limits (a member is given up past
// 300 MiB), and every answer is one of the accepted: a listing with names, or none and a reason;
// a member's bytes, never past the limit, or none and a reason. No reason holds a control
// character, a name that was not listed is never found, and the file's offset never moves.
// Inputs of no container's signature are read as the container their size picks, so that each
// reader also meets bytes that are not its own.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

using namespace fuzz_support;
using scanner::image_format;

namespace {

constexpr image_format containers[] = {image_format::gzip, image_format::xz, image_format::zstd,
                                       image_format::zip, image_format::seven_zip};

bool printable(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Decodes the member and checks that the answer is an accepted one; whether it was decoded.
bool check_decode(int fd, image_format format, std::string_view member) {
    std::vector<std::uint8_t> out;
    std::string why;
    bool decoded = scanner::decode_container(fd, format, member, out, why);
    require(::lseek(fd, 0, SEEK_CUR) == 0, "the file's offset stays");
    if (decoded) {
        require(out.size() <= scanner::decoded_image_limit, "no member past the limit");
        require(why.empty(), "a decoded member has no reason");
    } else {
        require(out.empty() && !why.empty(), "a refused member has a reason and no bytes");
        require(printable(why), "a reason holds no control character");
    }
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("containers", MFD_CLOEXEC);
    require(fd >= 0, "memory file made");
    require(::write(fd, data, size) == static_cast<ssize_t>(size), "input written");
    require(::lseek(fd, 0, SEEK_SET) == 0, "memory file rewound");
    image_format format = scanner::detect_image_format(data, size, size);
    if (!scanner::image_format_container(format)) format = containers[size % 5];
    bool single = format == image_format::gzip || format == image_format::xz || format == image_format::zstd;

    std::vector<std::string> names;
    std::string why;
    bool listed = scanner::container_members(fd, format, names, why);
    require(::lseek(fd, 0, SEEK_CUR) == 0, "the file's offset stays");
    if (listed) {
        require(why.empty() || printable(why), "a reason holds no control character");
        require(!single || names == std::vector<std::string>{""}, "a single stream holds one image");
        for (const std::string& name : names) require(single || !name.empty(), "a member has a name");
    } else {
        require(names.empty() && !why.empty() && printable(why), "a refused listing has a reason");
    }
    // The first few members, and one that is not listed.
    for (std::size_t k = 0; k < names.size() && k < 3; ++k) check_decode(fd, format, names[k]);
    std::string missing = "\x01MISSING";
    if (std::find(names.begin(), names.end(), missing) == names.end())
        require(!check_decode(fd, format, missing), "a member not listed is not found");
    if (!listed) check_decode(fd, format, "");
    ::close(fd);
    return 0;
}
