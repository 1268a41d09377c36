// Sequential text files on channels: the field reader, number fields, lines and quoted records,
// the open modes and their errors, and whole lines when the disk fails part-way.
#include "tests/console/support.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

using test_support::file_bytes;
using test_support::write_file;

using namespace console;
using test_support::trapped;

namespace {

class channels_test : public test_support::temp_dir_test {};
// Every field of the file, read until at_eof.
std::vector<std::string> all_fields(const std::string& name) {
    std::vector<std::string> fields;
    open_file(name, 1, file_mode::input);
    while (!at_eof(1)) read_field(1, fields.emplace_back());
    close_file(1);
    return fields;
}

// A 32-byte line (CR LF included) that names its number, for the whole-lines checks.
std::string numbered_line(int n) {
    std::string digits = std::to_string(n);
    return "line " + std::string(5 - digits.size(), '0') + digits + std::string(20, '.');
}

// Writes lines first..last-1 on channel 1.
void write_numbered(int first, int last) {
    for (int n = first; n < last; ++n) write_line(1, {numbered_line(n)});
}

// Checks that the file holds only whole numbered lines, in increasing order, and returns their
// numbers; with `torn_tail` the file may end in part of a line.
std::vector<int> whole_numbered_lines(const std::string& bytes, bool torn_tail = false) {
    std::vector<int> numbers;
    if (!torn_tail) {
        EXPECT_EQ(bytes.size() % 32, 0u) << "a torn line at the end";
    }
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        if (bytes.compare(at, 5, "line ") != 0) {
            ADD_FAILURE() << "garbled line at byte " << at;
            break;
        }
        int n = std::stoi(bytes.substr(at + 5, 5));
        EXPECT_EQ(bytes.substr(at, 32), numbered_line(n) + "\r\n");
        if (!numbers.empty()) {
            EXPECT_GT(n, numbers.back());
        }
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int n = first; n < last; ++n) v.push_back(n);
    return v;
}

} // namespace

// Steps: a field that is expected (with at_eof false before it), "<eof>" for at_eof true, or
// "<62>" for a read that raises 62 and leaves its target alone.
TEST_F(channels_test, read_field_by_the_rules) {
    struct example {
        std::string bytes;
        std::vector<std::string> steps;
    };
    const std::string q = "\"";
    const example examples[] = {
        {"   hello world   \r\n", {"hello world", "<eof>"}},
        {"one,two\r\nthree\r\n", {"one", "two", "three", "<eof>"}},
        {"\r\nx\r\n", {"", "x", "<eof>"}},
        {q + "A:" + q + "," + q + "C:" + q + "," + q + "CATALOG" + q + "\r\n",
         {"A:", "C:", "CATALOG", "<eof>"}},
        {q + "a, b" + q + "  ,c\r\n", {"a, b", "c", "<eof>"}},
        {q + "ab" + q + "cd\r\n", {"ab", "cd", "<eof>"}},
        {"abc\ndef\n", {"abcdef", "<eof>"}},
        {"abc", {"abc", "<eof>"}},
        {"abc\r\n\x1ajunk\r\n", {"abc", "<eof>", "<62>", "<eof>"}},
        {"  ", {"<62>", "<eof>"}},
        {"", {"<eof>", "<62>"}},
        {" ab , cd \r\n", {"ab", "cd", "<eof>"}},
        {"     \r\nx\r\n", {"", "x", "<eof>"}},
        {q + "  x, y  " + q + "\r\n", {"  x, y  ", "<eof>"}},
        {q + "never closed\r\nmore", {"never closed\r\nmore", "<eof>"}},
        {q + "q" + q + "  \r\nz\r\n", {"q", "z", "<eof>"}},
        {q + "q" + q + " x", {"q", "x", "<eof>"}},
        {std::string("a\0b\0,\0c\r\0\n", 11), {"ab", "c", "<eof>"}},
        {std::string("\0\0", 2), {"<eof>", "<62>"}},
        {"\t x \t\r\n", {"x \t", "<eof>"}},
        {"\n \n x\n\r\n", {"x", "<eof>"}},
        {"a\n\r\rb\r\n", {"a", "b", "<eof>"}},
        {"a\rb\r\n", {"a", "b", "<eof>"}},
        {"x\r\n\r\n", {"x", "", "<eof>"}},
        {"\t\"x\"\r\n", {"\"x\"", "<eof>"}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::PrintToString(e.bytes));
        write_file("T.DAT", e.bytes);
        open_file("T.DAT", 1, file_mode::input);
        for (const std::string& step : e.steps) {
            SCOPED_TRACE(step);
            trapped.clear();
            std::string field = "kept";
            if (step == "<eof>") {
                EXPECT_TRUE(at_eof(1));
            } else if (step == "<62>") {
                read_field(1, field);
                EXPECT_EQ(trapped, std::vector<int>{62});
                EXPECT_EQ(field, "kept");
            } else {
                EXPECT_FALSE(at_eof(1));
                read_field(1, field);
                EXPECT_EQ(field, step);
            }
            if (step != "<62>") {
                EXPECT_TRUE(trapped.empty());
            }
        }
        close_file(1);
    }
}

