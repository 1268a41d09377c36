// What the reading commands (find, list, show, export, check) share: the catalogue opened under
// the shared lock, its lines read one at a time in a buffer of fixed size, code page 437 turned
// into UTF-8, and the records written as plain text, CSV or JSON.
//
// Output forms, one record per line:
//   text   the fields separated by a tab, LF at the end; a heading row of the column names only
//          with --header (every byte of code page 437 shows as a printable character, so no
//          field holds a tab or a line end)
//   csv    RFC 4180: a heading row of the column names, CR LF after each row, a field in double
//          quotes (its quotes doubled) when it holds a comma, a quote or a line end; with
//          --csv-safe a "'" in front of a text field that opens with "=", "+", "-" or "@", which
//          a spreadsheet would otherwise take for a formula
//   json   one document: an array of objects, one per record, the column names as keys
//   jsonl  JSON Lines: one such object per line
// Numbers are digits (JSON numbers); a number the line does not hold is empty (JSON null).
#pragma once

#include "companions/companions.h"
#include "known/known.h"
#include "store/store.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace commands {

// reader_console.cpp

// The console layer for a reading command: the real clock (the lock's wait is real time), no
// screen, and a trap of the command line's own that notes the first failure instead of showing
// a box. Never fails.
void start_reader_console();

// The error number of the first failure since start_reader_console, 0 when none.
int noted_error();

// Takes the data folder's lock, waiting up to lock_wait_ms: -1 when taken, else the status
// after a message (1 "catalogue busy", 2 a lock that failed).
int lock_data_folder(store::lock_mode mode);

// The catalogue (the first of the files) and the side files after it opened as one state of the
// data folder (store::open_for_reading), each to be read only up to the size it had then. -1
// when the catalogue is open; else the status after a message: 1 when the lock stayed busy, 2
// when there is no catalogue, it cannot be opened, or the lock failed. A side file that is not
// there, or cannot be opened, is left to the caller.
int open_reading_files(std::span<store::read_file> files);

// The catalogue of the data folder opened for reading with the lock held (exclusive) by the
// caller. Returns the descriptor, or -1 after a message, with `status` set to 2 when there is
// no catalogue or it cannot be opened. `path` is its name.
int open_catalog_locked(std::string& path, int& status);

// Opens the catalogue alone (as open_reading_files), or takes the one opened, and hands each line
// to `take`, as line_text gives it; the descriptor is closed at the end. status_done after the
// last; else the status after a message (a read that failed: 2).
int for_each_line(const std::function<void(std::string_view)>& take);
int for_each_line(store::read_file& catalog, const std::function<void(std::string_view)>& take);

// catalog_lines.cpp

// How a line of the catalogue ended.
enum class line_end : std::uint8_t { cr_lf, lf, cr, none };

// The catalogue read line by line through a buffer of fixed size. A line ends at CR LF, or at a
// CR or LF alone; NUL bytes are dropped and a byte 26 ends the file, as the field reader has it.
struct catalog_lines {
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::size_t pos = 0, end = 0;
    std::int64_t offset = 0;  // file offset of buffer[end]
    std::int64_t size = 0;    // the file's size when opened
    std::int64_t limit = 0;   // nothing at or after it is read: the size noted with the open
    bool at_end = false;      // nothing more to read
    bool failed = false;      // a read failed
    bool cr_pending = false;  // a CR ended the last buffer
    std::int64_t mark_offset = -1; // where a byte 26 stopped the reading, -1 when none did
    long mark_line = 0;            // the line it stands in
    std::string raw;          // the line, without its end
    line_end ending = line_end::none;
    long number = 0;          // of the line, from 1
    bool wide = false;        // the line ends are looked for sixteen bytes at a time
    ~catalog_lines();
};

// Takes a descriptor of the catalogue (closed at the end) and the size it had when opened; -1:
// its size now. Never fails.
void lines_start(catalog_lines& lines, int fd, std::int64_t size = -1);

// The next line into `raw`; false at the end, or after a failed read (`failed`).
bool next_line(catalog_lines& lines);

