// LOCATE's viewer on the headless console: scripted keys, the screen rows read back.
#include "companions/companions.h"

#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace companions;

namespace {

// Builds one catalogue record without its line end: the name fills exactly 12 columns, cut or
// padded by resize, and the size stands right-aligned in 8 after two blanks. So file_line("AA",
// "README", 1) is 29 characters long. Both the catalogues and the expected rows are made here, so
// the two cannot drift apart in spacing.
std::string file_line(std::string_view id, std::string name, int size) {
    char places[16];
    std::snprintf(places, sizeof places, "%8d", size);
    name.resize(12, ' ');
    return std::string(id) + ". A:\\" + name + "  " + places;
}

// The description is appended as it is, with no padding or cut, so a test may pass one longer than
// the screen or the scan's buffer.
std::string header_line(std::string_view id, std::string_view description) {
    return std::string(id) + ". A:\\ ----------------------> " + std::string(description);
}

// Disks AA to AE, each a header line, README01.TXT to README30.TXT and OTHER.COM; then a disk
// AF without a header line. "README" gives 157 rows: 31 for each disk, 2 for AF.
std::string paging_catalogue() {
    std::string out;
    for (int d = 0; d < 5; ++d) {
        std::string id{'A', static_cast<char>('A' + d)};
        // The description must not contain README: the header rows then appear only as headings
        // and stay out of the match count.
        out += header_line(id, "DISK " + std::to_string(d + 1)) + "\r\n";
        for (int f = 1; f <= 30; ++f) {
            char name[16];
            std::snprintf(name, sizeof name, "README%02d.TXT", f);
            // The size encodes disk and file, 1000 * d + f, so each row on the screen can be told
            // from the others: README03.TXT on disk AB has 1003.
            out += file_line(id, name, 1000 * d + f) + "\r\n";
        }
        out += file_line(id, "OTHER.COM", 7) + "\r\n";
    }
    return out + file_line("AF", "README01.TXT", 9) + "\r\n";
}

// The row expected for a README file of paging_catalogue: four blanks of indent under the disk's
// header, then the record. The size repeats that function's formula, so change both together;
// readme('B', 29) ends in 1029.
std::string readme(char disk, int f) {
    char name[16];
    std::snprintf(name, sizeof name, "README%02d.TXT", f);
    return "    " + file_line(std::string{'A', disk}, name, 1000 * (disk - 'A') + f);
}

// Gives each test an empty temporary folder as its working directory and a headless console. The
// catalogue files are named without a path, so they are written and looked for in that folder.
class viewer_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/quorbin-viewer-XXXXXX";
        dir = mkdtemp(pattern);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        console::start_headless();
    }
    void TearDown() override {
        console::reset_console(console::device_kind::headless);
        // The old directory is restored before the folder is removed, so the process is not left
        // in a directory that no longer exists.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    // Binary mode keeps the CR LF bytes as given, and the temporary stream closes at the end of
    // the statement, so the bytes are written before a viewer opens the file.
    static void write_catalogue(const std::string& bytes) { std::ofstream("CATALOG.DAT", std::ios::binary) << bytes; }

    // Runs the viewer with the keys (typed once the search has ended), then Esc unless told not.
    static int view(std::string_view text, std::vector<console::key> keys, bool escape = true) {
        // The whole script is queued before the viewer starts, since show_records returns only
        // when it is done.
        for (console::key k : keys) console::type_key(k, 1);
        if (escape) console::type_key({27, 0}, 1);
        try {
            catalog_files files;
            open_catalog_files(files, true);
            search s = make_search(text);
            take_long_names(s, files.long_names);
            return show_records(s, files);
        } catch (const console::program_ended& e) {
            // A script that runs out while the viewer still wants a key ends up here with
            // script_exhausted, which lets a test tell waiting for a key from returning.
            return e.status;
        }
    }

    // A screen row without its trailing blanks.
    static std::string row(int n) {
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased and the result is empty.
        std::string text = console::screen_text(n);
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    static bool shows(std::string_view text) {
        for (int n = 1; n <= console::screen_rows; ++n)
            if (console::screen_text(n).find(text) != std::string::npos) return true;
        return false;
    }

    std::filesystem::path dir, old;
};

// A plain key carries its character and scan code 0; the paging and arrow keys carry character 0
// and their scan code.
constexpr console::key space{' ', 0}, page_down{0, console::scan::page_down},
    page_up{0, console::scan::page_up}, up{0, console::scan::up}, down{0, console::scan::down},
    home{0, console::scan::home}, end{0, console::scan::end};

TEST_F(viewer_test, pages_through_the_matches_with_the_keys) {
    write_catalogue(paging_catalogue());
    struct test_case {
        const char* name;
        std::vector<console::key> keys;
        std::string first_row, position;
    };
    // Twenty rows show at a time. AA takes rows 1-31, AB 32-62, AC 63-93, AD 94-124, AE 125-155
    // and AF 156-157, so file f of AB is row 32 + f: three pages down start at row 61, README29.
    // The last possible top row is 157 - 20 + 1 = 138, README13 of AE, which twelve pages down
    // must not pass.
    const std::vector<test_case> cases = {
        {"first page", {}, header_line("AA", "DISK 1"), "LINES 1-20 OF 157"},
        {"up at the top", {up}, header_line("AA", "DISK 1"), "LINES 1-20 OF 157"},
        {"one line down", {down}, readme('A', 1), "LINES 2-21 OF 157"},
        {"three pages", {space, page_down, space}, readme('B', 29), "LINES 61-80 OF 157"},
        {"and one back", {space, space, space, page_up}, readme('B', 9), "LINES 41-60 OF 157"},
        {"the end", {end}, readme('E', 13), "LINES 138-157 OF 157"},
        {"past the end", std::vector<console::key>(12, space), readme('E', 13), "LINES 138-157 OF 157"},
        {"down at the end", {end, down}, readme('E', 13), "LINES 138-157 OF 157"},
        {"up from the end", {end, up}, readme('E', 12), "LINES 137-156 OF 157"},
        {"home from the end", {end, home}, header_line("AA", "DISK 1"), "LINES 1-20 OF 157"},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        console::start_headless();
        EXPECT_EQ(view("readme", c.keys), 0);
        EXPECT_EQ(row(list_top_row), c.first_row);
        EXPECT_EQ(row(4).substr(row(4).find_first_not_of(' ')), c.position);
        EXPECT_NE(row(2).find("RECORDS MATCHING readme"), std::string::npos);
        // Fewer than the 157 rows: the five header lines and the notice for AF are shown but do
        // not match, leaving 5 * 30 + 1 = 151.
        EXPECT_NE(row(2).find("151 MATCHES"), std::string::npos);
    }
}

TEST_F(viewer_test, each_match_stands_under_its_disk) {
    write_catalogue(paging_catalogue());
    EXPECT_EQ(view("readme", {end}), 0);
    EXPECT_EQ(row(22), readme('E', 30));
    EXPECT_EQ(row(23), "AF. (NO DISK HEADER LINE IN THE CATALOGUE)");
    EXPECT_EQ(row(24), "    " + file_line("AF", "README01.TXT", 9));
    // The notice that takes the place of AF's missing header line has a colour of its own, checked
    // at its first cell.
    EXPECT_EQ(console::cell_attr(23, 1), console::attribute_of(14, 0));
    EXPECT_EQ(console::cell_attr(1, 1), console::attribute_of(14, 6)); // the heading's frame
    EXPECT_NE(row(25).find("ESC RETURN"), std::string::npos);

    console::start_headless();
    EXPECT_EQ(view("AB.", {}), 0);
    EXPECT_NE(row(2).find("RECORDS OF DISK AB."), std::string::npos);
    // A disk label finds all the disk's records: the header line, 30 README files and OTHER.COM,
    // 32 in all.
    EXPECT_NE(row(2).find("32 MATCHES"), std::string::npos);
    EXPECT_EQ(row(list_top_row), header_line("AB", "DISK 2"));
    EXPECT_EQ(row(list_top_row + 1), readme('B', 1));
}

TEST_F(viewer_test, a_header_line_that_matches_heads_its_own_disk) {
    write_catalogue(header_line("AA", "SYSTEM") + "\r\n" + file_line("AA", "README", 1) + "\r\n" +
                    header_line("AB", "README FILES") + "\r\n" + file_line("AB", "README", 2) + "\r\n");
    // AB's header matches by its description, yet it must appear once, as the heading, and not
    // again as an indented row. It does count: two files and one header make 3, while AA's header
    // is shown uncounted.
    EXPECT_EQ(view("README", {}), 0);
    EXPECT_EQ(row(5), header_line("AA", "SYSTEM"));
    EXPECT_EQ(row(6), "    " + file_line("AA", "README", 1));
    EXPECT_EQ(row(7), header_line("AB", "README FILES"));
    EXPECT_EQ(row(8), "    " + file_line("AB", "README", 2));
    EXPECT_EQ(row(9), "");
    EXPECT_NE(row(2).find("3 MATCHES"), std::string::npos);
}

// A deep disk's matches under their disk, by their path or by their long name, each with its
// long name beside it; a row longer than the screen runs to its edge.
TEST_F(viewer_test, deep_matches_show_their_long_names) {
    const std::string chess = "AB. A:\\GAMES\\CHESS.COM      1234",
                      master = "AB. A:\\GAMES\\CHESSM~1.COM       777";
    write_catalogue(header_line("AA", "ROOT") + "\r\n" + file_line("AA", "CHESS.DOC", 1) + "\r\n" +
                    header_line("AB", "DEEP") + "\r\n" + chess + "\r\n" + master + "\r\n");
    std::ofstream("LONGNAME.DAT", std::ios::binary)
        << "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Master " + std::string(50, 'X') + ".com\"\r\n";
    EXPECT_EQ(view("chess", {}), 0);
    EXPECT_EQ(row(5), header_line("AA", "ROOT"));
    EXPECT_EQ(row(6), "    " + file_line("AA", "CHESS.DOC", 1));
    EXPECT_EQ(row(7), header_line("AB", "DEEP"));
    EXPECT_EQ(row(8), "    " + chess);
    // The row is cut at column 80: indent, record, opening quote and "Chess Master " take 55
    // columns, so 25 of the 50 X's show.
    EXPECT_EQ(row(9), ("    " + master + "  \"Chess Master " + std::string(50, 'X')).substr(0, 80));
    console::start_headless();
    // Only the long name holds MASTER, so this match comes from LONGNAME.DAT alone; disk AA, left
    // without a match, loses its heading too.
    EXPECT_EQ(view("*master*", {}), 0);
    EXPECT_EQ(row(5), header_line("AB", "DEEP"));
    EXPECT_TRUE(row(6).starts_with("    " + master + "  \"Chess Master X")) << row(6);
    EXPECT_EQ(row(7), "");
}

// A deep match too wide for the screen gives up the folders nearest the root, "...\" in their
// place, as few as needed: first for the whole row to fit with its long name, else for its own
// name and size to stay in sight (the long name then runs to the edge).
TEST_F(viewer_test, a_path_too_wide_for_the_screen_keeps_its_name_and_size_in_sight) {
    std::string eight;
    for (int k = 1; k <= 8; ++k) eight += "LEVEL00" + std::to_string(k) + "\\";
    const std::string deep = "AA. A:\\" + eight + "DEEPFILE.TXT         4",
                      treasure = "AA. A:\\LEVELO~1\\SECOND~1\\THIRDL~1\\DEEPTR~1.TXT         3",
                      noted = "AA. A:\\" + eight + "LONGNA~1.TXT        55";
    const std::string long_name = "A long name of sixty characters, more than the row can hold";
    write_catalogue(header_line("AA", "DEEP") + "\r\n" + deep + "\r\n" + treasure + "\r\n" + noted +
                    "\r\n");
    // Each long name is keyed by the record up to its first double blank, that is, the label and
    // path without the size.
    std::ofstream("LONGNAME.DAT", std::ios::binary)
        << treasure.substr(0, treasure.find("  ")) << ",\"Deep Treasure Map.txt\"\r\n"
        << noted.substr(0, noted.find("  ")) << ",\"" << long_name << "\"\r\n";
    struct test_case {
        const char* text;
        std::string row;
    };
    // DEEPFILE's row would take 105 columns; dropping three folders of 9 and adding "...\" leaves
    // 82, dropping four leaves 73. TREASURE's takes 85 with its long name, and one folder less
    // gives exactly 80. LONGNA~1 could not fit its long name even with all eight folders gone, so
    // it is shortened as DEEPFILE is, to 73 columns, and the long name gets the last 7.
    const test_case cases[] = {
        {"DEEPFILE",
         "    AA. A:\\...\\LEVEL005\\LEVEL006\\LEVEL007\\LEVEL008\\DEEPFILE.TXT         4"},
        {"TREASURE",
         "    AA. A:\\...\\SECOND~1\\THIRDL~1\\DEEPTR~1.TXT         3  \"Deep Treasure Map.txt\""},
        {"LONGNA~1",
         ("    AA. A:\\...\\LEVEL005\\LEVEL006\\LEVEL007\\LEVEL008\\LONGNA~1.TXT        55  \"" +
          long_name)
             .substr(0, 80)},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.text);
        console::start_headless();
        EXPECT_EQ(view(c.text, {}), 0);
        EXPECT_EQ(row(list_top_row), header_line("AA", "DEEP"));
        EXPECT_EQ(row(list_top_row + 1), c.row);
        EXPECT_EQ(row(list_top_row + 2), "");
    }
}

