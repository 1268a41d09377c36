// Adding a floppy: its ID, a description, the header line, the scan by TALLYDIR, and the
// disk's file lines appended to the catalogue in two passes. With the deep scan, the long names
// that TALLYDIR handed over in DS-LONG.DAT then go to LONGNAME.DAT; the details of the disk and
// of its entries, in DS-DISK.DAT and DS-FILE.DAT, go to DISKINFO.DAT and FILEINFO.DAT.
#include "maintenance/maintenance.h"

#include "console/console.h"
#include "state/state.h"
#include "store/store.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace maintenance {

using console::file_mode;
using state::g;

namespace {

// Searches the open catalogue on channel 1 for a line of the ID; shows the duplicate box when
// there is one. Channel 1 is closed either way.
bool is_duplicate(const std::string& id) {
    std::string line;
    // A line of the disk is one that starts with its two-character ID.
    if (console::skip_to_field_starting_with(1, id, line) && store::belongs_to_disk(line, id)) {
        duplicate_box(id);
        console::close_file(1);
        return true;
    }
    console::close_file(1);
    return false;
}

// The ID of the new disk, asked until it is not in the catalogue; empty when the user gives up.
std::string new_disk_id() {
    console::close_file(1);
    for (;;) {
        std::string id = add_id_entry(g.last_id);
        if (id.empty()) return id;
        console::open_file(store::catalog_file, 1, file_mode::input);
        checking_box();
        if (!is_duplicate(id)) return id;
    }
}

} // namespace

// Nothing of a listing that did not run whole may become a line of the disk: a listing cut at a
// limit of the deep scan among them (paths are listing text only with the deep scan).
bool scan_floppy() {
    auto is_listing = store::tree_scan_on() ? store::is_tree_listing_text : store::is_listing_text;
    long errors = console::errors_so_far();
    console::run_command("TALLYDIR > DOS-CK1.DAT");
    if (console::errors_so_far() != errors) return false; // the trap has shown the box
    bool whole = console::g.last_command_status == 0;
    console::open_file(store::listing_file, 1, file_mode::input);
    std::string text;
    while (whole && !console::at_eof(1)) {
        long before = console::errors_so_far();
        console::read_field(1, text);
        whole = console::errors_so_far() == before && is_listing(text);
    }
    console::close_all_files();
    if (console::errors_so_far() != errors) return false; // a box for the failed step was shown
    if (!whole) console::raise_error(console::err_disk_not_ready);
    return whole;
}

// A read that fails writes nothing, so that no line is doubled. The number of file lines written.
std::size_t first_pass(const std::string& id) {
    console::open_file(store::listing_file, 1, file_mode::input);
    console::open_file(store::last_disk_file, 2, file_mode::output);
    std::string listing;
    std::size_t lines = 0;
    while (!console::at_eof(1)) {
        long errors = console::errors_so_far();
        console::read_field(1, listing);
        if (console::errors_so_far() != errors) continue;
        console::write_line(2, {store::file_line(id, g.floppy_drive, listing)});
        ++lines;
    }
    console::close_all_files();
    return lines;
}

namespace {

// The file lines of the disk appended to the catalogue; reads once before the first end test.
void second_pass(const std::string& id) {
    console::open_file(store::last_disk_file, 1, file_mode::input);
    console::open_file(store::catalog_file, 2, file_mode::append);
    std::string line;
    do {
        long errors = console::errors_so_far();
        console::read_field(1, line);
        if (console::errors_so_far() == errors && store::belongs_to_disk(line, id))
            console::write_line(2, {line});
    } while (!console::at_eof(1) && !store::change_lost());
}

// The floppy probe: a drive name alone names no file, so its open fails on every add, and the
// disk-check box asks for the floppy before anything else. A setting that is not a drive name
// might name a data file, which the output open would empty: it is refused the same way.
void probe_floppy() {
    if (g.floppy_drive.size() == 2 && g.floppy_drive[1] == ':')
        console::open_file(g.floppy_drive, 1, file_mode::output);
    else
        console::raise_error(console::err_bad_file_name);
    console::close_all_files();
}

// With the lock held: whether another QUORBIN has catalogued the ID since it was tested; the
// duplicate box then. A catalogue that is not there holds no ID, and shows no box.
bool taken_meanwhile(const std::string& id) {
    struct ::stat info;
    if (console::sys_stat(std::string(store::catalog_file).c_str(), &info) != 0) return false;
    console::open_file(store::catalog_file, 1, file_mode::input);
    return is_duplicate(id);
}

// Whether the scan left the file; a look that fails raises its error (a failed step, not a scan
// without the file).
bool scan_file_there(std::string_view name) {
    struct ::stat info;
    if (console::sys_stat(std::string(name).c_str(), &info) == 0) return true;
    if (errno != ENOENT) console::raise_error(console::error_from_errno(errno, console::err_device_io));
    return false;
}

// The entry of a file line: its text up to the end of its path, as LONGNAME.DAT names it.
std::string_view entry_of(std::string_view line) {
    std::size_t slash = line.find('\\');
    if (slash == std::string_view::npos) return {};
    std::string_view path = store::listing_name(line.substr(slash + 1));
    return path.empty() ? std::string_view() : line.substr(0, slash + 1 + path.size());
}

} // namespace