// The line as the field reader gives it: without its leading blanks and tabs and its trailing
// blanks.
std::string_view line_text(const catalog_lines& lines);

// Where the next line starts in the file, after the end of the last one read. Never fails.
std::int64_t next_line_offset(const catalog_lines& lines);

// Reads on from such a place, which may lie before the lines read since; false when the seek
// failed.
bool lines_resume(catalog_lines& lines, std::int64_t offset);

// text.cpp

// The UTF-8 form of one code of code page 437: one to three bytes.
struct utf8_sequence {
    char bytes[3];
    std::uint8_t size;
};

// The UTF-8 forms of all 256 codes. Never fails.
const std::array<utf8_sequence, 256>& cp437_utf8();

// Appends the UTF-8 form of code-page-437 bytes. Never fails.
void append_cp437(std::string& out, std::string_view bytes);
std::string from_cp437(std::string_view bytes);

// Writes the UTF-8 form of code-page-437 bytes at `out`, which has room for three bytes for each
// and one more (a code is copied as four bytes, of which one to three count); returns the end.
char* put_cp437(char* out, std::string_view bytes);

// The code-page-437 bytes of UTF-8 text; nothing when it is not UTF-8 or holds a character that
// code page 437 has not.
std::optional<std::string> to_cp437(std::string_view utf8);

// What keeps UTF-8 text from code page 437, as the end of a sentence about it: "is not UTF-8:
// byte 0xFF at byte 3 starts no character", or "holds U+2013 (–), which code page 437 has not"
// for the first character it has not; "" when there is nothing.
std::string cp437_problem(std::string_view utf8);

// The code-page-437 bytes of a text of the command line; nothing after a message, `what` and
// the problem ("find: the text holds U+2013 (–), which code page 437 has not").
std::optional<std::string> cp437_argument(std::string_view utf8, std::string_view what);

// find.cpp

// The entry name and size of a line that is not a disk header line (companions::is_header_record
// says which are), exactly as store::parse_file_line gives them, with plain loops in place of
// searches through sets of characters: find parses every hit. The size is given as its digits
// without leading zeros (the number's own decimal form), which find copies straight through.
struct name_size {
    std::string_view name;
    std::optional<std::string_view> size;
};
std::optional<name_size> file_line_name_size(std::string_view line);

// records.cpp

enum class output_form : std::uint8_t { text, csv, json, jsonl };

// The output options of a reading command.
struct output_options {
    output_form form = output_form::text;
    bool header = false;   // --header: the tab-separated form opens with a heading row
    bool csv_safe = false; // --csv-safe: no CSV field reads as a spreadsheet's formula
};

// Adds --json, --jsonl and --csv, each excluding the others, --header (not with the JSON forms)
// and --csv-safe (with --csv only) to a command.
void add_form_options(CLI::App& app, output_options& options);

// One field of a record: text (code page 437, turned into UTF-8 as it is written), or a number
// (or the decimal digits of one, without leading zeros, written as they are), or nothing (JSON
// null, empty elsewhere), or left out (no member in JSON, empty elsewhere), or a text already
// in the output's form (append_field_form made it; written as it is: a text that many records
// share is turned and escaped once), or a text already UTF-8 with no control character (escaped
// as the form needs, not turned), or the rest of the record: a text in the output's form that
// stands for this column and every one after it, as rest_form made it (the last field given; the
// details of a disk, the same for each of its entries, are turned once). A text, digits, ready,
// UTF-8 or rest field is a view: what it views must last until the record is written.
enum class field_kind : std::uint8_t { text, number, digits, left_out, ready, utf8, rest };
struct field {
    std::string_view cp437;
    std::optional<std::uint64_t> number; // of a number field; none: null
    field_kind kind = field_kind::text;
};
constexpr field text_field(std::string_view cp437) { return {cp437, std::nullopt, field_kind::text}; }
constexpr field number_field(std::optional<std::uint64_t> number) { return {{}, number, field_kind::number}; }
constexpr field digits_field(std::optional<std::string_view> digits) {
    return digits ? field{*digits, std::nullopt, field_kind::digits} : field{{}, std::nullopt, field_kind::number};
}
constexpr field no_field() { return {{}, std::nullopt, field_kind::number}; }
constexpr field left_out_field() { return {{}, std::nullopt, field_kind::left_out}; }
constexpr field ready_field(std::string_view bytes) { return {bytes, std::nullopt, field_kind::ready}; }
constexpr field utf8_field(std::string_view utf8) { return {utf8, std::nullopt, field_kind::utf8}; }
constexpr field rest_field(std::string_view bytes) { return {bytes, std::nullopt, field_kind::rest}; }

