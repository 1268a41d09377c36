// The deep scan end to end: QUORBIN_SCAN=tree, key A through the real interpreter and TALLYDIR
// on mtools images with folders in folders and long names, then what keys E, C (LOCATE and
// PRINT) make of the disk.
#include "tests/terminal/maintenance_fixture.h"

#include <cctype>

using namespace maintenance_e2e;

namespace {

// The deep image's entries: folders three levels down with a file in the last, each with a
// long name, and a root file whose DOS name is its own.
const std::string deep_file = "LEVELO~1\\SECOND~1\\THIRDL~1\\DEEPTR~1.TXT";
const std::vector<std::pair<std::string, std::string>> deep_lines = {
    {"LEVELO~1", "0"}, {"LEVELO~1\\SECOND~1", "0"}, {"LEVELO~1\\SECOND~1\\THIRDL~1", "0"},
    {deep_file, "9"},  {"README.TXT", "15"},
};
const std::string deep_long_names = "AB. A:\\LEVELO~1,\"Level One Folder\"\r\n"
                                    "AB. A:\\LEVELO~1\\SECOND~1,\"Second Level\"\r\n"
                                    "AB. A:\\LEVELO~1\\SECOND~1\\THIRDL~1,\"Third Level\"\r\n"
                                    "AB. A:\\" +
                                    deep_file + ",\"Deep Treasure Map.txt\"\r\n";

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class tree_terminal : public maintenance_terminal {
  protected:
    void SetUp() override {
        maintenance_terminal::SetUp();
        if (IsSkipped()) return;
        start_empty_catalogue();
    }

    // The deep image, made by mtools from a folder tree (mcopy -s keeps the long names).
    fs::path make_deep_floppy() {
        fs::path stage = dir / "deep", image = dir / "deep.img";
        fs::path third = stage / "Level One Folder" / "Second Level" / "Third Level";
        fs::create_directories(third);
        write_file(third / "Deep Treasure Map.txt", "treasure\n");
        write_file(stage / "README.TXT", "fifteen bytes!\n");
        std::string i = " -i '" + image.string() + "' ";
        std::string script = "cd '" + stage.string() +
                             "' && export MTOOLS_SKIP_CHECK=1 && mformat -f 1440 -C" + i +
                             ":: && mcopy -s" + i + "'Level One Folder' README.TXT ::";
        EXPECT_EQ(std::system(script.c_str()), 0);
        return image;
    }

    void start_tree(const fs::path& drive, std::vector<std::string> env = {}) {
        env.push_back("QUORBIN_SCAN=tree");
        env.push_back("QUORBIN_DRIVE_A=" + drive.string());
        env.push_back("QUORBIN_PRINTER=" + printer().string());
        start_at_menu(std::move(env));
    }
    fs::path printer() const { return dir / "PRINTER.TXT"; }

    // Key A typed ahead: the probe's box, the ID and the description, up to the adding box.
    testing::AssertionResult start_add(std::string_view id, std::string_view description) {
        pty::send(s, "a " + std::string(id) + "\r" + std::string(description) + "\r");
        return shows(12, 28, "  ADDING FILES FOR ID " + upper(std::string(id)), 10000);
    }

    // The rows of LOCATE's list, blanks at the end left out, up to the first empty one.
    std::vector<std::string> list_rows() const {
        std::vector<std::string> rows;
        for (int row = 5; row <= 24; ++row) {
            std::string shown = pty::row_text(s, row);
            shown.erase(shown.find_last_not_of(' ') + 1);
            if (shown.empty()) break;
            rows.push_back(shown);
        }
        return rows;
    }

    // Key C, A: LOCATE on the screen; its rows once the search has ended and the list stands
    // whole ("LINES 1-n OF n"); back at the menu after Esc.
    std::vector<std::string> located(std::string_view text) {
        pty::send(s, "c");
        EXPECT_TRUE(shows(7, 26, "HOW TO REVIEW REQUESTED RECORDS"));
        pty::send(s, "a");
        EXPECT_TRUE(shows(7, 24, "SEARCH STRING NEEDED TO LOCATE FILE"));
        pty::send(s, std::string(text) + "\r");
        auto whole = [&] {
            std::string position = pty::row_text(s, 4);
            std::size_t of = position.find(" OF ");
            if (of == std::string::npos || position.find('+') != std::string::npos) return false;
            std::size_t total = std::stoul(position.substr(of + 4));
            return list_rows().size() == std::min<std::size_t>(total, 20);
        };
        EXPECT_TRUE(pty::wait_for(s, whole)) << pty::screen_dump(s);
        EXPECT_NE(pty::row_text(s, 2).find("RECORDS MATCHING " + upper(std::string(text))),
                  std::string::npos)
            << pty::screen_dump(s);
        std::vector<std::string> rows = list_rows();
        pty::send(s, "\x1b");
        EXPECT_TRUE(at_menu());
        return rows;
    }

    // Key C, C: PRINT on the printer; what this printout added to the printer's file.
    std::string printed(std::string_view text) {
        std::size_t before = file_bytes(printer()).size();
        pty::send(s, "c");
        EXPECT_TRUE(shows(7, 26, "HOW TO REVIEW REQUESTED RECORDS"));
        pty::send(s, "c");
        EXPECT_TRUE(shows(7, 24, "SEARCH STRING NEEDED TO LOCATE FILE"));
        pty::send(s, std::string(text) + "\r");
        EXPECT_TRUE(shows(10, 26, "PREPARING TO PRINT THE RECORDS"));
        pty::send(s, " ");
        EXPECT_TRUE(at_menu());
        return file_bytes(printer()).substr(before);
    }
};

} // namespace

