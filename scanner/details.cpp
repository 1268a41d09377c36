// The details of a scan, beside its listing: DS-DISK.DAT, one line for the disk, and
// DS-FILE.DAT, one line per listed entry in listing order, each keyed by the entry's listed path
// (README.TXT, GAMES\CHESS.COM), in the layouts of store/details.cpp.
//
// Both scans remove the two files at their start and write them after the whole listing, before
// DS-INFO.DAT: DS-FILE.DAT, then DS-DISK.DAT, which says whether any entry was damaged. Nothing is
// written to the current folder before the listing is out, as before the details were kept: a
// line of DS-FILE.DAT is made after each listing line and kept in memory, and past 1 MiB of
// them they go on to a file without a name in $TMPDIR (or /tmp), so that a directory of any
// length is still listed in constant memory. A scan that fails or is cut after writing them
// removes them on its way out (details_keeper), so both stand only beside a whole listing.
//
// The disk's details are taken when its root is opened. An image's files are always hashed; a
// folder's only when asked for (`hash`), since a folder may be large: its hashes are then read
// file by file as the listing meets them.
#include "scanner/scanner.h"

#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace scanner {

scanner_state g;

namespace {

constexpr std::size_t held_lines_limit = 1 << 20;

// Moves the lines held in memory to the end of the spill file, made at the first spill; raises
// a failure to make or write it (which ends the program).
void spill_entry_lines() {
    if (g.entry_spill < 0) {
        const char* folder = std::getenv("TMPDIR");
        std::string path = std::string(folder && folder[0] == '/' ? folder : "/tmp") + "/tallydir-XXXXXX";
        g.entry_spill = ::mkostemp(path.data(), O_CLOEXEC);
        if (g.entry_spill < 0) {
            console::raise_error(console::error_from_errno(errno, console::err_path_file_access));
            return;
        }
        ::unlink(path.c_str());
    }
    if (console::sys_write(g.entry_spill, g.entry_lines.data(), g.entry_lines.size()) < 0) {
        console::raise_error(console::error_from_errno(errno, console::err_device_io));
        return;
    }
    g.entry_lines.clear();
}

// Writes whole lines (each with its CR LF) to the channel as one write_line of them all.
void write_whole_lines(int channel, std::string_view lines) {
    if (!lines.empty()) console::write_line(channel, {lines.substr(0, lines.size() - 2)});
}

// Writes DS-FILE.DAT: the spilled lines, read back a block at a time, then those in memory.
void write_entry_lines() {
    console::open_file(scan_entries_file, 1, console::file_mode::output);
    std::string lines;
    std::vector<char> block(g.entry_spill >= 0 ? held_lines_limit : 0);
    for (off_t at = 0; g.entry_spill >= 0;) {
        ssize_t n = ::pread(g.entry_spill, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) console::raise_error(console::error_from_errno(errno, console::err_device_io));
        if (n <= 0) break;
        at += n;
        lines.append(block.data(), static_cast<std::size_t>(n));
        std::size_t end = lines.rfind("\r\n");
        if (end == std::string::npos) continue;
        write_whole_lines(1, std::string_view(lines).substr(0, end + 2));
        lines.erase(0, end + 2);
    }
    lines += g.entry_lines;
    write_whole_lines(1, lines);
    console::close_all_files();
}

} // namespace

void remove_scan_file(std::string_view name) {
    console::host_file old = console::find_host_file(name);
    if (old.exists && console::sys_unlink(old.path.c_str()) != 0 && errno != ENOENT)
        console::raise_error(console::error_from_errno(errno, console::err_path_file_access));
}

void begin_details() {
    remove_scan_file(scan_disk_file);
    remove_scan_file(scan_entries_file);
    g.disk = {};
    g.hash_files = false;
    g.clusters = {};
    g.extents = {};
    g.entry_lines.clear();
    if (g.entry_spill >= 0) ::close(g.entry_spill);
    g.entry_spill = -1;
}

// The image's size is the file's as stored; its volume's details are those of the volume read.
void note_image_drive(const drive_target& target, opened_image& image, fat_listing& root) {
    g.disk = {};
    g.disk.source = drive_source_text(target);
    fat_volume_details(root, g.disk);
    g.disk.image_size = image.file_bytes;
    image_hashes(image, g.disk);
    g.hash_files = true;
}

void note_iso_drive(const drive_target& target, opened_image& image, iso_listing& root) {
    g.disk = {};
    g.disk.source = drive_source_text(target);
    iso_volume_details(root, g.disk);
    g.disk.image_size = image.file_bytes;
    image_hashes(image, g.disk);
    g.hash_files = true;
}

void note_folder_drive(const std::string& path) {
    g.disk = {};
    g.disk.source = source_text(path);
    g.disk.format = "folder";
    g.hash_files = g.hash;
}

