// Code page 437 in the files, UTF-8 on the command line.
#include "commands/reading.h"

#include "console/console.h"

#include <array>

namespace commands {

namespace {

// The UTF-8 form of every code, made once from the console's glyphs: ASCII shows as itself, the
// control codes and the upper half as the PC's glyphs.
std::array<utf8_sequence, 256> make_utf8_table() {
    std::array<utf8_sequence, 256> table{};
    for (int code = 0; code < 256; ++code) {
        std::string bytes;
        if (code >= 0x20 && code < 0x7F)
            bytes += static_cast<char>(code);
        else
            console::append_utf8(bytes, console::cp437_to_unicode(static_cast<std::uint8_t>(code)));
        bytes.copy(table[code].bytes, sizeof table[code].bytes);
        table[code].size = static_cast<std::uint8_t>(bytes.size());
    }
    return table;
}

const std::array<utf8_sequence, 256> utf8_table = make_utf8_table();

} // namespace

const std::array<utf8_sequence, 256>& cp437_utf8() { return utf8_table; }

void append_cp437(std::string& out, std::string_view bytes) {
    const char* p = bytes.data();
    const char* e = p + bytes.size();
    while (p < e) {
        // A run of printable ASCII at once, then the codes that need more than themselves.
        const char* run = p;
        while (p < e && static_cast<unsigned char>(*p - 0x20) < 0x5F) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        for (; p < e && static_cast<unsigned char>(*p - 0x20) >= 0x5F; ++p) {
            const utf8_sequence& s = utf8_table[static_cast<unsigned char>(*p)];
            out.append(s.bytes, s.size);
        }
    }
}

std::string from_cp437(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_cp437(out, bytes);
    return out;
}

std::optional<std::string> to_cp437(std::string_view utf8) {
    std::string out;
    for (std::size_t k = 0; k < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[k]);
        std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || k + size > utf8.size()) return std::nullopt;
        char32_t ch = size == 1 ? lead : lead & (0x7F >> size);
        for (std::size_t i = 1; i < size; ++i) {
            auto b = static_cast<unsigned char>(utf8[k + i]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            ch = (ch << 6) | (b & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ch < smallest[size] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
        // ASCII stays itself, its control codes included; the rest by its glyph.
        std::optional<std::uint8_t> code =
            ch < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(ch)) : console::unicode_to_cp437(ch);
        if (!code) return std::nullopt;
        out += static_cast<char>(*code);
        k += size;
    }
    return out;
}

} // namespace commands
