// Skipping to the first field that starts with a prefix: the same outcome as reading field by
// field with at_eof and read_field, on files full of the bytes that make a field differ from its
// raw bytes, across buffer edges, and when a read fails.
#include "tests/console/support.h"

#include <cerrno>
#include <random>

using namespace console;
using test_support::trapped;
using test_support::write_file;

namespace {

class skip_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        fail_system_call(0, 0);
    }
    void TearDown() override {
        fail_system_call(0, 0);
        temp_dir_test::TearDown();
    }
};

// What a search leaves: its answer, the field, the errors raised, and every field read after it.
struct outcome {
    bool found = false;
    std::string field;
    std::vector<int> errors;
    std::vector<std::string> rest;
    bool operator==(const outcome&) const = default;
};

// The plain loop the skip must match; the first error raised ends it with false.
bool read_until_prefix(int channel, std::string_view prefix, std::string& field) {
    long errors = errors_so_far();
    std::string text;
    while (!at_eof(channel)) {
        read_field(channel, text);
        if (errors_so_far() != errors) return false;
        if (text.starts_with(prefix)) {
            field = text;
            return true;
        }
    }
    return false;
}

// Runs one search on IN.DAT (the k-th system call after the open failing when k > 0), then
// reads the rest of the file with faults off.
template <typename Search>
outcome search_file(Search search, std::string_view prefix, int k, bool persist) {
    trapped.clear();
    outcome o;
    o.field = "untouched";
    open_file("IN.DAT", 1, file_mode::input);
    fail_system_call(k, EIO, persist);
    o.found = search(1, prefix, o.field);
    fail_system_call(0, 0);
    while (!at_eof(1)) read_field(1, o.rest.emplace_back());
    close_file(1);
    o.errors = trapped;
    return o;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= ' ' && b < 127 && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// Random file contents: catalogue lines, and the bytes that the field rules treat specially.
struct file_maker {
    std::mt19937 random{20240611};

    int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string catalogue_line() {
        static constexpr std::string_view ids[] = {"AB", "ZZ", "ZA", "AZ", "BB"};
        static constexpr std::string_view names[] = {"COMMAND.COM", "PUZZLE.ZZ", "ZZTOP", "READ ME",
                                                     "A,B"};
        std::string line(ids[below(5)]);
        line += ". A:\\";
        line += names[below(5)];
        line.resize(20, ' ');
        line += std::to_string(below(100000));
        return line + "\r\n";
    }

    // One piece; `plain` in a hundred pieces is a catalogue line.
    std::string piece(int plain) {
        static constexpr std::string_view odd[] = {",",    "\"",     std::string_view("\0", 1),
                                                   "\n",   "\r",     "\r\n",
                                                   " ",    "\t",     "Z",
                                                   "A",    "ZZ",     "\x1a",
                                                   "\n\r", "\"ZZ\"", "  ZZ",
                                                   "\tZ"};
        if (below(100) < plain) return catalogue_line();
        int i = below(16);
        if (i == 11 && below(8) != 0) i = 0; // a byte 26 ends the file: keep it rare
        return std::string(odd[i]);
    }

    std::string file(std::size_t size, int plain) {
        std::string bytes;
        while (bytes.size() < size) bytes += piece(plain);
        return bytes;
    }

    // A prefix: a fixed one, or bytes taken from the file.
    std::string prefix(const std::string& bytes) {
        static constexpr std::string_view fixed[] = {"ZZ", "AB", "Z",  "A",  "ZZ.", "ZZ. A:\\", "",
                                                     " Z", ",",  "\"", "\n", "Z\r", "B\t"};
        if (bytes.empty() || below(2) == 0) return std::string(fixed[below(13)]);
        std::size_t at = static_cast<std::size_t>(below(static_cast<int>(bytes.size())));
        return bytes.substr(at, static_cast<std::size_t>(1 + below(4)));
    }
};

} // namespace

// Worked cases of the field rules the skip must keep.
TEST_F(skip_test, finds_the_field_as_read_field_gives_it) {
    struct example {
        std::string_view bytes, prefix;
        bool found;
        std::string_view field;
        std::vector<int> errors;
    };
    using namespace std::string_view_literals;
    const example examples[] = {
        {"AB. x\r\nZZ. y\r\nZZ. z\r\n", "ZZ", true, "ZZ. y", {}},
        {"xZZ,PUZZLE,  \tZZ a  ,b", "ZZ", true, "ZZ a", {}},
        {"AB,\"x,\r\nZZ\",\"ZZ,q\"", "ZZ", true, "ZZ,q", {}},
        {"AB\r\nZ\0Z.\r\n"sv, "ZZ", true, "ZZ.", {}},
        {"AB\r\nZ\nZ\r\n", "ZZ", true, "ZZ", {}},
        {"AB\r\nZ\n\rZ,", "ZZ", true, "ZZ", {}},
        {"AB\r\n\x1aZZ\r\n", "ZZ", false, "", {}},
        {"AB\r\nAZ\r\n   ", "ZZ", false, "", {62}},
        {"AB,A", "", true, "AB", {}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(printable(e.bytes));
        write_file("IN.DAT", e.bytes);
        outcome o = search_file(skip_to_field_starting_with, e.prefix, 0, false);
        EXPECT_EQ(o.found, e.found);
        EXPECT_EQ(o.field, e.found ? e.field : "untouched");
        EXPECT_EQ(o.errors, e.errors);
    }
}

// Many random files, small ones full of odd bytes and large ones that cross the buffer edge
// many times; with and without a failing read.
TEST_F(skip_test, matches_the_plain_loop_on_random_files) {
    file_maker make;
    for (int n = 0; n < 4000; ++n) {
        bool large = n % 50 == 0;
        std::string bytes = large ? make.file(65536 + make.below(200000), 98)
                                  : make.file(make.below(400), make.below(3) * 45);
        if (large && make.below(2) == 0) {
            // A line of the prefix close to a buffer edge.
            std::size_t at = 65536 * (1 + make.below(3)) - 40 + make.below(80);
            if (at < bytes.size()) bytes.insert(at, "\r\nZZ. A:\\EDGE\r\n");
        }
        std::string prefix = make.prefix(bytes);
        int k = make.below(4) == 0 ? 1 + make.below(large ? 4 : 2) : 0;
        bool persist = make.below(2) == 0;
        SCOPED_TRACE("case " + std::to_string(n) + ", prefix " + printable(prefix) + ", fault " +
                     std::to_string(k) + (persist ? " persisting" : "") +
                     (large ? "" : ", file " + printable(bytes)));
        write_file("IN.DAT", bytes);
        outcome expected = search_file(read_until_prefix, prefix, k, persist);
        outcome got = search_file(skip_to_field_starting_with, prefix, k, persist);
        ASSERT_EQ(got.found, expected.found);
        ASSERT_EQ(got.field, expected.field);
        ASSERT_EQ(got.errors, expected.errors);
        ASSERT_EQ(got.rest, expected.rest);
    }
}

// A channel that cannot be read raises its error once and finds nothing.
TEST_F(skip_test, refuses_channels_that_cannot_be_read) {
    write_file("IN.DAT", "ZZ\r\n");
    std::string field = "kept";
    EXPECT_FALSE(skip_to_field_starting_with(2, "ZZ", field));
    EXPECT_FALSE(skip_to_field_starting_with(16, "ZZ", field));
    open_file("OUT.DAT", 2, file_mode::output);
    EXPECT_FALSE(skip_to_field_starting_with(2, "ZZ", field));
    EXPECT_EQ(field, "kept");
    EXPECT_EQ(trapped, (std::vector<int>{52, 52, 54}));
}
