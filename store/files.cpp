// The one-line data files, each written and read in its own layout.
#include "store/store.h"

#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace store {

using console::file_mode;

namespace {

// The side file a setting file is written to before it takes the file's place: the name with
// ".NEW" for its extension.
std::string side_name(std::string_view name) {
    std::string side(name.substr(0, name.rfind('.')));
    return side + ".NEW";
}

// Puts the side file in place of the file, or raises the failure of the rename; the folder is
// then made durable, so that a power loss leaves the new file.
void put_in_place(const std::string& side, std::string_view name) {
    if (::rename(side.c_str(), std::string(name).c_str()) != 0) {
        int error = errno;
        ::remove(side.c_str());
        console::raise_error(console::error_from_errno(error, console::err_device_io));
        return;
    }
    int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Opens the side file of `name` on channel 1 for output; the number of errors raised so far.
long open_side(std::string_view name) {
    long errors = console::errors_so_far();
    console::open_file(side_name(name), 1, file_mode::output);
    return errors;
}

// After the record is written on channel 1: it is made durable, the channel closed, and the
// side file put in place when no step failed; else it is dropped and the file keeps its old
// bytes. An output open empties its file, so writing in place would lose the settings to a
// full or write-protected disk, or to a program stopped between the open and the write.
void finish_side(std::string_view name, long errors) {
    if (console::errors_so_far() == errors) console::sync_file(1);
    console::close_all_files();
    if (console::errors_so_far() == errors) put_in_place(side_name(name), name);
    else ::remove(side_name(name).c_str());
}

} // namespace

void write_settings(std::string_view floppy_drive, std::string_view catalog_drive,
                    std::string_view catalog_dir) {
    long errors = open_side(setup_file);
    console::write_quoted_record(1, {floppy_drive, catalog_drive, catalog_dir});
    finish_side(setup_file, errors);
}

void write_floppy_drive(std::string_view floppy_drive) {
    long errors = open_side(getdrive_file);
    console::write_line(1, {floppy_drive});
    finish_side(getdrive_file, errors);
}

void write_last_id(std::string_view id) {
    console::open_file(id_file, 1, file_mode::output);
    console::write_line(1, {id});
    console::close_all_files();
}

void write_description(std::string_view description) {
    console::open_file(description_file, 1, file_mode::output);
    console::write_line(1, {description});
    console::close_all_files();
}

void write_scan_totals(int file_count, float total_size) {
    console::open_file(scan_totals_file, 1, file_mode::output);
    console::write_line(1, {file_count, console::next_zone, total_size});
    console::close_all_files();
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
