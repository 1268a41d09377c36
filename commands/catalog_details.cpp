// The catalogue's disks and entries joined with their details, all in memory: the side files
// first, each line kept under its key (the disk's header line, the entry's "ID. D:\PATH"), then
// the catalogue, each line taking the details its key has. A side line whose catalogue line is
// gone is never taken. For 1,296 disks of 60,000 entries this holds about 20 MB at its peak:
// some 150 bytes an entry (its name, its size and its SHA-1 as text) and 500 a disk, and as
// much again for FILEINFO.DAT's table of lines while the catalogue is read.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <array>
#include <unistd.h>
#include <unordered_map>

namespace commands {

namespace {

struct entry_facts {
    std::string sha1;
    bool folder = false, damaged = false;
};

// Each line of a side file handed to `take`; false after a message when it is there and could
// not be opened or read to its end.
bool read_side_file(store::read_file& file, const std::function<void(std::string_view)>& take) {
    if (!file.exists || file.ambiguous) { // as the readers of LONGNAME.DAT take it: not there
        if (file.fd >= 0) console::sys_close(file.fd);
        file.fd = -1;
        return true;
    }
    if (file.fd < 0) {
        report(file.path + ": cannot be read");
        return false;
    }
    return for_each_line(file, take) == status_done;
}

// The text of a file line up to the end of its entry's name: its key in FILEINFO.DAT.
std::string_view entry_key(std::string_view line, const store::file_fields& file) {
    return line.substr(0, static_cast<std::size_t>(file.name.data() - line.data()) + file.name.size());
}

} // namespace

int read_detailed_catalog(detailed_catalog& catalog, bool with_entries) {
    store::read_file files[] = {store::file_to_read(store::catalog_file),
                                store::file_to_read(store::disk_details_file),
                                store::file_to_read(store::entry_details_file)};
    std::span<store::read_file> wanted(files, with_entries ? 3 : 2);
    if (int status = open_reading_files(wanted); status >= 0) return status;
    std::unordered_map<std::string, store::disk_details> disk_lines;
    std::unordered_map<std::string, entry_facts> entry_lines;
    bool read = read_side_file(files[1], [&](std::string_view line) {
        std::string_view header;
        store::disk_details details;
        if (store::parse_disk_details_line(line, header, details))
            disk_lines.try_emplace(std::string(header), std::move(details));
    });
    if (read && with_entries)
        read = read_side_file(files[2], [&](std::string_view line) {
            std::string_view key;
            store::entry_details details;
            if (!store::parse_entry_details_line(line, key, details)) return;
            entry_lines.try_emplace(std::string(key),
                                    entry_facts{std::move(details.sha1),
                                                details.attributes.find('D') != std::string::npos,
                                                details.damaged});
        });
    if (!read) {
        for (store::read_file& file : wanted)
            if (file.fd >= 0) console::sys_close(file.fd);
        return status_error;
    }
    // The disk that each ID's lines belong to: the last header line of the ID.
    std::vector<std::int32_t> disk_of(store::disk_ids, -1);
    long number = 0;
    return for_each_line(files[0], [&](std::string_view line) {
        ++number;
        if (auto header = store::parse_disk_header(line)) {
            detailed_disk disk;
            disk.id = header->id;
            disk.drive = header->drive;
            disk.description = header->description;
            disk.line = number;
            if (auto found = disk_lines.find(std::string(line)); found != disk_lines.end()) {
                disk.has_details = true;
                disk.details = std::move(found->second);
                disk_lines.erase(found);
            }
            disk_of[store::disk_index(header->id)] = static_cast<std::int32_t>(catalog.disks.size());
            catalog.disks.push_back(std::move(disk));
            return;
        }
        if (!with_entries) return;
        auto file = store::parse_file_line(line);
        if (!file || file->id.size() < 2 || disk_of[store::disk_index(file->id)] < 0) return;
        detailed_entry entry;
        entry.disk = static_cast<std::uint32_t>(disk_of[store::disk_index(file->id)]);
        entry.line = number;
        entry.name = file->name;
        entry.size = file->size;
        if (auto found = entry_lines.find(std::string(entry_key(line, *file))); found != entry_lines.end()) {
            entry.sha1 = std::move(found->second.sha1);
            entry.folder = found->second.folder;
            entry.damaged = found->second.damaged;
            entry_lines.erase(found);
        }
        catalog.entries.push_back(std::move(entry));
    });
}

known::disk_hashes disk_hashes_of(const store::disk_details& d) {
    known::disk_hashes h;
    known::take_hash(h.sectors, "crc32", d.crc32);
    known::take_hash(h.sectors, "md5", d.md5);
    known::take_hash(h.sectors, "sha1", d.sha1);
    h.sectors.size = d.volume_size;
    known::take_hash(h.file, "crc32", d.file_crc32);
    known::take_hash(h.file, "md5", d.file_md5);
    known::take_hash(h.file, "sha1", d.file_sha1);
    h.file.size = d.image_size;
    return h;
}

} // namespace commands
