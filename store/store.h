// The catalogue's data files: their names, the line builders and tests that every reader and
// writer shares, and the small one-line files written and read whole.
//
// Every file is plain text, CR LF after each line, bytes of code page 437, read field by field.
// CATALOG.DAT is a sequence of disk blocks: a disk header line, then one file line per entry of
// that floppy's root directory (with the deep scan, of every folder too, each entry named by its
// path from the root: GAMES\CHESS.COM). Every line starts with its disk ID and ". ".
//
// LONGNAME.DAT, which only the deep scan makes, holds the long names of the catalogued entries
// that have one: "ID. D:\PATH" as its file line has it, a comma, the long name in double quotes.
// DISKINFO.DAT and FILEINFO.DAT hold the details of each disk and of each entry (details.cpp).
// In each, the lines of a disk stand together, in listing order, disks in the order they were
// added, and none is ever left without its catalogue line: the add appends them after the file
// lines, and the delete and the rescan rewrite them, each in one change with the catalogue
// (transaction.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::string_view long_names_file = "LONGNAME.DAT";     // long names of deep entries
constexpr std::string_view scan_long_names_file = "DS-LONG.DAT"; // long names of the last scan
constexpr std::string_view journal_file = "QUORBIN.JNL";  // the journal of a change in progress
constexpr std::string_view disk_details_file = "DISKINFO.DAT";  // the details of each disk
constexpr std::string_view entry_details_file = "FILEINFO.DAT"; // the details of each entry
constexpr std::string_view scan_disk_file = "DS-DISK.DAT";      // the details of the last scan's disk
constexpr std::string_view scan_entries_file = "DS-FILE.DAT";   // those of its entries

// The deep scan is on when QUORBIN_SCAN names "tree" (scan_option_on).
bool tree_scan_on();

// details.cpp: the lines of DISKINFO.DAT and FILEINFO.DAT, and of DS-DISK.DAT and DS-FILE.DAT.

// The details of a disk. Text in code page 437; a hash is lowercase hexadecimal; "" or no
// number: not known.
struct disk_details {
    std::string source;                      // the image's absolute path, the device or the folder
    std::optional<std::uint64_t> image_size;  // bytes of the image file or device
    std::optional<std::uint64_t> volume_size; // bytes of the volume its boot sector lays out
    std::string format;                      // "1.44M", "720K", "DMF 1.68M", "FAT16", ...
    std::string label;                       // the volume label, blanks at its end dropped
    std::string serial;                      // the volume serial number, "1234-ABCD"
    std::optional<std::uint64_t> free;        // bytes of the volume's free clusters
    std::string crc32, md5, sha1;            // of the disk's sectors as a raw image
    std::string file_crc32, file_md5, file_sha1; // of the image file as stored
    std::string added;                       // "YYYY-MM-DD HH:MM:SS": when it was catalogued
    bool damaged = false;                    // an entry's data could not be read whole
    bool trimmed = false;                    // the image ends before its volume does
};

// The details of an entry.
struct entry_details {
    std::string date;       // "YYYY-MM-DD HH:MM:SS" of the directory entry or the host file
    std::string attributes; // of R, H, S, A and D, those that are set, in that order
    std::string crc32, sha1; // of the file's contents; "" for a folder, or data not read whole
    bool damaged = false;   // its cluster chain is cut or leaves the volume
    std::string long_name;  // its long name, "" for none
};

// A line's fields: a field in double quotes is what they hold, any other the text up to the
// next comma. At least one field; never fails.
std::vector<std::string_view> detail_fields(std::string_view line);

// A DISKINFO.DAT line: the disk's header line, then source, image_size, volume_size, format,
// label, serial, free, crc32, md5, sha1, file_crc32, file_md5, file_sha1, added, damaged,
// trimmed.
std::string disk_details_line(std::string_view header, const disk_details& details);
// A DS-DISK.DAT line: the same fields without the header and `added`.
std::string scan_disk_line(const disk_details& details);
// A FILEINFO.DAT line: the entry (as LONGNAME.DAT names it), then date, attributes, crc32, sha1,
// damaged, long_name. DS-FILE.DAT's lines are the same with the listed path as the key.
std::string entry_details_line(std::string_view entry, const entry_details& details);

// Each line taken apart (the key a view into it); false when it holds too few fields.
bool parse_disk_details_line(std::string_view line, std::string_view& header, disk_details& details);
bool parse_scan_disk_line(std::string_view line, disk_details& details);
bool parse_entry_details_line(std::string_view line, std::string_view& key, entry_details& details);

