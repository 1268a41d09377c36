// Keys from the bytes a terminal sends. A key is a character (code page 437) or an extended key
// given by its PC scan code. Terminals send text as UTF-8, control keys as control bytes, and
// the other keys as escape sequences:
//   CSI  ESC [ params final   arrows, Home, End, Insert, Delete, Page Up/Down, F1-F12; a second
//                             parameter 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8) adds modifiers
//   SS3  ESC O [mod] final    F1-F4, arrows, Home, End and the keypad in application mode
//   ESC [ [ A..E              F1-F5 of the Linux console
//   ESC key                   Alt with that key (ESC ESC [ A: Alt+Up, as some terminals send it)
//   ESC [ code[:shifted[:base]] [; mods[:event] [; text]] u
//                             a key report, sent for every key by terminals that report keys
//                             with their modifiers (Shift 1, Alt 2, Ctrl 4, Super 8, Meta 32,
//                             Caps Lock 64, Num Lock 128); also xterm's ESC [ 27 ; mods ; code ~
// The decoder is pure: it looks at the bytes it is given and says how many form one key.
//
// A key report tells the real Shift and Caps Lock of the terminal, so a letter from it is given
// as typed with Caps Lock off (Shift alone decides its case), and the report's Caps Lock bit
// goes with it; the terminal decides from there which Caps Lock applies.
#include "console/console.h"

#include <algorithm>
#include <charconv>

