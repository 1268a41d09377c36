// The FAT reader on arbitrary images: opening and listing the root never crashes or runs
// away, each entry found is a short name of at most 12 bytes without NUL, no more entries are
// found than the image has 32-byte slots, and a failure is always a raised error. The listing
// read from an image in memory finds what the one read where the image lies finds, fails where
// it fails, and gives the same details. The details of the volume and of each entry (its hashes through its cluster
// chain) never crash either: a damaged entry has no hashes, a whole one both, and no cluster is
// walked for two files.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

struct listed {
    std::vector<std::string> names;
    std::size_t errors = 0;
    std::string details; // the volume's line and each entry's hashes and damage
};

// Lists the root of the input, from memory with `whole`, and takes the details of the volume and
// of each entry as the scan does; hidden and system entries too with `hidden`.
listed list_input(std::size_t size, scanner::whole_image* whole, bool hidden) {
    trapped.clear();
    listed result;
    scanner::fat_listing listing;
    if (!scanner::fat_open(input_path, listing, whole)) {
        require(!trapped.empty(), "a refused image raises an error");
        require(listing.fd < 0, "a refused image leaves nothing open");
        result.errors = trapped.size();
        return result;
    }
    require(trapped.empty(), "an accepted image raises nothing");
    listing.list_hidden = hidden;
    store::disk_details disk;
    scanner::fat_volume_details(listing, disk);
    scanner::fat_image_hashes(listing, disk);
    require(trapped.empty(), "the volume's details raise nothing");
    require(disk.file_sha1.size() == 40 || !listing.memory, "an image in memory is hashed");
    result.details = store::scan_disk_line(disk);
    scanner::cluster_marks marks;
    std::size_t walked = 0;
    scanner::found_entry entry;
    while (scanner::fat_next(listing, entry)) {
        require(entry.name.size() <= 12 && !entry.name.empty(), "a name of 1 to 12 bytes");
        require(entry.name.find('\0') == std::string::npos, "a name without NUL");
        require(result.names.size() < size / 32, "no more entries than slots");
        result.names.push_back(entry.name);
        bool damaged = false;
        scanner::content_hashes hashes = scanner::fat_file_hashes(listing, entry, damaged, marks);
        bool folder = entry.attributes & scanner::attr_directory;
        require(damaged ? hashes.sha1.empty() && hashes.crc32.empty()
                        : folder || (hashes.sha1.size() == 40 && hashes.crc32.size() == 8),
                "a damaged entry has no hashes, a whole file both");
        walked += marks.chain.size();
        require(walked <= listing.geometry.cluster_count, "no cluster walked twice in a scan");
        result.details += "," + hashes.crc32 + hashes.sha1 + (damaged ? "!" : "");
    }
    result.errors = trapped.size();
    require(result.errors <= 1, "a listing fails at most once");
    scanner::fat_close(listing);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_work_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(std::string_view(reinterpret_cast<const char*>(data), size));
    console::start_headless();
    console::install_trap(record_error);
    bool hidden = size % 2 == 1;
    listed where_it_lies = list_input(size, nullptr, hidden);
    scanner::whole_image whole;
    listed in_memory = list_input(size, &whole, hidden);
    require(in_memory.names == where_it_lies.names && in_memory.errors == where_it_lies.errors,
            "the image in memory lists as it does where it lies");
    require(in_memory.details == where_it_lies.details, "and gives the same details");
    console::reset_console(console::device_kind::headless);
    return 0;
}
