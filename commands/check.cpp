// quorbin check: reads the whole catalogue, with the data folder locked, and reports what a
// reader would trip over, one finding a line on standard output, "CATALOG.DAT:LINE: what":
//   - a line before the first disk header line, or shorter than an ID: it belongs to no disk;
//   - an ID whose lines stand in two separate blocks (the delete would take both, the search
//     by label shows them apart);
//   - a line that does not end in CR LF;
//   - a byte 26 with bytes after it: every reader stops there;
//   - a disk whose block opens with a file line: its header line is missing;
//   - a last disk whose add did not finish. An add appends the disk's header line, writes the
//     disk's file lines to DOS-CK2.DAT, then appends them to the catalogue, each with its CR LF.
//     So the add of the catalogue's last disk was cut short when its last line, a file line
//     of that disk, stops part-way (no CR LF or a CR alone, and no byte 26 after it), or when
//     DOS-CK2.DAT holds lines of that disk and the block's file lines are fewer than they, the same
//     as its first ones. No normal catalogue meets either: an add that ran to its end leaves its
//     block and DOS-CK2.DAT alike; an empty floppy or a failed scan leaves DOS-CK2.DAT empty (and a
//     header line with no file line after it, which is no finding); a delete or a rescan leaves
//     DOS-CK2.DAT holding a disk other than the last one, or the last one's lines alike.
// Then "DISKINFO.DAT:LINE: KEY: ..." for each line of DISKINFO.DAT whose key is no disk header
// line of the catalogue, and the same for each line of FILEINFO.DAT whose key ("ID. D:\PATH")
// no file line names: details that stand without their disk or entry.
// A change that was cut short (QUORBIN.JNL, or a delete stopped between DEL and REN) is
// finished or undone first.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unordered_set>

