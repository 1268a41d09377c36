// Standard output of the companion commands: listings gathered into large writes, messages
// written at once. Lines end in CR LF, as everything on this system's screen and files does.
#include "companions/companions.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace companions {

namespace {

constexpr std::size_t output_chunk = 64 * 1024;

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

} // namespace

void out_write(output& out, std::string_view bytes) {
    if (out.failed) return;
    out.pending.append(bytes);
    if (out.pending.size() >= output_chunk) out_flush(out);
}

void out_line(output& out, std::string_view text) {
    if (out.failed) return;
    std::size_t at = out.pending.size();
    out.pending.resize(at + text.size() + 2);
    char* to = out.pending.data() + at;
    std::memcpy(to, text.data(), text.size());
    std::memcpy(to + text.size(), "\r\n", 2);
    if (out.pending.size() >= output_chunk) out_flush(out);
}

void out_flush(output& out) {
    if (!out.failed && !write_all(out.fd, out.pending)) out.failed = true;
    out.pending.clear();
}

void say(int fd, std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    write_all(fd, bytes);
}

} // namespace companions