// The buffer is refilled in the middle of a field, right after a CR, between CR and LF, or
// between a line feed's text and the CR after it.
TEST_F(channels_test, fields_that_cross_the_buffer) {
    for (std::size_t length = 65530; length <= 65540; ++length) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        write_file("T.DAT", text + "\r\n\r\nnext\r\n");
        EXPECT_EQ(all_fields("T.DAT"), (std::vector<std::string>{text, "", "next"}));
        write_file("T.DAT", "a\n" + text.substr(2) + "\rnext\r\n");
        EXPECT_EQ(all_fields("T.DAT"), (std::vector<std::string>{"a" + text.substr(2), "next"}))
            << "a CR after text that follows a line feed ends the field";
        write_file("T.DAT", "\"" + text.substr(2) + "\"\r\nnext\r\n");
        EXPECT_EQ(all_fields("T.DAT"), (std::vector<std::string>{text.substr(2), "next"}));
    }
    std::string bytes;
    std::vector<std::string> expected;
    for (int n = 0; n < 20000; ++n) {
        std::string value(static_cast<std::size_t>(n % 97), static_cast<char>('a' + n % 26));
        if (n % 5 == 0) value += "x y";
        bytes += std::string(static_cast<std::size_t>(n % 3), ' ') + value +
                 std::string(static_cast<std::size_t>(n % 4), ' ') + (n % 7 ? "\r\n" : ",");
        expected.push_back(value);
    }
    write_file("T.DAT", bytes);
    EXPECT_EQ(all_fields("T.DAT"), expected);
}

TEST_F(channels_test, read_number_takes_blank_separated_numbers) {
    write_file("N.DAT", " 12 " + std::string(10, ' ') + " 32767 \r\n1,2.5\r\n-3E2 4D1\r\n  ");
    open_file("N.DAT", 1, file_mode::input);
    std::vector<float> numbers;
    for (int n = 0; n < 6; ++n) read_number(1, numbers.emplace_back());
    EXPECT_EQ(numbers, (std::vector<float>{12, 32767, 1, 2.5f, -300, 40}));
    EXPECT_FALSE(at_eof(1)) << "two blanks are left";
    float kept = 7;
    read_number(1, kept);
    EXPECT_EQ(trapped, std::vector<int>{62});
    EXPECT_EQ(kept, 7);
    EXPECT_TRUE(at_eof(1)) << "the channel stays open at its end";
}