// Appends a text field (code page 437) as a record of the form holds it: UTF-8, quoted for CSV
// when it must be, a JSON string. Never fails.
void append_field_form(std::string& out, output_form form, std::string_view cp437,
                       bool csv_safe = false);

// The same written at `out`, which has room for field_form_room bytes; returns the end.
std::size_t field_form_room(std::string_view cp437);
char* put_field_form(char* out, output_form form, std::string_view cp437, bool csv_safe = false);

// Records go straight into the output's buffer, which is sent in blocks of this size.
constexpr std::size_t records_block = 256 * 1024;

struct record_writer {
    output_form form = output_form::text;
    std::vector<std::string_view> columns;
    std::vector<std::string> keys; // JSON: each column's name as a key and its colon
    companions::output out;
    std::unique_ptr<char[]> rows; // records built in place, handed to `out` a large block at a time
    std::size_t rows_used = 0, rows_room = 0;
    std::vector<std::optional<std::string>> empty_rests; // by column: empty_rest, once made
    bool header = false;   // a heading row in the text form too
    bool csv_safe = false; // CSV text fields that would read as formulas get a "'" in front
    bool begun = false; // the heading or opening is written
    bool any = false;   // a record has been written
};

// The form and the columns; nothing is written before the first record or the end.
void records_start(record_writer& writer, output_form form, std::vector<std::string_view> columns);
void records_start(record_writer& writer, const output_options& options,
                   std::vector<std::string_view> columns);
void record_write(record_writer& writer, std::span<const field> fields);

// The fields of the columns from `from` on, in the writer's form, as a rest field holds them;
// the columns past the fields given are empty (JSON null). Never fails.
std::string rest_form(const record_writer& writer, std::size_t from, std::span<const field> fields = {});
// The same with every one of those columns empty, made once for each column.
std::string_view empty_rest(record_writer& writer, std::size_t from);

// The end of the document, everything sent (the heading too when no record came); status_done, or status_error after a message when
// standard output took not all of it.
int records_end(record_writer& writer);

// recorded_details.cpp: DISKINFO.DAT and FILEINFO.DAT read beside the catalogue, each detail
// only beside the line it names, in constant memory.

// DISKINFO.DAT: where each disk's line stands, noted before the catalogue is read.
struct disk_details_file {
    int fd = -1;           // open when the file is there: a disk's line is read again from it
    std::int64_t size = 0; // nothing at or after it is read
    std::string path;
    // By store::disk_index: 1 + the offset of the disk's line, which orders the disks; 0 when
    // there is none, -1 when there are several (none is taken).
    std::unique_ptr<std::int64_t[]> line_at;
    bool failed = false; // a read failed: no more details are taken
    std::string line;    // the disk's line last read
    disk_details_file() = default;
    disk_details_file(const disk_details_file&) = delete;
    disk_details_file& operator=(const disk_details_file&) = delete;
    ~disk_details_file();
};

// The details of the disk of a header line; `rank` 0 when none are recorded for it.
struct disk_record {
    std::int64_t rank = 0; // the disk's place in DISKINFO.DAT
    store::disk_details details;
    std::string entry_rest;  // its fields of the entry layout in the output's form, once made
    bool entry_rest_made = false;
};

// Takes DISKINFO.DAT, opened with the catalogue (open_reading_files), when it is there, and notes
// its lines; false after a message when it is there and cannot be opened. A read that fails is
// told by details_end.
bool disk_details_start(disk_details_file& disks, store::read_file& file);

// The details of the disk whose header line (as line_text gives it) is given: those of its
// line in DISKINFO.DAT when that line's key is the header line. Never fails.
void disk_details_for(disk_details_file& disks, std::string_view header, disk_record& disk);