// Whether QUORBIN_SCAN, a list of options separated by commas, names the option: "tree",
// "archives", "all" or "hash".
bool scan_option_on(std::string_view option);

// lines.cpp

// ID + ". " + drive + "\" + " ----------------------> " + description; its 31st character is ">"
// while the drive is two characters long.
std::string disk_header_line(std::string_view id, std::string_view floppy_drive,
                             std::string_view description);

// ID + ". " + drive + "\" + a listing line as read back (without its two leading blanks).
std::string file_line(std::string_view id, std::string_view floppy_drive, std::string_view listing_text);

// A line of LONGNAME.DAT: a file line's text up to the end of its path ("AB. A:\GAMES\CHESS.COM"),
// a comma, the long name in double quotes. A byte below 32 in the name is written as "?".
std::string long_name_line(std::string_view entry, std::string_view long_name);

// A line belongs to a disk when its first two characters are the ID, case and all.
bool belongs_to_disk(std::string_view line, std::string_view id);

// A disk header line: the last of the line's first 31 characters is ">".
bool is_disk_header(std::string_view line);

// The fields of a disk header line, each a part of the line: the ID (its first two characters),
// the drive (between the ID's ". " and the first "\"), and the description (after the arrow and
// its blank). A header line is one whose 31st character is ">" or whose text after the first
// "\" opens with the arrow (a drive of another length moves the ">"). Nothing for other lines.
struct header_fields {
    std::string_view id, drive, description;
};
std::optional<header_fields> parse_disk_header(std::string_view line);

// The fields of a file line: the ID, the drive, the entry name (after the first "\", up to the
// blanks before the size) and the size (its digits, or "%" and all of them); no size when the
// line does not end in one. Nothing for a header line, or a line with no "\".
struct file_fields {
    std::string_view id, drive, name;
    std::optional<std::uint64_t> size;
};
std::optional<file_fields> parse_file_line(std::string_view line);

// A line of TALLYDIR's listing as read back, without the blanks in front that the reader drops
// (the name's own leading blanks among them): a name of printable bytes in 12 places, two
// blanks, then the size right-aligned in 8 places (or "%" and all its 9 or more digits). The
// run-time error report that a failed scan leaves instead is not one, nor is other text.
bool is_listing_text(std::string_view text);

// The same, or a line of the deep scan's listing: a path of names of printable bytes joined by
// "\" (each at most 12 places, with no blank at either end), longer than 12 places, then two
// blanks and the size as above.
bool is_tree_listing_text(std::string_view text);

// The name of a listing text (or of the text after a file line's "\"): everything before the
// blanks in front of the size, which the text must end with; "" when it ends otherwise.
std::string_view listing_name(std::string_view text);

// A drive setting that every line holding it reads back whole: no comma, double quote or control
// character (any of them would split a header or file line, or SET-UP.DAT's record). A blank is
// plain text inside every line and in SET-UP.DAT's quotes; GETDRIVE.DAT, which is not quoted,
// gives TALLYDIR ":" for " :", and neither names a drive.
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
// the file is never missing, with the file's permission bits; raises the failure of the rename,
// the side file then removed, and that of making the folder durable after it. A read-only file
// (its owner's write bit clear) is refused with 75, as DEL and REN refuse it, and keeps its bytes.
void put_in_place(const std::string& side, std::string_view name);

// The data folder's entries made durable (an fsync of the folder); a failure is raised.
void sync_data_folder();

void read_last_id(std::string& id);
void read_description(std::string& description);
void read_scan_totals(float& file_count, float& total_size);

// The keyed side files, LONGNAME.DAT, DISKINFO.DAT and FILEINFO.DAT: each line begins with the
// disk's ID, as the catalogue line it belongs to does, and the lines of a disk stand together,
// disks in the catalogue's order. Their writers copy the other disks' lines whole.

// Removes every line of the disk from the file through a side file, made durable before it
// takes the file's place; nothing when there is no such file. Every channel is closed when it
// returns. False when a step failed (its box shown): the file then keeps every line.
bool remove_disk_lines(std::string_view name, std::string_view id);

// One disk's lines appended to the file, made durable (the file made when there is none);
// nothing for none. Every channel is closed when it returns. False when a step failed.
bool append_disk_lines(std::string_view name, const std::vector<std::string>& lines);

