// The program-wide variables, and the three settings read into them from SET-UP.DAT.
#include "state/state.h"

#include "console/console.h"
#include "store/store.h"

namespace state {

quorbin_state g;

namespace {

// A drive read from SET-UP.DAT becomes the setting unless a data line could not hold it (a
// comma, a double quote, a control character): that one is refused as a field that
// cannot be read is, with the box, and the setting keeps its value.
void take_drive(const std::string& drive, std::string& setting) {
    if (store::is_storable_drive(drive)) setting = drive;
    else console::raise_error(console::err_bad_file_name);
}

} // namespace

// Reads records of three fields until the end of SET-UP.DAT; a missing file shows the box (for
// the open, and for the end test that then fails) and leaves the settings as they were.
void read_settings() {
    console::open_file("SET-UP.DAT", 1, console::file_mode::input);
    while (!console::at_eof(1)) {
        // One record is one step: a field that fails leaves the rest of the record unread.
        long errors = console::errors_so_far();
        std::string floppy_drive = g.floppy_drive, catalog_drive = g.catalog_drive;
        console::read_field(1, floppy_drive);
        if (console::errors_so_far() == errors) console::read_field(1, catalog_drive);
        if (console::errors_so_far() == errors) console::read_field(1, g.catalog_dir);
        take_drive(floppy_drive, g.floppy_drive);
        take_drive(catalog_drive, g.catalog_drive);
    }
    console::close_file(1);
}

} // namespace state
