// LOCATE and PRINT, the catalogue's companion commands. Each is given one text (the rest of its
// command line) and looks for it in CATALOG.DAT of the current directory:
//   - a text of the label form, two characters and "." (AB.), matches every line that begins
//     with it: the whole block of that disk, its header line included;
//   - any other text matches a file line whose entry name holds it, and a disk header line
//     whose description holds it, letters compared without case: a to z, and the letters of
//     code page 437 above 127 that it has in both cases (é and É, ñ and Ñ, ...). A label
//     folds a to z alone, since é and É begin the lines of two disks. A text with the DOS
//     wildcards * and ? is a pattern instead: it must match the whole entry name (README.*,
//     *.TXT, ????.COM), or any part of a description.
// The entry name is the path after the drive's "\" (GAMES\CHESS.COM on a disk added with the
// deep scan): a plain text may stand anywhere in it, a pattern must match its last name. When
// LONGNAME.DAT is there, a file line also matches when the long name of its entry does, and
// every match that has a long name is shown with it: the line, two blanks, the long name in
// double quotes.
// LOCATE shows the matches on the monitor, each under the header line of its disk; PRINT sends
// them to the printer in the same grouping. Nothing is ever run through a shell: the text is
// one argument, taken literally whatever it holds.
//
// The catalogue is read once, forward, through one buffer of fixed size (catalog_scan.cpp), in
// records as the field reader of the console layer gives them: a record ends at a CR, an LF or
// a comma, loses its leading blanks and tabs and its trailing blanks, and a byte 26 ends the
// file. Only records that hold the text are looked at closely, so a search costs little more
// than reading the file. A record of any length is one record: one longer than the buffer is
// matched as it streams past (record_probe), only its start is kept, and whoever needs all of
// it reads it again from the file (scan_copy_record), so memory stays the same for any line.
#pragma once

#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace companions {

// ---------------------------------------------------------------------------------------------
// The files read, as one state of the data folder (catalog_files.cpp).

// CATALOG.DAT and LONGNAME.DAT, opened together under the lock held shared (store::
// open_for_reading) and each read only up to the size it had then: a writer that works while
// LOCATE or PRINT reads changes nothing of what they show. The viewer reads its pages again
// through a descriptor of its own, `pager`, opened with the others.
struct catalog_files {
    store::read_result opened = store::read_result::opened;
    store::read_file catalog = store::file_to_read("CATALOG.DAT");
    store::read_file pager = store::file_to_read("CATALOG.DAT");
    store::read_file long_names = store::file_to_read("LONGNAME.DAT");

    catalog_files() = default;
    catalog_files(const catalog_files&) = delete;
    catalog_files& operator=(const catalog_files&) = delete;
    ~catalog_files(); // closes the descriptors that nothing has taken over
};

// Opens them, a change that a writer left half done finished first; the pager only when asked.
// Never raises: a lock that fails is noted in `opened`.
void open_catalog_files(catalog_files& files, bool with_pager);

// Why the catalogue cannot be read, in two lines (what, and what it may mean); none when its
// descriptor is open.
struct catalog_trouble {
    std::string what, hint;
};
std::optional<catalog_trouble> catalog_trouble_of(const catalog_files& files);

struct catalog_scan;

// Hands a file's descriptor and size to a scan, which closes it at its end.
void scan_take(catalog_scan& scan, store::read_file& file);

// ---------------------------------------------------------------------------------------------
// What matches (matching.cpp).

enum class search_kind : std::uint8_t { label, plain, wildcard };

