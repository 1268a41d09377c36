// Writing whole lines to an output or append channel (the data model is at the top of
// channels.cpp): lines wait in the buffer, and a write that fails cuts the file back to its
// last whole line.
#include "console/channel_internals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace console {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing.

// Cuts what follows the last whole line and puts the file position there; false (errno set)
// when either call fails.
bool cut_stale_tail(channel& c) {
    if (sys_ftruncate(c.fd, c.file_pos) < 0) return false;
    if (sys_lseek(c.fd, c.file_pos, SEEK_SET) < 0) return false;
    c.stale_tail = false;
    return true;
}

// Writes whole lines after the file's last whole line; on failure the file is cut back to its
// last whole line. Returns 0, or the error number to raise.
int try_write_lines(channel& c, const char* bytes, std::size_t count) {
    if (c.stale_tail && !cut_stale_tail(c)) return error_from_errno(errno, err_device_io);
    std::string ended_first;
    if (!c.missing_end.empty()) {
        // The first new line must not be glued onto a last line that has no line end.
        ended_first.reserve(count + 2);
        ended_first.append(c.missing_end).append(bytes, count);
        bytes = ended_first.data();
        count = ended_first.size();
    }
    if (sys_write(c.fd, bytes, count) < 0) {
        int error = errno;
        c.stale_tail = true;
        cut_stale_tail(c); // if this fails too, the next write tries again
        return error_from_errno(error, err_device_io);
    }
    c.file_pos += static_cast<std::int64_t>(count);
    c.missing_end = {};
    return 0;
}

// Printable characters since the last carriage return of the line being built.
int line_column(std::string_view line) {
    std::size_t cr = line.rfind('\r');
    std::string_view tail = cr == std::string_view::npos ? line : line.substr(cr + 1);
    return static_cast<int>(std::count_if(
        tail.begin(), tail.end(), [](char ch) { return static_cast<unsigned char>(ch) >= ' '; }));
}

// Appends one print-list item as a file writes it: tab items belong to the screen only.
void append_item(std::string& line, const print_item& item) {
    switch (item.kind) {
    case item_kind::text:
        line.append(item.text);
        break;
    case item_kind::zone:
        line.append(static_cast<std::size_t>(zone_blanks(line_column(line))), ' ');
        break;
    case item_kind::tab:
        break;
    default:
        line += item_text(item);
    }
}

} // namespace

// Adds the lines, flushing first when they do not fit; lines longer than the buffer are
// written at once.
void add_line(channel& c, std::string_view line) {
    if (c.end + line.size() > buffer_size) {
        int error = try_flush(c);
        if (error == 0 && line.size() > buffer_size)
            error = try_write_lines(c, line.data(), line.size());
        if (error != 0) raise_error(error);
        if (error != 0 || line.size() > buffer_size) return;
    }
    std::memcpy(c.buffer.get() + c.end, line.data(), line.size());
    c.end += line.size();
}

int try_flush(channel& c) {
    if (c.end == 0) return 0;
    int error = try_write_lines(c, c.buffer.get(), c.end);
    if (error == 0) c.end = 0;
    return error;
}

// Writes the print list and CR LF as one whole line. Raises 52, 54, or the write's error (61
// when the disk is full), and then nothing of the line is written.
void write_line(int channel_number, print_list items) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    std::string& line = c->scratch;
    line.clear();
    for (const print_item& item : items) append_item(line, item);
    line += "\r\n";
    add_line(*c, line);
}

// Writes each text between double quotes, separated by commas, then CR LF, as one whole line.
// Raises as write_line does.
void write_quoted_record(int channel_number, std::initializer_list<std::string_view> texts) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    std::string& line = c->scratch;
    line.clear();
    for (std::string_view text : texts) {
        if (!line.empty()) line += ',';
        line += '"';
        line += text;
        line += '"';
    }
    line += "\r\n";
    add_line(*c, line);
}

} // namespace console