namespace console {

namespace {

constexpr unsigned char esc = 27;
constexpr std::size_t longest_sequence = 32; // longer without a final byte: garbage, dropped

constexpr int mod_shift = 1, mod_alt = 2, mod_ctrl = 4, mod_super = 8, mod_meta = 32;
constexpr int mod_caps_lock = 64, mod_num_lock = 128;

// Keys that escape sequences name, in the order of scan_forms.
// clang-format off
enum named_key : std::uint8_t {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, page_up, left, right, end, down, page_down, insert, del, back_tab,
    no_key,
};
// clang-format on

// The PC scan codes of a key: plain, with Shift, with Ctrl, with Alt.
struct scan_forms {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr scan_forms forms[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153},   {75, 75, 115, 155},
    {77, 77, 116, 157}, {79, 79, 117, 159}, {80, 80, 145, 154},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}, {15, 15, 148, 165},
};

// The outcomes: wait for more bytes, bytes dropped, a key typed.
decoded_key need_more() {
    return {};
}
decoded_key dropped(std::size_t length) {
    return {length, false, {}};
}
decoded_key typed(std::size_t length, key k) {
    return {length, true, k};
}

// The key with its modifiers as the PC gives them: Alt wins over Ctrl, Ctrl over Shift.
decoded_key named(std::size_t length, named_key name, int mods) {
    if (name == no_key) return dropped(length);
    const scan_forms& f = forms[name];
    std::uint8_t scan = (mods & mod_alt)     ? f.alt
                        : (mods & mod_ctrl)  ? f.ctrl
                        : (mods & mod_shift) ? f.shift
                                             : f.plain;
    return typed(length, {0, scan});
}

// The scan code of Alt with a letter, digit, '-' or '='; 0 for other characters.
std::uint8_t alt_scan(unsigned char ch) {
    constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890-="};
    constexpr std::uint8_t first[] = {16, 30, 44, 120};
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
    for (int r = 0; r < 4; ++r) {
        auto at = rows[r].find(static_cast<char>(ch));
        if (at != std::string_view::npos) return static_cast<std::uint8_t>(first[r] + at);
    }
    return 0;
}

struct code_key {
    int code;
    named_key name;
};

// Final bytes of CSI and SS3 sequences that name a key.
constexpr code_key letter_keys[] = {
    {'A', up}, {'B', down}, {'C', right}, {'D', left}, {'H', home},     {'F', end},
    {'P', f1}, {'Q', f2},   {'R', f3},    {'S', f4},   {'Z', back_tab},
};

// The numbers of "ESC [ n ~": xterm, the Linux console, tmux and screen (1 and 4 Home and
// End), and rxvt (7 and 8). The Linux console and rxvt send Shift+F3 to Shift+F10 as 25 to 34.
constexpr code_key tilde_keys[] = {
    {1, home},      {7, home}, {2, insert}, {3, del},  {4, end},  {8, end},  {5, page_up},
    {6, page_down}, {11, f1},  {12, f2},    {13, f3},  {14, f4},  {15, f5},  {17, f6},
    {18, f7},       {19, f8},  {20, f9},    {21, f10}, {23, f11}, {24, f12},
};
constexpr code_key shifted_tilde_keys[] = {
    {25, f3}, {26, f4}, {28, f5}, {29, f6}, {31, f7}, {32, f8}, {33, f9}, {34, f10},
};

// The key that a code stands for in a table; no_key when it is not there.
named_key key_of(std::span<const code_key> table, int code) {
    for (const code_key& entry : table)
        if (entry.code == code) return entry.name;
    return no_key;
}

// The parameters of a sequence: "n" or "n;m" (either may be empty: 1), nothing else.
bool read_parameters(std::string_view text, int& n, int& m) {
    n = m = 1;
    auto read_one = [](std::string_view part, int& value) {
        if (part.empty()) return true;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc{} && end == part.data() + part.size();
    };
    auto semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return read_one(text, n);
    return read_one(text.substr(0, semicolon), n) && read_one(text.substr(semicolon + 1), m);
}

// The fields of a key report. Absent fields are 0 (the modifiers: none; the event: a press).
struct key_report {
    char32_t code = 0;    // the key: its character without Shift, or a functional key number
    char32_t shifted = 0; // the character with Shift, when the terminal tells it
    char32_t base = 0;    // the character of the same key on a US layout, when it differs
    int mods = 0;         // the modifier bits, locks included
    int event = 1;        // 1 press, 2 repeat, 3 release
    char32_t text = 0;    // the first character the key typed, when the terminal tells it
};

// Reads "a:b:c" into the first out.size() numbers, leaving empty places as they are; numbers
// beyond those are checked and skipped. False on anything that is not such a list.
bool read_subfields(std::string_view field, std::span<int> out) {
    for (std::size_t place = 0;; ++place) {
        std::string_view part = field.substr(0, field.find(':'));
        int value = 0;
        if (!part.empty()) {
            auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (error != std::errc{} || end != part.data() + part.size() || value < 0) return false;
            if (place < out.size()) out[place] = value;
        }
        if (part.size() == field.size()) return true;
        field.remove_prefix(part.size() + 1);
    }
}

// The fields of "code[:shifted[:base]] [; mods[:event] [; text[:more text]]]"; false when
// the parameters are not of that form.
bool read_key_report(std::string_view params, key_report& report) {
    std::string_view fields[3];
    std::size_t count = 0;
    for (;;) {
        if (count == 3) return false;
        std::size_t semicolon = params.find(';');
        fields[count++] = params.substr(0, semicolon);
        if (semicolon == std::string_view::npos) break;
        params.remove_prefix(semicolon + 1);
    }
    int key[3] = {0, 0, 0}, mods[2] = {1, 1}, text[1] = {0};
    if (!read_subfields(fields[0], key) || !read_subfields(fields[1], mods) ||
        !read_subfields(fields[2], text))
        return false;
    if (mods[0] < 1 || std::max({key[0], key[1], key[2], text[0]}) > 0x10FFFF) return false;
    report = {static_cast<char32_t>(key[0]),
              static_cast<char32_t>(key[1]),
              static_cast<char32_t>(key[2]),
              mods[0] - 1,
              mods[1],
              static_cast<char32_t>(text[0])};
    return true;
}

// The control code of Ctrl with a key, as the PC gives it; 0 when it gives none.
std::uint8_t control_code(char32_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<std::uint8_t>(ch - 'a' + 1);
    if (ch >= 'A' && ch <= 'Z') return static_cast<std::uint8_t>(ch - 'A' + 1);
    switch (ch) {
    case '[':
        return 27;
    case '\\':
        return 28;
    case ']':
        return 29;
    case '6':
        return 30;
    case '-':
        return 31;
    default:
        return 0;
    }
}

// The character a report's key typed, in its Caps Lock off form: the terminal's own Caps Lock
// only flips a character between the key's plain and shifted forms, so between those two the
// Shift bit decides. Any other text (AltGr, a dead key, another layout) is taken as it is.
char32_t typed_character(const key_report& report, bool shift) {
    char32_t plain = report.code;
    char32_t shifted = report.shifted;
    if (shifted == 0) shifted = plain >= 'a' && plain <= 'z' ? plain - 'a' + 'A' : plain;
    char32_t text = report.text >= 32 && report.text != 127 ? report.text : 0;
    if (text == 0 || (shifted != plain && (text == plain || text == shifted)))
        return shift ? shifted : plain;
    return text;
}

// A character key: Alt gives the PC's Alt scan code, Ctrl a control code (both by the key's
// place on a US layout, as scan codes go), anything else the character.
decoded_key character_key(std::size_t length, const key_report& report, int mods) {
    char32_t us = report.base != 0 ? report.base : report.code;
    if (mods & mod_alt) {
        std::uint8_t scan = us < 128 ? alt_scan(static_cast<unsigned char>(us)) : 0;
        return scan != 0 ? typed(length, {0, scan}) : dropped(length);
    }
    if (std::uint8_t code = mods & mod_ctrl ? control_code(us) : 0) return typed(length, {code, 0});
    char32_t ch = typed_character(report, mods & mod_shift);
    decoded_key d = typed(length, {unicode_to_cp437(ch).value_or(0), 0});
    d.caps_off_form = true;
    d.caps_lock = (report.mods & mod_caps_lock) != 0;
    return d;
}

// The keypad, and the keys that only reports name (modifier keys, Caps Lock, media keys, F13
// and above: dropped). Without Num Lock the keypad's digits are the keys printed under them.
decoded_key functional_key(std::size_t length, const key_report& report, int mods) {
    constexpr char32_t keypad_0 = 57399, keypad_left = 57417;
    constexpr std::string_view keypad_chars = "0123456789./*-+\r=,";
    constexpr named_key unlocked[] = {insert, end,  down, page_down, left, no_key,
                                      right,  home, up,   page_up,   del};
    constexpr named_key keypad_moves[] = {left,      right, up,  down,   page_up,
                                          page_down, home,  end, insert, del};
    if (report.code >= keypad_0 && report.code < keypad_0 + keypad_chars.size()) {
        std::size_t at = report.code - keypad_0;
        bool num_lock = (report.mods & mod_num_lock) || report.text != 0;
        if (at < std::size(unlocked) && !num_lock) return named(length, unlocked[at], mods);
        return typed(length, {static_cast<std::uint8_t>(keypad_chars[at]), 0});
    }
    if (report.code >= keypad_left && report.code < keypad_left + std::size(keypad_moves))
        return named(length, keypad_moves[report.code - keypad_left], mods);
    return dropped(length);
}

// The key of a report, with the values the legacy sequences of the same key give; a release,
// and Alt with Enter, Tab, Backspace or Esc (no PC key that poll_key gives), are dropped.
decoded_key report_key(std::size_t length, const key_report& report, int extra_mods) {
    if (report.event == 3) return dropped(length);
    int mods = report.mods | extra_mods;
    if (mods & (mod_super | mod_meta)) mods |= mod_alt; // where they come through, they are Alt
    bool alt = mods & mod_alt;
    switch (report.code) {
    case 27:
        return alt ? dropped(length) : typed(length, {27, 0});
    case 13:
        return alt ? dropped(length) : typed(length, {13, 0});
    case 8:
    case 127:
        return alt ? dropped(length) : typed(length, {8, 0});
    case 9:
        if (alt) return dropped(length);
        return (mods & mod_shift) ? typed(length, {0, scan::shift_tab}) : typed(length, {9, 0});
    case 0:
        return dropped(length);
    default:
        break;
    }
    if (report.code >= 0xE000 && report.code <= 0xF8FF) return functional_key(length, report, mods);
    return character_key(length, report, mods);
}

// The key of a CSI sequence with these parameters and final byte; `mods` come from outside.
decoded_key csi_key(std::size_t length, std::string_view params, char final, int mods) {
    key_report report;
    if (final == 'u')
        return read_key_report(params, report) ? report_key(length, report, mods) : dropped(length);
    if (final == '~' && std::count(params.begin(), params.end(), ';') == 2) {
        // xterm's "27 ; mods ; code": the code sits where a report has its text
        if (!read_key_report(params, report) || report.code != 27) return dropped(length);
        report.code = report.text;
        report.text = 0;
        return report_key(length, report, mods);
    }
    int n = 1, m = 1;
    if (!read_parameters(params, n, m) || m < 1) return dropped(length);
    mods |= m - 1;
    if (mods & 8) mods |= mod_alt; // Meta, where a terminal tells it apart, is Alt here
    switch (final) {
    case '~':
        if (key_of(shifted_tilde_keys, n) != no_key)
            return named(length, key_of(shifted_tilde_keys, n), mods | mod_shift);
        return named(length, key_of(tilde_keys, n), mods);
    case '$':
        return named(length, key_of(tilde_keys, n), mods | mod_shift);
    case '^':
        return named(length, key_of(tilde_keys, n), mods | mod_ctrl);
    case '@':
        return named(length, key_of(tilde_keys, n), mods | mod_ctrl | mod_shift);
    case 'a':
    case 'b':
    case 'c':
    case 'd': // rxvt's Shift+arrows
        return named(length, key_of(letter_keys, final - 'a' + 'A'), mods | mod_shift);
    case 'Z':
        return named(length, back_tab, mods);
    default:
        if (n != 1) return dropped(length); // "ESC [ 5 ; 1 R" is a cursor report, not Shift+F3
        return named(length, key_of(letter_keys, final), mods);
    }
}

// The key of an SS3 sequence: function keys, cursor keys and the keypad.
decoded_key ss3_key(std::size_t length, std::string_view params, char final, int mods) {
    int n = 1, m = 1;
    if (!read_parameters(params, n, m) || n < 1 || m < 1) return dropped(length);
    constexpr std::string_view keypad_finals = "jklmnopqrstuvwxyX";
    constexpr std::string_view keypad_chars = "*+,-./0123456789=";
    if (auto at = keypad_finals.find(final); at != std::string_view::npos)
        return typed(length, {static_cast<std::uint8_t>(keypad_chars[at]), 0});
    if (final == 'M') return typed(length, {13, 0});
    if (final >= 'a' && final <= 'd') // rxvt's Ctrl+arrows
        return named(length, key_of(letter_keys, final - 'a' + 'A'), mods | mod_ctrl);
    // "ESC O 2 P" (older xterm) puts the modifier in the only parameter
    mods |= (params.find(';') == std::string_view::npos ? n : m) - 1;
    return named(length, key_of(letter_keys, final), mods);
}

// "ESC [" or "ESC O", its parameter bytes and its final byte; plus mods from an ESC in front.
decoded_key decode_sequence(std::string_view bytes, bool more_may_come, int extra_mods) {
    bool csi = bytes[1] == '[';
    for (std::size_t i = 2; i < bytes.size() && i < longest_sequence; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x40 && b <= 0x7E) {
            std::string_view params = bytes.substr(2, i - 2);
            char final = static_cast<char>(b);
            if (!params.empty() && (params[0] < '0' || params[0] > ';'))
                return dropped(i + 1); // private sequences: reports, mouse, and the like
            return csi ? csi_key(i + 1, params, final, extra_mods)
                       : ss3_key(i + 1, params, final, extra_mods);
        }
        if (b < 0x20 || b > 0x3F) return dropped(i); // broken off; the byte starts a new key
    }
    if (bytes.size() >= longest_sequence) return dropped(longest_sequence);
    return more_may_come ? need_more() : dropped(bytes.size());
}

