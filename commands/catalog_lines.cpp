// The catalogue line by line, in a buffer of fixed size, with how each line ended: what the
// reading commands go through, and what check looks at.
#include "commands/reading.h"

#include "console/console.h"

#if defined(__SSE2__) && defined(__GNUC__)
#define WIDE_LINES 1
#include "console/vector_ops.h"
#endif

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace commands {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr char end_mark = 26;

// Reads the next chunk; false at the end of the file or after a failed read.
bool fill(catalog_lines& lines) {
    if (lines.at_end) return false;
    // Nothing after the size it had when opened: what a writer appended since is not this state.
    auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, lines.limit - lines.offset));
    long got =
        left > 0 ? console::sys_read(lines.fd, lines.buffer.get(), std::min(chunk_size, left)) : 0;
    if (got <= 0) {
        lines.failed = got < 0;
        lines.at_end = true;
        return false;
    }
    lines.pos = 0;
    lines.end = static_cast<std::size_t>(got);
    lines.offset += got;
    return true;
}

// The first CR, LF, byte 26 or NUL of the bytes, or their count: sixteen at a time at the SSE2
// level, which side files of many short lines make worth it; the plain loop is the reference.
std::size_t first_special(const char* from, std::size_t count, bool wide) {
    std::size_t stop = 0;
#if defined(WIDE_LINES)
    if (wide) {
        using ops = console::sse2_ops;
        const ops::reg cr = ops::set1('\r'), lf = ops::set1('\n'), mark = ops::set1(end_mark), nul = ops::zero();
        for (; stop + ops::width <= count; stop += ops::width) {
            ops::reg block = ops::load(from + stop);
            unsigned hits = ops::mask(ops::either(ops::either(ops::eq(block, cr), ops::eq(block, lf)),
                                                  ops::either(ops::eq(block, mark), ops::eq(block, nul))));
            if (hits != 0) return stop + static_cast<std::size_t>(__builtin_ctz(hits));
        }
    }
#else
    (void)wide;
#endif
    while (stop < count && from[stop] != '\r' && from[stop] != '\n' && from[stop] != end_mark &&
           from[stop] != '\0')
        ++stop;
    return stop;
}

} // namespace

catalog_lines::~catalog_lines() {
    if (fd >= 0) console::sys_close(fd);
}

void lines_start(catalog_lines& lines, int fd, std::int64_t size) {
    lines.fd = fd;
    lines.buffer = std::make_unique<char[]>(chunk_size);
    lines.size = lines.limit = size;
    lines.wide = console::active_vector_level() != console::vector_level::plain;
    struct ::stat info{};
    if (size >= 0) return;
    lines.size = console::sys_fstat(fd, &info) == 0 ? info.st_size : 0;
    lines.limit = INT64_MAX; // read to its end
}

bool next_line(catalog_lines& lines) {
    lines.raw.clear();
    bool any = false; // a byte of this line (or its end) has been read
    for (;;) {
        if (lines.pos == lines.end && !fill(lines)) {
            lines.ending = lines.cr_pending ? line_end::cr : line_end::none;
            bool was_line = any || lines.cr_pending;
            lines.cr_pending = false;
            if (was_line) ++lines.number;
            return was_line && !lines.failed;
        }
        if (lines.cr_pending) {
            // The byte after a CR: its LF, or the start of the next line.
            lines.cr_pending = false;
            bool lf = lines.buffer[lines.pos] == '\n';
            if (lf) ++lines.pos;
            lines.ending = lf ? line_end::cr_lf : line_end::cr;
            ++lines.number;
            return true;
        }
        const char* from = lines.buffer.get() + lines.pos;
        std::size_t count = lines.end - lines.pos;
        std::size_t stop = first_special(from, count, lines.wide);
        lines.raw.append(from, stop);
        any = any || stop > 0;
        lines.pos += stop;
        if (stop == count) continue;
        char c = from[stop];
        ++lines.pos;
        if (c == '\0') {
            any = true;
            continue;
        }
        if (c == end_mark) {
            lines.mark_offset = lines.offset - static_cast<std::int64_t>(lines.end - lines.pos) - 1;
            lines.mark_line = lines.number + 1;
            lines.at_end = true;
            lines.pos = lines.end;
            lines.ending = line_end::none;
            if (any) ++lines.number;
            return any;
        }
        if (c == '\n') {
            lines.ending = line_end::lf;
            ++lines.number;
            return true;
        }
        lines.cr_pending = true;
    }
}

std::int64_t next_line_offset(const catalog_lines& lines) {
    return lines.offset - static_cast<std::int64_t>(lines.end - lines.pos);
}

bool lines_resume(catalog_lines& lines, std::int64_t offset) {
    std::int64_t first = lines.offset - static_cast<std::int64_t>(lines.end);
    if (offset >= first && offset <= lines.offset) {
        // Still in the buffer: no read again.
        lines.pos = static_cast<std::size_t>(offset - first);
    } else {
        if (console::sys_lseek(lines.fd, offset, SEEK_SET) < 0) return false;
        lines.pos = lines.end = 0;
        lines.offset = offset;
    }
    lines.at_end = lines.cr_pending = false;
    lines.mark_offset = -1;
    return true;
}

std::string_view line_text(const catalog_lines& lines) {
    std::string_view text = lines.raw;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

} // namespace commands
