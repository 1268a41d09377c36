// The scanner's shortcuts, each against the path it stands in for (the plain level): the size
// field of up to 8 digits, at the field's edges.
#include "tests/scanner/scanner_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

using namespace scanner_fixture;
using console::vector_level;
using test_support::level_name;

TEST(shortcuts, size_fields_as_the_picture_fills_them) {
    test_support::vector_level_kept kept;
    std::vector<std::uint64_t> sizes = {0,           1,           9,          10,         99'999'999,
                                        100'000'000, 100'000'001, 4294967295, 4294967296, 1ull << 53,
                                        (1ull << 53) + 1, std::numeric_limits<std::uint64_t>::max()};
    std::mt19937_64 random(8);
    for (int digits = 1; digits <= 20; ++digits)
        for (int k = 0; k < 20; ++k) sizes.push_back(random() >> (64 - 3 * digits - 2));
    for (vector_level level : console::vector_levels_available()) {
        console::set_vector_level(level);
        for (std::uint64_t size : sizes) {
            SCOPED_TRACE(testing::Message() << level_name(level) << " " << size);
            std::string line = "  NAME.TXT    ";
            scanner::append_size_field(line, size);
            EXPECT_EQ(line, "  NAME.TXT    " + console::format_using("  ########", static_cast<double>(size)));
        }
    }
}
