// The one-line data files, each written and read in its own layout.
#include "store/store.h"

#include "console/console.h"

namespace store {

using console::file_mode;

void write_settings(std::string_view floppy_drive, std::string_view catalog_drive,
                    std::string_view catalog_dir) {
    console::open_file(setup_file, 1, file_mode::output);
    console::write_quoted_record(1, {floppy_drive, catalog_drive, catalog_dir});
    console::close_file(1);
}

void write_floppy_drive(std::string_view floppy_drive) {
    console::open_file(getdrive_file, 1, file_mode::output);
    console::write_line(1, {floppy_drive});
    console::close_all_files();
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
