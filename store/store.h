// The catalogue's data files: their names, the line builders and tests that every reader and
// writer shares, and the small one-line files written and read whole.
//
// Every file is plain text, CR LF after each line, bytes of code page 437, read field by field.
// CATALOG.DAT is a sequence of disk blocks: a disk header line, then one file line per entry of
// that floppy's root directory. Every line starts with its disk ID and ". ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace store {

constexpr std::string_view setup_file = "SET-UP.DAT";      // the three settings, one quoted record
constexpr std::string_view getdrive_file = "GETDRIVE.DAT"; // the floppy drive, for TALLYDIR
constexpr std::string_view id_file = "ID.DAT";             // the last disk ID added
constexpr std::string_view catalog_file = "CATALOG.DAT";   // the catalogue
constexpr std::string_view description_file = "DESCRIPT.DAT"; // the last description typed
constexpr std::string_view listing_file = "DOS-CK1.DAT";   // TALLYDIR's listing
constexpr std::string_view last_disk_file = "DOS-CK2.DAT"; // the file lines of the last disk
constexpr std::string_view temp_file = "TEMP.DAT";         // the lines a delete keeps
constexpr std::string_view scan_totals_file = "DS-INFO.DAT"; // count and total of the last scan
constexpr std::string_view lock_file = "QUORBIN.LCK";     // locked while a program changes files

// lines.cpp

// ID + ". " + drive + "\" + " ----------------------> " + description; its 31st character is ">"
// while the drive is two characters long.
std::string disk_header_line(std::string_view id, std::string_view floppy_drive,
                             std::string_view description);

// ID + ". " + drive + "\" + a listing line as read back (without its two leading blanks).
std::string file_line(std::string_view id, std::string_view floppy_drive, std::string_view listing_text);

// A line belongs to a disk when its first two characters are the ID, case and all.
bool belongs_to_disk(std::string_view line, std::string_view id);

// A disk header line: the last of the line's first 31 characters is ">".
bool is_disk_header(std::string_view line);

// A line of TALLYDIR's listing as read back, without the blanks in front that the reader drops
// (the name's own leading blanks among them): a name of printable bytes in 12 places, two
// blanks, then the size right-aligned in 8 places (or "%" and all its 9 or more digits). The
// run-time error report that a failed scan leaves instead is not one, nor is other text.
bool is_listing_text(std::string_view text);

// A drive setting that every line holding it reads back whole: no comma, double quote, blank or
// control character (any of them would split a header or file line, or SET-UP.DAT's record).
bool is_storable_drive(std::string_view drive);

// files.cpp: each a sequence of console steps (open, one write or read, close), so that a
// failure shows the disk-check box and the next step goes on. The four writers of settings and
// last-disk lines go through a side file on channel 1 and end by closing every channel, so none
// may be open when they start: after a failed step the file holds its old line, else the new
// one.

void write_settings(std::string_view floppy_drive, std::string_view catalog_drive,
                    std::string_view catalog_dir);
void write_floppy_drive(std::string_view floppy_drive);
void write_last_id(std::string_view id);
void write_description(std::string_view description);
void write_scan_totals(int file_count, float total_size);

// Puts a side file, written whole and on the disk, in place of the file by one rename, so that
// the file is never missing; raises the failure of the rename, the side file then removed.
void put_in_place(const std::string& side, std::string_view name);

void read_last_id(std::string& id);
void read_description(std::string& description);
void read_scan_totals(float& file_count, float& total_size);

// replacement.cpp

// True when a delete was stopped between "DEL CATALOG.DAT" and "REN TEMP.DAT CATALOG.DAT": no
// CATALOG.DAT, a TEMP.DAT with lines.
bool replacement_cut_short();

// Puts the catalogue back from TEMP.DAT when a replacement was cut short; otherwise does
// nothing. Only with the data folder locked.
void finish_interrupted_replacement();

// lock.cpp: the exclusive lock on QUORBIN.LCK that every writer of the data folder holds while
// it changes files, and never while it waits for the user.

enum class lock_result : std::uint8_t {
    taken,  // held until unlock_data_folder
    busy,   // another program held it all the time waited
    failed, // the lock file could not be opened or locked: the failure has been raised
};

// Takes the lock, trying again until `wait_ms` have passed on the console's clock. A lock this
// program still holds (its operation cut short by the program's end) is let go first.
lock_result lock_data_folder(double wait_ms);
void unlock_data_folder(); // nothing when the lock is not held

// How long an operation waits for the lock: 10 s; tests of the whole program may set
// QUORBIN_TEST_LOCK_WAIT_MS.
double lock_wait_ms();

} // namespace store
