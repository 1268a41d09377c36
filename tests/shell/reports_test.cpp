// The reports on the headless console, each in a temporary data folder: locating and printing
// records (key C), printing the catalogue (key D), the last disk on the screen and the printer
// (keys E and F). Commands run through the real command interpreter.
#include "reports/reports.h"

#include "interpreter/interpreter.h"
#include "shell/shell.h"
#include "tests/console/support.h"
#include "tests/shell/spooler.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

using test_support::write_file;

using namespace console;

namespace {

constexpr const char* date_line = "MAR 7, 1990"; // the headless console's today

// A file line of disk `id` on drive A: for an entry and its size.
std::string file_line(std::string_view id, std::string_view name, long size) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2s. A:\\%-12.12s  %8ld", id.data(), name.data(), size);
    return text;
}

std::string header_line(std::string_view id, std::string_view description) {
    return std::string(id) + ". A:\\ ----------------------> " + std::string(description);
}

// DS-INFO.DAT as the scan writes it: the count, the next zone, the total.
std::string scan_totals(int count, long size) {
    std::string line = " " + std::to_string(count) + " ";
    line.append(14 - line.size(), ' ');
    return line + " " + std::to_string(size) + " \r\n";
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A row of the screen without its trailing blanks.
std::string shown(int row) {
    std::string text = screen_text(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The first row that begins with the text, or 0.
int row_beginning(const std::string& text) {
    for (int row = 1; row <= screen_rows; ++row)
        if (screen_text(row).starts_with(text)) return row;
    return 0;
}

int alert_beeps() {
    int high = 0;
    for (const sound_event& s : headless.sounds) high += s.frequency == 1530;
    return high / 3;
}

class reports_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        printer_file = dir / "PRINTER.OUT";
        ::setenv("QUORBIN_PRINTER", printer_file.c_str(), 1);
        interpreter = COMMAND_PROGRAM;
        ::setenv("COMSPEC", COMMAND_PROGRAM, 1);
        command_output = dir.string() + ".out";
        fresh();
    }
    void TearDown() override {
        ::unsetenv("QUORBIN_PRINTER");
        ::unsetenv("COMSPEC");
        std::filesystem::remove(command_output);
        temp_dir_test::TearDown();
    }
    // A new console with QUORBIN's trap, and the program's variables as after start-up. Caps
    // Lock is on, as the main menu leaves it.
    static void fresh(bool keep_variables = false) {
        start_headless();
        install_trap(shell::disk_error_trap);
        if (!keep_variables) {
            state::g = {};
            state::g.floppy_drive = "A:";
            state::g.catalog_drive = "C:";
            state::g.catalog_dir = "DISKS";
            state::g.catalog_path = "C:\\DISKS";
        }
        console::g.caps_lock = true;
    }
    // Runs the operation with the keys typed ahead: true when it returned, false when it waited
    // for a key the script lacks. What commands write goes to command_output, not to the test's
    // output, and a command never finds a terminal there.
    bool run(void (*operation)(), std::string_view keys) {
        type_keys(keys);
        std::fflush(stdout);
        int saved = ::dup(1);
        int out = ::open(command_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::close(out);
        int status = test_support::run_to_end(operation);
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_TRUE(status == -1 || status == script_exhausted) << status;
        return status == -1;
    }
    bool interpreter_built() const { return ::access(interpreter.c_str(), X_OK) == 0; }
    std::set<std::string> files_here() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            // The lock file is the data folder's own, made by the first program that locks it.
            if (entry.path() != printer_file && entry.path().filename() != "QUORBIN.LCK")
                names.insert(entry.path().filename().string());
        return names;
    }
    std::filesystem::path printer_file, interpreter, command_output;
};

// Two disks of three files each.
const std::vector<std::string> two_disks = {
    header_line("AB", "GAMES"),       file_line("AB", "COMMAND.COM", 32767),
    file_line("AB", "README", 4096),  file_line("AB", "GAMES", 0),
    header_line("CD", "LETTERS"),     file_line("CD", "MAY.TXT", 100),
    file_line("CD", "JUNE.TXT", 200), file_line("CD", "JULY.TXT", 300),
};

// ---------------------------------------------------------------------------------------------
// Key C: locate and print records.

TEST_F(reports_test, review_menu_takes_only_upper_case_a_to_d) {
    // With Caps Lock on, a shifted A arrives as "a".
    EXPECT_FALSE(run(reports::locate_print_records, "A\x1b\r"));
    EXPECT_EQ(alert_beeps(), 3);
    EXPECT_EQ(screen_text(7).substr(25, 31), "HOW TO REVIEW REQUESTED RECORDS");
    EXPECT_EQ(screen_text(17).substr(25, 31), "  C = SEARCH FOR SPECIFIC INFO ");
    EXPECT_EQ(cell_attr(17, 30), attribute_of(14, 6)) << "only the = stands out";
    EXPECT_EQ(cell_attr(17, 28), attribute_of(0, 6));
    EXPECT_EQ(static_cast<int>(console::g.cells[4][19].ch), 201);
    EXPECT_EQ(static_cast<int>(console::g.cells[20][61].ch), 188);
    EXPECT_TRUE(headless.commands.empty());
}

TEST_F(reports_test, each_choice_runs_its_command_after_its_printer_header) {
    const std::string blanks(17, ' ');
    struct {
        const char* keys;
        const char* command; // "" when none runs
        std::string printed;
    } cases[] = {
        // A shifted entry arrives in lower case and is passed upper-cased.
        {"aREADME\r", "LOCATE README", ""},
        {"bab\r", "LOCATE AB.", ""},
        {"creadme\r ", "PRINT README",
         "    " + std::string(date_line) + blanks +
             "CATALOG SEARCH FOR THIS STRING: README\r\n\r\n\r\n"},
        {"dab\r ", "PRINT AB.",
         "    " + std::string(date_line) + blanks +
             "CATALOG SEARCH FOR FILE LABEL: AB\r\n\r\n\r\n"},
        // IDs of the longer sequence, and a double quote, which the interpreter's quotes keep
        {"ba=\r", "LOCATE A=.", ""},
        {"b+-\r", "LOCATE +-.", ""},
        {"b\x82\x90\r", "LOCATE \x82\x90.", ""},
        {"ba\"\r", "LOCATE \"A\"\".\"", ""},
        {"d@\xa5\r ", "PRINT @\xa5.",
         "    " + std::string(date_line) + blanks +
             "CATALOG SEARCH FOR FILE LABEL: @\xa5\r\n\r\n\r\n"},
        {"a\r", "", ""},
        {"b\r", "", ""},
        {"c\r", "", ""}, // no notice, no header
        {"d\r", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_TRUE(run(reports::locate_print_records, c.keys));
        std::vector<std::string> expected;
        if (*c.command) expected.emplace_back(c.command);
        EXPECT_EQ(headless.commands, expected);
        EXPECT_EQ(headless.printer, c.printed);
        bool notice = !c.printed.empty();
        EXPECT_EQ(screen_text(10).substr(25, 30) == "PREPARING TO PRINT THE RECORDS", notice);
        EXPECT_EQ(alert_beeps(), 0);
    }
}

TEST_F(reports_test, refused_entries_beep_mark_and_clear_the_field) {
    struct {
        void (*operation)();
        const char* keys; // ends inside the entry that follows the refusal
        int mark_row, mark_left, mark_right;
        int field_row, field_col;
        const char* brackets;
    } cases[] = {
        {reports::locate_print_records, "aabcdefghijklm\r", 11, 28, 54, 15, 26,
         "         [            ]        "},
        {reports::locate_print_records, "cabcdefghijklm\r", 11, 28, 54, 15, 26,
         "         [            ]        "},
        {reports::locate_print_records, "ba\r", 13, 24, 58, 15, 24,
         "               [  ]                "},
        {reports::locate_print_records, "dabc\r", 13, 24, 58, 15, 24,
         "               [  ]                "},
        {reports::print_catalog, "yes\r", 12, 28, 53, 14, 26, "              [ ]              "},
        {reports::print_catalog, "y\r n0\r", 12, 28, 53, 14, 26, "              [ ]              "},
    };
    write_file("CATALOG.DAT", crlf_lines(two_disks));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_FALSE(run(c.operation, c.keys));
        EXPECT_EQ(alert_beeps(), 1);
        EXPECT_EQ(screen_text(c.mark_row)[c.mark_left - 1], '*');
        EXPECT_EQ(screen_text(c.mark_row)[c.mark_right - 1], '*');
        EXPECT_EQ(cell_attr(c.mark_row, c.mark_left), attribute_of(30, 6));
        EXPECT_EQ(cell_attr(c.mark_row, c.mark_right), attribute_of(30, 6));
        std::string_view brackets = c.brackets;
        EXPECT_EQ(screen_text(c.field_row).substr(c.field_col - 1, brackets.size()), brackets)
            << "the refused text is cleared";
        EXPECT_TRUE(headless.commands.empty());
        EXPECT_TRUE(headless.printer.empty());
    }
}

TEST_F(reports_test, entry_lengths_at_their_limits) {
    struct {
        const char* keys;
        const char* command;
        int beeps;
    } cases[] = {
        {"aabcdefghijkl\r", "LOCATE ABCDEFGHIJKL", 0}, // 12 characters are taken
        {"aabcdefghijklm\rx\r", "LOCATE X", 1},        // 13 are refused, then asked again
        {"ba\rabc\rxy\r", "LOCATE XY.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_TRUE(run(reports::locate_print_records, c.keys));
        EXPECT_EQ(headless.commands, std::vector<std::string>{c.command});
        EXPECT_EQ(alert_beeps(), c.beeps);
    }
}

TEST_F(reports_test, a_text_reaches_the_command_unchanged_and_creates_no_file) {
    if (!interpreter_built()) GTEST_SKIP() << "the command interpreter is not built";
    struct {
        const char* keys;
        const char* name;
        const char* tail;
    } cases[] = {
        {"aa>b\r", "LOCATE", "A>B"},         {"a>>x\r", "LOCATE", ">>X"},
        {"a<x\r", "LOCATE", "<X"},           {"aa|b\r", "LOCATE", "A|B"},
        {"aa&b;$c\r", "LOCATE", "A&B;$C"},   {"aa\"b\r", "LOCATE", "A\"B"},
        {"aa b > c\r", "LOCATE", "A B > C"}, {"d>\"\r ", "PRINT", ">\"."},
    };
    std::set<std::string> before = files_here();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_TRUE(run(reports::locate_print_records, c.keys));
        ASSERT_EQ(headless.commands.size(), 1U);
        interpreter::command cmd = interpreter::parse_command(headless.commands[0]);
        EXPECT_EQ(cmd.error, interpreter::parse_error::none);
        EXPECT_EQ(cmd.name, c.name);
        EXPECT_EQ(cmd.tail, c.tail);
        EXPECT_TRUE(cmd.redirections.empty());
        EXPECT_EQ(files_here(), before);
    }
}

TEST_F(reports_test, the_companions_find_the_records_after_the_header) {
    std::filesystem::path folder = interpreter.parent_path();
    if (!interpreter_built() || ::access((folder / "locate").c_str(), X_OK) != 0 ||
        ::access((folder / "print").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the companion commands are not built";
    write_file("CATALOG.DAT", crlf_lines(two_disks));
    EXPECT_TRUE(run(reports::locate_print_records, "bcd\r"));
    std::string shown_lines = read_file(command_output);
    EXPECT_NE(shown_lines.find(two_disks[5] + "\r\n"), std::string::npos) << shown_lines;
    EXPECT_EQ(shown_lines.find("AB. "), std::string::npos) << "only disk CD";
    fresh();
    headless.capture_printer = false; // QUORBIN and PRINT print to the same PRINTER.OUT
    EXPECT_TRUE(run(reports::locate_print_records, "creadme\r "));
    std::string header = "    " + std::string(date_line) + std::string(17, ' ') +
                         "CATALOG SEARCH FOR THIS STRING: README\r\n\r\n\r\n";
    std::string printed = read_file(printer_file);
    EXPECT_TRUE(printed.starts_with(header)) << printed;
    EXPECT_NE(printed.find(two_disks[2] + "\r\n", header.size()), std::string::npos) << printed;
    EXPECT_EQ(printed.find("CD. "), std::string::npos) << printed;
}

// A text that looks like an option, such as -v upper-cased to -V, is searched for all the same.
TEST_F(reports_test, a_text_that_looks_like_an_option_is_searched_for) {
    std::filesystem::path folder = interpreter.parent_path();
    if (!interpreter_built() || ::access((folder / "locate").c_str(), X_OK) != 0 ||
        ::access((folder / "print").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the companion commands are not built";
    const std::vector<std::string> disks = {header_line("AB", "--HELP --VERSION"),
                                            file_line("AB", "-V.TXT", 5), two_disks[5]};
    write_file("CATALOG.DAT", crlf_lines(disks));
    struct {
        const char* keys;
        std::vector<std::string> found;
    } cases[] = {
        {"a-v\r", {disks[0], disks[1]}},
        {"a--help\r", {disks[0]}},
        {"a--\r", {disks[0]}},
        {"a--version\r", {disks[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_TRUE(run(reports::locate_print_records, c.keys));
        EXPECT_EQ(read_file(command_output), crlf_lines(c.found));
    }
    fresh();
    headless.capture_printer = false; // QUORBIN and PRINT print to the same PRINTER.OUT
    EXPECT_TRUE(run(reports::locate_print_records, "c-v\r "));
    EXPECT_TRUE(read_file(printer_file).ends_with("\r\n\r\n\r\n" + crlf_lines({disks[0], disks[1]})))
        << read_file(printer_file);
}

TEST_F(reports_test, a_missing_printer_shows_the_box_for_each_header_line) {
    headless.printer_unavailable = true;
    EXPECT_TRUE(run(reports::locate_print_records, "creadme\r    "));
    EXPECT_EQ(alert_beeps(), 3);
    EXPECT_EQ(headless.commands, std::vector<std::string>{"PRINT README"});
}

// ---------------------------------------------------------------------------------------------
// Key D: print the catalogue.

std::string catalog_header() {
    return "C:\\DISKS  -  FLOPPY CATALOG LISTING" + std::string(29, ' ') + date_line +
           "\r\n\r\n\r\n";
}

TEST_F(reports_test, counting_the_catalogue) {
    std::vector<std::string> many_disks(1000, "XX>");
    many_disks.push_back("XX. A:\\X  1");
    // A disk added with the deep scan among root-only ones: paths that reach column 31.
    std::vector<std::string> mixed = two_disks;
    for (const char* line : {"EF. A:\\ ----------------------> DEEP", "EF. A:\\GAMES\\CHESS.COM      1234",
                             "EF. A:\\GAMES\\SAVES\\MYHOLI~1.JPG        99",
                             "EF. A:\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L.TXT  %123456789"})
        mixed.emplace_back(line);
    struct {
        const char* name;
        std::optional<std::string> catalog; // nothing: no CATALOG.DAT
        const char* disks;
        const char* files;
        int boxes;
    } cases[] = {
        {"two disks of three files", crlf_lines(two_disks), "      2", "      6", 0},
        {"a deep disk among them", crlf_lines(mixed), "      3", "      9", 0},
        {"empty", "", "      0", "      0", 0},
        {"lines but no disk header", crlf_lines({two_disks[1], two_disks[2]}), "      0", "      0",
         0},
        {"a short line ending in >", crlf_lines({"AB>", two_disks[1]}), "      1", "      1", 0},
        {"thousands", crlf_lines(many_disks), "  1,000", "      1", 0},
        {"missing", std::nullopt, "      0", "      0", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::filesystem::remove("CATALOG.DAT");
        if (c.catalog) write_file("CATALOG.DAT", *c.catalog);
        // Shifted y arrives in lower case; each box takes a key; then the totals wait.
        EXPECT_FALSE(run(reports::print_catalog, "Y\r" + std::string(c.boxes, ' ')));
        EXPECT_EQ(alert_beeps(), c.boxes);
        if (c.boxes == 0) { // a box clears the screen
            EXPECT_EQ(screen_text(8).substr(25, 31), "   COUNTING THE TOTAL NUMBER   ");
        }
        EXPECT_EQ(screen_text(12).substr(25, 25), std::string("      TOTAL DISKS:") + c.disks);
        EXPECT_EQ(screen_text(14).substr(25, 25), std::string("      TOTAL FILES:") + c.files);
        EXPECT_EQ(screen_text(16).substr(25, 31), "     SPACE BAR TO CONTINUE     ");
        EXPECT_EQ(state::g.disk_count, 0) << "the counters go back to 0 once shown";
        EXPECT_EQ(state::g.line_count, 0);
        EXPECT_TRUE(headless.printer.empty());
    }
}

// The counters count every line exactly, past 16,777,216 where a single-precision counter stops
// growing; a total wider than its field still shows "%". Counters that a count has already
// brought near that size stand in for a catalogue of millions of lines.
TEST_F(reports_test, counts_every_line_past_sixteen_million) {
    write_file("CATALOG.DAT", crlf_lines(two_disks)); // 2 disk header lines, 8 lines
    struct {
        std::int64_t disks, lines; // the counters when the count starts
        std::string disk_total, file_total;
    } cases[] = {
        {0, 16'777'214, "      2", "%16,777,220"},
        {999'998, 16'777'216 + 999'998, "%1,000,000", "%16,777,222"},
        {0, 999'994, "      2", "%1,000,000"}, {0, 999'993, "      2", "999,999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_total);
        fresh();
        state::g.disk_count = c.disks;
        state::g.line_count = c.lines;
        EXPECT_FALSE(run(reports::print_catalog, "Y\r"));
        EXPECT_EQ(screen_text(12).substr(25, 18 + c.disk_total.size()), "      TOTAL DISKS:" + c.disk_total);
        EXPECT_EQ(screen_text(14).substr(25, 18 + c.file_total.size()), "      TOTAL FILES:" + c.file_total);
    }
}

TEST_F(reports_test, a_second_count_starts_from_zero) {
    write_file("CATALOG.DAT", crlf_lines(two_disks));
    EXPECT_TRUE(run(reports::print_catalog, "y\r n\r"));
    fresh(true);
    EXPECT_FALSE(run(reports::print_catalog, "y\r"));
    EXPECT_EQ(screen_text(12).substr(25, 25), "      TOTAL DISKS:      2");
    EXPECT_EQ(screen_text(14).substr(25, 25), "      TOTAL FILES:      6");
}

TEST_F(reports_test, answers_to_the_two_questions) {
    struct {
        const char* keys;
        bool printed;
        int beeps;
    } cases[] = {
        {"\r", false, 0},                              // back to the menu at once
        {"n\r ", true, 0},                             // no count: the notice at once
        {"N\r ", true, 0},                             // lower-case n
        {"y\r n\r", false, 0},                         // counted, then not printed
        {"y\r \r", false, 0},   {"y\r Y\r ", true, 0}, // lower-case y on the second question
        {"yes\rn\r ", true, 1},                        // YES is refused
    };
    write_file("CATALOG.DAT", crlf_lines(two_disks));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        EXPECT_TRUE(run(reports::print_catalog, c.keys));
        EXPECT_EQ(headless.printer, c.printed ? catalog_header() : "");
        std::vector<std::string> commands;
        if (c.printed) commands.emplace_back("COPY CATALOG.DAT LPT1");
        EXPECT_EQ(headless.commands, commands);
        EXPECT_EQ(alert_beeps(), c.beeps);
    }
}

TEST_F(reports_test, the_catalogue_follows_its_header_on_the_printer) {
    if (!interpreter_built()) GTEST_SKIP() << "the command interpreter is not built";
    std::string catalog = crlf_lines(two_disks);
    write_file("CATALOG.DAT", catalog);
    headless.capture_printer = false; // both QUORBIN and the copy print to PRINTER.OUT
    EXPECT_TRUE(run(reports::print_catalog, "n\r "));
    EXPECT_EQ(read_file(printer_file), catalog_header() + catalog);
    EXPECT_EQ(screen_text(10).substr(25, 30), "      PREPARING TO PRINT      ");
    EXPECT_EQ(screen_text(12).substr(25, 30), "  THE ENTIRE CATALOG LISTING  ");
}

TEST_F(reports_test, the_catalogue_header_keeps_the_path_of_start_up) {
    headless.day = 17;              // a date of 12 characters
    state::g.catalog_dir = "OTHER"; // changed by the set-up since start-up
    state::g.catalog_path = "D:\\FLOPPIES";
    // No catalogue here: the copy's message waits for the last key.
    EXPECT_TRUE(run(reports::print_catalog, "n\r  "));
    EXPECT_EQ(headless.printer.substr(0, 38), "D:\\FLOPPIES  -  FLOPPY CATALOG LISTING");
    EXPECT_EQ(headless.printer.find("\r\n"), 79U) << "one line of 79 characters";
}

TEST_F(reports_test, a_missing_printer_shows_the_box_for_each_header_portion) {
    write_file("CATALOG.DAT", crlf_lines(two_disks));
    headless.printer_unavailable = true;
    EXPECT_TRUE(run(reports::print_catalog, "n\r     "));
    EXPECT_EQ(alert_beeps(), 4);
    EXPECT_EQ(headless.commands, std::vector<std::string>{"COPY CATALOG.DAT LPT1"});
}

// ---------------------------------------------------------------------------------------------
// Keys E and F: the last disk.

class last_disk_test : public reports_test {
  protected:
    // The last add: a description, n file lines, and their totals.
    void add_disk(std::string_view description, int n) {
        lines.clear();
        for (int k = 1; k <= n; ++k)
            lines.push_back(file_line("AB", "FILE" + std::to_string(k) + ".DAT", 100L * k));
        write_file("DESCRIPT.DAT", std::string(description) + "\r\n");
        write_file("DOS-CK2.DAT", crlf_lines(lines));
        write_file("DS-INFO.DAT", scan_totals(n, 50L * n * (n + 1)));
    }
    // A file line as the view shows it.
    std::string line_row(int k) const { return std::string(24, ' ') + lines[k - 1]; }
    static std::string files_row(int count) {
        return std::string(31, ' ') + "TOTAL FILES:   " + pad(count);
    }
    static std::string size_row(long size) {
        return std::string(31, ' ') + "TOTAL  SIZE:   " + pad(size);
    }
    static std::string pad(long value) {
        std::string digits = std::to_string(value);
        return std::string(7 - digits.size(), ' ') + digits;
    }
    std::vector<std::string> lines;
};

const std::string heads_row = std::string(24, ' ') + "ID     FILE NAME         SIZE";

TEST_F(last_disk_test, the_view_shows_the_description_the_heads_and_one_line_a_key) {
    add_disk("GAMES AND UTILITIES", 2);
    EXPECT_FALSE(run(reports::view_last_disk, ""));
    std::string_view heading = "  F L O P P Y    R E C O R D    S C A N N E R  ";
    EXPECT_EQ(screen_text(2).substr(16, heading.size()), heading);
    EXPECT_EQ(cell_attr(2, 17), attribute_of(0, 6));
    EXPECT_EQ(static_cast<int>(console::g.cells[21][39].ch), 203);
    EXPECT_EQ(static_cast<int>(console::g.cells[22][39].ch), 186);
    EXPECT_EQ(static_cast<int>(console::g.cells[23][39].ch), 202);
    EXPECT_EQ(screen_text(23).substr(2, 36), "SPACE BAR TO SCROLL DOWN INFORMATION");
    EXPECT_EQ(screen_text(23).substr(49, 21), "ESC TO RETURN TO MENU");
    EXPECT_EQ(cell_attr(4, 1), attribute_of(6, 6)) << "the brown bars";
    EXPECT_EQ(shown(5), std::string(29, ' ') + "GAMES AND UTILITIES");
    EXPECT_EQ(shown(7), heads_row);
    EXPECT_EQ(shown(9), line_row(1));
    EXPECT_EQ(cell_attr(9, 25), attribute_of(0, 6));
    EXPECT_EQ(shown(10), "") << "the second line waits for a key";
    EXPECT_EQ(console::g.window_top, 5);
    EXPECT_EQ(console::g.window_bottom, 21);
}

TEST_F(last_disk_test, the_view_scrolls_the_lines_and_the_heads_away) {
    const std::string desc = std::string(37, ' ') + "DISK";
    struct expect {
        int row;
        std::string text; // a line number as "#k", the totals as "T"
    };
    struct {
        int lines, keys;
        std::vector<expect> rows;
    } cases[] = {
        {0, 0, {{5, desc}, {6, ""}, {7, heads_row}, {8, ""}, {9, ""}, {10, "T"}, {12, ""}}},
        {12, 12, {{5, ""}, {6, "#1"}, {17, "#12"}, {18, ""}, {19, "T"}, {21, ""}}},
        {13, 12, {{5, ""}, {6, heads_row}, {20, "#13"}, {21, ""}}}, // the description is gone
        {13, 13, {{5, "#1"}, {17, "#13"}, {18, ""}, {19, "T"}, {21, ""}}},
        {15, 13, {{5, heads_row}, {6, ""}, {7, "#1"}, {20, "#14"}}},
        {15, 14, {{5, ""}, {6, "#1"}, {20, "#15"}, {21, ""}}}, // the heads are gone
        {20, 11, {{5, desc}, {7, heads_row}, {20, "#12"}, {21, ""}}},
        {20, 12, {{5, ""}, {20, "#13"}, {21, ""}}},
        {20, 19, {{5, "#5"}, {20, "#20"}, {21, ""}}}, // the totals need one more key
        {20, 20, {{5, "#8"}, {17, "#20"}, {18, ""}, {19, "T"}, {21, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.keys) + " keys");
        fresh();
        add_disk("DISK", c.lines);
        EXPECT_FALSE(run(reports::view_last_disk, std::string(c.keys, ' ')));
        long size = 50L * c.lines * (c.lines + 1);
        for (const expect& e : c.rows) {
            SCOPED_TRACE("row " + std::to_string(e.row));
            if (e.text == "T") {
                EXPECT_EQ(shown(e.row), files_row(c.lines));
                EXPECT_EQ(shown(e.row + 1), size_row(size));
            } else if (!e.text.empty() && e.text[0] == '#') {
                EXPECT_EQ(shown(e.row), line_row(std::stoi(e.text.substr(1))));
            } else {
                EXPECT_EQ(shown(e.row), e.text);
            }
        }
        bool totals = c.keys >= c.lines;
        int cursor = 9 + std::min(c.keys + 1, c.lines) + (totals ? 3 : 0); // had nothing scrolled
        if (cursor > 21) {
            EXPECT_EQ(cell_attr(21, 1), attribute_of(0, 6)) << "rows scroll in brown";
        }
    }
}

TEST_F(last_disk_test, only_esc_leaves_the_totals) {
    add_disk("DISK", 2);
    // Esc shows the next line like any key; after the totals other keys do nothing.
    EXPECT_FALSE(run(reports::view_last_disk, "\x1b\x1b \rq"));
    EXPECT_EQ(shown(12), files_row(2));
    EXPECT_EQ(shown(14), "");
    EXPECT_EQ(alert_beeps(), 0);
    fresh();
    EXPECT_TRUE(run(reports::view_last_disk, "  q\x1b"));
    EXPECT_EQ(console::g.window_top, 1);
    EXPECT_EQ(console::g.window_bottom, 24);
}

TEST_F(last_disk_test, the_description_is_centred) {
    struct {
        std::size_t length;
        int column; // 0: the row stays blank
    } cases[] = {{44, 18}, {45, 18}, {43, 18}, {41, 20}, {80, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        fresh();
        add_disk(std::string(c.length, 'D'), 0);
        EXPECT_FALSE(run(reports::view_last_disk, ""));
        if (c.column == 0) {
            EXPECT_EQ(shown(5), "");
        } else {
            EXPECT_EQ(shown(5), std::string(c.column - 1, ' ') + std::string(c.length, 'D'));
        }
        EXPECT_EQ(shown(7), heads_row) << "a full row leaves no empty row";
    }
}

TEST_F(last_disk_test, the_printed_listing) {
    struct {
        const char* name;
        std::string description;
        int lines;
        std::string extra; // what an 80-character description adds: the empty line after it
    } cases[] = {
        {"two files", "GAMES AND UTILITIES", 2, ""},
        {"no file", "EMPTY DISK", 0, ""},
        {"a full-width description", std::string(80, 'D'), 1, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        add_disk(c.description, c.lines);
        EXPECT_TRUE(run(reports::print_last_disk, " "));
        std::string expected =
            std::string(date_line) + "\r\n\r\n" + c.description + "\r\n" + c.extra +
            "\r\nID      FILE NAME         SIZE\r\n------------------------------\r\n" +
            crlf_lines(lines) + "\r\n     TOTAL FILES:      " + pad(c.lines) +
            "\r\n     TOTAL  SIZE:      " + pad(50L * c.lines * (c.lines + 1)) + "\r\n";
        EXPECT_EQ(headless.printer, expected);
        EXPECT_EQ(screen_text(12).substr(25, 30), "THE LAST FILE ADDED TO CATALOG");
        EXPECT_EQ(alert_beeps(), 0);
    }
}

// The last disk added with the deep scan: its lines of paths stand beside its root lines, each
// on the view as stored (one too long for the place after the indent goes whole to the next
// row, from its first column, as a wide "%" size does) and on the printer as stored.
TEST_F(last_disk_test, a_deep_disk_on_the_view_and_the_printer) {
    const std::string deep = "AB. A:\\GAMES\\SAVES\\" + std::string(3, 'L') + "\\" +
                             std::string(8, 'D') + "\\" + std::string(8, 'E') + "\\CHESS.COM      1234";
    lines = {file_line("AB", "README", 4096), "AB. A:\\GAMES\\CHESS.COM      1234", deep,
             "AB. A:\\" + std::string(12, 'W') + "  %123456789012345678901234567890123456"};
    write_file("DESCRIPT.DAT", "DEEP\r\n");
    write_file("DOS-CK2.DAT", crlf_lines(lines));
    write_file("DS-INFO.DAT", scan_totals(4, 5330));
    EXPECT_FALSE(run(reports::view_last_disk, "    "));
    EXPECT_EQ(shown(9), line_row(1));
    EXPECT_EQ(shown(10), line_row(2));
    EXPECT_EQ(shown(11), "");
    EXPECT_EQ(shown(12), lines[2]);
    EXPECT_EQ(shown(13), "");
    EXPECT_EQ(shown(14), lines[3]);
    EXPECT_EQ(shown(16), files_row(4));
    fresh();
    EXPECT_TRUE(run(reports::print_last_disk, " "));
    EXPECT_NE(headless.printer.find("------\r\n" + crlf_lines(lines) + "\r\n"), std::string::npos);
}

TEST_F(last_disk_test, missing_files_keep_what_the_program_held) {
    struct {
        const char* name;
        const char* missing;
        std::string ds_info; // replaces DS-INFO.DAT when not empty
        int boxes;
        const char* description;
        int file_count;
        long total_size;
    } cases[] = {
        {"no description", "DESCRIPT.DAT", "", 2, "OLD DISK", 1, 100},
        {"no file lines", "DOS-CK2.DAT", "", 2, "NEW DISK", 1, 100},
        {"no totals", "DS-INFO.DAT", "", 2, "NEW DISK", 5, 1234},
        {"totals cut short", "", " 3 \r\n", 1, "NEW DISK", 3, 1234},
    };
    for (const auto& c : cases) {
        for (bool print : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (print ? ", printed" : ", viewed"));
            fresh();
            state::g.description = "OLD DISK";
            state::g.file_count = 5;
            state::g.total_size = 1234;
            add_disk("NEW DISK", 1);
            if (*c.missing) std::filesystem::remove(c.missing);
            if (!c.ds_info.empty()) write_file("DS-INFO.DAT", c.ds_info);
            bool has_line = std::string_view(c.missing) != "DOS-CK2.DAT";
            // Keys for the notice or the line, for each box, then Esc for the view.
            std::string keys(c.boxes + (print ? 1 : has_line), ' ');
            EXPECT_TRUE(
                run(print ? reports::print_last_disk : reports::view_last_disk, keys + "\x1b"));
            EXPECT_EQ(alert_beeps(), c.boxes);
            EXPECT_EQ(state::g.description, c.description);
            EXPECT_EQ(state::g.file_count, c.file_count);
            EXPECT_EQ(state::g.total_size, c.total_size);
            if (print) {
                EXPECT_NE(headless.printer.find("\r\n" + std::string(c.description) + "\r\n"),
                          std::string::npos);
                EXPECT_EQ(headless.printer.find(lines[0]) != std::string::npos, has_line);
                EXPECT_TRUE(headless.printer.ends_with(
                    "TOTAL FILES:      " + pad(c.file_count) +
                    "\r\n     TOTAL  SIZE:      " + pad(c.total_size) + "\r\n"));
            } else {
                // After a box the totals stand where the box left the cursor.
                int row = row_beginning(files_row(c.file_count));
                EXPECT_GT(row, 0) << "the totals are shown";
                EXPECT_TRUE(screen_text(row + 1).starts_with(size_row(c.total_size)));
            }
        }
    }
}

TEST_F(last_disk_test, a_missing_printer_shows_the_box_once_a_line) {
    add_disk("DISK", 2);
    headless.printer_unavailable = true;
    // The notice, then 6 head lines, 2 file lines and 3 total lines, a box each.
    EXPECT_TRUE(run(reports::print_last_disk, std::string(1 + 11, ' ')));
    EXPECT_EQ(alert_beeps(), 11);
    EXPECT_TRUE(headless.printer.empty());
}


// ---------------------------------------------------------------------------------------------
// Printouts on a printer command: each menu operation's is one job, and a failure is told.

class printout_test : public last_disk_test {
  protected:
    void SetUp() override {
        last_disk_test::SetUp();
        std::filesystem::create_directory(dir / "spool");
        ::setenv("TMPDIR", (dir / "spool").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        last_disk_test::TearDown();
    }
    bool companions_built() const {
        std::filesystem::path folder = interpreter.parent_path();
        return interpreter_built() && ::access((folder / "print").c_str(), X_OK) == 0;
    }
    // A catalogue for C and D, a last disk for F.
    void write_data() {
        write_file("CATALOG.DAT", crlf_lines(two_disks));
        add_disk("GAMES AND UTILITIES", 3);
    }
    // Runs the menu key's operation as the menu runs it, printing to the printer setting.
    bool run_key(const std::string& key, std::string_view keys, const std::string& printer) {
        fresh();
        headless.capture_printer = false;
        ::setenv("QUORBIN_PRINTER", printer.c_str(), 1);
        static std::string chosen;
        chosen = key;
        return run([] { shell::run_operation(chosen); }, keys);
    }
};

struct printout_case {
    const char* key;
    std::string_view keys; // up to the end of the operation
};

const printout_case printouts[] = {
    {"C", "creadme\r "},
    {"D", "n\r "},
    {"F", " "},
};

// The printer command gets one job holding what a file printer gets, byte for byte, and has
// ended by the time the menu would be back; the spool is gone. The command is a recording one,
// and lp on a CUPS scheduler of the test's own where one can be started here.
TEST_F(printout_test, each_printout_is_one_job_of_every_byte) {
    if (!companions_built()) GTEST_SKIP() << "the interpreter or the companions are not built";
    write_data();
    test_support::test_spooler spooler;
    bool spooler_started = spooler.start();
    if (!spooler_started)
        std::cout << "No CUPS scheduler here (" << spooler.why_not()
                  << "): the recording printer command stands in for lp.\n";
    const std::filesystem::path record = dir / "JOBS.REC";
    struct job_printer {
        const char* name;
        std::string setting;
        std::function<std::pair<int, std::string>()> take_jobs; // how many, the last one's bytes
    };
    std::vector<job_printer> printers = {
        {"a recording command", test_support::recording_printer(record), [&] {
             std::vector<std::string> jobs = test_support::recorded_jobs(record);
             std::filesystem::remove(record);
             return std::pair<int, std::string>(static_cast<int>(jobs.size()),
                                                jobs.empty() ? "" : jobs.back());
         }}};
    if (spooler_started)
        printers.push_back({"lp on a CUPS scheduler",
                            "|lp -d " + std::string(test_support::test_spooler::queue),
                            [&] { return spooler.take_jobs(); }});
    for (const job_printer& printer : printers) {
        for (const printout_case& c : printouts) {
            SCOPED_TRACE(std::string(printer.name) + ", key " + c.key);
            std::filesystem::remove(printer_file);
            EXPECT_TRUE(run_key(c.key, c.keys, printer_file.string()));
            std::string printed = read_file(printer_file);
            EXPECT_NE(printed.find("\r\n\r\n"), std::string::npos) << "a header and more";
            EXPECT_TRUE(run_key(c.key, c.keys, printer.setting));
            EXPECT_EQ(printer.take_jobs(), std::make_pair(1, printed));
            EXPECT_TRUE(std::filesystem::is_empty(dir / "spool"));
            EXPECT_EQ(alert_beeps(), 0);
        }
    }
}

// A printout that got no byte is no job: the printer command starts once for each key that
// prints, and never for one that only shows records or prints nothing.
TEST_F(printout_test, the_command_starts_only_for_a_printout_with_bytes) {
    if (!companions_built()) GTEST_SKIP() << "the interpreter or the companions are not built";
    write_data();
    const std::filesystem::path record = dir / "JOBS.REC";
    const struct {
        const char* what;
        const char* key;
        std::string_view keys;
        std::size_t jobs;
    } cases[] = {
        {"C, A: LOCATE a text", "C", "areadme\r", 0},
        {"C, B: LOCATE a disk", "C", "bab\r", 0},
        {"C, C: PRINT a text", "C", "creadme\r ", 1},
        {"C, D: PRINT a disk", "C", "dab\r ", 1},
        {"C, C and an empty entry", "C", "c\r", 0},
        {"D, counted, then not printed", "D", "y\r n\r", 0},
        {"D, printed", "D", "n\r ", 1},
        {"E: the last disk viewed", "E", "   \x1b", 0},
        {"F: the last disk printed", "F", " ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        EXPECT_TRUE(run_key(c.key, c.keys, test_support::recording_printer(record)));
        EXPECT_EQ(test_support::recorded_jobs(record).size(), c.jobs);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "spool"));
        EXPECT_EQ(alert_beeps(), 0);
    }
}

// A command that fails shows one disk-check box, with its message on row 25, and is not run again.
TEST_F(printout_test, a_failing_command_shows_one_box_with_its_message) {
    if (!companions_built()) GTEST_SKIP() << "the interpreter or the companions are not built";
    write_data();
    const std::string failing = "|echo run >> RUNS; echo 'lp: No default destination' >&2; exit 1";
    for (const printout_case& c : printouts) {
        SCOPED_TRACE(c.key);
        std::filesystem::remove("RUNS");
        EXPECT_TRUE(run_key(c.key, std::string(c.keys) + " ", failing));
        EXPECT_EQ(alert_beeps(), 1);
        EXPECT_EQ(screen_text(10).substr(21, 38), "  PLEASE DOUBLE CHECK THAT YOUR DISK  ");
        EXPECT_EQ(shown(25), "lp: No default destination");
        EXPECT_EQ(read_file("RUNS"), "run\n");
    }
}

// After the boxes of a printer that fails, the printing command writes its messages from row 23,
// below the box rather than over its frame; the copy's message stays up until a key.
TEST_F(printout_test, after_a_failure_the_messages_stand_below_the_box) {
    if (!companions_built()) GTEST_SKIP() << "the interpreter or the companions are not built";
    write_data();
    const std::string missing = (dir / "no-such-folder" / "LPT").string();
    EXPECT_TRUE(run_key("C", "creadme\r    ", missing));
    EXPECT_EQ(alert_beeps(), 3);
    EXPECT_EQ(console::g.cursor_row, 23);
    EXPECT_EQ(console::g.cursor_col, 1);
    EXPECT_NE(read_file(command_output).find("PRINTER NOT READY"), std::string::npos);
    // The notice, four header lines: a key each; then one for the copy's message, which row 25
    // asks for, the cursor left where the copy left it.
    EXPECT_FALSE(run_key("D", "n\r     ", missing));
    EXPECT_EQ(shown(25), "PRESS ANY KEY TO RETURN TO THE MAIN MENU");
    EXPECT_TRUE(run_key("D", "n\r      ", missing));
    EXPECT_EQ(console::g.cursor_row, 23);
    EXPECT_EQ(console::g.cursor_col, 1);
}

} // namespace
