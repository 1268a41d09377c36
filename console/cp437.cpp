// Code page 437, the character set of the PC screen, and its Unicode glyphs.
//
// Every byte has a glyph: 1-31 and 127 show the PC's symbols (smileys, card suits, arrows),
// 128-255 the accented letters, box-drawing and block characters, Greek letters and maths
// signs, and 0 an empty cell. Going back, each glyph gives its byte, ASCII gives itself, and a
// few look-alike characters that terminals and keyboards produce give the byte they resemble.
#include "console/console.h"

namespace console {

namespace {

// clang-format off
constexpr char32_t glyphs[256] = {
    // 0-31: the PC's symbols for the control codes (0 is an empty cell)
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 32-127: ASCII, with the house for 127
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 128-175: accented letters, currency, punctuation
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 176-223: shades, box drawing, blocks
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 224-255: Greek letters and maths signs; 255 is a no-break space
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

struct look_alike {
    char32_t ch;
    std::uint8_t code;
};

// Characters that are not the table's glyph but stand for the same PC character.
constexpr look_alike look_alikes[] = {
    {U'\u03B2', 225}, // Greek beta, for the sharp s that shares its glyph
    {U'\u03BC', 230}, // Greek mu, for the micro sign
    {U'\u2126', 234}, // the ohm sign, for omega
    {U'\u03D5', 237}, // the open phi
    {U'\u2205', 237}, // the empty set
    {U'\u2208', 238}, // element-of, for epsilon
    {U'\u2211', 228}, // n-ary summation, for sigma
    {U'\u22C5', 250}, // the dot operator, for the middle dot
};

} // namespace

// The glyph of a code; never fails.
char32_t cp437_to_unicode(std::uint8_t code) {
    return glyphs[code];
}

// ASCII maps to itself (control codes included), every glyph to its code; nothing otherwise.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch) {
    if (ch < 0x80) return static_cast<std::uint8_t>(ch);
    for (int code = 128; code < 256; ++code)
        if (glyphs[code] == ch) return static_cast<std::uint8_t>(code);
    for (int code = 1; code < 32; ++code)
        if (glyphs[code] == ch) return static_cast<std::uint8_t>(code);
    if (ch == glyphs[127]) return std::uint8_t{127};
    for (const auto& alike : look_alikes)
        if (alike.ch == ch) return alike.code;
    return std::nullopt;
}

// Appends the UTF-8 form of ch; a surrogate or a value beyond U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t ch) {
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = 0xFFFD;
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

namespace {

// The character that starts at `at` and its length in bytes; nothing (length 1) when the bytes
// there are not a well-formed UTF-8 character (an overlong form or a surrogate among them).
std::optional<char32_t> next_utf8(std::string_view text, std::size_t at, std::size_t& length) {
    auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || at + size > text.size()) return std::nullopt;
    char32_t ch = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        ch = (ch << 6) | (byte & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < smallest[size] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
    length = size;
    return ch;
}

} // namespace

std::string utf8_to_cp437(std::string_view utf8, char stand_in, std::size_t& missing) {
    std::string out;
    out.reserve(utf8.size());
    missing = 0;
    for (std::size_t at = 0, length = 1; at < utf8.size(); at += length) {
        std::optional<char32_t> ch = next_utf8(utf8, at, length);
        std::optional<std::uint8_t> code = ch ? unicode_to_cp437(*ch) : std::nullopt;
        missing += !code;
        out += code ? static_cast<char>(*code) : stand_in;
    }
    return out;
}

} // namespace console
