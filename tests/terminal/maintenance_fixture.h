// The fixture of the end-to-end tests of the operations that change the catalogue: the real
// QUORBIN on a pseudo-terminal in a temporary data folder, with the bundled command interpreter
// and TALLYDIR, and drive A: a FAT floppy image made by mtools or a folder. The disk-check boxes
// all look the same, so the bells count them (each beeps; the terminal rings once for beeps less
// than half a second apart, so the keys wait for quiet).
//
// The terminal has no Caps Lock of its own: plain letters arrive in upper case.
#pragma once

#include "tests/terminal/checks.h"

#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace maintenance_e2e {

namespace fs = std::filesystem;

using test_support::file_bytes;
using test_support::write_file;

// A listing line of TALLYDIR as read back: the name padded to 12 places, two blanks, the size
// in 8.
inline std::string listed(std::string name, std::string size) {
    if (name.size() < 12) name.resize(12, ' ');
    return name + "  " + std::string(8 - size.size(), ' ') + size;
}

inline const std::string disk_check_text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  ";
inline const std::string menu_title = "S E L E C T I O N   M E N U";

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

    // As the demo folder starts: an empty catalogue and no last ID, so that an add shows only
    // the box of its probe of the drive.
    void start_empty_catalogue() {
        write_file(data / "CATALOG.DAT", "");
        write_file(data / "ID.DAT", "\r\n");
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
    void start_at_menu(std::vector<std::string> env) { start_at_menu(s, std::move(env)); }
    void start_at_menu(pty::session& session, std::vector<std::string> env) {
        env.emplace_back("COMSPEC"); // the bundled interpreter
        ASSERT_TRUE(pty::start(
            session, {.program = QUORBIN_PROGRAM, .env = env, .directory = data.string()}));
        pty::send(session, " s ");
        ASSERT_TRUE(pty::shows(session, 4, 28, menu_title));
        // Typed ahead, the tones of the title and of the shareware screen run together and ring
        // once; the bells count from the menu on.
        wait_quiet(session);
        session.bells.clear();
    }

    testing::AssertionResult shows(int row, int col, std::string_view text, int timeout_ms = 5000) {
        return pty::shows(s, row, col, text, timeout_ms);
    }
    testing::AssertionResult at_menu() { return shows(4, 28, menu_title); }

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
    void wait_quiet() { wait_quiet(s); }
    static void wait_quiet(pty::session& session) {
        pty::wait_for(session, [&] {
            return session.bells.empty() || pty::now_ms() - session.bells.back() > 600;
        });
    }

    pty::session s;
    fs::path dir, data;
};

} // namespace maintenance_e2e
