// A DAT file taken in blocks, its format told from its first bytes, and the texts it hands on
// made safe for every output form.
#include "known/known.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace known {

std::size_t input_take(dat_input& in, char* buffer, std::size_t room) {
    if (in.fd < 0) {
        std::size_t n = std::min(room, in.bytes.size() - in.taken);
        std::memcpy(buffer, in.bytes.data() + in.taken, n);
        in.taken += n;
        return n;
    }
    for (;;) {
        long got = console::sys_read(in.fd, buffer, room);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        in.error = errno;
        return 0;
    }
}

void append_clean(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
            ++at;
            continue;
        }
        // The length a lead byte announces, and the least code point of that length (no
        // overlong form), then the continuation bytes.
        std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool valid = length > 0 && at + length <= text.size();
        std::uint32_t code = length == 4 ? c & 7u : length == 3 ? c & 15u : c & 31u;
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[at + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3Fu);
        }
        valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (valid) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += "\xEF\xBF\xBD"; // U+FFFD for the byte, and the next byte looked at anew
            ++at;
        }
    }
}

bool read_dat(dat_input& in, std::string& name, const std::function<void(const rom&)>& take,
              dat_problem& problem) {
    name.clear();
    // The format is told by the first character after a byte-order mark and blanks: blocks are
    // read until one is there, up to max_token bytes.
    std::string start;
    std::size_t text = std::string::npos;
    auto block = std::make_unique_for_overwrite<char[]>(read_block);
    for (std::size_t got = 1; got > 0 && text == std::string::npos && start.size() <= max_token;) {
        got = input_take(in, block.get(), read_block);
        start.append(block.get(), got);
        text = start.find_first_not_of(" \t\r\n", start.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    }
    if (in.error != 0) {
        problem = {1, std::strerror(in.error)};
        return false;
    }
    if (text == std::string::npos) {
        problem = {1, start.size() > max_token ? "more than 1 MiB of blanks and nothing else"
                                               : "empty: neither a Logiqx XML nor a clrmamepro DAT"};
        return false;
    }
    bool xml = start[text] == '<' || start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
    return xml ? read_xml_dat(in, start, name, take, problem)
               : read_text_dat(in, start, name, take, problem);
}

} // namespace known
