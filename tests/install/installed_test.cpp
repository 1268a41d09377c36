// The installed QUORBIN (from a DESTDIR install made by the fixture test) on a pseudo-terminal,
// in its own data folder: it starts, changes its settings, catalogues the sample floppy through
// the installed interpreter and scanner, and ends cleanly.
//
// The terminal here has no Caps Lock of its own, so the program swaps the case of typed letters:
// a plain "x" arrives as "X".
#include "tests/terminal/pty_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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
        pty::options o{.program = std::string(INSTALL_ROOT) + "/usr/bin/quorbin"};
        o.env = {"QUORBIN_DRIVE_A=" + (dir / "sample-floppy.img").string(), "QUORBIN_SOUND=off",
                 "COMSPEC"};
        o.directory = dir.string();
        ASSERT_TRUE(pty::start(s, o));
    }
    void TearDown() override {
        pty::stop(s);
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
    EXPECT_EQ(file_text(dir / "SET-UP.DAT"), "\"B:\",\"C:\",\"DISKS\"\r\n");
    EXPECT_EQ(file_text(dir / "GETDRIVE.DAT"), "B:\r\n");
}

TEST_F(installed_quorbin, catalogues_the_sample_floppy) {
    ASSERT_TRUE(reach_menu());
    pty::send(s, "a");
    ASSERT_TRUE(shows(10, 22, "  PLEASE DOUBLE CHECK THAT YOUR DISK  ")) << "the floppy first";
    pty::send(s, " ");
    ASSERT_TRUE(shows(7, 26, " TO ADD RECORDS TO THE CATALOG "));
    pty::send(s, "sf\r");
    ASSERT_TRUE(shows_anywhere("DISK DESCRIPTION FOR ID SF")) << pty::screen_dump(s);
    pty::send(s, "sample floppy\r");
    auto catalogued = [&] {
        return file_text(dir / "CATALOG.DAT").find("SF. A:\\README.TXT") != std::string::npos;
    };
    bool added = pty::wait_for(s, catalogued, 10000);
    EXPECT_TRUE(added) << file_text(dir / "CATALOG.DAT") << pty::screen_dump(s);
    ASSERT_TRUE(shows(4, 28, "S E L E C T I O N   M E N U", 10000));
    leave();
}

} // namespace