// A deep disk added from the menus: every folder's entries with their paths, the long names
// beside the catalogue, the view of key E, and LOCATE finding the file three levels down by its
// DOS name, by a word of its long name and by a pattern, the long name shown beside it; then
// key B takes it all out again.
TEST_F(tree_terminal, a_deep_disk_is_catalogued_viewed_located_and_deleted) {
    start_tree(make_deep_floppy());
    ASSERT_TRUE(start_add("ab", "deep disk"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(s.bells.size(), 1u) << "the probe's box alone";
    std::string files;
    for (const auto& [name, size] : deep_lines) files += "AB. A:\\" + listed(name, size) + "\r\n";
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"),
              "AB. A:\\ ----------------------> DEEP DISK\r\n" + files);
    EXPECT_EQ(file_bytes(data / "DOS-CK2.DAT"), files);
    EXPECT_EQ(file_bytes(data / "LONGNAME.DAT"), deep_long_names);

    // Key E: one line for each key, under the heads from column 25, then the totals.
    pty::send(s, "e");
    ASSERT_TRUE(shows(7, 25, "ID     FILE NAME         SIZE"));
    for (std::size_t k = 0; k < deep_lines.size(); ++k) {
        SCOPED_TRACE(deep_lines[k].first);
        std::string line = "AB. A:\\" + listed(deep_lines[k].first, deep_lines[k].second);
        EXPECT_TRUE(shows(9 + static_cast<int>(k), 25, line));
        pty::send(s, " ");
    }
    EXPECT_TRUE(shows(15, 32, "TOTAL FILES:         5"));
    EXPECT_TRUE(shows(16, 32, "TOTAL  SIZE:        24"));
    pty::send(s, "\x1b");
    ASSERT_TRUE(at_menu());

    // The row is too wide with its long name: the folder nearest the root gives way.
    const std::string hit =
        "    AB. A:\\...\\SECOND~1\\THIRDL~1\\DEEPTR~1.TXT         9  \"Deep Treasure Map.txt\"";
    for (std::string_view text : {"deeptr~1.txt", "treasure", "deep*"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(located(text),
                  (std::vector<std::string>{"AB. A:\\ ----------------------> DEEP DISK", hit}));
    }

    // Key B: the disk's long names go with its lines.
    pty::send(s, "b");
    ASSERT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG"));
    pty::send(s, "ab\r");
    ASSERT_TRUE(shows(12, 28, " DELETING FILES FOR ID AB"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), "");
    EXPECT_EQ(file_bytes(data / "LONGNAME.DAT"), "");
}

// A listing cut by TALLYDIR's entry limit is refused as any failed scan: the disk-check box, and
// of the disk only its header line, with no file line and no long name.
TEST_F(tree_terminal, a_listing_cut_by_the_entry_limit_catalogues_nothing_of_it) {
    start_tree(make_deep_floppy(), {"QUORBIN_TEST_SCAN_ENTRY_LIMIT=3"});
    ASSERT_TRUE(start_add("ab", "cut"));
    ASSERT_TRUE(disk_check_box_dismissed(2));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(s.bells.size(), 2u);
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), "AB. A:\\ ----------------------> CUT\r\n");
    EXPECT_EQ(file_bytes(data / "DOS-CK2.DAT"), "");
    EXPECT_FALSE(fs::exists(data / "LONGNAME.DAT"));
    EXPECT_NE(file_bytes(data / "DOS-CK1.DAT").find("Listing cut: more than 3 entries"),
              std::string::npos)
        << file_bytes(data / "DOS-CK1.DAT");
}

// The demo's floppy added with the deep scan: its game in the folder GAMES is found through
// LOCATE and PRINT by a word, by its whole name and by a pattern.
TEST_F(tree_terminal, the_demo_floppy_finds_its_game_in_a_folder) {
    fs::copy_file(SAMPLE_FLOPPY, dir / "sample-floppy.img");
    start_tree(dir / "sample-floppy.img");
    ASSERT_TRUE(start_add("sf", "sample floppy"));
    ASSERT_TRUE(at_menu());
    const std::string header = "SF. A:\\ ----------------------> SAMPLE FLOPPY",
                      chess = "SF. A:\\" + listed("GAMES\\CHESS.COM", "21"),
                      hello = "SF. A:\\" + listed("HELLO.COM", "40");
    struct search_case {
        const char* text;
        std::vector<std::string> records; // in catalogue order, under the disk's header line
    };
    const search_case cases[] = {
        {"chess", {chess}},
        {"chess.com", {chess}},
        {"*.com", {hello, chess}},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> rows = {header};
        std::string lines = header + "\r\n";
        for (const std::string& record : c.records) {
            rows.push_back("    " + record);
            lines += record + "\r\n";
        }
        EXPECT_EQ(located(c.text), rows);
        std::string paper = printed(c.text);
        EXPECT_NE(
            paper.find("CATALOG SEARCH FOR THIS STRING: " + upper(c.text) + "\r\n\r\n\r\n" + lines),
            std::string::npos)
            << paper;
    }
}
