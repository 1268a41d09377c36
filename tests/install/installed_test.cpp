// The installed QUORBIN (from a DESTDIR install made by the fixture test) on a pseudo-terminal,
// in its own data folder: it starts, changes its settings, catalogues the sample floppy through
// the installed interpreter and scanner, finds and prints records through the installed LOCATE
// and PRINT, prints the catalogue, and ends cleanly. The system's own `locate` and `print` are
// there too, as on any Linux system: in the prefix's bin folder (put there by the fixture test)
// and on PATH. They note each run in IMPOSTOR_LOG and must never run.
//
// The terminal here has no Caps Lock of its own, so the program swaps the case of typed letters:
// a plain "x" arrives as "X".
#include "tests/console/support.h"
#include "tests/terminal/pty_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using test_support::file_bytes;
using test_support::lines_of;

const std::string installed_bin = std::string(INSTALL_ROOT) + "/usr/bin";

class installed_quorbin : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorbin-installed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::ofstream(dir / "SET-UP.DAT", std::ios::binary) << "\"A:\",\"C:\",\"DISKS\"\r\n";
        std::ofstream(dir / "GETDRIVE.DAT", std::ios::binary) << "A:\r\n";
        // As the demo folder starts: an empty catalogue and no last ID, so that the first add
        // has files to read.
        std::ofstream(dir / "CATALOG.DAT", std::ios::binary);
        std::ofstream(dir / "ID.DAT", std::ios::binary) << "\r\n";
        fs::copy_file(SAMPLE_FLOPPY, dir / "sample-floppy.img");
        fs::create_directory(dir / "system-bin");
        for (const char* name : {"locate", "print"}) {
            ASSERT_TRUE(fs::exists(installed_bin + "/" + name)) << "the fixture test places it";
            std::ofstream(dir / "system-bin" / name)
                << "#!/bin/sh\necho \"$0 $*\" >> \"$IMPOSTOR_LOG\"\necho \"$0 RAN\"\n";
            fs::permissions(dir / "system-bin" / name, fs::perms::owner_all);
        }
        pty::options o{.program = installed_bin + "/quorbin"};
        o.env = {"QUORBIN_DRIVE_A=" + (dir / "sample-floppy.img").string(),
                 "QUORBIN_SOUND=off",
                 "COMSPEC",
                 "QUORBIN_PRINTER",
                 "PATH=" + (dir / "system-bin").string() + ":" + installed_bin + ":/usr/bin:/bin",
                 "IMPOSTOR_LOG=" + (dir / "impostors.log").string()};
        o.directory = dir.string();
        ASSERT_TRUE(pty::start(s, o));
    }
    void TearDown() override {
        pty::stop(s);
        EXPECT_FALSE(fs::exists(dir / "impostors.log")) << file_bytes(dir / "impostors.log");
        fs::remove_all(dir);
    }
    // Waits until the row shows the text from the column; a failure, with the screen, if not.
    bool shows(int row, int col, std::string_view text, int timeout_ms = 5000) {
        int count = static_cast<int>(text.size());
        if (pty::wait_for(s, [&] { return pty::row_text(s, row, col, count) == text; }, timeout_ms))
            return true;
        ADD_FAILURE() << "no \"" << text << "\" on row " << row << "\n" << pty::screen_dump(s);
        return false;
    }
    // Waits until the screen shows the text anywhere.
    bool shows_anywhere(std::string_view text) {
        auto found = [&] { return pty::screen_dump(s).find(text) != std::string::npos; };
        return pty::wait_for(s, found);
    }
    // From the start to the main menu: the title's two phases, then S and the shareware screen.
    bool reach_menu() {
        if (!shows(6, 35, "V A N T R E L")) return false;
        pty::send(s, " ");
        if (!shows(24, 22, "(S = START NOW")) return false;
        pty::send(s, "s");
        if (!shows(6, 17, "T O P   O F")) return false;
        pty::send(s, " ");
        return shows(4, 28, "S E L E C T I O N   M E N U");
    }
    // X in the main menu, the closing screen, a key: the program ends with status 0.
    void leave() {
        pty::send(s, "x");
        ASSERT_TRUE(shows(7, 32, "   T H E   E N D   "));
        pty::send(s, " ");
        std::optional<int> status = pty::wait_exit(s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    // Key A with the sample floppy as disk SF, back to the menu.
    void add_sample_floppy() {
        pty::send(s, "a");
        ASSERT_TRUE(shows(10, 22, "  PLEASE DOUBLE CHECK THAT YOUR DISK  ")) << "the floppy first";
        pty::send(s, " ");
        ASSERT_TRUE(shows(7, 26, " TO ADD RECORDS TO THE CATALOG "));
        pty::send(s, "sf\r");
        ASSERT_TRUE(shows_anywhere("DISK DESCRIPTION FOR ID SF")) << pty::screen_dump(s);
        pty::send(s, "sample floppy\r");
        auto catalogued = [&] {
            return file_bytes(dir / "CATALOG.DAT").find("SF. A:\\README.TXT") != std::string::npos;
        };
        bool added = pty::wait_for(s, catalogued, 10000);
        EXPECT_TRUE(added) << file_bytes(dir / "CATALOG.DAT") << pty::screen_dump(s);
        ASSERT_TRUE(shows(4, 28, "S E L E C T I O N   M E N U", 10000));
    }
    fs::path dir;
    pty::session s;
};

TEST_F(installed_quorbin, stores_a_new_floppy_drive_from_the_set_up_menu) {
    ASSERT_TRUE(reach_menu());
    pty::send(s, "g");
    ASSERT_TRUE(shows(4, 31, "S E T   U P   M E N U"));
    pty::send(s, "1b\r");
    ASSERT_TRUE(shows(10, 54, "B:"));
    pty::send(s, "x");
    ASSERT_TRUE(shows(4, 28, "S E L E C T I O N   M E N U"));
    leave();
    EXPECT_EQ(file_bytes(dir / "SET-UP.DAT"), "\"B:\",\"C:\",\"DISKS\"\r\n");
    EXPECT_EQ(file_bytes(dir / "GETDRIVE.DAT"), "B:\r\n");
}

TEST_F(installed_quorbin, catalogues_the_sample_floppy) {
    ASSERT_TRUE(reach_menu());
    ASSERT_NO_FATAL_FAILURE(add_sample_floppy());
    leave();
}

// After an add, the four ways of key C and then key D: the installed LOCATE shows the records
// on the screen, the installed PRINT and the catalogue copy put them on the printer (the file
// PRINTER.TXT), each after the header lines that QUORBIN sent.
TEST_F(installed_quorbin, finds_and_prints_through_the_installed_companions) {
    ASSERT_TRUE(reach_menu());
    ASSERT_NO_FATAL_FAILURE(add_sample_floppy());
    const std::string catalogue = file_bytes(dir / "CATALOG.DAT");
    const std::vector<std::string> lines = lines_of(catalogue);
    ASSERT_GE(lines.size(), 3u);
    const std::string& header = lines[0];
    ASSERT_EQ(header, "SF. A:\\ ----------------------> SAMPLE FLOPPY");
    auto readme = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("SF. A:\\README.TXT ");
    });
    ASSERT_NE(readme, lines.end());

    // A count right-aligned in 7 places, as PRINT and the counting box show it.
    auto places = [](std::size_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "%7zu", n);
        return std::string(text);
    };
    struct test_case {
        const char *choice, *entry;
        std::string shown;                  // LOCATE's heading, or PRINT's count
        std::vector<std::string> list_rows; // LOCATE's first rows
    };
    const test_case cases[] = {
        {"a", "readme\r", "RECORDS MATCHING README", {header, "    " + *readme}},
        {"b", "sf\r", "RECORDS OF DISK SF.", {header, "    " + lines[1], "    " + lines[2]}},
        {"c", "readme\r", places(1) + " RECORD(S) SENT TO THE PRINTER", {}},
        {"d", "sf\r", places(lines.size()) + " RECORD(S) SENT TO THE PRINTER", {}},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.choice);
        pty::send(s, "c");
        ASSERT_TRUE(shows(7, 26, "HOW TO REVIEW REQUESTED RECORDS"));
        pty::send(s, c.choice);
        ASSERT_TRUE(shows(15, 24,
                          std::string_view(c.entry) == "sf\r" ? "               [  ]"
                                                              : "           [            ]"));
        pty::send(s, c.entry);
        if (c.list_rows.empty()) {
            ASSERT_TRUE(shows(10, 26, "PREPARING TO PRINT THE RECORDS"));
            pty::send(s, " ");
            EXPECT_TRUE(shows(23, 1, c.shown));
        } else {
            ASSERT_TRUE(shows(2, 4, c.shown));
            for (std::size_t k = 0; k < c.list_rows.size(); ++k)
                EXPECT_TRUE(shows(5 + static_cast<int>(k), 1, c.list_rows[k]));
            pty::send(s, "\x1b");
        }
        ASSERT_TRUE(shows(4, 28, "S E L E C T I O N   M E N U", 10000));
    }

    pty::send(s, "d");
    ASSERT_TRUE(shows(10, 26, "DO YOU WANT TO COUNT THE FILES?"));
    pty::send(s, "y\r");
    ASSERT_TRUE(shows(12, 26, "      TOTAL DISKS:      1"));
    EXPECT_TRUE(shows(14, 26, "      TOTAL FILES:" + places(lines.size() - 1)));
    pty::send(s, " ");
    ASSERT_TRUE(shows(10, 26, "PRINT YOUR CATALOG INFORMATION?"));
    pty::send(s, "y\r");
    ASSERT_TRUE(shows(10, 26, "      PREPARING TO PRINT      "));
    pty::send(s, " ");
    EXPECT_TRUE(shows_anywhere("        1 file(s) copied"));
    ASSERT_TRUE(shows(4, 28, "S E L E C T I O N   M E N U", 10000));
    leave();

    // The date as the first header line has it: after 4 blanks, 17 blanks before the caption.
    std::string printed = file_bytes(dir / "PRINTER.TXT");
    std::size_t caption = printed.find("CATALOG SEARCH");
    ASSERT_NE(caption, std::string::npos) << printed;
    std::string date = printed.substr(4, caption - 4 - 17);
    auto search_header = [&](std::string_view text) {
        return "    " + date + std::string(17, ' ') + "CATALOG SEARCH FOR " + std::string(text) +
               "\r\n\r\n\r\n";
    };
    EXPECT_EQ(printed, search_header("THIS STRING: README") + header + "\r\n" + *readme + "\r\n" +
                           search_header("FILE LABEL: SF") + catalogue +
                           "C:\\DISKS  -  FLOPPY CATALOG LISTING" + std::string(29, ' ') + date +
                           "\r\n\r\n\r\n" + catalogue);
}

} // namespace
