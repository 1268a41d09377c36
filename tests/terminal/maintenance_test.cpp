// Adding and deleting disks end to end: the real QUORBIN on a pseudo-terminal in a temporary data
// folder, with the bundled command interpreter and TALLYDIR, and drive A: a FAT floppy image
// made by mtools. The disk-check boxes all look the same, so the bells count them (each beeps;
// the terminal rings once for beeps less than half a second apart, so the keys wait for quiet).
//
// The terminal has no Caps Lock of its own: plain letters arrive in upper case.
#include "tests/terminal/checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "tests/console/support.h"

using test_support::file_bytes;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

// A listing line of TALLYDIR as read back: the name in 12 places, two blanks, the size in 8.
std::string listed(std::string name, std::string size) {
    name.resize(12, ' ');
    return name + "  " + std::string(8 - size.size(), ' ') + size;
}

const std::string disk_check_text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  ";

class maintenance_terminal : public testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v mformat mcopy mmd mattrib >/dev/null") != 0)
            GTEST_SKIP() << "mtools is not installed";
        std::string pattern = (fs::temp_directory_path() / "quorbin-maintenance-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "data");
        data = dir / "data";
        write_file(data / "SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n");
        write_file(data / "GETDRIVE.DAT", "A:\r\n");
    }
    void TearDown() override {
        pty::stop(s);
        if (!dir.empty()) fs::remove_all(dir);
    }

    // A 1.44 MB floppy image with README.TXT (15 bytes), a hidden DATA.BIN and a folder GAMES.
    fs::path make_floppy() {
        fs::path stage = dir / "stage", image = dir / "floppy.img";
        fs::create_directory(stage);
        write_file(stage / "README.TXT", "fifteen bytes!\n");
        write_file(stage / "DATA.BIN", std::string(1234, 'x'));
        std::string i = " -i '" + image.string() + "' ";
        std::string script = "cd '" + stage.string() +
                             "' && export MTOOLS_SKIP_CHECK=1 && mformat -f 1440 -C" + i +
                             ":: && mcopy" + i + "README.TXT DATA.BIN :: && mmd" + i +
                             "::GAMES && mattrib" + i + "+h ::DATA.BIN";
        EXPECT_EQ(std::system(script.c_str()), 0);
        return image;
    }

    // QUORBIN in the data folder, through the title and the shareware screen to the menu.
    void start_at_menu(std::vector<std::string> env) {
        env.emplace_back("COMSPEC"); // the bundled interpreter
        ASSERT_TRUE(
            pty::start(s, {.program = QUORBIN_PROGRAM, .env = env, .directory = data.string()}));
        pty::send(s, " s ");
        ASSERT_TRUE(at_menu());
        // Typed ahead, the tones of the title and of the shareware screen run together and ring
        // once; the bells count from the menu on.
        wait_quiet();
        s.bells.clear();
    }

    testing::AssertionResult shows(int row, int col, std::string_view text, int timeout_ms = 5000) {
        return pty::shows(s, row, col, text, timeout_ms);
    }
    testing::AssertionResult at_menu() { return shows(4, 28, "S E L E C T I O N   M E N U"); }

    // The disk-check box with the bell of its beep (the count so far), dismissed once the bell
    // has rung and the terminal is quiet again.
    testing::AssertionResult disk_check_box_dismissed(std::size_t bells) {
        if (auto r = shows(10, 22, disk_check_text); !r) return r;
        if (!pty::wait_for(
                s, [&] { return s.bells.size() >= bells; }, 3000))
            return testing::AssertionFailure() << "bell " << bells << " did not ring";
        wait_quiet();
        pty::send(s, " ");
        return testing::AssertionSuccess();
    }
    void wait_quiet() {
        pty::wait_for(s, [&] { return s.bells.empty() || pty::now_ms() - s.bells.back() > 600; });
    }

    pty::session s;
    fs::path dir, data;
};

} // namespace

