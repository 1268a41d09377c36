// Standard output of the companion commands: listings gathered into large writes, messages
// written at once. Lines end in CR LF, as everything on this system's screen and files does.
#include "companions/companions.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace companions {

namespace {

constexpr std::size_t output_size = 64 * 1024; // what a write sends at most, but for a longer line

// Writes all the bytes; false when the descriptor takes no more (a closed pipe, a full disk).
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies the bytes after those waiting; they fit.
void keep(output& out, std::string_view bytes) {
    if (!out.pending) out.pending = std::make_unique_for_overwrite<char[]>(output_size);
    std::memcpy(out.pending.get() + out.used, bytes.data(), bytes.size());
    out.used += bytes.size();
}

} // namespace

void out_write(output& out, std::string_view bytes) {
    if (out.failed) return;
    if (out.used + bytes.size() > output_size) out_flush(out);
    if (bytes.size() >= output_size) {
        if (!out.failed && !write_all(out.fd, bytes)) out.failed = true;
        return;
    }
    keep(out, bytes);
}

void out_line(output& out, std::string_view text) {
    if (out.failed) return;
    if (out.used + text.size() + 2 > output_size) {
        out_write(out, text);
        out_write(out, "\r\n");
        return;
    }
    keep(out, text);
    keep(out, "\r\n");
}

void out_flush(output& out) {
    if (!out.failed && out.used > 0 && !write_all(out.fd, {out.pending.get(), out.used}))
        out.failed = true;
    out.used = 0;
}

void say(int fd, std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    write_all(fd, bytes);
}

} // namespace companions
