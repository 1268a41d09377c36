// Code page 437 in the files, UTF-8 on the command line.
#include "commands/reading.h"

#include "console/console.h"

namespace commands {

void append_cp437(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        auto code = static_cast<unsigned char>(c);
        // ASCII shows as itself; the control codes and the upper half as the PC's glyphs.
        if (code >= 0x20 && code < 0x7F)
            out += c;
        else
            console::append_utf8(out, console::cp437_to_unicode(code));
    }
}

std::string from_cp437(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_cp437(out, bytes);
    return out;
}

std::optional<std::string> to_cp437(std::string_view utf8) {
    std::size_t missing = 0;
    std::string bytes = console::utf8_to_cp437(utf8, '?', missing);
    if (missing != 0) return std::nullopt;
    return bytes;
}

} // namespace commands
