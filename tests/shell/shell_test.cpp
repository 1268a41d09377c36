// QUORBIN's shell on the headless console: the settings at start-up, the title key loop, the
// main menu's keys, and the disk-check box of the error trap.
#include "shell/shell.h"
#include "tests/console/support.h"

#include <fstream>

using namespace console;

namespace {

class shell_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        install_trap(nullptr);
    }
    // Runs QUORBIN with the keys typed ahead; it ends by itself or when the keys run out.
    int run(std::string_view keys) {
        type_keys(keys);
        return shell::run_quorbin();
    }
    static bool menu_shown() { return screen_text(4).substr(27, 27) == "S E L E C T I O N   M E N U"; }
    static int alert_beeps() {
        int first_tones = 0;
        for (const sound_event& s : headless.sounds) first_tones += s.frequency == 1530;
        return first_tones / 3;
    }
};

void write_setup(std::string_view bytes) { std::ofstream("SET-UP.DAT", std::ios::binary) << bytes; }

} // namespace

TEST_F(shell_test, the_last_record_of_the_settings_counts) {
    write_setup("\"A:\",\"C:\",\"DISKS\"\r\n\"B:\",\"D:\",\"FLOPPIES\"\r\n");
    EXPECT_EQ(run(" "), script_exhausted);
    EXPECT_EQ(state::g.floppy_drive, "B:");
    EXPECT_EQ(state::g.catalog_path, "D:\\FLOPPIES");
    EXPECT_EQ(alert_beeps(), 0);
}

// A drive in SET-UP.DAT that a data line could not hold is refused as a setting that cannot be
// read: one box, and the setting keeps its value (empty at start-up, or the record's before).
TEST_F(shell_test, hostile_settings_are_refused_at_start_up) {
    struct {
        std::string_view setup_dat;
        std::string_view floppy, drive, dir;
        int boxes;
    } cases[] = {
        {"\",\",\"C:\",\"DISKS\"\r\n", "", "C:", "DISKS", 1},
        {"\"A,\",\"C:\",\"DISKS\"\r\n", "", "C:", "DISKS", 1},
        {"\" :\",\"C:\",\"DISKS\"\r\n", " :", "C:", "DISKS", 0}, // a blank reads back
        {"A\":,\"C:\",\"DISKS\"\r\n", "", "C:", "DISKS", 1},
        {"\"\t:\",\"C:\",\"DISKS\"\r\n", "", "C:", "DISKS", 1},
        {"\"A:\",\"C,\",\"DISKS\"\r\n", "A:", "", "DISKS", 1},
        {"\",\",\",\",\"DISKS\"\r\n", "", "", "DISKS", 2},
        {"\"A:\",\"C:\",\"DISKS\"\r\n\"B,\",\"D:\",\"X\"\r\n", "A:", "D:", "X", 1},
        {"\"CATALOG.DAT\",\"C:\",\"DISKS\"\r\n", "CATALOG.DAT", "C:", "DISKS", 0},
        {"\"1:\",\"#:\",\"\"\r\n", "1:", "#:", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.setup_dat));
        start_headless();
        write_setup(c.setup_dat);
        EXPECT_EQ(run(std::string(static_cast<std::size_t>(c.boxes), ' ')), script_exhausted);
        EXPECT_EQ(alert_beeps(), c.boxes);
        EXPECT_EQ(state::g.floppy_drive, c.floppy);
        EXPECT_EQ(state::g.catalog_drive, c.drive);
        EXPECT_EQ(state::g.catalog_dir, c.dir);
    }
}

// A delete cut short between DEL and REN left the catalogue in TEMP.DAT alone: start-up puts it
// back, but only under the data folder's lock. While another program holds it, that one is in
// the middle of its own delete, and start-up leaves its files alone.
TEST_F(shell_test, start_up_finishes_a_cut_short_delete_under_the_lock) {
    const std::string kept = "AB. A:\\ ----------------------> FIRST\r\n";
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "lock held" : "lock free");
        start_headless();
        std::filesystem::remove("CATALOG.DAT");
        test_support::write_file("TEMP.DAT", kept);
        write_setup("\"A:\",\"C:\",\"DISKS\"\r\n");
        int holder = held ? test_support::hold_flock("QUORBIN.LCK") : -1;
        EXPECT_EQ(run(""), script_exhausted);
        if (held) ::close(holder);
        EXPECT_EQ(std::filesystem::exists("TEMP.DAT"), held);
        EXPECT_EQ(test_support::file_bytes("CATALOG.DAT"), held ? "" : kept);
        EXPECT_EQ(alert_beeps(), 0);
    }
}

