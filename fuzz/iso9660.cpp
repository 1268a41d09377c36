// The ISO 9660 reader on arbitrary images: opening the disc and walking its whole tree never
// crashes or runs away, each entry found is a DOS name of 1 to 12 bytes without NUL, a failure
// is always one raised error and leaves nothing open, and a folder entered marks its blocks. The disc
// read where the image lies lists what it lists read from memory (the file read whole, as the
// scan reads a small image, and straight from the fuzzer's bytes), fails where it fails, and
// gives the same details and hashes: a damaged file has no hashes, a whole one both.
#include "fuzz_support.h"

#include "scanner/scanner.h"

#include <cstdint>
#include <fcntl.h>

using namespace fuzz_support;

namespace {

constexpr std::size_t max_entries = 20000; // enough for any input the fuzzer makes

struct walked {
    std::vector<std::string> lines; // each entry's path, size, long name and hashes
    std::size_t errors = 0;
    std::string details; // the volume's line
};

// Walks the tree of an open root depth first, as the scan does, and takes each file's hashes;
// stops at the first error.
void walk_tree(scanner::iso_listing& root, walked& result) {
    std::vector<scanner::iso_listing> levels;
    levels.push_back(std::move(root));
    std::vector<std::string> paths = {""};
    scanner::iso_marks marks;
    scanner::found_entry entry;
    while (!levels.empty() && trapped.empty()) {
        require(result.lines.size() <= max_entries, "no more entries than the image can hold");
        if (!scanner::iso_next(levels.back(), entry)) {
            scanner::iso_close(levels.back());
            levels.pop_back();
            paths.pop_back();
            continue;
        }
        require(!entry.name.empty() && entry.name.size() <= 12, "a name of 1 to 12 bytes");
        require(entry.name.find('\0') == std::string::npos, "a name without NUL");
        bool folder = entry.attributes & scanner::attr_directory;
        bool damaged = false;
        scanner::content_hashes hashes = scanner::iso_file_hashes(levels.back(), entry, damaged, marks);
        require(damaged ? hashes.sha1.empty() && hashes.crc32.empty()
                        : folder || (hashes.sha1.size() == 40 && hashes.crc32.size() == 8),
                "a damaged entry has no hashes, a whole file both");
        std::string path = paths.back() + entry.name;
        result.lines.push_back(path + " " + std::to_string(entry.size) + " " + entry.long_name + " " + hashes.sha1 +
                               (damaged ? "!" : ""));
        if (!folder || levels.size() > scanner::max_folder_levels) continue;
        scanner::iso_listing child;
        std::size_t entered_before = levels.back().walk->entered.size();
        if (!scanner::iso_open_subdirectory(levels.back(), entry, child)) {
            require(child.fd < 0 && !child.open, "a refused folder leaves nothing open");
            break;
        }
        require(child.open == (levels.back().walk->entered.size() > entered_before),
                "a folder entered is marked entered");
        if (!child.open) continue;
        levels.push_back(std::move(child));
        paths.push_back(path + "\\");
    }
    for (scanner::iso_listing& level : levels) scanner::iso_close(level);
}

// The input as an opened image whose volume is the whole of it: the file where it lies, the file
// read whole with `whole`, or the fuzzer's bytes when `memory` is not null.
void open_input(scanner::opened_image& image, bool whole, const std::uint8_t* memory, std::size_t size) {
    image.file_bytes = size;
    if (memory) {
        image.stored.assign(memory, memory + size);
    } else {
        image.fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
        require(image.fd >= 0, "the input opens");
        image.stored.resize(whole ? size : 0);
        bool read = !whole || ::pread(image.fd, image.stored.data(), size, 0) == static_cast<ssize_t>(size);
        require(read, "the input reads");
    }
    image.stored_whole = memory || whole;
    image.held = scanner::image_format::iso9660;
    image.volume.fd = image.fd;
    image.volume.memory = image.stored_whole ? image.stored.data() : nullptr;
    image.volume.bytes = size;
}

// Opens the input (from the file, read whole when asked; or from `memory`) and walks it.
walked walk_input(bool whole, const std::uint8_t* memory, std::size_t size, bool hidden) {
    trapped.clear();
    walked result;
    scanner::iso_listing root;
    scanner::opened_image image;
    open_input(image, whole, memory, size);
    bool opened = scanner::iso_open(image.volume.fd, image.volume.memory, image.volume.bytes, root);
    if (!opened) {
        require(trapped.size() == 1, "a refused image raises one error");
        require(root.fd < 0 && !root.open, "a refused image leaves nothing open");
        result.errors = trapped.size();
        return result;
    }
    require(trapped.empty(), "an accepted image raises nothing");
    root.list_hidden = hidden;
    store::disk_details disk;
    scanner::iso_volume_details(root, disk);
    scanner::image_hashes(image, disk);
    require(trapped.empty(), "the volume's details raise nothing");
    require(disk.sha1.size() == 40, "the image is hashed");
    result.details = store::scan_disk_line(disk);
    walk_tree(root, result);
    result.errors = trapped.size();
    require(result.errors <= 1, "a walk fails at most once");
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
    walked where_it_lies = walk_input(false, nullptr, size, hidden);
    walked in_memory = walk_input(true, nullptr, size, hidden);
    walked from_bytes = walk_input(false, data, size, hidden);
    for (const walked* other : {&in_memory, &from_bytes}) {
        require(other->lines == where_it_lies.lines && other->errors == where_it_lies.errors,
                "the image in memory lists as it does where it lies");
        require(other->details == where_it_lies.details, "and gives the same details");
    }
    console::reset_console(console::device_kind::headless);
    return 0;
}