// FILEINFO.DAT, read forward beside the records.
struct entry_details_walk {
    const disk_details_file* disks = nullptr;
    bool on = false; // FILEINFO.DAT is there, and DISKINFO.DAT that orders its disks
    std::string path;
    catalog_lines lines;
    bool have = false;        // the line in `lines` is the next to compare:
    std::string_view key;     //   its entry ("AB. A:\GAMES\CHESS.COM"), a view into it
    std::int64_t rank = 0;    //   its disk's place (0: a disk that DISKINFO.DAT has not)
    std::int64_t start = 0;   //   where it starts in the file
    std::int64_t out_of_step = 0; // a disk whose lines are not in the catalogue's order
};

// Takes FILEINFO.DAT, opened with the catalogue, when it is there; false after a message when it
// is there and cannot be opened.
bool entry_details_start(entry_details_walk& walk, const disk_details_file& disks,
                         store::read_file& file);

// The details of an entry (its file line up to the end of its name) of the disk at `rank`, asked
// for in the catalogue's order; false when FILEINFO.DAT holds none for it in its place.
bool entry_details_for(entry_details_walk& walk, std::int64_t rank, std::string_view entry,
                       store::entry_details& details);

// The status the command ends with, given its own: status_error after a message when either
// file could not be read to its end.
int details_end(const disk_details_file& disks, int status);
int details_end(const disk_details_file& disks, const entry_details_walk& walk, int status);

// The fields that follow long_name in the entry layout: the entry's five, then its disk's.
constexpr std::size_t entry_plain_fields = 7; // those the catalogue and LONGNAME.DAT give
constexpr std::size_t entry_detail_fields = 14;

// The fields that follow description in the disk layout.
constexpr std::size_t disk_plain_fields = 4;
constexpr std::size_t disk_detail_fields = 16;
void put_disk_details(std::span<field> out, const disk_record& disk);

// A record of the entry layout written: its plain fields (the last of `fields` is room for one
// more), then the details of the entry (none without `entry`) and of its disk (none without
// `disk`). The disk's are turned into the output's form once for the disk, and when nothing is
// recorded one field stands for them all, so that a catalogue without side files costs what it
// did.
void write_entry_record(record_writer& writer, std::span<field, entry_plain_fields + 1> fields,
                        const store::entry_details* entry, disk_record* disk);
// The same for the disk layout.
void write_disk_record(record_writer& writer, std::span<field, disk_plain_fields + 1> fields,
                       const disk_record& disk);

// catalog_details.cpp: the catalogue's disks and entries with what DISKINFO.DAT and
// FILEINFO.DAT tell of them, in memory, for the commands that compare disks (dupes, identify).

struct detailed_disk {
    std::string id, drive, description; // of its header line, code page 437
    long line = 0;                       // of the header line in the catalogue, from 1
    bool has_details = false;            // DISKINFO.DAT has a line for the header line
    store::disk_details details;
};

struct detailed_entry {
    std::uint32_t disk = 0;             // its disk, in detailed_catalog::disks
    long line = 0;                      // of its file line in the catalogue
    std::string name;                   // its name, or its path from the root (code page 437)
    std::optional<std::uint64_t> size;  // as the file line gives it
    std::string sha1;                   // of its contents; "" when not known
    bool folder = false;                // its attributes say so
    bool damaged = false;               // its data could not be read whole
};

struct detailed_catalog {
    std::vector<detailed_disk> disks;    // in the catalogue's order
    std::vector<detailed_entry> entries; // the same; only when asked for
};

// CATALOG.DAT and DISKINFO.DAT (with `with_entries` also FILEINFO.DAT) read as one state of the
// data folder. A side line is taken for the catalogue line its key names, none without one; a
// side file that is not there leaves the details unknown. status_done, else the status after a
// message (as open_reading_files gives it; 2 for a file that cannot be read to its end).
int read_detailed_catalog(detailed_catalog& catalog, bool with_entries);

