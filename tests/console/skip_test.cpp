// Skipping to the first field that starts with a prefix, and counting the fields: the same
// outcome as reading field by field with at_eof and read_field, on files full of the bytes that
// make a field differ from its raw bytes, across buffer edges, and when a read fails.
#include "tests/console/support.h"

#include <cerrno>
#include <random>

using namespace console;
using test_support::level_name;
using test_support::trapped;
using test_support::write_file;

namespace {

// Each test leaves the vector level as the run chose it.
class skip_test : public test_support::temp_dir_test {
  protected:
    void TearDown() override {
        set_vector_level(chosen);
        temp_dir_test::TearDown();
    }
    vector_level chosen = active_vector_level();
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

// The plain loop the count must match: a field whose read raises is not counted.
void count_by_loop(int channel, std::size_t column, char mark, long& fields, long& marked) {
    fields = marked = 0;
    std::string text;
    while (!at_eof(channel)) {
        long errors = errors_so_far();
        read_field(channel, text);
        if (errors_so_far() != errors) continue;
        std::string_view head = std::string_view(text).substr(0, column);
        if (!head.empty() && head.back() == mark) ++marked;
        ++fields;
    }
}

// A count in the shape of a search: the totals as "fields/marked" in the field, never found.
template <typename Count> auto counting(Count count, std::size_t column, char mark) {
    return [=](int channel, std::string_view, std::string& field) {
        long fields = -1, marked = -1;
        count(channel, column, mark, fields, marked);
        field = std::to_string(fields) + "/" + std::to_string(marked);
        return false;
    };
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
        if (below(6) == 0) {
            // A disk header line, its '>' around the 31st character, with blanks about it.
            std::string line(static_cast<std::size_t>(below(3)), ' ');
            line += ids[below(5)];
            line += ". A:\\ ";
            line.append(static_cast<std::size_t>(18 + below(8)), '-');
            line += "> DISK";
            line.append(static_cast<std::size_t>(below(3)), ' ');
            return line + "\r\n";
        }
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
                                                   "\tZ",  ">",      "Z> "};
        if (below(100) < plain) return catalogue_line();
        int i = below(19);
        if (i == 11 && below(8) != 0) i = 0; // a byte 26 ends the file: keep it rare
        if (i == 18) return std::string(28, '-') + ">      "; // its 31st character a blank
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
    for (vector_level level : vector_levels_available()) {
        set_vector_level(level);
        for (const example& e : examples) {
            SCOPED_TRACE(std::string(level_name(level)) + ": " + printable(e.bytes));
            write_file("IN.DAT", e.bytes);
            outcome o = search_file(skip_to_field_starting_with, e.prefix, 0, false);
            EXPECT_EQ(o.found, e.found);
            EXPECT_EQ(o.field, e.found ? e.field : "untouched");
            EXPECT_EQ(o.errors, e.errors);
        }
    }
}

// Many random files, small ones full of odd bytes and large ones that cross the buffer edge
// many times; with and without a failing read.
TEST_F(skip_test, matches_the_plain_loop_on_random_files) {
    file_maker make;
    const std::vector<vector_level> levels = vector_levels_available();
    for (int n = 0; n < 4000; ++n) {
        vector_level level = levels[static_cast<std::size_t>(n) % levels.size()];
        set_vector_level(level);
        bool large = n % 50 == 0;
        std::string bytes = large ? make.file(65536 + make.below(200000), 98)
                                  : make.file(make.below(400), make.below(3) * 45);
        if (large && make.below(2) == 0) {
            // A line of the prefix close to a buffer edge.
            std::size_t at = 65536 * (1 + make.below(3)) - 40 + make.below(80);
            if (at < bytes.size()) bytes.insert(at, "\r\nZZ. A:\\EDGE\r\n");
        }
        std::string prefix = make.prefix(bytes);
        static constexpr std::size_t columns[] = {31, 31, 0, 1, 2, 5, 29, 30, 32, 100};
        static constexpr char marks[] = {'>', '>', 'Z', ' ', '\t', 'M'};
        std::size_t column = columns[make.below(10)];
        char mark = marks[make.below(6)];
        int k = make.below(4) == 0 ? 1 + make.below(large ? 4 : 2) : 0;
        bool persist = make.below(2) == 0;
        SCOPED_TRACE(std::string(level_name(level)) + " case " + std::to_string(n) + ", prefix " +
                     printable(prefix) + ", fault " + std::to_string(k) +
                     (persist ? " persisting" : "") + ", mark " + printable(std::string(1, mark)) +
                     " at " + std::to_string(column) + (large ? "" : ", file " + printable(bytes)));
        write_file("IN.DAT", bytes);
        outcome expected = search_file(read_until_prefix, prefix, k, persist);
        outcome got = search_file(skip_to_field_starting_with, prefix, k, persist);
        ASSERT_EQ(got.found, expected.found);
        ASSERT_EQ(got.field, expected.field);
        ASSERT_EQ(got.errors, expected.errors);
        ASSERT_EQ(got.rest, expected.rest);
        outcome expected_count =
            search_file(counting(count_by_loop, column, mark), prefix, k, persist);
        outcome got_count = search_file(counting(count_fields, column, mark), prefix, k, persist);
        ASSERT_EQ(got_count.field, expected_count.field);
        ASSERT_EQ(got_count.errors, expected_count.errors);
        ASSERT_EQ(got_count.rest, expected_count.rest);
    }
}

// Large files of catalogue lines that are plain for whole buffers, so that the wide passes
// count and skip them, with a few odd bytes put anywhere (buffer edges most of all): every
// level matches the plain loop.
TEST_F(skip_test, wide_passes_match_the_plain_loop_on_plain_buffers) {
    file_maker make;
    const std::vector<vector_level> levels = vector_levels_available();
    for (int n = 0; n < 100; ++n) {
        std::string bytes = make.file(60000 + static_cast<std::size_t>(make.below(150000)), 100);
        for (int odd = make.below(4); odd > 0; --odd) {
            std::size_t at =
                make.below(2) == 0
                    ? static_cast<std::size_t>(make.below(static_cast<int>(bytes.size())))
                    : 65536 * static_cast<std::size_t>(1 + make.below(3)) - 40 +
                          static_cast<std::size_t>(make.below(80));
            if (at < bytes.size()) bytes.insert(at, make.piece(0));
        }
        static constexpr std::string_view prefixes[] = {"ZZ", "AB", "Z", "ZA", "B"};
        std::string_view prefix = prefixes[make.below(5)];
        static constexpr std::size_t columns[] = {31, 31, 31, 1, 2, 29, 30, 32};
        static constexpr char marks[] = {'>', '>', '>', 'Z', 'M', ' '};
        std::size_t column = columns[make.below(8)];
        char mark = marks[make.below(6)];
        int k = make.below(4) == 0 ? 1 + make.below(4) : 0;
        bool persist = make.below(2) == 0;
        write_file("IN.DAT", bytes);
        outcome expected = search_file(read_until_prefix, prefix, k, persist);
        outcome expected_count =
            search_file(counting(count_by_loop, column, mark), prefix, k, persist);
        for (vector_level level : levels) {
            set_vector_level(level);
            SCOPED_TRACE(std::string(level_name(level)) + " case " + std::to_string(n) +
                         ", prefix " + std::string(prefix) + ", mark " +
                         printable(std::string(1, mark)) + " at " + std::to_string(column) +
                         ", fault " + std::to_string(k) + (persist ? " persisting" : ""));
            outcome got = search_file(skip_to_field_starting_with, prefix, k, persist);
            ASSERT_EQ(got, expected);
            outcome got_count =
                search_file(counting(count_fields, column, mark), prefix, k, persist);
            ASSERT_EQ(got_count.field, expected_count.field);
            ASSERT_EQ(got_count.errors, expected_count.errors);
            ASSERT_EQ(got_count.rest, expected_count.rest);
        }
    }
}

// The plain loop the copy must match: each field read that does not start with the prefix is
// written as a line; the first error raised ends it.
void copy_by_loop(int from, int to, std::string_view prefix) {
    long errors = errors_so_far();
    std::string line;
    while (errors_so_far() == errors && !at_eof(from)) {
        read_field(from, line);
        if (errors_so_far() == errors && !line.starts_with(prefix)) write_line(to, {line});
    }
}

// What a copy leaves: the errors raised, the fields left on the input, and the lines written.
struct copy_outcome {
    std::vector<int> errors;
    std::vector<std::string> rest;
    std::string written;
    bool operator==(const copy_outcome&) const = default;
};

// Copies IN.DAT to OUT.DAT without the fields of the prefix, the k-th system call after the
// opens failing when k > 0, then reads the rest of IN.DAT with faults off.
template <typename Copy> copy_outcome copy_file(Copy copy, std::string_view prefix, int k) {
    trapped.clear();
    copy_outcome o;
    open_file("IN.DAT", 1, file_mode::input);
    open_file("OUT.DAT", 2, file_mode::output);
    fail_system_call(k, ENOSPC);
    copy(1, 2, prefix);
    fail_system_call(0, 0);
    while (!at_eof(1)) read_field(1, o.rest.emplace_back());
    close_all_files();
    o.errors = trapped;
    o.written = test_support::file_bytes("OUT.DAT");
    return o;
}

// Copies of random files at every level: the same lines as the plain loop, plain buffers of
// catalogue lines copied in stretches and the lines that are not their field as they stand
// (blanks about them, commas, lone CRs, the bytes that need the exact reading) one by one. A
// failing call leaves whole lines, the ones the loop writes first.
TEST_F(skip_test, copy_without_a_prefix_matches_the_plain_loop) {
    file_maker make;
    const std::vector<vector_level> levels = vector_levels_available();
    for (int n = 0; n < 600; ++n) {
        bool large = n % 6 == 0;
        std::string bytes =
            large ? make.file(60000 + static_cast<std::size_t>(make.below(150000)), 99)
                  : make.file(static_cast<std::size_t>(make.below(400)), 50 + make.below(51));
        static constexpr std::string_view prefixes[] = {"AB", "ZZ", "ZA", "BB", "A", " Z", ""};
        std::string_view prefix = prefixes[make.below(7)];
        int k = make.below(4) == 0 ? 1 + make.below(6) : 0;
        write_file("IN.DAT", bytes);
        copy_outcome expected = copy_file(copy_by_loop, prefix, 0);
        for (vector_level level : levels) {
            set_vector_level(level);
            SCOPED_TRACE(std::string(level_name(level)) + " case " + std::to_string(n) +
                         ", prefix " + printable(prefix) + ", fault " + std::to_string(k) +
                         (large ? "" : ", file " + printable(bytes)));
            copy_outcome got = copy_file(copy_fields_without_prefix, prefix, k);
            if (k == 0) {
                ASSERT_EQ(got, expected);
                continue;
            }
            ASSERT_TRUE(expected.written.starts_with(got.written));
            ASSERT_TRUE(got.written.empty() || got.written.ends_with("\r\n"));
            if (got.errors.empty()) {
                ASSERT_EQ(got, expected);
            }
        }
    }
}

// Worked cases of the count: fields trimmed as read_field trims them before the mark is looked
// at, and the fields that are not plain.
TEST_F(skip_test, counts_fields_as_read_field_gives_them) {
    struct example {
        std::string bytes;
        std::size_t column;
        std::string_view totals;
        std::vector<int> errors;
    };
    using namespace std::string_view_literals;
    const std::string dashes(28, '-');
    const std::string long_header = "AB. A:\\ ----------------------> DISK 1\r\n";
    const example examples[] = {
        {"AB>\r\n  \tAB>   ,AB> C\r\n", 31, "3/2", {}},
        {long_header + "AB. A:\\ ---------------------->\r\n", 31, "2/2", {}},
        {long_header + "AB. A:\\ ----------------------->\r\n", 31, "2/1", {}},
        {dashes + ">      ,  " + dashes + "> x\r\n", 31, "2/1", {}},
        {"A>,A>\r\r\n,,\r\n", 2, "6/2", {}},
        {std::string("\"A,>\",A\n>\r\nA\0>\r\n\"A>\"x\r\n"sv), 3, "5/4", {}},
        {std::string("A>\r\0\n\rA>\r\n"sv), 31, "3/2", {}}, // the NUL hides no LF
        {"A>\r\nA>\x1a\r\nA>\r\n", 31, "2/2", {}},
        {"A>\r\nA>\r\n   ", 31, "2/2", {62}},
        {"A>\r\nA>", 0, "2/0", {}},
        {"", 31, "0/0", {}},
    };
    for (vector_level level : vector_levels_available()) {
        set_vector_level(level);
        for (const example& e : examples) {
            SCOPED_TRACE(std::string(level_name(level)) + ": " + printable(e.bytes));
            write_file("IN.DAT", e.bytes);
            outcome o = search_file(counting(count_fields, e.column, '>'), "", 0, false);
            EXPECT_EQ(o.field, e.totals);
            EXPECT_EQ(o.errors, e.errors);
            EXPECT_TRUE(o.rest.empty());
        }
    }
}

// Records the error and closes the channel counted, as a trap may.
void record_and_close(int number) {
    test_support::record_error(number);
    close_file(1);
}

// Every place of a line end around the end of the first buffer, with and without a read that
// fails there, and with a trap that closes the channel.
TEST_F(skip_test, counts_across_the_buffer_edge) {
    std::string lines;
    for (int n = 0; lines.size() < 70000; ++n)
        lines += n % 7 == 0 ? "AB. A:\\ ----------------------> DISK\r\n" : "AB. A:\\FILE, X\r\n";
    for (std::size_t shift = 0; shift < 40 * vector_levels_available().size(); ++shift) {
        vector_level level = vector_levels_available()[shift / 40];
        set_vector_level(level);
        for (int k : {0, 2, -2}) {
            SCOPED_TRACE(std::string(level_name(level)) + ", shift " + std::to_string(shift % 40) +
                         ", fault " + std::to_string(k));
            install_trap(k < 0 ? record_and_close : test_support::record_error);
            k = std::abs(k);
            write_file("IN.DAT", std::string(shift % 40, ' ') + lines);
            outcome expected = search_file(counting(count_by_loop, 31, '>'), "", k, false);
            outcome got = search_file(counting(count_fields, 31, '>'), "", k, false);
            ASSERT_EQ(got.field, expected.field);
            ASSERT_EQ(got.errors, expected.errors);
            ASSERT_EQ(got.rest, expected.rest);
        }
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
    long fields = -1, marked = -1;
    for (int channel : {3, 0, 2}) count_fields(channel, 31, '>', fields, marked);
    EXPECT_EQ(fields, 0);
    EXPECT_EQ(marked, 0);
    EXPECT_EQ(trapped, (std::vector<int>{52, 52, 54, 52, 52, 54}));
}
