// Keys from terminal bytes: characters, control bytes, the escape sequences of the usual
// terminals with their modifiers, Alt with a key, and sequences that are unfinished or unknown.
#include "console/console.h"

#include <gtest/gtest.h>

#include <random>

using namespace console;

namespace {

// The bytes with ESC and other unprintable bytes spelled out, for the trace.
std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == 27) out += "\\e";
        else if (b < 32 || b >= 127) out += "\\x" + std::to_string(b);
        else out += static_cast<char>(b);
    }
    return out;
}

struct decode_case {
    std::string_view bytes;
    std::size_t length; // bytes taken
    int ch;             // -1: dropped, no key
    int scan;
};

void check(const decode_case& c, bool more_may_come) {
    SCOPED_TRACE(shown(c.bytes) + (more_may_come ? " (more may come)" : ""));
    decoded_key d = decode_key(c.bytes, more_may_come);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.has_key, c.ch >= 0);
    if (c.ch >= 0 && d.has_key) {
        EXPECT_EQ(d.k.ch, c.ch);
        EXPECT_EQ(d.k.scan, c.scan);
    }
}

} // namespace

TEST(key_decoder, characters_and_control_bytes) {
    const decode_case cases[] = {
        {"a", 1, 'a', 0},    {"ab", 1, 'a', 0},    {"\r", 1, 13, 0},    {"\t", 1, 9, 0},
        {"\x7f", 1, 8, 0},   {"\b", 1, 8, 0},      {"\x01", 1, 1, 0},   {"\x1a", 1, 26, 0},
        {"\x1b", 1, 27, 0},  {"\xc3\xa9", 2, 130, 0}, // é
        {"\xe2\x95\x94", 3, 201, 0},                   // ╔
        {"\xe2\x82\xac", 3, 0, 0},                     // € has no byte: beep only
        {"\xf0\x9f\x98\x80", 4, 0, 0},                 // an emoji likewise
        {std::string_view("\0", 1), 1, -1, 0},         // Ctrl+Space
        {"\xff", 1, -1, 0},  {"\x80x", 1, -1, 0},  {"\xc3(", 1, -1, 0}, // broken UTF-8
        {"\xc0\x80", 1, -1, 0}, {"\xe0\x80\x80", 3, -1, 0},             // overlong forms
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, cursor_and_editing_keys_of_each_terminal) {
    const decode_case cases[] = {
        {"\x1b[A", 3, 0, 72},   {"\x1b[B", 3, 0, 80},   {"\x1b[C", 3, 0, 77},
        {"\x1b[D", 3, 0, 75},   {"\x1bOA", 3, 0, 72},   {"\x1bOD", 3, 0, 75},
        {"\x1b[H", 3, 0, 71},   {"\x1b[F", 3, 0, 79},   {"\x1bOH", 3, 0, 71},
        {"\x1bOF", 3, 0, 79},   {"\x1b[1~", 4, 0, 71},  {"\x1b[4~", 4, 0, 79},
        {"\x1b[7~", 4, 0, 71},  {"\x1b[8~", 4, 0, 79},  {"\x1b[2~", 4, 0, 82},
        {"\x1b[3~", 4, 0, 83},  {"\x1b[5~", 4, 0, 73},  {"\x1b[6~", 4, 0, 81},
        {"\x1b[Z", 3, 0, 15},   {"\x1b[Ax", 3, 0, 72},  {"\x1bOM", 3, 13, 0},
        {"\x1bOq", 3, '1', 0},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, function_keys_in_every_form) {
    const decode_case cases[] = {
        {"\x1bOP", 3, 0, 59},    {"\x1bOS", 3, 0, 62},    {"\x1b[[A", 4, 0, 59},
        {"\x1b[[E", 4, 0, 63},   {"\x1b[11~", 5, 0, 59},  {"\x1b[14~", 5, 0, 62},
        {"\x1b[15~", 5, 0, 63},  {"\x1b[17~", 5, 0, 64},  {"\x1b[21~", 5, 0, 68},
        {"\x1b[23~", 5, 0, 133}, {"\x1b[24~", 5, 0, 134},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, modifiers_give_the_pc_scan_codes) {
    const decode_case cases[] = {
        // Shift, Ctrl and Alt with function keys
        {"\x1b[1;2P", 6, 0, 84},    {"\x1bO2P", 4, 0, 84},      {"\x1b[1;2R", 6, 0, 86},
        {"\x1b[21;2~", 7, 0, 93},   {"\x1b[25~", 5, 0, 86},     {"\x1b[34~", 5, 0, 93},
        {"\x1b[1;5P", 6, 0, 94},    {"\x1b[15;5~", 7, 0, 98},   {"\x1b[21;5~", 7, 0, 103},
        {"\x1b[1;3P", 6, 0, 104},   {"\x1b[1;3S", 6, 0, 107},   {"\x1b[21;3~", 7, 0, 113},
        {"\x1b[23;2~", 7, 0, 135},  {"\x1b[24;2~", 7, 0, 136},  {"\x1b[23;5~", 7, 0, 137},
        {"\x1b[24;5~", 7, 0, 138},  {"\x1b[23;3~", 7, 0, 139},  {"\x1b[24;3~", 7, 0, 140},
        // Ctrl with cursor keys
        {"\x1b[1;5D", 6, 0, 115},   {"\x1b[1;5C", 6, 0, 116},   {"\x1b[1;5F", 6, 0, 117},
        {"\x1b[6;5~", 6, 0, 118},   {"\x1b[1;5H", 6, 0, 119},   {"\x1b[5;5~", 6, 0, 132},
        {"\x1b[1;5A", 6, 0, 141},   {"\x1b[1;5B", 6, 0, 145},   {"\x1bOd", 3, 0, 115},
        // Alt with cursor keys, also as ESC before the plain sequence; Alt wins over Ctrl
        {"\x1b[1;3A", 6, 0, 152},   {"\x1b\x1b[A", 4, 0, 152},  {"\x1b[1;7A", 6, 0, 152},
        {"\x1b[3;3~", 6, 0, 163},   {"\x1b\x1bOP", 4, 0, 104},
        // Shift alone does not change a cursor key; Ctrl+Shift is Ctrl
        {"\x1b[1;2A", 6, 0, 72},    {"\x1b[1;6C", 6, 0, 116},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, alt_with_letters_and_digits) {
    const decode_case cases[] = {
        {"\x1bq", 2, 0, 16}, {"\x1bp", 2, 0, 25},  {"\x1b" "a", 2, 0, 30}, {"\x1bl", 2, 0, 38},
        {"\x1bz", 2, 0, 44}, {"\x1bm", 2, 0, 50},  {"\x1bX", 2, 0, 45},    {"\x1b" "1", 2, 0, 120},
        {"\x1b" "9", 2, 0, 128}, {"\x1b" "0", 2, 0, 129}, {"\x1b-", 2, 0, 130}, {"\x1b=", 2, 0, 131},
        {"\x1bO", 2, 0, 24},   // the SS3 opening alone is Alt+O
        {"\x1b\r", 1, 27, 0},  // Esc, then Enter on its own
        {"\x1b\x1b", 1, 27, 0},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, unknown_sequences_are_dropped_whole) {
    const decode_case cases[] = {
        {"\x1b[99~", 5, -1, 0},
        {"\x1b[?5;12R", 8, -1, 0},  // the cursor report asked for by the terminal itself
        {"\x1b[5;12R", 7, -1, 0},   // a plain cursor report is not Shift+F3
        {"\x1b[<0;3;4M", 9, -1, 0},  // a mouse report
        {"\x1b[I", 3, -1, 0},       // focus in
        {"\x1b[E", 3, -1, 0},       // keypad 5
        {"\x1b[1;0A", 6, -1, 0},
        {"\x1b[[Z", 4, -1, 0},
        {"\x1b[1\x1b[A", 3, -1, 0}, // broken off: the second ESC starts the next key
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, unfinished_sequences_wait_while_more_may_come) {
    const decode_case waiting[] = {
        {"\x1b", 0, -1, 0},        {"\x1b[", 0, -1, 0},     {"\x1b[1;5", 0, -1, 0},
        {"\x1b[[", 0, -1, 0},      {"\x1bO", 0, -1, 0},     {"\x1b\x1b", 0, -1, 0},
        {"\x1b\x1b[", 0, -1, 0},   {"\xe2\x95", 0, -1, 0},  {"\xf0\x9f\x98", 0, -1, 0},
    };
    for (const auto& c : waiting) check(c, true);
    const decode_case given_up[] = {
        {"\x1b[1;5", 5, -1, 0}, {"\x1b[[", 3, -1, 0}, {"\x1b\x1b[", 3, -1, 0},
        {"\xe2\x95", 2, -1, 0},
    };
    for (const auto& c : given_up) check(c, false);
    // a run of parameter bytes with no end is not waited for
    std::string endless = "\x1b[" + std::string(40, '1');
    check({endless, 32, -1, 0}, true);
}

TEST(key_decoder, a_sequence_read_in_pieces_gives_one_key_at_its_last_byte) {
    for (std::string_view whole : {"\x1b[24;5~", "\x1b\x1b[A", "\x1b[[B", "\xe2\x95\x94"}) {
        SCOPED_TRACE(shown(whole));
        for (std::size_t n = 1; n < whole.size(); ++n)
            EXPECT_EQ(decode_key(whole.substr(0, n), true).length, 0u) << n << " bytes";
        decoded_key d = decode_key(whole, true);
        EXPECT_EQ(d.length, whole.size());
        EXPECT_TRUE(d.has_key);
    }
}

TEST(key_decoder, any_bytes_are_used_up_when_no_more_come) {
    // What the terminal relies on to never hang: each call takes at least one byte.
    std::mt19937 random(437);
    const std::string_view alphabet = "\x1b[O;0123456789~ABCDPZaq\r\x7f\xc3\xa9\xe2\x95\xf0";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = random() % 12 + 1; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
        SCOPED_TRACE(shown(bytes));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            decoded_key d = decode_key(rest, false);
            ASSERT_GE(d.length, 1u);
            ASSERT_LE(d.length, rest.size());
            rest.remove_prefix(d.length);
        }
    }
}