// "ESC [ [ A" to "ESC [ [ E": F1 to F5 of the Linux console.
decoded_key decode_linux_function_key(std::string_view bytes, bool more_may_come) {
    if (bytes.size() < 4) return more_may_come ? need_more() : dropped(bytes.size());
    if (bytes[3] >= 'A' && bytes[3] <= 'E')
        return named(4, static_cast<named_key>(f1 + (bytes[3] - 'A')), 0);
    auto b = static_cast<unsigned char>(bytes[3]);
    return dropped(b >= 0x40 && b <= 0x7E ? 4 : 3);
}

// Bytes that begin with ESC: a sequence, Alt with a key, or the Esc key itself.
decoded_key decode_escape(std::string_view bytes, bool more_may_come) {
    if (bytes.size() == 1) return more_may_come ? need_more() : typed(1, {esc, 0});
    char next = bytes[1];
    if (next == '[' && bytes.size() > 2 && bytes[2] == '[')
        return decode_linux_function_key(bytes, more_may_come);
    if (next == 'O' && bytes.size() == 2 && !more_may_come) return typed(2, {0, alt_scan('o')});
    if (next == '[' || next == 'O') return decode_sequence(bytes, more_may_come, 0);
    if (next == static_cast<char>(esc) && bytes.size() > 2 &&
        (bytes[2] == '[' || bytes[2] == 'O')) {
        decoded_key d = decode_sequence(bytes.substr(1), more_may_come, mod_alt);
        if (d.length > 0) d.length += 1;
        return d;
    }
    if (next == static_cast<char>(esc) && bytes.size() == 2 && more_may_come) return need_more();
    if (std::uint8_t scan = alt_scan(static_cast<unsigned char>(next))) return typed(2, {0, scan});
    return typed(1, {esc, 0}); // Esc typed just before some other key
}