// Lines longer than the scan's buffer are found by what stands at their far end and show their
// start.
TEST_F(viewer_test, lines_of_any_length_show_their_start) {
    const std::string header = header_line("AA", std::string(scan_buffer_size, 'D') + " NEEDLE");
    const std::string readme = file_line("AA", "README", 1) + std::string(scan_buffer_size, '7');
    write_catalogue(header + "\r\n" + readme + "\r\n" + file_line("AA", "README.TXT", 2) + "\r\n");
    struct test_case {
        const char* text;
        std::vector<std::string> rows;
        const char* count;
    };
    // The empty row after NEEDLE's header checks that nothing else is listed. README must also
    // find the short record that follows two overlong lines, under a header that does not match
    // and is not counted.
    const test_case cases[] = {
        {"NEEDLE", {header.substr(0, 80), ""}, "1 MATCH"},
        {"README",
         {header.substr(0, 80), ("    " + readme).substr(0, 80),
          "    " + file_line("AA", "README.TXT", 2)},
         "2 MATCHES"},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.text);
        console::start_headless();
        EXPECT_EQ(view(c.text, {}), 0);
        for (std::size_t k = 0; k < c.rows.size(); ++k)
            EXPECT_EQ(row(list_top_row + static_cast<int>(k)), c.rows[k]);
        // The two blanks before the count keep "1 MATCH" from being found inside a larger number
        // such as 11.
        EXPECT_NE(row(2).find(std::string("  ") + c.count), std::string::npos) << row(2);
    }
}

TEST_F(viewer_test, no_match_and_no_catalogue_give_a_notice_that_waits_for_a_key) {
    // With no Esc typed, script_exhausted shows that the notice was still waiting for a key.
    EXPECT_EQ(view("README", {}, false), console::script_exhausted);
    EXPECT_TRUE(shows("CATALOG.DAT NOT FOUND"));
    console::start_headless();
    // Any key, not just Esc, dismisses the notice; the status is then 1 for a missing catalogue,
    // but 0 below when the search merely found nothing.
    EXPECT_EQ(view("README", {{'x', 0}}, false), 1);

    write_catalogue(paging_catalogue());
    console::start_headless();
    EXPECT_EQ(view("Z>Z|\"", {}, false), console::script_exhausted);
    EXPECT_TRUE(shows("NO RECORDS MATCH"));
    // The notice quotes the text as typed, so its own final quote mark is followed by the closing
    // one.
    EXPECT_TRUE(shows("\"Z>Z|\"\""));
    console::start_headless();
    EXPECT_EQ(view("ZZZ", {{' ', 0}}, false), 0);
}

} // namespace