TEST_F(shell_test, missing_settings_show_the_box_for_the_open_and_the_end_test) {
    EXPECT_EQ(run("   "), script_exhausted) << "two boxes, then the title's first phase";
    EXPECT_EQ(alert_beeps(), 2);
    EXPECT_EQ(state::g.catalog_path, "\\");
    EXPECT_EQ(screen_text(24).substr(21, 40), "(S = START NOW          I = INFORMATION)");
}

TEST_F(shell_test, the_disk_check_box) {
    EXPECT_EQ(run(""), script_exhausted);
    EXPECT_EQ(screen_text(10).substr(21, 38), "  PLEASE DOUBLE CHECK THAT YOUR DISK  ");
    EXPECT_EQ(screen_text(12).substr(21, 38), " HAS BEEN PLACED IN THE CORRECT DRIVE ");
    EXPECT_EQ(screen_text(14).substr(21, 38), "         SPACE BAR TO CONTINUE        ");
    EXPECT_EQ(cell_attr(10, 22), attribute_of(14, 6));
    EXPECT_EQ(cell_attr(14, 22), attribute_of(0, 6));
    EXPECT_EQ(static_cast<int>(g.cells[7][19].ch), 201);
    EXPECT_EQ(static_cast<int>(g.cells[15][60].ch), 188);
    EXPECT_EQ(screen_text(17), std::string(80, ' '));
}

TEST_F(shell_test, title_keys) {
    struct {
        const char* keys;
        int status;
        bool menu;
        int beeps;
    } cases[] = {
        {" s ", script_exhausted, true, 0},   // start now: shareware screen, then the menu
        {" i  ", script_exhausted, true, 0},  // information first
        {" i ", script_exhausted, false, 0},  // still on the information screen
        {" \x1b ", 0, false, 0},              // Esc: the closing screen, then the end
        {" S1\r", script_exhausted, false, 3}, // Shift+s arrives in lower case: only beeps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        start_headless();
        write_setup("\"A:\",\"C:\",\"DISKS\"\r\n");
        EXPECT_EQ(run(c.keys), c.status);
        EXPECT_EQ(menu_shown(), c.menu);
        EXPECT_EQ(alert_beeps(), c.beeps);
    }
}

TEST_F(shell_test, menu_keys) {
    write_setup("\"A:\",\"C:\",\"DISKS\"\r\n");
    type_keys(" s ");
    type_key({0, scan::f1});
    type_keys("\x1bqZ1");
    EXPECT_EQ(run("hy\r "), script_exhausted);
    EXPECT_TRUE(menu_shown());
    EXPECT_EQ(alert_beeps(), 0) << "keys that select nothing do nothing";
    start_headless();
    EXPECT_EQ(run(" s x "), 0);
    EXPECT_EQ(screen_text(1), std::string(80, ' ')) << "the closing screen leaves a clear screen";
    EXPECT_EQ(g.cursor_row, 1);
}

TEST_F(shell_test, closing_screen_shows_the_end_on_the_monitor) {
    write_setup("\"A:\",\"C:\",\"DISKS\"\r\n");
    EXPECT_EQ(run(" s x"), script_exhausted);
    EXPECT_EQ(screen_text(7).substr(31, 19), "   T H E   E N D   ");
    EXPECT_EQ(cell_attr(7, 32), attribute_of(15, 4));
    EXPECT_EQ(cell_attr(18, 54), attribute_of(18, 0)) << "the drive light blinks";
    EXPECT_EQ(screen_text(24).substr(35, 11), "(SPACE BAR)");
}
