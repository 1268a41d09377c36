// decode_key on arbitrary terminal bytes: every call takes no more than it was given; once the
// terminal is quiet it always takes something, so a buffer is always used up; and a key found
// while more may come is the same key found once the terminal is quiet.
#include "fuzz_support.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

bool same(const console::decoded_key& a, const console::decoded_key& b) {
    return a.length == b.length && a.has_key == b.has_key && a.k.ch == b.k.ch &&
           a.k.scan == b.k.scan && a.caps_off_form == b.caps_off_form && a.caps_lock == b.caps_lock;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t calls = 0;
    while (!rest.empty()) {
        console::decoded_key waiting = console::decode_key(rest, true);
        console::decoded_key quiet = console::decode_key(rest, false);
        require(waiting.length <= rest.size() && quiet.length <= rest.size(),
                "a key takes no more than the bytes given");
        require(quiet.length > 0, "a quiet terminal's bytes always give a key or a drop");
        if (waiting.length > 0) require(same(waiting, quiet), "waiting changes no key found");
        rest.remove_prefix(quiet.length);
        require(++calls <= size, "each call takes at least one byte");
    }
    return 0;
}