TEST_F(channels_test, write_line_writes_print_lists_and_cr_lf) {
    open_file("W.DAT", 1, file_mode::output);
    write_line(1, {12, next_zone, 32767.0f});
    write_line(1, {4, next_zone, 32767.0f});
    write_line(1, {});
    write_line(1, {std::string(14, 'a'), next_zone, "b", put_tab(60), "c"});
    write_line(1, {"a\rbc", next_zone, "d"});
    write_line(1, {std::string(100000, 'z')});
    close_file(1);
    EXPECT_EQ(file_bytes("W.DAT"),
              " 12 " + std::string(10, ' ') + " 32767 \r\n" + " 4 " + std::string(11, ' ') +
                  " 32767 \r\n" + "\r\n" + std::string(14, 'a') + std::string(14, ' ') + "bc\r\n" +
                  "a\rbc" + std::string(12, ' ') + "d\r\n" + std::string(100000, 'z') + "\r\n");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(channels_test, write_quoted_record_reads_back_unchanged) {
    open_file("SET-UP.DAT", 1, file_mode::output);
    write_quoted_record(1, {"A:", "C:", "CATALOG"});
    write_quoted_record(1, {" a,b ", ""});
    close_file(1);
    EXPECT_EQ(file_bytes("SET-UP.DAT"), "\"A:\",\"C:\",\"CATALOG\"\r\n\" a,b \",\"\"\r\n");
    EXPECT_EQ(all_fields("SET-UP.DAT"),
              (std::vector<std::string>{"A:", "C:", "CATALOG", " a,b ", ""}));
}

TEST_F(channels_test, open_modes_replace_create_and_append) {
    write_file("OLD.DAT", "old\r\n");
    open_file("OLD.DAT", 1, file_mode::output);
    close_file(1);
    EXPECT_EQ(file_bytes("OLD.DAT"), "") << "output empties the file at once";

    open_file("NEW.DAT", 2, file_mode::append);
    write_line(2, {"one"});
    close_file(2);
    open_file("NEW.DAT", 2, file_mode::append);
    write_line(2, {"two"});
    close_file(2);
    EXPECT_EQ(file_bytes("NEW.DAT"), "one\r\ntwo\r\n");

    open_file("NEW.DAT", 1, file_mode::input);
    open_file("NEW.DAT", 2, file_mode::input);
    std::string a, b, c;
    read_field(1, a);
    read_field(2, b);
    read_field(1, c);
    EXPECT_EQ(a + b + c, "oneonetwo") << "two input channels read on their own";
    close_all_files();
    EXPECT_TRUE(trapped.empty());
}

// A bare name that is missing in its exact case finds the one file that matches it ignoring
// case, in every mode; a new file keeps the name as given.
TEST_F(channels_test, names_match_files_ignoring_case) {
    write_file("catalog.dat", "x\r\n");
    EXPECT_EQ(all_fields("CATALOG.DAT"), std::vector<std::string>{"x"});
    open_file("CATALOG.DAT", 1, file_mode::append);
    write_line(1, {"y"});
    close_file(1);
    EXPECT_EQ(file_bytes("catalog.dat"), "x\r\ny\r\n");
    open_file("Catalog.Dat", 1, file_mode::output);
    write_line(1, {"z"});
    close_file(1);
    EXPECT_EQ(file_bytes("catalog.dat"), "z\r\n");
    open_file("ID.DAT", 1, file_mode::output);
    close_file(1);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ID.DAT", "catalog.dat"}));
    EXPECT_TRUE(trapped.empty());
}

// Each action runs on a folder with PRESENT.DAT (one line), an empty folder FOLDER and
// nothing else; the errors it raises, in order. A failed open leaves its channel closed, so
// an at_eof after it raises 52.
TEST_F(channels_test, errors_of_the_channel_operations) {
    struct error_case {
        std::string what;
        std::function<void()> action;
        std::vector<int> errors;
    };
    std::string text = "kept";
    const error_case cases[] = {
        {"input of a missing file", [] { open_file("MISSING.DAT", 1, file_mode::input); }, {53}},
        {"input in a missing folder", [] { open_file("NO/X.DAT", 1, file_mode::input); }, {76}},
        {"output in a missing folder", [] { open_file("NO/X.DAT", 1, file_mode::output); }, {76}},
        {"a file used as a folder", [] { open_file("PRESENT.DAT/X", 1, file_mode::input); }, {76}},
        {"input of a folder", [] { open_file("FOLDER", 1, file_mode::input); }, {75}},
        {"output on a folder", [] { open_file("FOLDER", 1, file_mode::output); }, {75}},
        {"an empty name", [] { open_file("", 1, file_mode::output); }, {64}},
        {"a name with a NUL",
         [] { open_file(std::string("A\0B", 3), 1, file_mode::output); },
         {64}},
        {"the printer device", [] { open_file("LPT1:", 1, file_mode::output); }, {68}},
        {"a device in lower case", [] { open_file("scrn:", 1, file_mode::output); }, {68}},
        {"channel 0", [] { open_file("X.DAT", 0, file_mode::output); }, {52}},
        {"channel 16", [] { open_file("X.DAT", 16, file_mode::output); }, {52}},
    };
    const error_case channel_cases[] = {
        {"read on a closed channel", [&] { read_field(3, text); }, {52}},
        {"at_eof on channel 16", [] { EXPECT_TRUE(at_eof(16)); }, {52}},
        {"write on a closed channel", [] { write_line(3, {"x"}); }, {52}},
        {"close of channel 0", [] { close_file(0); }, {52}},
        {"close of a closed channel", [] { close_file(3); }, {}},
        {"an open channel opened again",
         [] {
             open_file("PRESENT.DAT", 3, file_mode::input);
             open_file("OTHER.DAT", 3, file_mode::output);
         },
         {55}},
        {"output on a file open for input",
         [] {
             open_file("PRESENT.DAT", 3, file_mode::input);
             open_file("PRESENT.DAT", 4, file_mode::output);
         },
         {55}},
        {"append on a file open for output, in another case",
         [] {
             open_file("NEW.DAT", 3, file_mode::output);
             open_file("new.dat", 4, file_mode::append);
         },
         {55}},
        {"read on an output channel",
         [&] {
             open_file("NEW.DAT", 3, file_mode::output);
             read_field(3, text);
         },
         {54}},
        {"at_eof on an append channel",
         [] {
             open_file("NEW.DAT", 3, file_mode::append);
             EXPECT_TRUE(at_eof(3));
         },
         {54}},
        {"write on an input channel",
         [] {
             open_file("PRESENT.DAT", 3, file_mode::input);
             write_line(3, {"x"});
             write_quoted_record(3, {"x"});
         },
         {54, 54}},
    };
    auto prepare = [] {
        std::filesystem::remove_all("FOLDER");
        std::filesystem::remove("NEW.DAT");
        write_file("PRESENT.DAT", "line\r\n");
        std::filesystem::create_directory("FOLDER");
        trapped.clear();
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        c.action();
        at_eof(1);
        std::vector<int> expected = c.errors;
        expected.push_back(52);
        EXPECT_EQ(trapped, expected);
    }
    for (const error_case& c : channel_cases) {
        SCOPED_TRACE(c.what);
        prepare();
        c.action();
        EXPECT_EQ(trapped, c.errors);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(file_bytes("PRESENT.DAT"), "line\r\n") << "a refused open empties nothing";
        close_all_files();
    }
}

// Append writes from the first byte 26 among the last 128 bytes (cut off at the first write),
// else at the end, on a line of its own: a last line without its line end (half a line that a
// failing drive left, a file edited by hand) has it completed first, never doubled: after a
// lone CR only the LF is added. Opening and closing without a write changes nothing.
TEST_F(channels_test, append_writes_over_an_end_mark) {
    struct append_case {
        std::string before, after;
    };
    const std::string junk(127, 'j');
    const append_case cases[] = {
        {"abc\r\n\x1a", "abc\r\nnew\r\n"},
        {"abc\r\n\x1ajunk\x1a", "abc\r\nnew\r\n"},
        {"abc\r\n\x1a" + junk, "abc\r\nnew\r\n"},
        {"abc\r\n\x1a" + junk + "j", "abc\r\n\x1a" + junk + "j\r\nnew\r\n"},
        {"abc\r\n", "abc\r\nnew\r\n"},
        {"abc\r\nXY. A:\\ ---", "abc\r\nXY. A:\\ ---\r\nnew\r\n"},
        {"abc\x1a", "abc\r\nnew\r\n"},
        {"abc\r", "abc\r\nnew\r\n"},
        {"abc\r\x1a", "abc\r\nnew\r\n"},
        {"\r", "\r\nnew\r\n"},
        {"abc\n", "abc\nnew\r\n"},
        {"", "new\r\n"},
    };
    for (const append_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        write_file("A.DAT", c.before);
        open_file("A.DAT", 1, file_mode::append);
        close_file(1);
        EXPECT_EQ(file_bytes("A.DAT"), c.before);
        open_file("A.DAT", 1, file_mode::append);
        write_line(1, {"new"});
        close_file(1);
        EXPECT_EQ(file_bytes("A.DAT"), c.after);
    }
    EXPECT_TRUE(trapped.empty());
}

// What another program appended after the open (a writer that takes no lock) is never written
// over: each write goes to the end of the file as it is then.
TEST_F(channels_test, append_writes_at_the_end_as_it_is_when_writing) {
    for (std::string before : {"abc\r\n", ""}) {
        SCOPED_TRACE(testing::PrintToString(before));
        write_file("A.DAT", before);
        open_file("A.DAT", 1, file_mode::append);
        std::ofstream("A.DAT", std::ios::binary | std::ios::app) << "other\r\n";
        write_line(1, {"new"});
        close_file(1);
        EXPECT_EQ(file_bytes("A.DAT"), before + "other\r\nnew\r\n");
    }
    EXPECT_TRUE(trapped.empty());
}

// A failing system call raises its mapped error once, and the operation leaves its neutral
// result: the target unchanged, at_eof true, the channel closed, nothing of the line written.
TEST_F(channels_test, failed_system_calls_leave_neutral_results) {
    write_file("IN.DAT", "first\r\nsecond\r\n");
    open_file("IN.DAT", 1, file_mode::input);
    std::string field = "kept";
    fail_system_call(1, EIO);
    read_field(1, field);
    EXPECT_EQ(field, "kept");
    fail_system_call(1, ENOMEDIUM);
    EXPECT_TRUE(at_eof(1));
    EXPECT_EQ(trapped, (std::vector<int>{57, 71}));
    read_field(1, field);
    EXPECT_EQ(field, "first") << "the file is read again once the disk answers";
    close_file(1);

    trapped.clear();
    fail_system_call(1, EROFS, true);
    open_file("OUT.DAT", 1, file_mode::output);
    fail_system_call(1, EMFILE, true);
    open_file("OUT.DAT", 1, file_mode::output);
    fail_system_call(0, 0);
    write_line(1, {"x"});
    EXPECT_EQ(trapped, (std::vector<int>{70, 67, 52}));
    EXPECT_FALSE(std::filesystem::exists("OUT.DAT"));

    trapped.clear();
    open_file("OUT.DAT", 1, file_mode::output);
    write_line(1, {"kept"});
    fail_system_call(2, ENOSPC); // the flush of "kept" passes, the long line's write fails
    write_line(1, {std::string(70000, 'x')});
    close_file(1);
    EXPECT_EQ(trapped, std::vector<int>{61});
    EXPECT_EQ(file_bytes("OUT.DAT"), "kept\r\n") << "the long line is not written in part";
}

// The disk fills in the middle of a flush: the torn write is cut off, the lines that were
// pending stay pending and reach the file later, and the line that caused the flush is lost.
TEST_F(channels_test, disk_full_in_a_flush_keeps_whole_lines) {
    open_file("LINES.DAT", 1, file_mode::output);
    write_numbered(0, 2048); // exactly one buffer
    fail_system_call(1, ENOSPC);
    write_numbered(2048, 2049);
    EXPECT_EQ(trapped, std::vector<int>{61});
    EXPECT_EQ(file_bytes("LINES.DAT"), "") << "half a flush was cut off again";
    write_numbered(2049, 2050);
    close_file(1);
    std::vector<int> expected = range(0, 2048);
    expected.push_back(2049);
    EXPECT_EQ(whole_numbered_lines(file_bytes("LINES.DAT")), expected);
}

// The disk fills at close: the pending lines are dropped, the earlier ones stay, and the
// channel is closed anyway.
TEST_F(channels_test, disk_full_at_close_drops_the_pending_lines) {
    open_file("LINES.DAT", 1, file_mode::output);
    write_numbered(0, 3000);
    fail_system_call(1, ENOSPC);
    close_file(1);
    EXPECT_EQ(trapped, std::vector<int>{61});
    EXPECT_EQ(whole_numbered_lines(file_bytes("LINES.DAT")), range(0, 2048));
    open_file("LINES.DAT", 1, file_mode::input);
    EXPECT_EQ(trapped, std::vector<int>{61}) << "the channel was closed";
}

// Whichever call fails, once or from then on, the file holds whole lines in their order, and
// the only errors are the disk-full one and 52 for the channel that did not open. When every
// later call fails, the cut after a torn write fails too, so only then may a line be torn.
TEST_F(channels_test, any_failing_call_leaves_whole_lines) {
    auto run = [] {
        open_file("SWEEP.DAT", 1, file_mode::append);
        write_numbered(0, 5000);
        close_file(1);
    };
    write_file("SWEEP.DAT", "\x1a");
    long before = system_calls_made();
    run();
    long calls = system_calls_made() - before;
    ASSERT_GT(calls, 5);
    for (bool persist : {false, true}) {
        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(testing::Message() << "call " << k << (persist ? " on" : ""));
            write_file("SWEEP.DAT", "\x1a");
            trapped.clear();
            fail_system_call(static_cast<int>(k), ENOSPC, persist);
            run();
            fail_system_call(0, 0);
            EXPECT_FALSE(trapped.empty());
            for (int e : trapped) EXPECT_TRUE(e == 61 || e == 52) << e;
            std::string bytes = file_bytes("SWEEP.DAT");
            if (bytes != "\x1a") whole_numbered_lines(bytes, persist);
        }
    }
}