// The disk's long names from DS-LONG.DAT as LONGNAME.DAT lines. Both files are in listing
// order: each long name is taken only when a file line of the disk in DOS-CK2.DAT further on
// names its entry, so that none stands without its file line. A failed step shows its box and
// ends the list there. Every channel is closed when it returns.
std::vector<std::string> disk_long_names(const std::string& id) {
    std::vector<std::string> lines;
    if (!scan_file_there(store::scan_long_names_file)) return lines;
    console::open_file(store::scan_long_names_file, 3, file_mode::input);
    console::open_file(store::last_disk_file, 1, file_mode::input);
    std::string path, long_name, line;
    while (!console::at_eof(3)) {
        long errors = console::errors_so_far();
        console::read_field(3, path);
        console::read_field(3, long_name);
        if (console::errors_so_far() != errors) break;
        std::string entry = store::file_line(id, g.floppy_drive, path);
        bool listed = false;
        while (!listed && !console::at_eof(1) && console::errors_so_far() == errors) {
            console::read_field(1, line);
            listed = store::belongs_to_disk(line, id) && entry_of(line) == entry;
        }
        if (!listed) break;
        lines.push_back(store::long_name_line(entry, long_name));
    }
    console::close_all_files();
    return lines;
}

namespace {

// The path of a DS-FILE.DAT line: its first field, without the blanks in front that the field
// reader drops from a listed name.
std::string_view listed_path(std::string_view line) {
    std::string_view key = line.substr(0, line.find(','));
    std::size_t start = key.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : key.substr(start);
}

} // namespace

std::vector<std::string> disk_entry_details(const std::string& id) {
    std::vector<std::string> lines;
    if (!scan_file_there(store::scan_entries_file)) return lines;
    store::whole_lines details;
    if (!store::open_whole_lines(details, store::scan_entries_file)) return lines;
    console::open_file(store::last_disk_file, 1, file_mode::input);
    long errors = console::errors_so_far();
    std::string text, line;
    while (console::errors_so_far() == errors && store::read_whole_line(details, text)) {
        std::string_view key;
        store::entry_details fields;
        if (!store::parse_entry_details_line(text, key, fields)) continue; // not one of them
        std::string entry = store::file_line(id, g.floppy_drive, listed_path(text));
        bool listed = false;
        while (!listed && !console::at_eof(1) && console::errors_so_far() == errors) {
            console::read_field(1, line);
            listed = store::belongs_to_disk(line, id) && entry_of(line) == entry;
        }
        if (!listed) break;
        lines.push_back(entry + text.substr(key.size()));
    }
    store::close_whole_lines(details);
    console::close_all_files();
    return lines;
}

std::vector<std::string> scan_disk_details(std::string_view header, const std::string& added) {
    std::vector<std::string> lines;
    if (!scan_file_there(store::scan_disk_file)) return lines;
    store::whole_lines scan;
    if (!store::open_whole_lines(scan, store::scan_disk_file)) return lines;
    std::string text;
    store::disk_details details;
    // A header line with a comma would not read back as the line's key.
    if (store::read_whole_line(scan, text) && store::parse_scan_disk_line(text, details) &&
        header.find(',') == std::string_view::npos) {
        details.added = added;
        lines.push_back(store::disk_details_line(header, details));
    }
    store::close_whole_lines(scan);
    return lines;
}