namespace {

// An entry's hashes into its details; a damaged entry marks its disk damaged.
void take_hashes(store::entry_details& details, const content_hashes& hashes) {
    details.crc32 = hashes.crc32;
    details.sha1 = hashes.sha1;
    if (details.damaged) g.disk.damaged = true;
}

// Keeps the DS-FILE.DAT line of an entry, its long name where it has one of its own; a failed
// spill raised.
void keep_entry_line(std::string_view key, const found_entry& entry, store::entry_details& details) {
    if (entry.long_name != entry.name) details.long_name = entry.long_name;
    g.entry_lines.append(store::entry_details_line(key, details)).append("\r\n");
    if (g.entry_lines.size() >= held_lines_limit) spill_entry_lines();
}

} // namespace

// The long name is what DS-LONG.DAT would hold: none when it is the DOS name itself.
void note_entry_details(std::string_view key, const found_entry& entry, fat_listing* image,
                        const host_listing* folder) {
    store::entry_details details;
    details.date = entry_date(entry);
    details.attributes = attribute_letters(entry.detail_attributes);
    if (g.hash_files && !(entry.attributes & attr_directory) && (image || folder)) {
        content_hashes hashes = image ? fat_file_hashes(*image, entry, details.damaged, g.clusters)
                                      : host_file_hashes(*folder, entry, details.damaged);
        take_hashes(details, hashes);
    }
    keep_entry_line(key, entry, details);
}

// As note_entry_details, for an entry of a CD image.
void note_iso_entry_details(std::string_view key, const found_entry& entry, const iso_listing& disc) {
    store::entry_details details;
    details.date = entry_date(entry);
    details.attributes = attribute_letters(entry.detail_attributes);
    if (!(entry.attributes & attr_directory)) {
        content_hashes hashes = iso_file_hashes(disc, entry, details.damaged, g.extents);
        take_hashes(details, hashes);
    }
    keep_entry_line(key, entry, details);
}

void write_details() {
    write_entry_lines();
    console::open_file(scan_disk_file, 1, console::file_mode::output);
    console::write_line(1, {store::scan_disk_line(g.disk)});
    console::close_all_files();
}

// Runs while the program ends, every channel closed by then; a removal that fails
// leaves a file that the next scan removes at its start.
details_keeper::~details_keeper() {
    if (whole) return;
    for (std::string_view name : {scan_disk_file, scan_entries_file}) console::sys_unlink(std::string(name).c_str());
}

namespace {

// The text in code page 437 when it comes back the same, else "". A character that comes back
// another (code page 437 has one byte for several), or that store/ would write as "?", is not
// held exactly.
std::string exactly_in_cp437(const std::string& text) {
    if (text.empty()) return "";
    std::size_t missing = 0;
    std::string bytes = console::utf8_to_cp437(text, '?', missing);
    if (missing != 0) return "";
    std::string again;
    for (char c : bytes) {
        auto code = static_cast<std::uint8_t>(c);
        if (code < 0x20 || code == 0x7F || c == '"') return "";
        console::append_utf8(again, console::cp437_to_unicode(code));
    }
    return again == text ? bytes : "";
}

// The path made absolute from the current folder, "." and ".." folded; "" when the current
// folder is not known.
std::string absolute_folded(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path full = fs::path(path);
    if (!full.is_absolute()) full = fs::current_path(error) / full;
    if (error) return "";
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

} // namespace

std::string source_text(std::string_view path) { return exactly_in_cp437(absolute_folded(path)); }

// The archive's path is folded as any path is; the member's name stays as the archive has it,
// since "." and ".." in it name nothing on the host.
std::string drive_source_text(const drive_target& target) {
    drive_target named = target;
    named.path = absolute_folded(target.path);
    return named.path.empty() ? "" : exactly_in_cp437(drive_path(named));
}

std::string entry_date(const found_entry& entry) {
    int year, month, day, hour, minute, second;
    if (entry.modified) {
        std::time_t time = static_cast<std::time_t>(*entry.modified);
        std::tm local{};
        if (!::localtime_r(&time, &local)) return "";
        year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
        hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
    } else {
        if (entry.write_date == 0) return "";
        year = 1980 + (entry.write_date >> 9), month = entry.write_date >> 5 & 0xF, day = entry.write_date & 0x1F;
        hour = entry.write_time >> 11, minute = entry.write_time >> 5 & 0x3F, second = (entry.write_time & 0x1F) * 2;
    }
    // Written by hand in the usual case: a folder's listing makes one for every entry.
    bool plain = year >= 0 && year <= 9999 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0 &&
                 month < 100 && day < 100 && hour < 100 && minute < 100 && second < 100;
    if (!plain) {
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        return text;
    }
    std::string text = "0000-00-00 00:00:00";
    auto put = [&](std::size_t end, int value) {
        for (std::size_t at = end; value > 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
    };
    put(4, year), put(7, month), put(10, day), put(13, hour), put(16, minute), put(19, second);
    return text;
}

std::string attribute_letters(std::uint8_t attributes) {
    constexpr std::pair<std::uint8_t, char> letters[] = {
        {attr_read_only, 'R'}, {attr_hidden, 'H'}, {attr_system, 'S'}, {attr_archive, 'A'}, {attr_directory, 'D'}};
    std::string text;
    for (const auto& [bit, letter] : letters)
        if (attributes & bit) text += letter;
    return text;
}

} // namespace scanner
