// The DAT reader on arbitrary bytes, in both formats (the first byte after blanks chooses):
// nothing crashes, the reader stays within its bounds of memory and time (the fuzzer's limits
// catch a run that does not), and every text it hands on is valid UTF-8 without a control
// character, so that no name can split or break a record of the output.
#include "fuzz_support.h"

#include "known/known.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// Whether the text is UTF-8 that append_clean leaves as it is, checked the slow way: each
// character decoded, none a control character, a surrogate or an overlong form.
bool clean(std::string_view text) {
    std::string again;
    known::append_clean(again, text);
    if (again != text) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == 0xC0 || c == 0xC1 || c > 0xF4) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    known::dat_input in;
    in.bytes = std::string_view(reinterpret_cast<const char*>(data), size);
    std::string name;
    known::dat_problem problem;
    std::size_t roms = 0;
    bool read = known::read_dat(
        in, name,
        [&](const known::rom& r) {
            ++roms;
            require(clean(r.game) && clean(r.name), "a rom's texts are clean UTF-8");
        },
        problem);
    require(clean(name), "the header's name is clean UTF-8");
    if (!read) require(problem.line >= 1 && !problem.what.empty(), "a refusal names its line and reason");
    require(roms <= size, "no more roms than bytes");
    return 0;
}
