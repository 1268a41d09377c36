// Numbers as text, print-list items, today's date and the time now.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace console {
namespace {

TEST(NumberText, WholeNumbersHaveASignPlace) {
    struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, " 0"},
        {12, " 12"},
        {-5, "-5"},
        {32767, " 32767"},
        {std::numeric_limits<std::int32_t>::max(), " 2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(number_text(c.value), c.text);
    }
}

TEST(NumberText, RealsRoundToSevenDigitsInPlainOrExponentForm) {
    struct {
        float value;
        const char* text;
    } cases[] = {
        {65535, " 65535"},
        {32767, " 32767"},
        {0.5f, " .5"},
        {2.25f, " 2.25"},
        {-2.25f, "-2.25"},
        {0.1f, " .1"},          // exactly 0.100000001490116...
        {123.456f, " 123.456"}, // exactly 123.456001281...
        {0.0f, " 0"},
        {-0.0f, " 0"},
        // Seven digits before the point stay plain; eight go to exponent form.
        {9999999, " 9999999"},
        {1234567, " 1234567"},
        {12345678, " 1.234568E+07"},
        {10000000, " 1E+07"},
        {100000000, " 1E+08"},
        {16777216, " 1.677722E+07"},
        // A dropped 5 rounds up on the exact value, where round-half-even would not.
        {12345665, " 1.234567E+07"},
        {1234566.5f, " 1234567"},
        {999999.9375f, " 999999.9"},
        // The last kept digit at 10^-7 is plain, at 10^-8 not.
        {1e-7f, " .0000001"},
        {0.1234567f, " .1234567"},
        {1.5e-7f, " 1.5E-07"},
        {0.01234567f, " 1.234567E-02"},
        {1e-8f, " 1E-08"},
        // A carry out of the seventh digit moves the value to the next power, and the form is
        // chosen after it: 1e-5f is exactly 9.99999974...E-06 and prints as .00001.
        {1e-5f, " .00001"},
        {std::nextafter(1e-5f, 0.0f), " 9.999999E-06"},
        {1e-9f, " 1E-09"},
        {std::numeric_limits<float>::max(), " 3.402823E+38"},
        {-std::numeric_limits<float>::max(), "-3.402823E+38"},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.value), c.text);
    }
}

TEST(NumberText, ValuesThatAreNotFinitePrintAsWords) {
    EXPECT_EQ(number_text(std::numeric_limits<float>::infinity()), " INF");
    EXPECT_EQ(number_text(-std::numeric_limits<float>::infinity()), "-INF");
    EXPECT_EQ(number_text(std::numeric_limits<float>::quiet_NaN()), " NAN");
}

