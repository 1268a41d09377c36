// Code page 437 in the files, UTF-8 on the command line.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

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


namespace {

// Whether all eight bytes of a word are printable ASCII (0x20 to 0x7E): none below 0x20, none
// above 0x7E. Each test is exact for the word as a whole, though not byte by byte.
bool all_printable(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = ones * 0x80;
    std::uint64_t below = (word - ones * 0x20) & ~word & highs;
    std::uint64_t above = ((word + ones * (127 - 0x7E)) | word) & highs;
    return (below | above) == 0;
}

} // namespace

char* put_cp437(char* out, std::string_view bytes) {
    static_assert(sizeof(utf8_sequence) == 4);
    const char* p = bytes.data();
    const char* e = p + bytes.size();
    // Eight bytes at once where they are all printable ASCII, which they mostly are; else a code
    // at a time through the table, without a branch.
    while (p < e) {
        if (std::uint64_t word; e - p >= 8 && (std::memcpy(&word, p, 8), all_printable(word))) {
            std::memcpy(out, p, 8);
            p += 8;
            out += 8;
            continue;
        }
        const utf8_sequence& s = utf8_table[static_cast<unsigned char>(*p++)];
        std::memcpy(out, &s, 4);
        out += s.size;
    }
    return out;
}

void append_cp437(std::string& out, std::string_view bytes) {
    std::size_t at = out.size();
    out.resize(at + 3 * bytes.size() + 1);
    out.resize(static_cast<std::size_t>(put_cp437(out.data() + at, bytes) - out.data()));
}

std::string from_cp437(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_cp437(out, bytes);
    return out;
}

namespace {

// The length of the well-formed UTF-8 character at the start of the text and its code point; 0
// when the bytes there are not one (a stray or missing continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF).
std::size_t utf8_character(std::string_view text, char32_t& ch) {
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        ch = lead;
        return 1;
    }
    std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || text.size() < size) return 0;
    ch = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) return 0;
        ch = (ch << 6) | (byte & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < smallest[size] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
    return size;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

} // namespace

std::string cp437_problem(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t ch = 0;
        std::size_t size = utf8_character(utf8.substr(at), ch);
        if (size == 0)
            return "is not UTF-8: byte 0x" + hex(static_cast<unsigned char>(utf8[at]), 2) +
                   " at byte " + std::to_string(at + 1) + " starts no character";
        if (!console::unicode_to_cp437(ch)) {
            std::string shown =
                ch >= 0x20 && ch != 0x7F ? " (" + std::string(utf8.substr(at, size)) + ")" : "";
            return "holds U+" + hex(static_cast<unsigned>(ch), 4) + shown +
                   ", which code page 437 has not";
        }
        at += size;
    }
    return {};
}

std::optional<std::string> cp437_argument(std::string_view utf8, std::string_view what) {
    std::string problem = cp437_problem(utf8);
    if (problem.empty()) return to_cp437(utf8);
    report(std::string(what) + " " + problem);
    return std::nullopt;
}

std::optional<std::string> to_cp437(std::string_view utf8) {
    std::size_t missing = 0;
    std::string bytes = console::utf8_to_cp437(utf8, '?', missing);
    if (missing != 0) return std::nullopt;
    return bytes;
}

} // namespace commands