// The disk's lines taken out of the file and `lines` put where the disk stands in the
// catalogue: before the first line of a disk that `later` marks (indexed by disk_index) as
// following it there, or at the end; in one rewrite through a side file (the file made when
// there is none), so that the file keeps the catalogue's order of disks after a rescan. False
// when a step failed.
bool replace_disk_lines(std::string_view name, std::string_view id,
                        const std::vector<std::string>& lines, const std::vector<bool>& later);

// The first line of the disk in the file, whole; false (`line` empty) when it holds none or is
// not there. A step that fails raises its error and gives false.
bool read_disk_line(std::string_view name, std::string_view id, std::string& line);

// A text file read a whole line at a time, up to CR LF (or a CR or an LF alone), from a
// descriptor of its own, and never past a byte 26: the side files' lines hold commas and quotes
// that the field reader would take apart.
struct whole_lines {
    int fd = -1;
    std::string buffer;  // read, from `at` on not yet taken
    std::size_t at = 0;
    bool ended = false;  // the end of the file (or a byte 26) was read
    bool failed = false; // a read failed: its error was raised
};
// Opens the file by its DOS name; false when that failed (raised).
bool open_whole_lines(whole_lines& file, std::string_view name);
// The next line, without its line end; false at the end, or when a read failed (raised).
bool read_whole_line(whole_lines& file, std::string& line);
void close_whole_lines(whole_lines& file);

// An empty CATALOG.DAT, through a side file.
void write_empty_catalog();

// A number for each two-character disk ID, 0 to 65535: its two bytes.
constexpr std::size_t disk_ids = 65536;
std::size_t disk_index(std::string_view id);

// replacement.cpp

// True when a delete was stopped between "DEL CATALOG.DAT" and "REN TEMP.DAT CATALOG.DAT": no
// CATALOG.DAT, a TEMP.DAT with lines.
bool replacement_cut_short();

// Puts the catalogue back from TEMP.DAT when a replacement was cut short; otherwise does
// nothing. A failure to make the folder durable after the rename is raised. Only with the data
// folder locked.
void finish_interrupted_replacement();

// reading.cpp: what a reader reads, as one state of the data folder. Writers change files only
// with the lock held exclusive, by appending or by a rename over the old version; a reader opens
// every file it will read under the lock held shared, notes each size, lets the lock go, and
// reads each only up to that size, from the descriptor it opened.

struct read_file {
    std::string_view name;  // asked for: the DOS name, CATALOG.DAT or LONGNAME.DAT
    std::string path;       // the name opened: the exact one, or its one match in another case
    bool exists = false;    // an entry of that name was there (its case aside)
    bool ambiguous = false; // no exact match and several in other cases: the name as asked is tried
    int fd = -1;            // open for reading, close-on-exec; -1 when it is not (error says why)
    int error = 0;          // ENOENT when not there, else the errno of the open that failed
    std::int64_t size = 0;  // the size when opened: no byte after it belongs to this state
};

// A file to read, by its DOS name.
inline read_file file_to_read(std::string_view name) {
    read_file file;
    file.name = name;
    return file;
}

enum class read_result : std::uint8_t {
    opened,     // each file opened, or noted as not there or unreadable; the lock let go
    busy,       // another program held the lock all the wait
    failed,     // the lock could not be taken: the failure has been raised
    unfinished, // a change left half done could not be finished (busy, or the folder not writable)
};

// Finishes a change that a writer left half done before anything is read: a delete stopped
// between "DEL CATALOG.DAT" and its rename, or a transaction's journal. Takes the lock exclusive
// for it, briefly, when this program does not hold it. True when nothing is left half done.
bool recover_for_reading();

// After recover_for_reading, takes the lock shared (waiting up to lock_wait_ms of real time),
// opens the files and notes their sizes, and lets the lock go. The caller closes what is open.
read_result open_for_reading(std::span<read_file> files);

// transaction.cpp: one change of the data folder, which the catalogue and every file that must
// agree with it (LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT, ID.DAT, DESCRIPT.DAT, SET-UP.DAT,
// GETDRIVE.DAT) go through
// together: after a kill at any point each is as before the change or as after it, all
// together. A writer begins a change with the lock held; the side files that store's writers
// make while it is open (files.cpp) are staged in it instead of being put in place at once; the
// appends are noted before their first byte; end_change then keeps it all or nothing.

