// The scan: GETDRIVE.DAT names the drive, a directory search in the manner of the disk
// operating system's find first and find next lists the drive's root directory one entry at a
// time, each as a listing line on standard output, and DS-INFO.DAT receives the count and the
// total size.
//
// The search buffer (43 bytes) carries the search from one call to the next. Its first 21
// bytes are the search state: "QS", the index of the open search in a small table, that
// search's generation (4 bytes, little-endian), blanks. After them stands the entry found: its
// attribute (21), the high half of its size (22-25, where the time and date would be), the low
// half (26-29), and its name ended by a NUL (30-42). Nothing is kept per entry, so a directory
// of any length is listed in constant memory.
//
// Each search also keeps the last entry it found, with all that its reader took of it: the scan
// writes that entry's details (details.cpp) after its listing line.
#include "scanner/scanner.h"

#include "console/console.h"

#include <array>
#include <charconv>
#include <optional>

namespace scanner {

namespace {

constexpr std::size_t max_searches = 4;
constexpr std::string_view signature = "QS";
constexpr std::size_t index_offset = 2, generation_offset = 3;
constexpr std::size_t name_bytes = search_buffer_size - name_offset; // 12 and the NUL
constexpr std::string_view whole_root = "\\*.*";

// A search that find_first began and that has not reached its end.
struct open_search {
    bool in_use = false;
    std::uint32_t generation = 0;
    drive_kind kind = drive_kind::invalid;
    fat_listing image;
    host_listing directory;
    bool iso = false;    // the image is a CD image, listed through `disc`
    iso_listing disc;
    opened_image opened; // an image drive, opened for the search (read into memory when small)
    found_entry last;    // the entry found last
};

std::array<open_search, max_searches> searches;
std::uint32_t last_generation = 0;

// A 32-bit little-endian number in the buffer, written or read. Never fail.
void put_le32(std::string& buffer, std::size_t offset, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) buffer[offset + k] = static_cast<char>(value >> (8 * k) & 0xFF);
}

std::uint32_t get_le32(std::string_view buffer, std::size_t offset) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<std::uint8_t>(buffer[offset + k]);
    return value;
}

// The open search that the state bytes of a buffer name; null when they name none.
open_search* search_of(std::string_view buffer) {
    if (buffer.size() != search_buffer_size || !buffer.starts_with(signature)) return nullptr;
    std::size_t index = static_cast<std::uint8_t>(buffer[index_offset]) - std::size_t{'0'};
    if (index >= max_searches) return nullptr;
    open_search& search = searches[index];
    bool same = search.in_use && search.generation == get_le32(buffer, generation_offset);
    return same ? &search : nullptr;
}

// Closes a search and frees its place in the table. Never fails.
void end_search(open_search& search) {
    fat_close(search.image);
    host_close(search.directory);
    iso_close(search.disc);
    close_image(search.opened);
    search.in_use = false;
}

// The next entry of an open search, kept as its last; false at its end or after an error, and
// the search closed.
bool next_entry(open_search& search) {
    bool got = search.iso                          ? iso_next(search.disc, search.last)
               : search.kind == drive_kind::image ? fat_next(search.image, search.last)
                                                  : host_next(search.directory, search.last);
    if (!got) end_search(search);
    return got;
}

// Puts the entry found after the state bytes of the buffer.
void pack_entry(const found_entry& entry, std::string& buffer) {
    buffer[attribute_offset] = static_cast<char>(entry.attributes);
    put_le32(buffer, size_high_offset, static_cast<std::uint32_t>(entry.size >> 32));
    put_le32(buffer, size_offset, static_cast<std::uint32_t>(entry.size));
    std::string name = entry.name.substr(0, name_bytes - 1);
    name.resize(name_bytes, '\0');
    buffer.replace(name_offset, name_bytes, name);
}

// Opens an image drive to its volume, and the volume's root: a CD image's listing, else the FAT
// reader's; false after raising an error.
bool open_image_root(const drive_target& target, open_search& search) {
    if (!open_image(target, search.opened, true)) return false;
    search.iso = search.opened.held == image_format::iso9660;
    const volume_source& volume = search.opened.volume; // a CD image's is the whole of what was opened
    return search.iso ? iso_open(volume.fd, volume.memory, volume.bytes, search.disc)
                      : fat_open(volume, search.image);
}

// Opens a search of the drive's root in a free place of the table, notes the drive's details and
// writes the search's state into the buffer; null when the drive names nothing or after raising
// an error. An image is read into memory once, for the listing and the details alike.
open_search* begin_search(const drive_target& target, std::string& buffer) {
    if (target.kind == drive_kind::no_disk) console::raise_error(console::err_disk_not_ready);
    if (target.kind == drive_kind::no_disk || target.kind == drive_kind::invalid) return nullptr;
    std::size_t index = 0;
    while (index < max_searches && searches[index].in_use) ++index;
    if (index == max_searches) {
        console::raise_error(console::err_too_many_files);
        return nullptr;
    }
    open_search& search = searches[index];
    search.kind = target.kind;
    bool opened = target.kind == drive_kind::image ? open_image_root(target, search)
                                                   : host_open(target.path, search.directory);
    if (!opened) {
        close_image(search.opened);
        return nullptr;
    }
    search.image.list_hidden = search.directory.list_hidden = search.disc.list_hidden = g.all;
    if (search.iso) {
        note_iso_drive(target, search.opened, search.disc);
    } else if (target.kind == drive_kind::image) {
        note_image_drive(target, search.opened, search.image);
    } else {
        note_folder_drive(target.path);
    }
    search.in_use = true;
    search.generation = ++last_generation;
    buffer.replace(0, signature.size(), signature);
    buffer[index_offset] = static_cast<char>('0' + index);
    put_le32(buffer, generation_offset, search.generation);
    return &search;
}

} // namespace