namespace commands {

namespace {

// A run of lines of one ID: a block.
struct block {
    std::string id;
    long first_line = 0;
    bool has_header = false;
    long files = 0;
};

// DOS-CK2.DAT, the file lines of the last disk scanned, read alongside the block of that disk.
struct last_scan {
    std::string id;                     // the ID of its first line; "" when it holds none
    std::optional<catalog_lines> lines; // read from the start when the block with a header of
                                        // that ID begins
    bool in_step = false; // each file line of that block so far is the scan's line in its place
    long lines_read = 0;  // of the scan, so far
};

struct check_state {
    std::string path;
    long findings = 0;
    bool header_seen = false;
    std::optional<block> current;
    std::map<std::string, long> ended; // the ID of every block that has ended, and its first line
    last_scan scan;
    line_end last_ending = line_end::cr_lf; // how the last line read ended
    long last_number = 0;                   // and its number
    bool last_in_block = false;             // it was a file line of the block it followed
    // The keys of the side files' lines, gathered only for a side file that is there: every disk
    // header line (DISKINFO.DAT's), every file line's "ID. D:\PATH" (FILEINFO.DAT's).
    bool want_headers = false, want_entries = false;
    std::unordered_set<std::string> headers, entries;
};

void finding(check_state& c, long line, const std::string& what, std::string_view file = {}) {
    std::string text =
        std::string(file.empty() ? c.path : file) + ":" + std::to_string(line) + ": " + what + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    ++c.findings;
}

// Opens DOS-CK2.DAT from its start; false when it is not there or cannot be read.
bool open_last_scan(last_scan& scan) {
    console::host_file file = console::find_host_file(store::last_disk_file);
    int fd = file.exists && !file.ambiguous
                 ? console::sys_open(file.path.c_str(), O_RDONLY | O_CLOEXEC)
                 : -1;
    if (fd < 0) return false;
    scan.lines.emplace();
    lines_start(*scan.lines, fd);
    scan.lines_read = 0;
    return true;
}

// The ID of the disk DOS-CK2.DAT holds the lines of.
void note_last_scan(last_scan& scan) {
    if (!open_last_scan(scan)) return;
    if (next_line(*scan.lines)) scan.id = std::string(line_text(*scan.lines).substr(0, 2));
    scan.lines.reset();
}

// A block begins: the scan's lines are followed from their start when it is their disk's.
void follow_last_scan(last_scan& scan, const block& b) {
    scan.in_step = b.has_header && !scan.id.empty() && b.id == scan.id && open_last_scan(scan);
}

// A file line of the block that the scan follows: still in step when it is the scan's next line.
void step_last_scan(last_scan& scan, std::string_view text) {
    if (!scan.in_step) return;
    scan.in_step = next_line(*scan.lines) && line_text(*scan.lines) == text;
    ++scan.lines_read;
}

// After the last line: whether the last block, in step with the scan, has fewer lines than it;
// `scanned` is then the scan's count.
bool last_scan_goes_on(last_scan& scan, long& scanned) {
    if (!scan.in_step) return false;
    scanned = scan.lines_read;
    while (next_line(*scan.lines)) ++scanned;
    return !scan.lines->failed && scanned > scan.lines_read;
}

void close_block(check_state& c) {
    if (!c.current) return;
    c.ended.emplace(c.current->id, c.current->first_line);
    c.current.reset();
}

// The line as the key of a side file's line: a header line whole, a file line up to the end of
// its path.
void note_keys(check_state& c, std::string_view text, bool header) {
    if (header) {
        if (c.want_headers) c.headers.emplace(text);
        return;
    }
    if (!c.want_entries) return;
    std::size_t slash = text.find('\\');
    if (slash == std::string_view::npos) return;
    std::string_view path = store::listing_name(text.substr(slash + 1));
    if (!path.empty()) c.entries.emplace(text.substr(0, slash + 1 + path.size()));
}

void check_line(check_state& c, const catalog_lines& lines) {
    std::string_view text = line_text(lines);
    long number = lines.number;
    c.last_ending = lines.ending;
    c.last_number = number;
    c.last_in_block = false;
    if (lines.ending != line_end::cr_lf)
        finding(c, number, lines.ending == line_end::none ? "no CR LF at the end of the last line"
                                                          : std::string("ends in a ") +
                                                                (lines.ending == line_end::lf ? "LF" : "CR") +
                                                                " alone, not CR LF");
    bool header = store::parse_disk_header(text).has_value();
    note_keys(c, text, header);
    if (text.size() < 2 || (!header && !c.header_seen)) {
        finding(c, number, text.size() < 2 ? "belongs to no disk: shorter than an ID"
                                           : "belongs to no disk: no disk header line before it");
        return;
    }
    c.header_seen = c.header_seen || header;
    std::string id(text.substr(0, 2));
    if (header || !c.current || c.current->id != id) {
        close_block(c);
        if (auto earlier = c.ended.find(id); earlier != c.ended.end())
            finding(c, number, "disk " + from_cp437(id) + " again, apart from its block at line " +
                                   std::to_string(earlier->second));
        else if (!header)
            finding(c, number,
                    "disk " + from_cp437(id) +
                        " has no disk header line: its block opens with a file line");
        c.current = block{id, number, header, 0};
        follow_last_scan(c.scan, *c.current);
    } else {
        ++c.current->files;
        c.last_in_block = true;
        step_last_scan(c.scan, text);
    }
}

// After the last line: the last disk's add, when it did not finish.
void check_last_add(check_state& c, const std::optional<block>& last, const catalog_lines& lines) {
    if (!last || !last->has_header) return;
    std::string disk = "disk " + from_cp437(last->id) + ": its add did not finish: ";
    // A line is written with its CR LF: one cut short ends in nothing, or in the CR alone.
    bool cut = c.last_ending == line_end::none || c.last_ending == line_end::cr;
    if (c.last_in_block && cut && lines.mark_offset < 0) {
        finding(c, c.last_number, disk + "its last file line stops part-way");
        return;
    }
    long scanned = 0;
    if (last_scan_goes_on(c.scan, scanned))
        finding(c, last->first_line,
                disk + "the catalogue holds " + std::to_string(last->files) + " of the " +
                    std::to_string(scanned) + " file lines of its scan in " +
                    std::string(store::last_disk_file));
}

// Reads the catalogue through; status_done, or status_error after a message.
int check_catalog(check_state& c) {
    int status = status_done;
    int fd = open_catalog_locked(c.path, status);
    if (fd < 0) return status;
    note_last_scan(c.scan);
    catalog_lines lines;
    lines_start(lines, fd);
    while (next_line(lines)) check_line(c, lines);
    std::optional<block> last = c.current;
    close_block(c);
    if (!lines.failed) check_last_add(c, last, lines);
    if (lines.failed) {
        report(c.path + ": cannot be read to its end");
        return status_error;
    }
    if (lines.mark_offset >= 0 && lines.mark_offset + 1 < lines.size)
        finding(c, lines.mark_line,
                "byte 26 at offset " + std::to_string(lines.mark_offset) + ": the " +
                    std::to_string(lines.size - lines.mark_offset - 1) + " bytes after it are never read");
    return status_done;
}

// Each line of a keyed side file whose key (its first field) is none of `keys`: a detail that
// stands without its catalogue line. Nothing when the file is not there; status_error after a
// message when it cannot be read.
int check_side_file(check_state& c, std::string_view name,
                    const std::unordered_set<std::string>& keys, std::string_view missing) {
    console::host_file file = console::find_host_file(name);
    if (!file.exists) return status_done;
    int fd = file.ambiguous ? -1 : console::sys_open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(file.path + ": cannot be read");
        return status_error;
    }
    catalog_lines lines;
    lines_start(lines, fd);
    while (next_line(lines)) {
        std::string_view text = line_text(lines);
        if (text.empty()) continue;
        std::string key(store::detail_fields(text).front());
        if (!keys.contains(key))
            finding(c, lines.number, from_cp437(key) + ": " + std::string(missing), file.path);
    }
    if (!lines.failed) return status_done;
    report(file.path + ": cannot be read to its end");
    return status_error;
}

} // namespace

int run_check(int argc, char** argv) {
    CLI::App app{"Reads the whole catalogue and reports what a reader would trip over, one\n"
                 "finding a line. Status 0 clean, 1 found something, 2 error."};
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    if (int status = lock_data_folder(store::lock_mode::exclusive); status >= 0) return status;
    bool cut_short = store::replacement_cut_short();
    bool journal = console::find_host_file(store::journal_file).exists;
    if (!store::recover_data_folder()) {
        report(std::string(store::journal_file) + ": a change cut short cannot be put right: " +
               std::string(console::error_text(noted_error())));
        store::unlock_data_folder();
        return status_error;
    }
    if (journal)
        report(std::string(store::journal_file) + ": a change cut short was finished or undone");
    else if (cut_short)
        report(std::string(store::temp_file) + ": put back as " + std::string(store::catalog_file) +
               ", its replacement having been cut short");
    check_state c;
    c.want_headers = console::find_host_file(store::disk_details_file).exists;
    c.want_entries = console::find_host_file(store::entry_details_file).exists;
    int status = check_catalog(c);
    if (status == status_done)
        status = check_side_file(c, store::disk_details_file, c.headers,
                                 "no such disk header line in " + c.path);
    if (status == status_done)
        status = check_side_file(c, store::entry_details_file, c.entries,
                                 "no such file line in " + c.path);
    store::unlock_data_folder();
    if (status != status_done) return status;
    return c.findings == 0 ? status_done : status_not_done;
}

} // namespace commands