void begin_change(); // with the lock held exclusive
bool change_open();
// Before the first byte is appended to the file: its size is noted and the journal written.
// False when that failed (the change spoiled): nothing may be appended then.
bool note_append(std::string_view name);
// A side file written whole and durable, to take the file's place when the change ends.
void stage_side(const std::string& side, std::string_view name);
// A side file that the operation writes itself (TEMP.DAT), named in the journal before its
// first line, so that a change undone removes it (or empties it: `empty_on_undo`).
void note_side_in_place(const std::string& side, std::string_view name, bool empty_on_undo);
// A step of a file in the change failed: the change keeps nothing.
void spoil_change();
bool change_spoiled(); // spoiled, or the lock could not be taken back after a box
// The lock could not be taken back after a box: the operation must change nothing more.
bool change_lost();
// Whether what is done so far is an end state of the operation (a failure that spoils nothing,
// as a scan that fails after the header line): a box then keeps it rather than undoing it.
void change_may_stand(bool may);
// Keeps the change (true) or undoes it. Every channel on its files must be closed.
bool end_change();
// end_change in two halves, for an operation that makes some renames itself (the delete's DEL
// and REN): commit_change makes every new version durable and the journal say so (false: the
// change undone, the failure raised); finish_change makes the renames still to make and removes
// the journal (false: undone, the failure raised, when the first rename failed; a later one
// that fails is raised and left, with the journal, for the next program to carry out, and the
// change counts as kept); abandon_change undoes a committed change whose own renames failed
// before any was made.
bool commit_change();
bool finish_change();
void abandon_change();
// A box between commit_change and finish_change carried the change out already.
bool change_carried_out();

// The trap's seam, around its wait for a key: let_go_for_wait settles the open change (keeps
// it when it may stand, else undoes it) and lets the lock go; true when this program held it.
// take_back_after_wait (after the key, with the lock taken again, or not: `relocked`) recovers
// what another program left and checks that the catalogue and its keyed side files
// (LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT) are as this one left them; the rest of the change
// keeps nothing otherwise.
bool let_go_for_wait();
void take_back_after_wait(bool relocked);

// A journal, a stray side file of a change, or a delete stopped between DEL and REN is there.
bool change_left_behind();

// Finishes or rolls back a change that a writer left (QUORBIN.JNL), and a delete stopped between
// DEL and REN; takes the lock exclusive for it when it is not held, briefly. True when the folder
// needed nothing or was put right; false (the failure raised) when it could not be.
//
// The lock is tried once: when another program holds it, the change found is that program's
// own, at work, and nothing is done (true); a reader's shared lock then waits for it. A shared
// lock of this program's own is let go.
bool recover_data_folder();

// lock.cpp: the lock on QUORBIN.LCK. Every writer of the data folder holds it exclusive while it
// changes files, and never while it waits for the user; a reader of the command line holds it
// shared while it opens CATALOG.DAT, so that it never opens in the moment of a replacement.

enum class lock_result : std::uint8_t {
    taken,  // held until unlock_data_folder
    busy,   // another program held it all the time waited
    failed, // the lock file could not be opened or locked: the failure has been raised
};

enum class lock_mode : std::uint8_t { exclusive, shared };

// Takes the lock, trying again until `wait_ms` have passed on the console's clock. A lock this
// program still holds (its operation cut short by the program's end) is let go first. Where
// QUORBIN.LCK is missing and cannot be made because the file system is read-only (for a reader,
// also where it may not create files), nobody can change a file: taken, with nothing held.
// QUORBIN.LCK that is not a plain file (a symbolic link, a folder, a FIFO) fails with 75.
lock_result lock_data_folder(double wait_ms, lock_mode mode = lock_mode::exclusive);
void unlock_data_folder(); // nothing when the lock is not held

// The same, waiting up to lock_wait_ms of real time between tries that do not wait: for the
// programs that run on the headless console, whose clock stands still while nothing waits for
// a key (the commands, LOCATE and PRINT).
lock_result lock_data_folder_in_real_time(lock_mode mode);

// Why the last lock_data_folder failed where its error number does not say: "a symbolic link,
// not a plain file", "not a plain file"; "" otherwise.
std::string_view lock_failure_reason();

// This program holds the lock exclusive: no other writer is at work in the data folder, and
// whatever a writer leaves while it works (a side file) was left by one that is gone.
bool holds_data_lock();

// How long an operation waits for the lock: 10 s; tests of the whole program may set
// QUORBIN_TEST_LOCK_WAIT_MS.
double lock_wait_ms();

} // namespace store
