// The one-line data files, each written and read in its own layout, and the keyed side files
// (LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT), whose lines begin with their disk's ID. The files
// that are replaced whole (SET-UP.DAT, GETDRIVE.DAT, ID.DAT, DESCRIPT.DAT, and a keyed side file
// when a delete or a rescan rewrites a disk's lines) are written through a side file that then
// takes the file's place, so that a failed save never leaves one empty. A read-only one is left
// as it is.
#include "store/store.h"

#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace store {

using console::file_mode;

namespace {

constexpr int side_names = 100; // NEW, then N01 to N99

// The n-th name a side file of `name` may take: the name with NEW for its extension, then N01
// to N99. Each is a DOS name in the data folder, beside the file, so that the rename is atomic.
std::string side_name(std::string_view name, int n) {
    std::string side(name.substr(0, name.rfind('.')));
    if (n == 0) return side + ".NEW";
    return side + ".N" + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// A file at a side name that a save stopped part-way left behind: a plain file (no link, no
// folder) under that very name, while this program holds the lock that every save runs under.
bool stale_side_file(const std::string& side) {
    struct stat info{};
    return holds_data_lock() && ::lstat(side.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates a side file of `name` under the first of its names that nothing holds (a save stopped
// part-way leaves its side file behind; a folder may have the name) and opens it on channel 1
// for output; a side file left by a stopped save is taken over under the lock, so that they
// never pile up. Its name, or "" when none was created: the failure is raised, 67 when every
// name is taken.
std::string open_side(std::string_view name) {
    for (int n = 0; n < side_names; ++n) {
        std::string side = side_name(name, n);
        console::create_result made = console::create_file(side, 1);
        if (made == console::create_result::name_taken && stale_side_file(side) &&
            ::unlink(side.c_str()) == 0)
            made = console::create_file(side, 1);
        switch (made) {
        case console::create_result::created: return side;
        case console::create_result::failed: return {};
        case console::create_result::name_taken: break;
        }
    }
    console::raise_error(console::err_too_many_files);
    return {};
}

// A file that is read-only by the rule DEL and REN follow (its owner may not write it) is not
// replaced: 75 is raised, as they refuse it. Otherwise the side file takes the file's permission
// bits, so that a replacement keeps them (where the file system has none, it keeps its own).
bool refused_as_read_only(const std::string& side, const std::string& name) {
    struct stat info{};
    if (console::sys_stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (console::is_read_only(info)) {
        console::raise_error(console::err_path_file_access);
        return true;
    }
    ::chmod(side.c_str(), info.st_mode & 07777);
    return false;
}

} // namespace

// A file system that cannot sync a folder (EINVAL) has nothing to lose by it.
void sync_data_folder() {
    int folder = console::sys_open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || console::sys_fsync(folder) != 0) {
        int error = errno;
        if (folder >= 0) console::sys_close(folder);
        if (error != EINVAL) console::raise_error(console::error_from_errno(error, console::err_device_io));
        return;
    }
    console::sys_close(folder);
}

// The folder is made durable after the rename.
void put_in_place(const std::string& side, std::string_view name) {
    std::string target(name);
    if (refused_as_read_only(side, target)) {
        ::remove(side.c_str());
        return;
    }
    if (::rename(side.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::remove(side.c_str());
        console::raise_error(console::error_from_errno(error, console::err_device_io));
        return;
    }
    sync_data_folder();
}

namespace {

// After the line is written on channel 1: it is made durable, the channel closed, and the side
// file put in place when no step since `errors` failed; else the side file is dropped and the
// file keeps its old bytes. Only a side file that this save created is ever removed. An output
// open empties its file, so writing in place would lose the old line to a full or
// write-protected disk, or to a program stopped between the open and the write.
// Inside a change the side file is staged in it, to take the file's place when the change
// ends; a failure then spoils the change.
void finish_side(const std::string& side, std::string_view name, long errors) {
    if (console::errors_so_far() == errors) console::sync_file(1);
    console::close_all_files();
    bool written = !side.empty() && console::errors_so_far() == errors;
    if (!written && change_open()) spoil_change();
    if (side.empty()) return;
    if (!written) ::remove(side.c_str());
    else if (change_open()) stage_side(side, name);
    else put_in_place(side, name);
}

// Writes one line to `name` through a side file: the file then holds its old line or the new
// one, whatever step fails. Each failed call shows its box, as the steps in place would.
template <typename Write> void replace_through_side(std::string_view name, Write write) {
    long errors = console::errors_so_far();
    std::string side = open_side(name);
    write();
    finish_side(side, name, errors);
}

} // namespace

void write_settings(std::string_view floppy_drive, std::string_view catalog_drive,
                    std::string_view catalog_dir) {
    replace_through_side(setup_file, [&] {
        console::write_quoted_record(1, {floppy_drive, catalog_drive, catalog_dir});
    });
}

void write_floppy_drive(std::string_view floppy_drive) {
    replace_through_side(getdrive_file, [&] { console::write_line(1, {floppy_drive}); });
}

void write_last_id(std::string_view id) {
    replace_through_side(id_file, [&] { console::write_line(1, {id}); });
}

void write_description(std::string_view description) {
    replace_through_side(description_file, [&] { console::write_line(1, {description}); });
}

void write_empty_catalog() {
    replace_through_side(catalog_file, [] {});
}

void write_scan_totals(int file_count, float total_size) {
    console::open_file(scan_totals_file, 1, file_mode::output);
    console::write_line(1, {file_count, console::next_zone, total_size});
    console::close_all_files();
}

bool open_whole_lines(whole_lines& file, std::string_view name) {
    file = {};
    console::host_file found = console::find_host_file(name);
    file.fd = console::sys_open(found.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd >= 0) return true;
    console::raise_error(console::error_from_errno(errno, console::err_file_not_found));
    return false;
}

bool read_whole_line(whole_lines& file, std::string& line) {
    line.clear();
    for (;;) {
        std::size_t stop = file.buffer.find_first_of("\r\n\x1a", file.at);
        // A CR last in what was read waits for the next read: an LF after it is its line end.
        bool wait = stop != std::string::npos && file.buffer[stop] == '\r' &&
                    stop + 1 == file.buffer.size() && !file.ended;
        if (stop != std::string::npos && !wait) {
            line.append(file.buffer, file.at, stop - file.at);
            if (file.buffer[stop] == '\x1a') { // the file ends there, for every reader
                file.buffer.clear();
                file.at = 0;
                file.ended = true;
                return !line.empty();
            }
            bool cr_lf = file.buffer[stop] == '\r' && stop + 1 < file.buffer.size() &&
                         file.buffer[stop + 1] == '\n';
            file.at = stop + (cr_lf ? 2 : 1);
            return true;
        }
        std::size_t kept = wait ? stop : file.buffer.size();
        line.append(file.buffer, file.at, kept - file.at);
        file.buffer.erase(0, kept);
        file.at = 0;
        if (file.ended) return !line.empty(); // a last line without its line end
        char chunk[65536];
        long got = console::sys_read(file.fd, chunk, sizeof chunk);
        if (got < 0) {
            console::raise_error(console::error_from_errno(errno, console::err_device_io));
            file.ended = file.failed = true;
            return false;
        }
        file.ended = got == 0;
        file.buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

void close_whole_lines(whole_lines& file) {
    if (file.fd >= 0) console::sys_close(file.fd);
    file.fd = -1;
}

namespace {

bool no_such_file(std::string_view name) {
    struct ::stat info{};
    return console::sys_stat(std::string(name).c_str(), &info) != 0 && errno == ENOENT;
}

// A keyed side file written anew through its own side file: each of its lines, copied whole,
// is first handed to `before` (which may write lines of its own on channel 1), then written
// again unless `drop` says it goes; `before` is called once more at the end, with `at_end`. The
// first step that fails ends the copy, and the file then keeps its old lines.
template <typename Before, typename Drop>
bool rewrite_disk_lines(std::string_view name, Before before, Drop drop) {
    long errors = console::errors_so_far();
    replace_through_side(name, [&] {
        whole_lines file;
        if (console::errors_so_far() == errors && open_whole_lines(file, name)) {
            std::string line;
            while (read_whole_line(file, line)) {
                before(line, false);
                if (!drop(line)) console::write_line(1, {line});
                if (console::errors_so_far() != errors) break;
            }
            close_whole_lines(file);
        }
        if (console::errors_so_far() == errors) before(std::string_view(), true);
    });
    return console::errors_so_far() == errors;
}

} // namespace

bool remove_disk_lines(std::string_view name, std::string_view id) {
    if (no_such_file(name)) return true;
    return rewrite_disk_lines(name, [](std::string_view, bool) {},
                              [&](std::string_view line) { return belongs_to_disk(line, id); });
}

bool append_disk_lines(std::string_view name, const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    if (change_lost()) return false;
    long errors = console::errors_so_far();
    if (!note_append(name)) return false;
    console::open_file(name, 2, file_mode::append);
    for (const std::string& line : lines) console::write_line(2, {line});
    console::sync_file(2);
    console::close_all_files();
    bool appended = console::errors_so_far() == errors;
    if (!appended && change_open()) spoil_change();
    return appended;
}

bool replace_disk_lines(std::string_view name, std::string_view id,
                        const std::vector<std::string>& lines, const std::vector<bool>& later) {
    if (no_such_file(name)) return append_disk_lines(name, lines);
    bool inserted = lines.empty();
    auto insert_before = [&](std::string_view line, bool at_end) {
        if (inserted || (!at_end && !(line.size() >= 2 && later[disk_index(line)]))) return;
        for (const std::string& text : lines) console::write_line(1, {text});
        inserted = true;
    };
    return rewrite_disk_lines(name, insert_before,
                              [&](std::string_view line) { return belongs_to_disk(line, id); });
}

bool read_disk_line(std::string_view name, std::string_view id, std::string& line) {
    line.clear();
    if (no_such_file(name)) return false;
    whole_lines file;
    if (!open_whole_lines(file, name)) return false;
    bool found = false;
    while (!found && read_whole_line(file, line)) found = belongs_to_disk(line, id);
    close_whole_lines(file);
    if (!found) line.clear();
    return found;
}

std::size_t disk_index(std::string_view id) {
    return static_cast<std::size_t>(static_cast<unsigned char>(id[0])) << 8 | static_cast<unsigned char>(id[1]);
}

void read_last_id(std::string& id) {
    console::open_file(id_file, 1, file_mode::input);
    console::read_field(1, id);
    console::close_file(1);
}

void read_description(std::string& description) {
    console::open_file(description_file, 1, file_mode::input);
    console::read_field(1, description);
    console::close_all_files();
}

void read_scan_totals(float& file_count, float& total_size) {
    console::open_file(scan_totals_file, 1, file_mode::input);
    // One read of two values: a failure of the first leaves the second unread.
    long errors = console::errors_so_far();
    console::read_number(1, file_count);
    if (console::errors_so_far() == errors) console::read_number(1, total_size);
    console::close_all_files();
}

} // namespace store
