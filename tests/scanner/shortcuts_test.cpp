// The scanner's shortcuts, each against the per-character path it stands in for (the plain
// level): the table for ASCII bytes in DOS names and long names, the one-pass test of a name
// that is a DOS name already, and the size field of up to 8 digits. Random names of every
// awkward kind, one at a time and as a whole folder whose names clash; sizes at the field's
// edges.
#include "tests/scanner/scanner_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>

using namespace scanner_fixture;
using console::vector_level;
using test_support::level_name;

namespace {

// Pieces of host names: ASCII of every class a DOS name treats apart, characters of code page
// 437 beyond ASCII, one outside it, and bytes that are not UTF-8.
const std::string_view name_pieces[] = {
    "a", "z", "A", "Q", "0", "9", ".", ".", "~", "~1", "_", "-", "$", "{", " ", ",", "\"", "+",
    "[", "]", ";", "=", "*", "?", "\\", ":", "<", "|", "\x01", "\x1F", "\x7F", "\t",
    "\xC3\xA9", "\xC3\xA0", "\xC3\xBF", "\xE2\x98\xBA", "\xE2\x8C\x82", "\xE6\x97\xA5",
    "\xFF", "\xC3", "\xE2\x98", "\xED\xA0\x80",
};

// A random host name of 0 to 14 pieces, mostly letters and full stops, so that many are DOS
// names already, many nearly are, and some are not UTF-8.
std::string random_name(std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, 14), common(0, 3), any(0, std::size(name_pieces) - 1);
    std::string name;
    for (int k = length(random); k > 0; --k) {
        if (common(random) != 0) {
            const char letters[] = "abcXYZ..e1";
            name += letters[std::uniform_int_distribution<int>(0, 9)(random)];
        } else {
            name += name_pieces[any(random)];
        }
    }
    return name;
}

// What the scanner gives each name of a folder: the listing's DOS names, read with the aliases.
std::map<std::string, std::string> folder_names_at(const fs::path& dir, vector_level level) {
    console::set_vector_level(level);
    std::map<std::string, std::string> names;
    DIR* d = ::opendir(dir.c_str());
    scanner::alias_table table;
    EXPECT_TRUE(scanner::read_aliases(d, table));
    std::string_view all = table.names;
    for (std::size_t at = 0; at < all.size();) {
        std::string host(all.substr(at, all.find('\0', at) - at));
        at += host.size() + 1;
        names[host] = scanner::folder_dos_name(table, host).value_or("(none)");
    }
    ::closedir(d);
    return names;
}

} // namespace

TEST(shortcuts, names_one_at_a_time_as_the_plain_path_gives_them) {
    test_support::vector_level_kept kept;
    std::mt19937 random(20261221);
    for (int k = 0; k < 20000; ++k) {
        std::string name = random_name(random);
        console::set_vector_level(vector_level::plain);
        std::string alias = scanner::dos_alias(name), long_name = scanner::long_name_from_utf8(name);
        for (vector_level level : console::vector_levels_available()) {
            SCOPED_TRACE(testing::Message() << level_name(level) << " \"" << name << "\"");
            console::set_vector_level(level);
            EXPECT_EQ(scanner::dos_alias(name), alias);
            EXPECT_EQ(scanner::long_name_from_utf8(name), long_name);
        }
    }
}

// A folder whose names clash in case, take the form of aliases, or share a cut base: the
// numbering must come out the same.
TEST(shortcuts, a_folder_of_clashing_names_as_the_plain_path_numbers_it) {
    console::start_headless();
    test_support::vector_level_kept kept;
    char pattern[] = "/tmp/tallydir-shortcuts-XXXXXX";
    fs::path dir = ::mkdtemp(pattern);
    for (std::string_view name : {"readme.txt", "README.TXT", "ReadMe.Txt", "REPORT~1.TXT", "report file.txt",
                                  "report~2.txt", "reportfile.txt", "a~1", "A~1", "x.y.z", "name.", "abcdefgh.ijk",
                                  "abcdefghi.jk", "abc.defg", "~", "~.~"})
        write_file(dir / name, "");
    std::mt19937 random(1221);
    for (int k = 0; k < 400; ++k) {
        std::string name = random_name(random);
        if (!name.empty() && name.find('/') == std::string::npos) write_file(dir / name, "");
    }
    std::map<std::string, std::string> plain = folder_names_at(dir, vector_level::plain);
    for (vector_level level : console::vector_levels_available()) {
        SCOPED_TRACE(level_name(level));
        EXPECT_EQ(folder_names_at(dir, level), plain);
    }
    fs::remove_all(dir);
}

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