struct search {
    search_kind kind = search_kind::plain;
    std::string text;   // as given, for messages and headings
    std::string folded; // the text with its letters upper-cased: what records are compared with
    std::string needle; // a stretch (upper case) that every matching record holds; may be empty
    // A pattern that is "*" and then plain characters (*.TXT): a name matches when it ends with
    // them, which is tested without the general wildcard rules.
    bool star_tail = false;
    // The folded text holds a letter above 127 that has another case: the scan then takes the
    // needle pass that folds every letter pair, not the fast one that folds a to z alone.
    bool high_letters = false;
    // From LONGNAME.DAT (take_long_names): the long names of the entries that match by either
    // name, keyed by the entry ("AB. A:\GAMES\CHESSM~1.COM"); `matches`: by the long name. For
    // quorbin find also those of FILEINFO.DAT that match by it (take_entry_long_names).
    struct long_name {
        std::string text;
        bool matches = false;
    };
    std::unordered_map<std::string, long_name> long_names;
};

// The search a command's text stands for. Never fails; an empty text matches nothing.
search make_search(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Long names (long_names.cpp).

// Reads LONGNAME.DAT, when it was opened with the catalogue, into the search, up to the size it
// had then: what it keeps grows with the matches that have a long name, not with the file. When
// an entry matches by its long name alone, the needle is dropped, so that the scan looks at every
// record. A file that cannot be read adds what was read before the failure. The descriptor is
// closed.
void take_long_names(search& s, store::read_file& file);

// quorbin find's long names of FILEINFO.DAT, taken before LONGNAME.DAT's (which then stand in
// their place): the entries whose long name matches, as take_long_names keeps them, the needle
// dropped when one matches by it alone. The file is searched for the needle as the catalogue is,
// up to the size it had when opened; what was read before a failure is kept. The descriptor is
// closed.
void take_entry_long_names(search& s, store::read_file& file);

// A line of LONGNAME.DAT taken apart: the entry ("AB. A:\GAMES\CHESSM~1.COM", without blanks
// at either end) and the long name (what its double quotes hold, or the text after the comma
// without blanks at either end). False for a line with no comma, which names nothing.
bool parse_long_name_line(std::string_view line, std::string_view& entry, std::string_view& text);

// What the search keeps of the entry of a file line whose entry name (a view into the record)
// is given; null when nothing.
const search::long_name* long_name_entry(const search& s, std::string_view record,
                                         std::string_view name);

// The long name of the entry of a file line, or "".
std::string_view long_name_of(const search& s, std::string_view record);

// The record as the companions show it: with its long name, when it has one, two blanks after.
std::string with_long_name(const search& s, std::string_view record);

// A disk header line: the last of its first 31 characters is ">", or, whatever the length of
// the drive it names, the text after its first "\" opens with " ---...--> ".
bool is_header_record(std::string_view record);

// The description of a disk header line (the text after its arrow), or "" for any other line.
std::string_view header_description(std::string_view record);

// The entry name of a file line: after the first "\", the path before the two blanks and the
// size when that is longer than 12 places (a deep entry), else the 12-place name field without
// its padding; "" when the record has no "\".
std::string_view entry_name(std::string_view record);

// Whether the text matches the pattern as a whole: * any run of characters, ? one character,
// letters without case (the pattern in upper case); a final ".*" also matches a name that has
// no extension, as DOS has it.
bool wildcard_match(std::string_view pattern, std::string_view text);

// What a scan may already know of a record: `mark` false when it holds no '>' (it is then no
// disk header line), `folders` false when it holds one "\" at most (its name is then no path),
// and, when `slash_known`, its first "\" (nullptr: none).
struct record_hints {
    bool mark = true;
    bool folders = true;
    bool slash_known = false;
    const char* slash = nullptr;
};

// Whether one record of the catalogue matches the search.
bool record_matches(const search& s, std::string_view record, record_hints hints = {});

// What is kept of a record longer than the scan's buffer: its start, enough to show it.
constexpr std::size_t record_head_size = 4096;

// The pieces of a search between its "*"s, looked for one after the other in a stream of text
// that starts at `from` (after the blanks there): where the last of them ended, once found.
struct piece_finder {
    std::int64_t from = -1;      // where the text starts in the record; -1: no such text
    bool started = false;        // a character that is not a blank has come
    std::size_t next = 0;        // the piece looked for
    std::string window;          // the last characters, as many as that piece has
    std::int64_t found_end = -1; // where the last piece ended; -1 while not all are found
};

// A record fed in pieces, with what record_matches needs to know of it at its end: its start,
// where its first "\" stands and what follows it, and the two places a description may start
// (after the arrow, or after the 31st character), each with a finder of the search in it.
struct record_probe {
    const search* s = nullptr;
    std::vector<std::string> pieces; // the search between its "*"s, none empty
    std::int64_t length = 0;         // characters taken, from the first that is not a blank or tab
    std::int64_t trimmed = 0;        // the same without the blanks at the end
    std::string head;                // the first record_head_size of them
    std::int64_t slash = -1;         // where the first "\" stands; -1 while none has come
    std::string after_slash;         // the characters after it: the arrow, or a name of 12 places
    piece_finder after_arrow, after_column;
};

// Starts a probe of one record for the search. Never fails.
void probe_start(record_probe& probe, const search& s);

// Takes the next bytes of the record (without its separator). Never fails.
void probe_take(record_probe& probe, std::string_view bytes);

// At the end of the record: whether it is a disk header line, and whether it matches, exactly
// as is_header_record and record_matches would answer for the whole record.
bool probe_is_header(const record_probe& probe);
bool probe_matches(const record_probe& probe);

// The record's start as the field reader gives it: head cut to the trimmed length.
std::string_view probe_text(const record_probe& probe);

// The first place in [p, e) where the needle starts (exactly, or with the letters of the text
// taken as upper case when `fold`, every pair of code page 437), or e when it is nowhere. The
// needle is in upper case.
const char* find_needle(const char* p, const char* e, std::string_view needle, bool fold);

// ---------------------------------------------------------------------------------------------
// Reading the catalogue (catalog_scan.cpp).

constexpr std::size_t scan_buffer_size = 1 << 20; // a longer record is read through in passing

// The disk a match is grouped under: the offset of its disk's header line, or -1 with the
// disk ID when no header line of that disk comes before it.
struct group_key {
    std::int64_t header_offset = -1;
    char id[2] = {0, 0};
    friend bool operator==(const group_key&, const group_key&) = default;
};

// A place to resume reading, with what the scan knew there, so that resumed it groups the
// records that follow exactly as the first pass did.
struct scan_point {
    std::int64_t offset = 0;          // the first byte of a record
    std::int64_t header_offset = -1;  // the last disk header line before it, -1 for none
    group_key group;                  // the group of the match before it
    bool in_group = false;            // false: no match before it
};

struct found_record {
    std::string_view text;           // the record; valid until the next scan_next
    std::string_view header;         // the header line of its disk, "" when none comes before it
    bool is_header = false;          // the record is itself a disk header line
    bool starts_group = false;       // the first match under this header (or of this disk)
    bool cut = false;                // text holds only the start of the record (record_head_size)
    bool header_cut = false;         // header holds only the start of that line
    std::int64_t header_offset = -1; // where that header line is, to read it whole
    scan_point before;               // scan_open there finds this record again, grouped alike;
                                     // before.offset is where to read the record whole
};

enum class scan_step : std::uint8_t { found, pending, ended };

struct scan_pass_set; // the wide passes of one vector level (scan_passes.h)

// One forward pass over the catalogue. [0, complete) of the buffer holds whole records (the
// bytes after them wait for the next read), [pos, complete) is not looked at yet, and `header`
// is the last disk header line before `known`. NUL bytes are taken out as they are read.
struct catalog_scan {
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::size_t pos = 0, known = 0, complete = 0, end = 0;
    std::size_t mark_free = 0;      // [mark_free, pos) holds no '>'
    std::int64_t buffer_offset = 0; // file offset of buffer[0]
    std::int64_t size = INT64_MAX;  // the file's size when it was opened: nothing after it is read
    std::int64_t read_offset = 0;   // file offset of the next read
    bool file_ended = false;        // the last read is done (the end, or a byte 26)
    bool failed = false;            // a read failed; the scan has ended
    bool long_record = false;       // [0, end) is the start of a record longer than the buffer
    std::string header;
    bool header_cut = false;        // header holds only the start of the line
    std::int64_t header_offset = -1;
    group_key group;
    bool in_group = false;
    std::vector<std::uint32_t> nul_drops; // where NUL bytes were taken out of the buffer
    std::string long_text;                // the start of the last long record found
    const scan_pass_set* passes = nullptr; // chosen when the scan is opened

    catalog_scan() = default;
    catalog_scan(const catalog_scan&) = delete;
    catalog_scan& operator=(const catalog_scan&) = delete;
    ~catalog_scan();
};

// The catalogue of the current directory: CATALOG.DAT, or its one match in another case; ""
// when there is none.
std::string find_catalog();

// Starts (or restarts) the scan at a point of the file, on its descriptor when it has one (and
// up to its `size`, set with it), else on the file opened by path; false when it cannot be opened.
bool scan_open(catalog_scan& scan, const std::string& path, const scan_point& from = {});

// The next matching record (found), or pending after a buffer was looked through without one
// (call again: a caller can see to its keys meanwhile), or ended (at the end, or after a
// failed read, with `failed` set).
scan_step scan_next(catalog_scan& scan, const search& s, found_record& found);

// Reads the record at a file offset (a found record's before.offset, or its header_offset)
// again and hands it to `take` in pieces, as the field reader gives it; the scan goes on where
// it was. False when a read fails.
bool scan_copy_record(catalog_scan& scan, std::int64_t offset,
                      const std::function<void(std::string_view)>& take);

void scan_close(catalog_scan& scan);

// ---------------------------------------------------------------------------------------------
// Plain output (output.cpp).

// Standard output gathered in a buffer and sent in large writes.
struct output {
    int fd = 1;
    std::unique_ptr<char[]> pending; // output_size bytes, made at the first write
    std::size_t used = 0;            // of them, waiting to go out
    bool failed = false;             // a write failed (a closed pipe); nothing more is sent
};

void out_write(output& out, std::string_view bytes);
void out_line(output& out, std::string_view text); // the text and CR LF
void out_flush(output& out);

// Writes the text and CR LF at once; a failed write is ignored.
void say(int fd, std::string_view line);

// ---------------------------------------------------------------------------------------------
// The command line (arguments.cpp).

enum class request : std::uint8_t { search, help, version, unknown_option };

struct arguments {
    request what = request::search;
    std::string_view text; // the search text (empty when none was given), or the unknown option
};

// What the command line asks: `--help` or `--version` as the sole argument; the text after
// "--" (the one argument after it), whatever it holds; or one argument that is not an option.
// A lone argument that begins with "-" is an unknown option; no text at all is an empty search.
arguments read_arguments(int argc, char** argv);

// Answers --help and --version on standard output (0) and an unknown option with a line and
// the usage on standard error (2); nothing for a search. `name` is the program's file name and
// `does` one line of what it does.
std::optional<int> answer_arguments(const arguments& a, std::string_view name,
                                    std::string_view does);

// ---------------------------------------------------------------------------------------------
// The commands (print.cpp, locate.cpp, viewer.cpp), on the files opened for them (the pager
// too for the viewer). Each returns the exit status: 0 when it ran to its end, 1 when the
// catalogue is missing, busy or unreadable or the printer failed.

// PRINT: the matches to the printer, each disk's under its header line, then the count on
// standard output.
int print_records(const search& s, catalog_files& files);

// LOCATE with standard output not the console: the matching lines, one per line.
int list_records(const search& s, catalog_files& files);

// The viewer's list: rows under the heading, from row 5 to row 24.
constexpr int list_top_row = 5;
constexpr int page_rows = 20;

// LOCATE on the console: the matches full-screen, each under its disk, with the paging keys;
// Esc returns. No match, or no catalogue: a notice that waits for a key.
int show_records(const search& s, catalog_files& files);

} // namespace companions