// A disk's details as the two sets of hashes that DAT roms are matched with: its sectors with
// the volume's size, its image file with the file's size.
known::disk_hashes disk_hashes_of(const store::disk_details& details);

// entry_records.cpp: the one layout of find, show and export, a record for each catalogue line.

// The fields, in their order: no field is ever removed or moved, new ones come at the end. A
// disk header line that find matches is a record of its disk, with no name, size or type, and
// none of an entry's details. After long_name come the entry's details and its disk's
// (put_entry_details); the disk's own hashes and damaged flag are in list's layout.
constexpr std::string_view entry_columns[] = {
    "id",     "drive",  "description", "name",       "size",        "type",   "long_name",
    "date",   "attributes", "crc32",   "sha1",       "damaged",     "source", "image_size",
    "volume_size", "format", "label",  "serial",     "free",        "added",  "trimmed"};
static_assert(std::size(entry_columns) == entry_plain_fields + entry_detail_fields);

// The fields of list, the disk layout.
constexpr std::string_view disk_columns[] = {
    "id",     "files",      "bytes",      "description", "source",   "image_size",
    "volume_size", "format", "label",     "serial",      "free",     "crc32",
    "md5",    "sha1",       "file_crc32", "file_md5",    "file_sha1", "added",
    "damaged", "trimmed"};
static_assert(std::size(disk_columns) == disk_plain_fields + disk_detail_fields);

// The side files that the entry layout reads beside the catalogue, in this order after it in
// the files opened together (open_reading_files).
constexpr std::string_view entry_side_files[] = {store::long_names_file, store::disk_details_file,
                                                 store::entry_details_file};

// The entry of a file line as LONGNAME.DAT and FILEINFO.DAT name it: the line up to the end of
// its entry name (companions::entry_name); "" when it has none.
std::string_view line_entry(std::string_view line);

// Whether an entry's details mark it as a folder (the attribute D).
bool marked_folder(const store::entry_details& details);

// Whether `next`, the catalogue line after a file line, lies inside that line's entry: it opens
// with the line up to the end of its entry name (a view into the line) and a "\".
bool lies_inside(std::string_view next, std::string_view line, std::string_view name);

// LONGNAME.DAT read alongside the catalogue.
struct long_name_walk {
    catalog_lines lines;
    bool have = false;                 // `entry` and `long_name` hold the line not taken yet
    std::string_view entry, long_name; // views into lines.raw
    std::bitset<65536> ended;          // the disks (by their ID's two bytes) whose block has ended
    char block_id[2] = {0, 0};
    bool in_block = false;
};

// The records of the catalogue's file lines as they come, in the one layout: each with its
// block's description, its long name and the details recorded; an entry of size 0 waits for the
// next line, which tells whether it is a folder.
struct entry_stream {
    record_writer* writer = nullptr;
    std::string only_id;          // show: the disk whose lines are written; empty: every disk
    bool held = false;            // a line of that disk (of any disk, without one) has come
    bool with_long_names = false; // LONGNAME.DAT is there
    std::string long_names_path;
    long_name_walk walk;
    disk_details_file disks;
    entry_details_walk details;
    std::string header_id, description; // of the last disk header line
    disk_record disk;                   // its details
    store::entry_details entry;         // the details of the entry at hand
    bool waiting = false;
    bool waiting_in_block = false; // the waiting line's description is `description`
    bool waiting_known = false;    // `waiting_entry` holds the waiting line's details
    std::string waiting_line, waiting_long_name;
    store::entry_details waiting_entry;
    // The waiting line's drive and entry name: each its offset and length in the line.
    std::pair<std::size_t, std::size_t> waiting_drive, waiting_name;
};

// Takes the side files, opened with the catalogue by open_reading_files in the order of
// entry_side_files, when they are there; false after a message when one is there and could
// not be opened.
bool entries_start(entry_stream& s, record_writer& writer, std::span<store::read_file> side_files);

// The next catalogue line (as line_text gives it). Never fails.
void entries_take(entry_stream& s, std::string_view line);

// The record still waiting written; the status the command ends with, given the catalogue's:
// status_error after a message when a side file could not be read to its end.
int entries_end(entry_stream& s, int status);

} // namespace commands
