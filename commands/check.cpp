// quorbin check: reads the whole catalogue, with the data folder locked, and reports what a
// reader would trip over, one finding a line on standard output, "CATALOG.DAT:LINE: what":
//   - a line before the first disk header line, or shorter than an ID: it belongs to no disk;
//   - an ID whose lines stand in two separate blocks (the delete would take both, the search
//     by label shows them apart);
//   - a line that does not end in CR LF;
//   - a byte 26 with bytes after it: every reader stops there;
//   - a disk header line with no file line of its disk after it.
// A change that was cut short (QUORBIN.JNL, or a delete stopped between DEL and REN) is
// finished or undone first.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>

namespace commands {

namespace {

// A run of lines of one ID: a block.
struct block {
    std::string id;
    long first_line = 0;
    bool has_header = false;
    long files = 0;
};

struct check_state {
    std::string path;
    long findings = 0;
    bool header_seen = false;
    std::optional<block> current;
    std::map<std::string, long> ended; // the ID of every block that has ended, and its first line
};

void finding(check_state& c, long line, const std::string& what) {
    std::string text = c.path + ":" + std::to_string(line) + ": " + what + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    ++c.findings;
}

void close_block(check_state& c) {
    if (!c.current) return;
    if (c.current->has_header && c.current->files == 0)
        finding(c, c.current->first_line, "disk " + from_cp437(c.current->id) + " has no file lines");
    c.ended.emplace(c.current->id, c.current->first_line);
    c.current.reset();
}

void check_line(check_state& c, const catalog_lines& lines) {
    std::string_view text = line_text(lines);
    long number = lines.number;
    if (lines.ending != line_end::cr_lf)
        finding(c, number, lines.ending == line_end::none ? "no CR LF at the end of the last line"
                                                          : std::string("ends in a ") +
                                                                (lines.ending == line_end::lf ? "LF" : "CR") +
                                                                " alone, not CR LF");
    bool header = store::parse_disk_header(text).has_value();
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
        c.current = block{id, number, header, 0};
    } else {
        ++c.current->files;
    }
}

// Reads the catalogue through; status_done, or status_error after a message.
int check_catalog(check_state& c) {
    int status = status_done;
    int fd = open_catalog_locked(c.path, status);
    if (fd < 0) return status;
    catalog_lines lines;
    lines_start(lines, fd);
    while (next_line(lines)) check_line(c, lines);
    close_block(c);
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
    int status = check_catalog(c);
    store::unlock_data_folder();
    if (status != status_done) return status;
    return c.findings == 0 ? status_done : status_not_done;
}

} // namespace commands