TEST(FormatUsing, FillsTheFieldRightAligned) {
    const char* disks = "      TOTAL DISKS:###,###";
    const char* size = "     TOTAL  SIZE:      #######";
    struct {
        const char* picture;
        double number;
        const char* text;
    } cases[] = {
        {disks, 4096, "      TOTAL DISKS:  4,096"},
        {disks, 0, "      TOTAL DISKS:      0"},
        {disks, 123, "      TOTAL DISKS:    123"},
        {disks, 16777216, "      TOTAL DISKS:%16,777,216"},
        {size, 65535, "     TOTAL  SIZE:        65535"},
        {size, 16777216, "     TOTAL  SIZE:      %16777216"},
        {size, 0, "     TOTAL  SIZE:            0"},
        {"  ########", 4096, "      4096"},
        {"  ########", 0, "         0"},
        {"#######", 16777216, "%16777216"},
        {"###,###", 1000, "  1,000"},
        {"###,###", 999, "    999"},
        {"###,###", 999999, "999,999"},
        {"###,###", -1234, " -1,234"},
        {"###,###", -123456, "%-123,456"},
        // Half away from zero, on the exact value; no 7-digit limit.
        {"###", 2.5, "  3"},
        {"###", -2.5, " -3"},
        {"###", 2.4999, "  2"},
        {"###", -0.4, "  0"},
        {"########", 16777217, "16777217"},
        // Five or more positions missing: still "%" and every digit.
        {"##", 1234567, "%1234567"},
        {"##", 1e20, "%100000000000000000000"},
        // Literal text after the field is kept; a comma after the last "#" is literal.
        {"(####)", 42, "(  42)"},
        {"###, ok", 7, "  7, ok"},
        {"no field", 7, "no field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " with " + std::to_string(c.number));
        EXPECT_EQ(format_using(c.picture, c.number), c.text);
    }
}

TEST(ParseNumber, ReadsAsFarAsTheTextIsANumber) {
    const float max = std::numeric_limits<float>::max();
    struct {
        const char* text;
        float value;
    } cases[] = {
        {" 12 ", 12},
        {"32767", 32767},
        {"-3.5E2", -350},
        {"1D3", 1000},
        {"2.5d-1", 0.25f},
        {"+.5", 0.5f},
        {"7.", 7},
        {"1.677722E+07", 16777220},
        {"16777217", 16777216}, // rounded to single precision
        {"0.1", 0.1f},
        {"12abc", 12},
        {"1E", 1},
        {"1.5E+x", 1.5f},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {".", 0},
        {"-0", 0},
        {"0.000e99999", 0},
        // Past the float range: the largest float, or 0 below it.
        {"1E39", max},
        {"-3.5E38", -max},
        {"1E99999999999999999999", max},
        {"0.0001E40", 1e36f},
        {"1E-99", 0},
        {"-1E-99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_number(c.text), c.value);
    }
}

TEST(ParseNumber, ReadsBackWhatNumberTextWrites) {
    for (float value : {0.5f, 2.25f, 16777216.0f, 1e-8f, 123.456f, -65535.0f, 1.5e-7f}) {
        SCOPED_TRACE(value);
        std::string text = number_text(value);
        EXPECT_EQ(number_text(parse_number(text)), text);
    }
}

TEST(PrintList, ItemsWriteTheirTextAndNumbersABlankAfter) {
    EXPECT_EQ(item_text("  a b "), "  a b ");
    EXPECT_EQ(item_text(12), " 12 ");
    EXPECT_EQ(item_text(-5), "-5 ");
    EXPECT_EQ(item_text(32767.0f), " 32767 ");
    EXPECT_EQ(item_text(0.5), " .5 ");
    EXPECT_EQ(item_text(using_picture("  ########", 4096)), "      4096");
    EXPECT_EQ(item_text(next_zone), "");
    EXPECT_EQ(item_text(put_tab(10)), "");
}

TEST(PrintList, ZonesEndAtMultiplesOfFourteen) {
    struct {
        int column;
        int blanks;
    } cases[] = {
        {0, 14}, {3, 11}, {4, 10}, {13, 1}, {14, 14}, {15, 13}, {28, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(zone_blanks(c.column), c.blanks);
    }
}

// A count, a zone and a total, as a scan's summary line is built.
TEST(PrintList, CountZoneTotalLine) {
    auto line = [](int count, float total) {
        std::string text = item_text(count);
        text +=
            std::string(static_cast<std::size_t>(zone_blanks(static_cast<int>(text.size()))), ' ');
        return text + item_text(total);
    };
    const std::string zone_to_15(11, ' ');
    EXPECT_EQ(line(4, 32767), " 4 " + zone_to_15 + " 32767 ");
    EXPECT_EQ(line(2, 32768), " 2 " + zone_to_15 + " 32768 ");
    EXPECT_EQ(line(0, 0), " 0 " + zone_to_15 + " 0 ");
    EXPECT_EQ(line(12, 32767), " 12 " + std::string(10, ' ') + " 32767 ");
    EXPECT_EQ(line(3, 16777216), " 3 " + zone_to_15 + " 1.677722E+07 ");
}

TEST(TodayText, MonthDayYearWithLeadingZeros) {
    start_headless();
    struct {
        int year, month, day;
        const char* text;
    } cases[] = {
        {1990, 3, 7, "03-07-1990"},
        {2024, 12, 31, "12-31-2024"},
        {805, 1, 1, "01-01-0805"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        headless.year = c.year;
        headless.month = c.month;
        headless.day = c.day;
        EXPECT_EQ(today_text(), c.text);
    }
}

// The time now: the headless calendar's day and the virtual clock from midnight, or, where the
// headless console keeps the host's calendar (the command line), the host's local time.
TEST(NowText, TheCalendarAndTheClock) {
    start_headless();
    EXPECT_EQ(now_text(), "1990-03-07 00:00:00");
    wait_until(3723999);
    EXPECT_EQ(now_text(), "1990-03-07 01:02:03");
    headless.host_calendar = true;
    std::time_t before = std::time(nullptr);
    std::string now = now_text();
    std::time_t after = std::time(nullptr);
    auto text_of = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    };
    EXPECT_TRUE(now == text_of(before) || now == text_of(after)) << now;
    EXPECT_EQ(today_text().substr(6), now.substr(0, 4)) << "the date the same calendar's";
}

} // namespace
} // namespace console