// Starts the search; a pattern that is not a drive text and "\*.*", or a drive text that is no
// drive, finds nothing. Raises "Disk not ready" for an empty drive and disk errors of the drive.
void find_first(std::string_view pattern, std::string& buffer, int& done) {
    if (open_search* earlier = search_of(buffer)) end_search(*earlier);
    buffer.assign(search_buffer_size, ' ');
    done = not_found;
    drive_target target;
    if (pattern.ends_with(whole_root)) target = resolve_drive(pattern.substr(0, pattern.size() - whole_root.size()));
    open_search* search = begin_search(target, buffer);
    if (!search || !next_entry(*search)) return;
    pack_entry(search->last, buffer);
    done = found;
}

// Continues the search; bad_buffer (and no search) when the buffer is not 43 bytes long,
// not_found at the end or for a buffer that names no open search. Raises disk errors.
void find_next(std::string& buffer, int& done) {
    if (buffer.size() != search_buffer_size) {
        done = bad_buffer;
        return;
    }
    done = not_found;
    open_search* search = search_of(buffer);
    if (!search || !next_entry(*search)) return;
    pack_entry(search->last, buffer);
    done = found;
}

// The entry's size and its name padded to 12 places; a buffer too short gives a blank name of
// size 0. Never fails.
void unpack_entry(std::string_view buffer, directory_entry& entry) {
    if (buffer.size() < search_buffer_size) {
        entry = {std::string(12, ' '), 0};
        return;
    }
    std::uint64_t size = std::uint64_t{get_le32(buffer, size_high_offset)} << 32 | get_le32(buffer, size_offset);
    entry.size = static_cast<std::int64_t>(size);
    std::string_view name = buffer.substr(name_offset);
    name = name.substr(0, std::min(name.find('\0'), std::size_t{12}));
    entry.name = std::string(name);
    entry.name.resize(12, ' ');
}

// The listing line of an entry, without its line end: two blanks, the name in its 12 places,
// then the picture "  ########" filled from the exact size (a picture item would round it to a
// float). Never fails.
std::string listing_line(const directory_entry& entry) {
    std::string line = "  " + entry.name;
    append_size_field(line, static_cast<std::uint64_t>(entry.size));
    return line;
}

// Up to 8 digits the field is the digits right-aligned; the picture alone says what a wider
// size becomes (at the plain level, the reference, it always does).
void append_size_field(std::string& line, std::uint64_t size) {
    constexpr std::size_t places = 8;
    if (size >= 100'000'000 || console::active_vector_level() == console::vector_level::plain) {
        line += console::format_using("  ########", static_cast<double>(size));
        return;
    }
    char digits[places];
    char* end = std::to_chars(digits, digits + places, size).ptr;
    line.append(2 + places - static_cast<std::size_t>(end - digits), ' ').append(digits, end);
}

// Writes the details of the entry that stands in the buffer, from the search that found it.
// Raises a failed write.
void note_details(std::string_view buffer) {
    open_search* search = search_of(buffer);
    if (!search) return;
    if (search->iso) {
        note_iso_entry_details(search->last.name, search->last, search->disc);
        return;
    }
    bool image = search->kind == drive_kind::image;
    note_entry_details(search->last.name, search->last, image ? &search->image : nullptr,
                       image ? nullptr : &search->directory);
}

// The whole program. Errors end it with the run-time error report, DS-INFO.DAT untouched, and
// neither DS-DISK.DAT nor DS-FILE.DAT left.
void scan_directory() {
    details_keeper keeper;
    begin_details();
    std::string drive_text;
    console::open_file("GETDRIVE.DAT", 1, console::file_mode::input);
    console::read_field(1, drive_text);
    console::close_all_files();
    std::string pattern = drive_text + "\\*.*";

    std::string buffer;
    int done = not_found;
    directory_entry entry;
    // A 32-bit count: a host directory may hold more entries than a 16-bit count can.
    std::int32_t file_count = 0;
    float total_size = 0;
    find_first(pattern, buffer, done);
    while (done == found) {
        unpack_entry(buffer, entry);
        console::put_text({listing_line(entry)}, true);
        note_details(buffer);
        total_size += static_cast<float>(entry.size);
        ++file_count;
        find_next(buffer, done);
    }
    // The listing is out, and was taken whole, before the details and the totals.
    console::device_flush_stdout();

    write_details();
    console::open_file_over("DS-INFO.DAT", 1);
    console::write_line(1, {file_count, console::next_zone, total_size});
    console::close_all_files();
    keeper.whole = true;
    console::end_program(0);
}

} // namespace scanner
