// quorbin find TEXT: the records LOCATE would show for the text, each with its disk's ID, the
// entry's name and size and the disk's description. A disk header line whose description
// matches is a record with no name and no size.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

namespace commands {

namespace {

// The whole record when the scan kept only its start; "" when it cannot be read again.
std::string whole_record(companions::catalog_scan& scan, std::int64_t offset) {
    std::string text;
    if (!companions::scan_copy_record(scan, offset, [&](std::string_view piece) { text += piece; }))
        scan.failed = true;
    return text;
}

// The disk header line at a file offset as a line, up to its line end (the scan's record ends
// at a comma too, which a description typed in quotes may hold); the scan goes on where it
// was. Sets `failed` when a read fails.
std::string header_line_at(companions::catalog_scan& scan, std::int64_t offset) {
    // Most often the line is still in the scan's buffer (no NUL byte taken out of it, so its
    // places are the file's): no read at all.
    std::int64_t at = offset - scan.buffer_offset;
    if (scan.nul_drops.empty() && at >= 0 && at < static_cast<std::int64_t>(scan.end)) {
        std::string_view rest(scan.buffer.get() + at, scan.end - static_cast<std::size_t>(at));
        std::size_t stop = rest.find_first_of(std::string_view("\r\n\x1a", 3));
        if (stop != std::string_view::npos) {
            std::string_view line = rest.substr(0, stop);
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            return std::string(line.substr(std::min(line.find_first_not_of(" \t"), line.size())));
        }
    }
    long resume = console::sys_lseek(scan.fd, 0, SEEK_CUR);
    std::string line;
    bool ok = resume >= 0 && console::sys_lseek(scan.fd, offset, SEEK_SET) >= 0;
    char chunk[256]; // a header line is seldom longer; a longer one takes more reads
    for (bool ended = false; ok && !ended;) {
        long got = console::sys_read(scan.fd, chunk, sizeof chunk);
        ok = got >= 0;
        std::string_view part(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
        std::size_t stop = part.find_first_of(std::string_view("\r\n\x1a", 3));
        ended = got <= 0 || stop != std::string_view::npos;
        for (char c : part.substr(0, stop))
            if (c != '\0') line += c;
    }
    ok = ok && console::sys_lseek(scan.fd, resume, SEEK_SET) >= 0;
    if (!ok) scan.failed = true;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
}

// The description of the disk that the found record is under, or its own: read from the whole
// header line, once for each header line.
struct description_cache {
    std::int64_t offset = -1;
    std::string description;
};

std::string_view description_of(companions::catalog_scan& scan, const companions::found_record& found,
                                description_cache& cache) {
    std::int64_t offset = found.is_header ? found.before.offset : found.header_offset;
    if (offset < 0) return "";
    if (offset != cache.offset) {
        std::string line = header_line_at(scan, offset);
        auto header = store::parse_disk_header(line);
        cache = {offset, header ? std::string(header->description) : std::string()};
    }
    return cache.description;
}

// One hit as its fields: ID, name, size, description.
void write_hit(record_writer& writer, companions::catalog_scan& scan,
               const companions::found_record& found, description_cache& cache) {
    std::string long_text;
    std::string_view text = found.text;
    if (found.cut) text = long_text = whole_record(scan, found.before.offset);
    field fields[4] = {text_field(text.substr(0, 2)), no_field(), no_field(),
                       text_field(description_of(scan, found, cache))};
    if (auto f = store::parse_file_line(text)) {
        fields[1] = text_field(f->name);
        fields[2] = number_field(f->size);
    } else if (!found.is_header) {
        fields[1] = text_field(text); // neither kind of line: the line itself
    }
    record_write(writer, fields);
}

} // namespace

int run_find(int argc, char** argv) {
    CLI::App app{"Lists the catalogue's records that hold TEXT, as the search of the menus\n"
                 "does: a part of a file name (README), a pattern of the whole name with * and\n"
                 "? (*.TXT), a part of a disk's description, or a disk's label as AB. (its\n"
                 "records). Letters compare without case. Status 0 found, 1 none, 2 error."};
    std::string text_utf8;
    output_form form = output_form::text;
    app.add_option("TEXT", text_utf8, "what to look for")->required();
    add_form_options(app, form, false);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    std::optional<std::string> text = to_cp437(text_utf8);
    if (!text || text->empty()) {
        report(std::string("find: ") +
               (text ? "the text is empty" : "the text holds a character that code page 437 has not"));
        return status_error;
    }
    start_reader_console();
    std::string path;
    int status = status_done;
    companions::catalog_scan scan;
    scan.fd = open_catalog(path, status);
    if (scan.fd < 0) return status;
    companions::search s = companions::make_search(*text);
    record_writer writer;
    records_start(writer, form, {"id", "name", "size", "description"});
    if (companions::scan_open(scan, path)) {
        companions::found_record found;
        description_cache cache;
        for (companions::scan_step step;
             !writer.out.failed && !scan.failed &&
             (step = companions::scan_next(scan, s, found)) != companions::scan_step::ended;)
            if (step == companions::scan_step::found) write_hit(writer, scan, found, cache);
    } else {
        scan.failed = true;
    }
    status = records_end(writer);
    if (scan.failed) {
        report(path + ": cannot be read to its end");
        return status_error;
    }
    if (status != status_done) return status;
    return writer.any ? status_done : status_not_done;
}

} // namespace commands