// One UTF-8 character as its code-page-437 byte, or {0, 0} when it has none.
decoded_key decode_utf8(std::string_view bytes, bool more_may_come) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4) return dropped(1);
    char32_t ch = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= bytes.size()) return more_may_come ? need_more() : dropped(i);
        auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return dropped(i);
        ch = (ch << 6) | (b & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < smallest[size] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return dropped(size);
    std::optional<std::uint8_t> code = unicode_to_cp437(ch);
    return typed(size, {code.value_or(0), 0});
}

} // namespace

// One key from the front of the bytes; length 0 only while more bytes may still come.
decoded_key decode_key(std::string_view bytes, bool more_may_come) {
    if (bytes.empty()) return need_more();
    auto b = static_cast<unsigned char>(bytes[0]);
    if (b == esc) return decode_escape(bytes, more_may_come);
    if (b == 127) return typed(1, {8, 0}); // the Backspace key of most terminals
    if (b == 0) return dropped(1);         // Ctrl+Space: no PC key gives it
    if (b < 0x80) return typed(1, {b, 0});
    return decode_utf8(bytes, more_may_come);
}

bool holds_key(std::string_view bytes) {
    while (!bytes.empty()) {
        decoded_key d = decode_key(bytes, false);
        if (d.has_key) return true;
        bytes.remove_prefix(d.length);
    }
    return false;
}

} // namespace console
