// The whole way from an image file to its listing on arbitrary bytes: the format told from the
// first bytes, a container decoded and what it holds told again, a sector image decoded, a
// partition picked (none, or the one a last byte names), then the FAT reader. Opening and
// listing the root never crashes or runs away; a refused image gives a reason and an error and
// raises nothing; each entry found is a short name of at most 12 bytes without NUL, no more
// entries are found than the volume has 32-byte slots, and a listing's failure is always one
// raised error. The image read into memory lists as the one read where it lies, fails where it
// fails, and gives the same details. The details of the volume and of each entry (its hashes
// through its cluster chain) never crash either: a damaged entry has no hashes, a whole one
// both, and no cluster is walked for two files.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

struct listed {
    std::vector<std::string> names;
    std::size_t errors = 0;
    std::string refused; // why the image was not opened
    std::string details; // the volume's line and each entry's hashes and damage
};

// Lists the root of the input's volume, read into memory first with `whole`, and takes the
// details of the volume and of each entry as the scan does; hidden and system entries too with
// `hidden`.
listed list_input(const scanner::drive_target& target, bool whole, bool hidden) {
    trapped.clear();
    listed result;
    scanner::opened_image image;
    if (!scanner::try_open_image(target, image, whole)) {
        require(trapped.empty(), "a refused image raises nothing");
        require(image.error != 0 && !image.why.empty(),
                "a refused image has an error and a reason");
        result.refused = image.why;
        scanner::close_image(image);
        return result;
    }
    require(image.volume.memory || image.volume.fd >= 0, "an opened image has a volume");
    scanner::fat_listing listing;
    if (!scanner::fat_open(image.volume, listing)) {
        require(!trapped.empty(), "a refused volume raises an error");
        require(!listing.open, "a refused volume leaves nothing open");
        result.errors = trapped.size();
        scanner::close_image(image);
        return result;
    }
    require(trapped.empty(), "an accepted volume raises nothing");
    listing.list_hidden = hidden;
    store::disk_details disk;
    scanner::fat_volume_details(listing, disk);
    scanner::image_hashes(image, disk);
    require(trapped.empty(), "the volume's details raise nothing");
    require(disk.file_sha1.size() == 40 || !image.stored_whole, "a file in memory is hashed");
    result.details = store::scan_disk_line(disk);
    scanner::cluster_marks marks;
    std::size_t walked = 0;
    scanner::found_entry entry;
    while (scanner::fat_next(listing, entry)) {
        require(entry.name.size() <= 12 && !entry.name.empty(), "a name of 1 to 12 bytes");
        require(entry.name.find('\0') == std::string::npos, "a name without NUL");
        require(result.names.size() < image.volume.bytes / 32, "no more entries than slots");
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
    scanner::close_image(image);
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
    scanner::drive_target target{scanner::drive_kind::image, input_path};
    // Mostly the image as it is; now and then partition 1 to 7 named.
    std::uint8_t last = size > 0 ? data[size - 1] : 0;
    if (last >= 0xF8) target.partition = last - 0xF8u + 1;
    listed where_it_lies = list_input(target, false, hidden);
    listed in_memory = list_input(target, true, hidden);
    require(in_memory.names == where_it_lies.names && in_memory.errors == where_it_lies.errors &&
                in_memory.refused == where_it_lies.refused,
            "the image in memory lists as it does where it lies");
    require(in_memory.details == where_it_lies.details, "and gives the same details");
    console::reset_console(console::device_kind::headless);
    return 0;
}