// Odd bytes are read by the rules, with no crash and no hang: one line of 10 MB, a file of
// line feeds only, NULs only, and every byte value mixed.
TEST_F(channels_test, odd_files_read_without_trouble) {
    const std::string big(10 << 20, 'x');
    write_file("BIG.DAT", big);
    EXPECT_EQ(all_fields("BIG.DAT"), std::vector<std::string>{big});
    write_file("BIG.DAT", "\"" + big);
    EXPECT_EQ(all_fields("BIG.DAT"), std::vector<std::string>{big});

    std::string letters;
    std::string lf_lines;
    for (int n = 0; n < 100000; ++n) {
        letters += "ab";
        lf_lines += "ab\n";
    }
    write_file("LF.DAT", lf_lines);
    EXPECT_EQ(all_fields("LF.DAT"), std::vector<std::string>{letters});

    write_file("NUL.DAT", std::string(200000, '\0'));
    EXPECT_TRUE(all_fields("NUL.DAT").empty());

    std::string mixed;
    std::uint32_t seed = 12345;
    for (int n = 0; n < 1 << 20; ++n) {
        seed = seed * 1103515245 + 12345;
        unsigned char b = static_cast<unsigned char>(seed >> 16);
        if (b == 26) b = 27; // keep reading to the physical end
        mixed.push_back(static_cast<char>(b % 4 == 0 ? "\",\r\n \0"[(b / 4) % 6] : b));
    }
    write_file("MIX.DAT", mixed);
    open_file("MIX.DAT", 1, file_mode::input);
    std::size_t reads = 0, total = 0;
    for (std::string field; !at_eof(1) && reads <= mixed.size(); ++reads) {
        read_field(1, field);
        total += field.size();
    }
    EXPECT_TRUE(at_eof(1));
    EXPECT_LT(total, mixed.size());
    EXPECT_TRUE(trapped.empty());
}

