// The set-up procedure: the three settings in a framed box drawn over the main menu, changed
// with the keys 1, 2 and 3 and stored when the user leaves with X.
//
// An entry changes its setting in place at once, so the rest of QUORBIN uses the new value
// straight away (catalog_path excepted: it is built once at start-up). On leaving, SET-UP.DAT is
// rewritten when any setting differs from the value the procedure began with, and GETDRIVE.DAT
// (TALLYDIR's drive) when the floppy drive does, SET-UP.DAT first, with the data folder locked.
#include "setup/setup.h"

#include "console/console.h"
#include "state/state.h"
#include "store/store.h"

namespace setup {

using console::screen_row;

namespace {

constexpr int field_col = 54;      // where the three values stand
constexpr int floppy_row = 10, drive_row = 14, dir_row = 16;
constexpr std::size_t max_dir_length = 8;
constexpr std::string_view ten_blanks = "          ";
constexpr std::string_view field_blanks = "               ";                                 // 15
constexpr std::string_view box_blanks = "                                               "; // 47

constexpr screen_row setup_heading_rows[] = {
    {.row = 4, .col = 31, .fg = 14, .bg = 6, .text = "S E T   U P   M E N U"},
    {.row = 6, .col = 27, .fg = 0, .bg = 6, .text = "CURRENT PRESET PROGRAM VALUES"},
    {.row = 8, .col = 20, .fg = 14, .bg = 6, .text = "FLOPPY DISK:"},
    {.row = 10, .col = 23, .fg = 14, .bg = 6, .text = "1"},
    {.row = 10, .col = 26, .fg = 0, .bg = 6, .text = "DRIVE TO READ FLOPPY DISKS:"},
};

constexpr screen_row setup_drive_rows[] = {
    {.row = 12, .col = 20, .fg = 14, .bg = 6, .text = "HARD DISK:"},
    {.row = 14, .col = 23, .fg = 14, .bg = 6, .text = "2"},
    {.row = 14, .col = 26, .fg = 0, .bg = 6, .text = "DRIVE TO SAVE CATALOG INFO:"},
};

constexpr screen_row setup_footer_rows[] = {
    {.row = 18, .col = 20, .fg = 0, .bg = 6, .text = "TO MAKE CHANGES TO ANY OF THE PRESET VALUES"},
    {.row = 20, .col = 18, .fg = 0, .bg = 6, .text = "ENTER 1, 2, OR 3 FOR ALL OF THE DESIRED CHANGES"},
    {.row = 21, .col = 19, .fg = 0, .bg = 6, .text = "  EXIT THIS MENU AFTER ALL CHANGES ARE MADE  "},
    {.row = 23, .col = 23, .fg = 14, .bg = 6, .text = "X"},
    {.row = 23, .col = 26, .fg = 0, .bg = 6, .text = "EXIT AND RETURN TO THE MAIN MENU"},
};

// The box that refuses a name says which on its first row and why on its second, in the box's
// width.
constexpr std::string_view dir_name = "              THE DIRECTORY NAME             ";
constexpr std::string_view dir_too_long = "         MUST HAVE 8 OR LESS LETTERS         ";
constexpr std::string_view dir_has_quote = "              CANNOT HOLD QUOTES             ";
constexpr std::string_view drive_name = "                THE DRIVE NAME               ";
constexpr std::string_view drive_breaks_lines = " CANNOT BE A COMMA, A QUOTE OR A CONTROL KEY ";

// The rows under the directory-length box, with the instructions where the screen showed them.
constexpr screen_row restored_rows[] = {
    {.row = 17, .col = 18, .fg = 0, .bg = 6, .text = box_blanks},
    {.row = 18, .col = 18, .fg = 0, .bg = 6, .text = "  TO MAKE CHANGES TO ANY OF THE PRESET VALUES  "},
    {.row = 19, .col = 18, .fg = 0, .bg = 6, .text = box_blanks},
    {.row = 20, .col = 18, .fg = 0, .bg = 6, .text = "ENTER 1, 2, OR 3 FOR ALL OF THE DESIRED CHANGES"},
    {.row = 21, .col = 18, .fg = 0, .bg = 6, .text = "   EXIT THIS MENU AFTER ALL CHANGES ARE MADE   "},
    {.row = 22, .col = 18, .fg = 0, .bg = 6, .text = box_blanks},
};

// The text with the letters a to z in upper case; nothing else changes.
std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& ch : result)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return result;
}

// A drive as an entry gives it: its first character, upper-cased, and ":" (":" when empty).
std::string drive_of_entry(std::string_view entry) { return upper_case(entry.substr(0, 1)) + ":"; }

// Writes a print list at a place in a colour pair, with a line end.
void put_at(int row, int col, int fg, int bg, console::print_list items) {
    console::locate(row, col);
    console::set_color(fg, bg);
    console::put_text(items, true);
}