namespace {

// The add's change: DESCRIPT.DAT and ID.DAT prepared (both are known now, so that a change kept
// at a box is already the add's end state), then the disk header line appended (made durable
// when the change ends, or a box keeps it). False when a step failed: the change then keeps
// nothing, and the add stops, for no file line may stand without its header line.
bool describe_disk(const std::string& id, const std::string& description) {
    g.description = description;
    long errors = console::errors_so_far();
    store::write_description(description);
    store::write_last_id(id);
    if (!store::change_spoiled() && store::note_append(store::catalog_file)) {
        console::open_file(store::catalog_file, 1, file_mode::append);
        console::write_line(1, {store::disk_header_line(id, g.floppy_drive, description)});
    }
    console::close_all_files();
    if (console::errors_so_far() != errors) store::spoil_change();
    return !store::change_spoiled();
}

// The disk's details, after its file lines and long names: its DISKINFO.DAT line and the
// FILEINFO.DAT lines of its listed entries, from the scan's DS-DISK.DAT and DS-FILE.DAT, none
// when the scan wrote no DS-DISK.DAT. False when a step failed. A box among them keeps nothing
// of them: the disk may stand without its details, never a detail without its line.
bool file_details(const std::string& id) {
    store::change_may_stand(false);
    long errors = console::errors_so_far();
    std::vector<std::string> disk = scan_disk_details(
        store::disk_header_line(id, g.floppy_drive, g.description), console::now_text());
    std::vector<std::string> entries;
    if (!disk.empty() && console::errors_so_far() == errors) entries = disk_entry_details(id);
    return console::errors_so_far() == errors && !store::change_lost() &&
           store::append_disk_lines(store::disk_details_file, disk) &&
           store::append_disk_lines(store::entry_details_file, entries);
}

// After the scan: the disk's file lines in two passes (none, and DOS-CK2.DAT emptied, when
// there is no listing: `listed` false), then its details when it `scanned`, then the change
// ended; true when it was kept. Every line of the listing must reach the catalogue, and every
// long name and detail its side file, or the change keeps nothing: a failed step among them
// spoils it. The one failure that spoils nothing is the second pass's first read of an empty
// DOS-CK2.DAT, after a floppy with no entry.
bool file_disk(const std::string& id, bool scanned, bool listed) {
    bool whole = true;
    if (listed) {
        store::change_may_stand(false);
        long errors = console::errors_so_far();
        std::size_t lines = first_pass(id);
        whole = console::errors_so_far() == errors;
        store::change_may_stand(whole && lines == 0);
        if (whole && !store::change_lost()) {
            errors = console::errors_so_far();
            second_pass(id);
            console::close_all_files();
            whole = lines == 0 || console::errors_so_far() == errors;
        }
        if (whole && store::tree_scan_on() && !store::change_lost()) {
            errors = console::errors_so_far();
            std::vector<std::string> long_names = disk_long_names(id);
            whole = console::errors_so_far() == errors &&
                    store::append_disk_lines(store::long_names_file, long_names);
        }
    } else {
        // The last disk's listing must not show the files of the disk added before.
        console::open_file(store::last_disk_file, 2, file_mode::output);
        console::close_all_files();
    }
    if (whole && scanned && !store::change_lost()) whole = file_details(id);
    if (!whole) store::spoil_change();
    console::close_all_files();
    return store::end_change();
}

// The add from its description on, with the data folder locked; false (nothing changed) when
// another QUORBIN added the ID while the description was typed.
bool add_locked(const std::string& id, const std::string& description) {
    if (!description.empty() && taken_meanwhile(id)) return false;
    store::begin_change();
    if (description.empty()) {
        g.description = description;
        store::write_description(description);
        store::end_change();
        return true;
    }
    if (!describe_disk(id, description)) {
        store::end_change();
        return true;
    }
    adding_box(id);
    // A scan that fails leaves the disk with its header line alone, and ID.DAT naming it.
    store::change_may_stand(true);
    bool scanned = scan_floppy();
    file_disk(id, scanned, scanned);
    return true;
}

} // namespace

// The ID and the description are asked with the data folder unlocked; the lock is then taken
// (another QUORBIN may have added the ID meanwhile: the ID is asked again) and held until the
// add's change has ended, except while a box waits for a key.
void add_records() {
    probe_floppy();
    console::open_file(store::id_file, 1, file_mode::input);
    console::read_field(1, g.last_id);
    for (;;) {
        std::string id = new_disk_id();
        if (id.empty()) return;
        std::string description = description_entry(id);
        if (!state::wait_for_data_lock()) return;
        bool done = add_locked(id, description);
        store::unlock_data_folder();
        if (done) return;
    }
}

// The scan comes first: a disk that does not scan leaves no line, and every data file but
// DOS-CK1.DAT (and DS-INFO.DAT, which TALLYDIR writes) as it was.
add_result add_disk(const std::string& id, const std::string& description) {
    if (std::optional<add_result> ended = scan_new_disk(id)) return *ended;
    return add_scanned_disk(id, description);
}

std::optional<add_result> scan_new_disk(const std::string& id) {
    if (taken_meanwhile(id)) return add_result::duplicate;
    if (!scan_floppy()) return add_result::scan_failed;
    return std::nullopt;
}

add_result add_scanned_disk(const std::string& id, const std::string& description) {
    store::begin_change();
    if (!describe_disk(id, description)) {
        store::end_change();
        return add_result::failed;
    }
    // A floppy with no entry leaves the same files without the second pass, whose first read
    // would fail on the empty DOS-CK2.DAT.
    struct ::stat listing;
    bool empty = console::sys_stat(std::string(store::listing_file).c_str(), &listing) == 0 &&
                 listing.st_size == 0;
    return file_disk(id, true, !empty) ? add_result::added : add_result::failed;
}

} // namespace maintenance