// A name stands for the file that has it exactly, else for its one match in another case. Two
// matches in other cases and none exact are a bad name (64) in every mode: no file is touched.
TEST_F(channels_test, a_name_stands_for_one_file_or_is_refused) {
    struct name_case {
        std::vector<std::string> files; // each holds its own name as its one line
        file_mode mode;
        std::vector<int> errors;
        std::string reached; // the file the open reached; "" when refused
    };
    const name_case cases[] = {
        {{"catalog.dat"}, file_mode::input, {}, "catalog.dat"},
        {{"catalog.dat", "CATALOG.DAT"}, file_mode::input, {}, "CATALOG.DAT"},
        {{"catalog.dat", "Catalog.dat", "CATALOG.DAT"}, file_mode::output, {}, "CATALOG.DAT"},
        {{"catalog.dat", "Catalog.dat"}, file_mode::input, {64}, ""},
        {{"catalog.dat", "Catalog.dat"}, file_mode::append, {64}, ""},
        {{"catalog.dat", "Catalog.dat"}, file_mode::output, {64}, ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.files.size() << " files, mode " << static_cast<int>(c.mode));
        for (const auto& entry : std::filesystem::directory_iterator(".")) remove(entry.path());
        for (const std::string& f : c.files) write_file(f, f + "\r\n");
        trapped.clear();
        open_file("CATALOG.DAT", 1, c.mode);
        EXPECT_EQ(trapped, c.errors);
        std::string field;
        if (c.mode == file_mode::input && c.errors.empty()) read_field(1, field);
        if (c.mode != file_mode::input && c.errors.empty()) write_line(1, {"new"});
        close_file(1);
        if (c.mode == file_mode::input) {
            EXPECT_EQ(field, c.reached);
        }
        for (const std::string& f : c.files) {
            std::string old = f + "\r\n", expected = old;
            if (f == c.reached && c.mode == file_mode::append) expected = old + "new\r\n";
            if (f == c.reached && c.mode == file_mode::output) expected = "new\r\n";
            EXPECT_EQ(file_bytes(f), expected) << f;
        }
    }
}

