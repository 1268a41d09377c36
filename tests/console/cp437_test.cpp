// Code page 437: the glyph of every code, the way back from Unicode, and UTF-8.
#include "console/console.h"

#include <gtest/gtest.h>

#include <set>

using namespace console;

TEST(cp437, every_code_comes_back_from_its_glyph) {
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        SCOPED_TRACE(code);
        char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(glyph).second) << "glyph used twice";
        EXPECT_EQ(unicode_to_cp437(glyph), std::optional<std::uint8_t>(code));
    }
    EXPECT_EQ(cp437_to_unicode(0), U' '); // an empty cell
    EXPECT_EQ(unicode_to_cp437(U' '), std::optional<std::uint8_t>(32));
}

TEST(cp437, glyphs_of_the_frames_blocks_and_symbols) {
    struct case_t {
        int code;
        char32_t glyph;
    };
    const case_t cases[] = {
        // frames of draw_box, double and single
        {201, 0x2554}, {187, 0x2557}, {200, 0x255A}, {188, 0x255D}, {205, 0x2550}, {186, 0x2551},
        {218, 0x250C}, {191, 0x2510}, {192, 0x2514}, {217, 0x2518}, {196, 0x2500}, {179, 0x2502},
        // blocks and signs
        {219, 0x2588}, {176, 0x2591}, {254, 0x25A0}, {240, 0x2261}, {237, 0x03C6},
        // the control codes' symbols, the house, letters and the no-break space
        {1, 0x263A}, {7, 0x2022}, {13, 0x266A}, {27, 0x2190}, {31, 0x25BC}, {127, 0x2302},
        {65, U'A'}, {128, 0x00C7}, {154, 0x00DC}, {158, 0x20A7}, {225, 0x00DF}, {255, 0x00A0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(static_cast<std::uint32_t>(cp437_to_unicode(static_cast<std::uint8_t>(c.code))),
                  static_cast<std::uint32_t>(c.glyph));
    }
}

TEST(cp437, unicode_without_a_byte_and_look_alikes) {
    struct case_t {
        char32_t ch;
        std::optional<std::uint8_t> code;
    };
    const case_t cases[] = {
        {0x07, 7},             // ASCII control codes stay themselves
        {0x7F, 127},
        {0x03B2, 225},         // Greek beta: the sharp s
        {0x2126, 234},         // ohm sign: omega
        {0x20AC, std::nullopt}, // euro sign
        {0x00E3, std::nullopt}, // a with tilde
        {0x4E2D, std::nullopt},
        {0x1F600, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.ch));
        EXPECT_EQ(unicode_to_cp437(c.ch), c.code);
    }
}

TEST(cp437, utf8_at_each_length_boundary) {
    struct case_t {
        char32_t ch;
        std::string_view bytes;
    };
    const case_t cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2554, "\xE2\x95\x94"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},   // a surrogate is no character
        {0x110000, "\xEF\xBF\xBD"}, // beyond Unicode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.ch));
        std::string out = "x";
        append_utf8(out, c.ch);
        std::string expected = "x";
        expected += c.bytes;
        EXPECT_EQ(out, expected);
    }
}