// The first add of a new installation, every box on the way and the files it leaves; then a
// second add that shows the last ID, refuses the same ID typed again, and a wrong length.
TEST_F(maintenance_terminal, first_and_second_add) {
    fs::path floppy = make_floppy();
    start_at_menu({"QUORBIN_DRIVE_A=" + floppy.string()});

    pty::send(s, "a");
    // The probe, then the open and the read of the missing ID.DAT.
    for (std::size_t bell = 1; bell <= 3; ++bell) ASSERT_TRUE(disk_check_box_dismissed(bell));
    ASSERT_TRUE(shows(7, 26, " TO ADD RECORDS TO THE CATALOG "));
    EXPECT_TRUE(shows(13, 26, "     NO ID RECORDS ON FILE     "));
    EXPECT_EQ(s.bells.size(), 3u);

    pty::send(s, "ab\r");
    ASSERT_TRUE(disk_check_box_dismissed(4)); // the open of the missing catalogue
    ASSERT_TRUE(shows(12, 28, "  CHECKING THE FLOPPY ID  "));
    ASSERT_TRUE(disk_check_box_dismissed(5)); // its first end test
    ASSERT_TRUE(shows(9, 27, "DISK DESCRIPTION FOR ID AB"));

    pty::send(s, "games disk\r");
    ASSERT_TRUE(shows(12, 28, "  ADDING FILES FOR ID AB"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(s.bells.size(), 5u);

    // The hidden file is not listed; the folder is, with size 0.
    const std::string listing =
        "  " + listed("README.TXT", "15") + "\r\n  " + listed("GAMES", "0") + "\r\n";
    const std::string files =
        "AB. A:\\" + listed("README.TXT", "15") + "\r\nAB. A:\\" + listed("GAMES", "0") + "\r\n";
    const std::string catalog = "AB. A:\\ ----------------------> GAMES DISK\r\n" + files;
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), catalog);
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "AB\r\n");
    EXPECT_EQ(file_bytes(data / "DESCRIPT.DAT"), "GAMES DISK\r\n");
    EXPECT_EQ(file_bytes(data / "DOS-CK1.DAT"), listing);
    EXPECT_EQ(file_bytes(data / "DOS-CK2.DAT"), files);
    EXPECT_EQ(file_bytes(data / "DS-INFO.DAT"), " 2 " + std::string(11, ' ') + " 15 \r\n");
    EXPECT_FALSE(fs::exists(data / "A:")) << "the probe creates no file";

    pty::send(s, "a");
    ASSERT_TRUE(disk_check_box_dismissed(6)); // the probe only
    ASSERT_TRUE(shows(13, 26, "      THE LAST ID WAS: AB"));
    pty::send(s, "AB\r"); // in lower case: the ID is upper-cased, and so a duplicate
    ASSERT_TRUE(shows(12, 28, "  CHECKING THE FLOPPY ID  "));
    ASSERT_TRUE(shows(12, 31, "AB IS A DUPLICATE ID"));
    ASSERT_TRUE(pty::wait_for(
        s, [&] { return s.bells.size() == 7; }, 3000));
    ASSERT_TRUE(shows(13, 26, "      THE LAST ID WAS: AB"));
    wait_quiet();
    pty::send(s, "abc\r");
    ASSERT_TRUE(pty::wait_for(
        s, [&] { return s.bells.size() == 8; }, 3000))
        << "the wrong length beeps";
    EXPECT_TRUE(shows(15, 43, "[  ]             ")) << "the field cleared";
    for (int col : {26, 56})
        for (char32_t glyph : {U'*', U' ', U'*'}) // blinking
            EXPECT_TRUE(pty::wait_for(
                s, [&] { return pty::cell_at(s, 11, col).glyph == glyph; }, 2000));
    pty::send(s, "\r");
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), catalog);
    EXPECT_EQ(s.bells.size(), 8u);
}

// Deleting a disk from the middle of the catalogue, an ID that is not there, and an add with no
// disk in the drive, which catalogues the header line alone.
TEST_F(maintenance_terminal, delete_a_missing_id_and_no_disk_in_the_drive) {
    const std::string ab =
        "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
    const std::string cd =
        "CD. A:\\ ----------------------> SECOND\r\nCD. A:\\C.TXT            3\r\n";
    const std::string ef = "EF. A:\\ ----------------------> THIRD\r\n";
    write_file(data / "CATALOG.DAT", ab + cd + ef);
    write_file(data / "ID.DAT", "EF\r\n");
    write_file(data / "DOS-CK2.DAT", "EF. A:\\E.TXT            5\r\n");
    start_at_menu({"QUORBIN_DRIVE_A"});

    pty::send(s, "b");
    ASSERT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG"));
    pty::send(s, "cd\r");
    ASSERT_TRUE(shows(12, 28, "  CHECKING THE FLOPPY ID  "));
    ASSERT_TRUE(shows(12, 28, " DELETING FILES FOR ID CD"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + ef);
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));

    pty::send(s, "b");
    ASSERT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG"));
    pty::send(s, "xy\r");
    ASSERT_TRUE(shows(12, 31, "ID XY DOES NOT EXIST"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + ef);
    EXPECT_EQ(file_bytes(data / "TEMP.DAT"), "");
    EXPECT_EQ(s.bells.size(), 1u) << "the missing ID's beep";

    wait_quiet();
    pty::send(s, "a");
    ASSERT_TRUE(disk_check_box_dismissed(2));
    ASSERT_TRUE(shows(13, 26, "      THE LAST ID WAS: EF"));
    pty::send(s, "gh\r");
    ASSERT_TRUE(shows(9, 27, "DISK DESCRIPTION FOR ID GH"));
    pty::send(s, "no disk\r");
    ASSERT_TRUE(shows(12, 28, "  ADDING FILES FOR ID GH"));
    ASSERT_TRUE(disk_check_box_dismissed(3)); // the scan that failed
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"),
              ab + ef + "GH. A:\\ ----------------------> NO DISK\r\n");
    EXPECT_EQ(file_bytes(data / "DOS-CK2.DAT"), "") << "no file of the disk before";
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "GH\r\n");
}
