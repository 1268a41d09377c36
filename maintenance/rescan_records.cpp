// Rescanning a disk: the floppy is listed again and its new file lines take the place of the old
// ones in the catalogue. The copy with the new lines is written to TEMP.DAT, put on the disk and
// renamed over CATALOG.DAT, so that the catalogue is never missing and a program stopped at any
// step leaves the old catalogue or the new one whole.
//
// The disk keeps its place: its header line stays where it stands and the new file lines follow
// the first one; every old file line of the disk goes, wherever it stood. A disk with no header
// line gets its new lines where its first line stood. LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT
// and DESCRIPT.DAT change in the same change as the catalogue: the disk's long names and
// details are those of the new scan, but for the time it was first catalogued.
#include "maintenance/maintenance.h"

#include "console/console.h"
#include "state/state.h"
#include "store/store.h"

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace maintenance {

using console::file_mode;

namespace {

// The disk's first line in the catalogue, read on channel 1; false when it holds none.
bool find_disk(const std::string& id, std::string& first_line) {
    struct ::stat info;
    if (console::sys_stat(std::string(store::catalog_file).c_str(), &info) != 0) return false;
    console::open_file(store::catalog_file, 1, file_mode::input);
    bool found = console::skip_to_field_starting_with(1, id, first_line) &&
                 store::belongs_to_disk(first_line, id);
    console::close_file(1);
    return found;
}

// The new file lines, from DOS-CK2.DAT on channel 1, written to channel 2.
void copy_new_lines() {
    console::open_file(store::last_disk_file, 1, file_mode::input);
    std::string line;
    while (!console::at_eof(1)) {
        long errors = console::errors_so_far();
        console::read_field(1, line);
        if (console::errors_so_far() == errors) console::write_line(2, {line});
    }
    console::close_file(1);
}

// The disks whose lines follow the disk's first line in the catalogue, by store::disk_index:
// where its long names go in LONGNAME.DAT, which keeps the catalogue's order of disks.
std::vector<bool> later_disks;

// The catalogue from channel 3 to channel 2 with the disk's file lines in place of the old
// ones. The first step that fails ends the copy, which can then no longer replace the catalogue.
void copy_with_new_lines(const std::string& id) {
    later_disks.assign(store::disk_ids, false);
    long errors = console::errors_so_far();
    bool placed = false;
    std::string line;
    while (console::errors_so_far() == errors && !console::at_eof(3)) {
        console::read_field(3, line);
        if (console::errors_so_far() != errors) break;
        bool of_disk = store::belongs_to_disk(line, id);
        if (!of_disk || store::parse_disk_header(line)) console::write_line(2, {line});
        if (placed && !of_disk && line.size() >= 2) later_disks[store::disk_index(line)] = true;
        if (of_disk && !placed) {
            copy_new_lines();
            placed = true;
        }
    }
    if (console::errors_so_far() == errors) console::sync_file(2);
}

// When the disk of the header line was first catalogued, as DISKINFO.DAT has it; else now.
std::string first_added(const std::string& id, const std::string& header_line) {
    std::string line;
    std::string_view header;
    store::disk_details details;
    if (store::read_disk_line(store::disk_details_file, id, line) &&
        store::parse_disk_details_line(line, header, details) && header == header_line &&
        !details.added.empty())
        return details.added;
    return console::now_text();
}

// The disk's lines of the keyed side files replaced by those of the new scan where the disk
// stands: its long names (with the deep scan), its details and those of its entries (none for
// a disk without a header line, which would key them). False when a step failed.
bool replace_side_lines(const std::string& id, const std::string& first_line) {
    long errors = console::errors_so_far();
    std::vector<std::string> long_names;
    if (store::tree_scan_on()) long_names = disk_long_names(id);
    if (console::errors_so_far() != errors ||
        !store::replace_disk_lines(store::long_names_file, id, long_names, later_disks))
        return false;
    std::vector<std::string> disk, entries;
    if (store::parse_disk_header(first_line))
        disk = scan_disk_details(first_line, first_added(id, first_line));
    if (!disk.empty() && console::errors_so_far() == errors) entries = disk_entry_details(id);
    return console::errors_so_far() == errors &&
           store::replace_disk_lines(store::disk_details_file, id, disk, later_disks) &&
           store::replace_disk_lines(store::entry_details_file, id, entries, later_disks);
}

// TEMP.DAT written with the new lines, to be put in place of the catalogue when the change ends,
// with the keyed side files' disk lines those of the new scan; a step that failed spoils the
// change, and the catalogue, the side files and the TEMP.DAT made here then stay as they were.
void replace_lines(const std::string& id, const std::string& first_line) {
    long errors = console::errors_so_far();
    // Undone, the rescan leaves TEMP.DAT not there, or empty when it was there (as a delete
    // that found no disk leaves it).
    bool temp_there = console::find_host_file(store::temp_file).exists;
    console::open_file(store::temp_file, 2, file_mode::output);
    if (console::errors_so_far() == errors)
        store::note_side_in_place(std::string(store::temp_file), store::catalog_file, temp_there);
    console::open_file(store::catalog_file, 3, file_mode::input);
    if (console::errors_so_far() == errors) copy_with_new_lines(id);
    console::close_all_files();
    if (console::errors_so_far() != errors || !replace_side_lines(id, first_line))
        store::spoil_change();
}

} // namespace

std::string recorded_source(const std::string& id) {
    std::string first_line, line;
    std::string_view header;
    store::disk_details details;
    if (!find_disk(id, first_line) || !store::parse_disk_header(first_line)) return {};
    if (!store::read_disk_line(store::disk_details_file, id, line) ||
        !store::parse_disk_details_line(line, header, details) || header != first_line)
        return {};
    return details.source;
}

rescan_result rescan_disk(const std::string& id) {
    std::string first_line;
    if (!find_disk(id, first_line)) return rescan_result::missing;
    if (!scan_floppy()) return rescan_result::scan_failed;
    store::begin_change();
    long errors = console::errors_so_far();
    first_pass(id);
    if (console::errors_so_far() != errors) store::spoil_change();
    if (!store::change_spoiled()) replace_lines(id, first_line);
    // Keys E and F show the disk as after an add: its file lines, its totals, its description.
    std::optional<store::header_fields> header = store::parse_disk_header(first_line);
    state::g.description = header ? std::string(header->description) : std::string();
    if (!store::change_spoiled()) store::write_description(state::g.description);
    return store::end_change() ? rescan_result::rescanned : rescan_result::failed;
}

} // namespace maintenance