// A data file is a regular file. Writing a name anew (output) puts a new file in place of a
// symbolic link to a file and leaves that file alone; input and append go through a link. A
// read-only file (its mode bits, whoever runs the program) is not written, and a FIFO or a
// device is refused rather than waited on: 75. VICTIM.DAT is where links point.
TEST_F(channels_test, links_read_only_files_fifos_and_devices) {
    auto link = [](const char* to) {
        return [to] { std::filesystem::create_symlink(to, "TEMP.DAT"); };
    };
    auto read_only = [] {
        write_file("TEMP.DAT", "old\r\n");
        chmod("TEMP.DAT", 0444);
    };
    auto fifo = [] { mkfifo("TEMP.DAT", 0644); };
    struct kind_case {
        const char* what;
        std::function<void()> make;
        file_mode mode;
        int error;        // raised by the open; 0: none
        const char* temp; // TEMP.DAT after, read through a link; null: not read (a FIFO)
        bool link_stays;
    };
    const std::string victim = "victim\r\n";
    const kind_case cases[] = {
        {"output on a link to a file", link("VICTIM.DAT"), file_mode::output, 0, "new\r\n", false},
        {"output on a link to nothing", link("GONE.DAT"), file_mode::output, 0, "new\r\n", false},
        {"append through a link", link("VICTIM.DAT"), file_mode::append, 0, "victim\r\nnew\r\n",
         true},
        {"input through a link", link("VICTIM.DAT"), file_mode::input, 0, "victim\r\n", true},
        {"output on a read-only file", read_only, file_mode::output, 75, "old\r\n", false},
        {"append on a read-only file", read_only, file_mode::append, 75, "old\r\n", false},
        {"input of a read-only file", read_only, file_mode::input, 0, "old\r\n", false},
        {"input of a FIFO", fifo, file_mode::input, 75, nullptr, false},
        {"output on a FIFO", fifo, file_mode::output, 75, nullptr, false},
        {"append on a FIFO", fifo, file_mode::append, 75, nullptr, false},
        {"input of a device", link("/dev/null"), file_mode::input, 75, "", true},
        {"output on a link to a device", link("/dev/null"), file_mode::output, 75, "", true},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(".")) remove(entry.path());
        write_file("VICTIM.DAT", victim);
        c.make();
        trapped.clear();
        open_file("TEMP.DAT", 1, c.mode);
        EXPECT_EQ(trapped, c.error ? std::vector<int>{c.error} : std::vector<int>{});
        std::string field;
        if (!c.error && c.mode == file_mode::input) read_field(1, field);
        if (!c.error && c.mode != file_mode::input) write_line(1, {"new"});
        close_file(1);
        if (c.temp) {
            EXPECT_EQ(file_bytes("TEMP.DAT"), c.temp);
        }
        if (c.temp && !c.error && c.mode == file_mode::input) {
            EXPECT_EQ(field + "\r\n", c.temp);
        }
        EXPECT_EQ(std::filesystem::is_symlink("TEMP.DAT"), c.link_stays);
        bool appended = c.link_stays && !c.error && c.mode == file_mode::append;
        EXPECT_EQ(file_bytes("VICTIM.DAT"), appended ? victim + "new\r\n" : victim);
        EXPECT_FALSE(std::filesystem::exists("GONE.DAT")) << "nothing made where a link points";
    }
    // A file made under a free name (a side file) never takes the name of a link.
    std::filesystem::create_symlink("VICTIM.DAT", "SIDE.NEW");
    EXPECT_EQ(create_file("SIDE.NEW", 1), create_result::name_taken);
    EXPECT_EQ(file_bytes("VICTIM.DAT"), victim);
}
