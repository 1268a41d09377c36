// The FAT reader on arbitrary images: opening and listing the root never crashes or runs
// away, each entry found is a short name of at most 12 bytes without NUL, no more entries are
// found than the image has 32-byte slots, and a failure is always a raised error.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_work_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(std::string_view(reinterpret_cast<const char*>(data), size));
    console::start_headless();
    trapped.clear();
    console::install_trap(record_error);
    scanner::fat_listing listing;
    if (!scanner::fat_open(input_path, listing)) {
        require(!trapped.empty(), "a refused image raises an error");
        require(listing.fd < 0, "a refused image leaves nothing open");
        console::reset_console(console::device_kind::headless);
        return 0;
    }
    require(trapped.empty(), "an accepted image raises nothing");
    std::size_t entries = 0;
    scanner::found_entry entry;
    while (scanner::fat_next(listing, entry)) {
        require(entry.name.size() <= 12 && !entry.name.empty(), "a name of 1 to 12 bytes");
        require(entry.name.find('\0') == std::string::npos, "a name without NUL");
        require(++entries <= size / 32, "no more entries than slots");
    }
    require(trapped.size() <= 1, "a listing fails at most once");
    scanner::fat_close(listing);
    console::reset_console(console::device_kind::headless);
    return 0;
}