// Reads one entry in the field at the row, typed in yellow on brown.
std::string entry_at(int row) {
    console::locate(row, field_col);
    console::set_color(14, 6);
    return console::input_line();
}

// The set-up screen with the settings as they are now, over whatever the screen shows.
void draw_setup_screen(const std::string& floppy_drive, const std::string& catalog_drive,
                       const std::string& catalog_dir) {
    console::draw_box(2, 13, 57, 24, 14, 6, 2);
    console::draw_rows(setup_heading_rows);
    put_at(floppy_row, field_col, 14, 6, {floppy_drive});
    console::draw_rows(setup_drive_rows);
    put_at(drive_row, field_col, 14, 6, {catalog_drive});
    put_at(dir_row, 23, 14, 6, {"3"});
    put_at(dir_row, 26, 0, 6, {"DIRECTORY NAME ON DRIVE ", catalog_drive});
    put_at(dir_row, field_col, 14, 6, {catalog_dir});
    console::draw_rows(setup_footer_rows);
}

// Tells why a name cannot be stored, until a key; then the rows under the box come back.
void refused_box(std::string_view name, std::string_view reason) {
    const screen_row rows[] = {
        {.row = 18, .col = 19, .fg = 14, .bg = 6, .text = name},
        {.row = 19, .col = 19, .fg = 14, .bg = 6, .text = reason},
        {.row = 21, .col = 19, .fg = 0, .bg = 6, .text = "            SPACE BAR TO CONTINUE            "},
        {.row = 21, .col = 29, .fg = 30, .bg = 6, .text = "*"},
        {.row = 21, .col = 53, .fg = 30, .bg = 6, .text = "*"},
    };
    console::alert_beep();
    console::draw_box(17, 18, 47, 7, 0, 6, 1);
    console::draw_rows(rows);
    console::wait_any_key();
    console::draw_rows(restored_rows);
}

// A drive from an entry in the field at the row, shown in place of the old one, asked again
// while it is one that a data line cannot hold (SET-UP.DAT and every catalogue line hold it).
std::string drive_entry_at(int row) {
    for (;;) {
        std::string drive = drive_of_entry(entry_at(row));
        put_at(row, field_col, 14, 6, {drive, ten_blanks});
        if (store::is_storable_drive(drive)) return drive;
        refused_box(drive_name, drive_breaks_lines);
    }
}

// Key 1: the floppy drive from a new entry.
void floppy_entry(std::string& floppy_drive) { floppy_drive = drive_entry_at(floppy_row); }

// Key 2: the catalogue drive from a new entry, shown in its field and in the directory line.
void drive_entry(std::string& catalog_drive) {
    catalog_drive = drive_entry_at(drive_row);
    put_at(dir_row, 50, 0, 6, {catalog_drive});
}

// Key 3: the directory from a new entry, upper-cased, asked again until SET-UP.DAT can hold it:
// 8 characters or fewer, and no double quote, which would end its quoted field early and
// garble all three settings at the next start. A refused one stays in catalog_dir until the
// next entry replaces it.
void directory_entry(std::string& catalog_dir) {
    for (;;) {
        put_at(dir_row, field_col, 14, 6, {field_blanks});
        catalog_dir = upper_case(entry_at(dir_row));
        put_at(dir_row, field_col, 14, 6, {catalog_dir});
        if (catalog_dir.size() > max_dir_length) refused_box(dir_name, dir_too_long);
        else if (catalog_dir.find('"') != std::string::npos) refused_box(dir_name, dir_has_quote);
        else return;
    }
}

} // namespace

// Runs the set-up menu until X, then stores what changed; a failed file step shows the
// disk-check box and the settings in memory keep their new values.
void setup_procedure(std::string& floppy_drive, std::string& catalog_drive,
                     std::string& catalog_dir) {
    const std::string start_floppy = floppy_drive, start_drive = catalog_drive;
    const std::string start_dir = catalog_dir;
    draw_setup_screen(floppy_drive, catalog_drive, catalog_dir);
    for (;;) {
        std::string key = console::poll_choice("X");
        if (key == "1") floppy_entry(floppy_drive);
        else if (key == "2") drive_entry(catalog_drive);
        else if (key == "3") directory_entry(catalog_dir);
        else if (key == "X") break;
        else console::alert_beep();
    }
    if (floppy_drive == start_floppy && catalog_drive == start_drive && catalog_dir == start_dir)
        return;
    if (!state::wait_for_data_lock()) {
        // Nothing was stored, so nothing was changed: the settings in use stay those on disk.
        floppy_drive = start_floppy;
        catalog_drive = start_drive;
        catalog_dir = start_dir;
        return;
    }
    // SET-UP.DAT and GETDRIVE.DAT in one change: both new, or both as they were.
    store::begin_change();
    store::write_settings(floppy_drive, catalog_drive, catalog_dir);
    if (floppy_drive != start_floppy) store::write_floppy_drive(floppy_drive);
    store::end_change();
    store::unlock_data_folder();
}

} // namespace setup
