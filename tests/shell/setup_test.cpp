// The set-up procedure on the headless console: its screen over the main menu, the three
// entries, the directory-length box, the keys, and which files leaving writes.
//
// The procedure forces Caps Lock on, so a letter typed with Shift arrives in lower case: the
// tests type through `arriving`, which swaps the case so that the keys arrive as written.
#include "setup/setup.h"
#include "shell/shell.h"
#include "tests/console/support.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using test_support::write_file;

using namespace console;

namespace {

// The keys to type so that, with Caps Lock on, they arrive as `text`.
std::string arriving(std::string_view text) {
    std::string keys(text);
    for (char& ch : keys) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return keys;
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return "(none)";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
int alert_beeps() {
    int high_tones = 0;
    for (const sound_event& s : headless.sounds) high_tones += s.frequency == 1530;
    return high_tones / 3;
}

class setup_test : public test_support::temp_dir_test {
  protected:
    std::string floppy = "A:", drive = "C:", dir = "DISKS";

    // The procedure over the main menu, with keys that arrive as `keys`; the exit status when
    // the keys ran out before X, else -1.
    int run(std::string_view keys) {
        type_keys(arriving(keys));
        return test_support::run_to_end([&] {
            shell::show_main_menu();
            setup::setup_procedure(floppy, drive, dir);
        });
    }
    static std::string text_at(int row, int col, int count) {
        return screen_text(row).substr(static_cast<std::size_t>(col - 1),
                                       static_cast<std::size_t>(count));
    }
};

TEST_F(setup_test, the_screen_covers_the_main_menu) {
    EXPECT_EQ(run(""), script_exhausted);
    struct {
        int row, col;
        std::string_view text;
        int fg;
    } rows[] = {
        {4, 31, "S E T   U P   M E N U", 14},
        {6, 27, "CURRENT PRESET PROGRAM VALUES", 0},
        {8, 20, "FLOPPY DISK:", 14},
        {10, 23, "1", 14},
        {10, 26, "DRIVE TO READ FLOPPY DISKS:", 0},
        {10, 54, "A:", 14},
        {12, 20, "HARD DISK:", 14},
        {14, 26, "DRIVE TO SAVE CATALOG INFO:", 0},
        {14, 54, "C:", 14},
        {16, 23, "3", 14},
        {16, 26, "DIRECTORY NAME ON DRIVE C:", 0},
        {16, 54, "DISKS", 14},
        {18, 20, "TO MAKE CHANGES TO ANY OF THE PRESET VALUES", 0},
        {20, 18, "ENTER 1, 2, OR 3 FOR ALL OF THE DESIRED CHANGES", 0},
        {21, 19, "  EXIT THIS MENU AFTER ALL CHANGES ARE MADE  ", 0},
        {23, 23, "X  EXIT AND RETURN TO THE MAIN MENU", 14},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(text_at(r.row, r.col, static_cast<int>(r.text.size())), r.text);
        EXPECT_EQ(cell_attr(r.row, r.col), attribute_of(r.fg, 6));
    }
    EXPECT_EQ(g.cells[1][12].ch, 201);
    EXPECT_EQ(g.cells[23][68].ch, 188);
    for (int row : {1, 25}) EXPECT_EQ(screen_text(row), std::string(80, ' '));
    for (int row = 2; row <= 24; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(text_at(row, 1, 12), std::string(12, ' ')) << "nothing of the menu is left";
        EXPECT_EQ(text_at(row, 70, 11), std::string(11, ' '));
        EXPECT_EQ(cell_attr(row, 1), attribute_of(0, 0));
        EXPECT_EQ(cell_attr(row, 40) >> 4, 6) << "brown inside the box";
    }
    EXPECT_EQ(alert_beeps(), 0);
}

TEST_F(setup_test, entries_change_the_settings_in_place) {
    struct {
        std::string_view keys;
        std::string_view floppy, drive, dir;
        int row, col;
        std::string_view shown; // at row, col once the entry is done
    } cases[] = {
        {"1b\rX", "B:", "C:", "DISKS", 10, 54, "B:          "},
        {"1\rX", ":", "C:", "DISKS", 10, 54, ":          "},
        {"11\rX", "1:", "C:", "DISKS", 10, 54, "1:"},
        {"1a,b\rd\rX", "D:", "C:", "DISKS", 10, 54, "D:          "}, // refused, then entered again
        {"2c:\\games\rX", "A:", "C:", "DISKS", 14, 54, "C:          "},
        {"2d\rX", "A:", "D:", "DISKS", 16, 26, "DIRECTORY NAME ON DRIVE D:"},
        {"3mydir\rX", "A:", "C:", "MYDIR", 16, 54, "MYDIR          "},
        {"3\rX", "A:", "C:", "", 16, 54, "               "},
        {"3abcdefgh\rX", "A:", "C:", "ABCDEFGH", 16, 54, "ABCDEFGH"}, // 8 is allowed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        start_headless();
        floppy = "A:", drive = "C:", dir = "DISKS";
        EXPECT_EQ(run(c.keys), -1);
        EXPECT_EQ(floppy, c.floppy);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(text_at(c.row, c.col, static_cast<int>(c.shown.size())), c.shown);
        EXPECT_EQ(alert_beeps(), 0);
    }
}

// A drive that the lines holding it could not read back (a comma, a control character, each in
// front in quotes where need be) is refused with a box of its own, in the layout of the
// directory box, and the entry is asked again; other characters are taken, a blank among them.
TEST_F(setup_test, a_drive_that_would_break_a_data_line_is_asked_again) {
    struct {
        std::string_view keys;
        std::string_view floppy, drive;
        int refused;
    } cases[] = {
        {"1\",\"\r b\rX", "B:", "C:", 1},
        {"1\", x\"\r b\rX", "B:", "C:", 1},
        {"1\" \"\rX", " :", "C:", 0},
        {"1\x01\r b\rX", "B:", "C:", 1},
        {"2\" \"\rX", "A:", " :", 0},
        {"2\",\"\r d\rX", "A:", "D:", 1},
        {"2\x1a\r d\rX", "A:", "D:", 1},
        {"1#\r2.\rX", "#:", ".:", 0},
        {"1\\\rX", "\\:", "C:", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        start_headless();
        floppy = "A:", drive = "C:", dir = "DISKS";
        write_file("SET-UP.DAT", "");
        EXPECT_EQ(run(c.keys), -1);
        EXPECT_EQ(floppy, c.floppy);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(alert_beeps(), c.refused);
        state::g = {};
        state::read_settings();
        EXPECT_EQ(state::g.floppy_drive, c.floppy) << "read back whole";
        EXPECT_EQ(state::g.catalog_drive, c.drive);
        EXPECT_TRUE(test_support::trapped.empty());
    }
    start_headless();
    EXPECT_EQ(run("1\",\"\r"), script_exhausted) << "waits on the box";
    EXPECT_EQ(text_at(10, 54, 2), ",:");
    EXPECT_EQ(text_at(18, 19, 45), "                THE DRIVE NAME               ");
    EXPECT_EQ(text_at(19, 19, 45), " CANNOT BE A COMMA, A QUOTE OR A CONTROL KEY ");
    EXPECT_EQ(text_at(21, 19, 45), "          * SPACE BAR TO CONTINUE *          ");
    EXPECT_EQ(cell_attr(18, 19), attribute_of(14, 6));
    EXPECT_EQ(g.cells[16][17].ch, 218);
}

TEST_F(setup_test, a_long_directory_name_brings_up_the_box_and_a_cleared_field) {
    EXPECT_EQ(run("3abcdefghi\r"), script_exhausted) << "waits on the box";
    EXPECT_EQ(dir, "ABCDEFGHI") << "the long name stays until the next entry";
    EXPECT_EQ(alert_beeps(), 1);
    EXPECT_EQ(text_at(18, 19, 45), "              THE DIRECTORY NAME             ");
    EXPECT_EQ(text_at(19, 19, 45), "         MUST HAVE 8 OR LESS LETTERS         ");
    EXPECT_EQ(text_at(21, 19, 45), "          * SPACE BAR TO CONTINUE *          ");
    EXPECT_EQ(cell_attr(21, 29), attribute_of(30, 6));
    EXPECT_EQ(g.cells[16][17].ch, 218);
    EXPECT_EQ(g.cells[21][63].ch, 217);

    start_headless();
    dir = "DISKS";
    EXPECT_EQ(run("3abcdefghi\r "), script_exhausted) << "the entry is asked again";
    EXPECT_EQ(text_at(16, 54, 15), std::string(15, ' '));
    EXPECT_EQ(g.cursor_row, 16);
    EXPECT_EQ(g.cursor_col, 54);
    EXPECT_EQ(text_at(17, 18, 47), std::string(47, ' '));
    EXPECT_EQ(text_at(18, 18, 47), "  TO MAKE CHANGES TO ANY OF THE PRESET VALUES  ");
    EXPECT_EQ(text_at(20, 18, 47), "ENTER 1, 2, OR 3 FOR ALL OF THE DESIRED CHANGES");
    EXPECT_EQ(text_at(21, 18, 47), "   EXIT THIS MENU AFTER ALL CHANGES ARE MADE   ");
    EXPECT_EQ(cell_attr(18, 18), attribute_of(0, 6));

    start_headless();
    dir = "DISKS";
    EXPECT_EQ(run("3abcdefghi\r 3abcdefghijk\r games\rX"), -1);
    EXPECT_EQ(dir, "GAMES");
    EXPECT_EQ(alert_beeps(), 2);
}

// Each reason to refuse a name has its own box, in the layout and colours of the length box; a
// name both too long and quoted is refused for its length first.
TEST_F(setup_test, a_refused_directory_name_says_why) {
    struct {
        std::string_view keys;
        std::string_view reason;
    } cases[] = {
        {"3abcdefghi\r", "         MUST HAVE 8 OR LESS LETTERS         "},
        {"3a\"b\r", "              CANNOT HOLD QUOTES             "},
        {"3abcdefgh\"\r", "         MUST HAVE 8 OR LESS LETTERS         "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        start_headless();
        dir = "DISKS";
        EXPECT_EQ(run(c.keys), script_exhausted) << "waits on the box";
        EXPECT_EQ(alert_beeps(), 1);
        EXPECT_EQ(text_at(18, 19, 45), "              THE DIRECTORY NAME             ");
        EXPECT_EQ(text_at(19, 19, 45), c.reason);
        EXPECT_EQ(text_at(20, 19, 45), std::string(45, ' '));
        EXPECT_EQ(text_at(21, 19, 45), "          * SPACE BAR TO CONTINUE *          ");
        for (int row : {18, 19}) EXPECT_EQ(cell_attr(row, 19), attribute_of(14, 6));
        EXPECT_EQ(cell_attr(21, 19), attribute_of(0, 6));
        EXPECT_EQ(cell_attr(21, 53), attribute_of(30, 6));
        EXPECT_EQ(g.cells[16][17].ch, 218);
        EXPECT_EQ(g.cells[21][63].ch, 217);
        EXPECT_EQ(g.cursor_row, 22) << "below the box, as the box's last row leaves it";
    }
}

// A double quote in the name would end its quoted field in SET-UP.DAT early, and the next start
// would read all three settings wrong: such a name is refused, and the entry asked again.
TEST_F(setup_test, a_directory_name_with_a_double_quote_is_asked_again) {
    EXPECT_EQ(run("3a\"b\r \"x,y\"\rX"), -1);
    EXPECT_EQ(alert_beeps(), 1);
    EXPECT_EQ(dir, "X,Y") << "a comma reads back from its quoted field";
    state::g = {};
    state::read_settings();
    EXPECT_EQ(state::g.floppy_drive, "A:");
    EXPECT_EQ(state::g.catalog_dir, "X,Y");
}

TEST_F(setup_test, only_x_leaves_and_every_other_key_beeps) {
    type_key({0, scan::f1});
    EXPECT_EQ(run("4ax\x1b\r X"), -1);
    EXPECT_EQ(alert_beeps(), 7) << "F1, 4, a, lower-case x, Esc, Enter, space";
    start_headless();
    EXPECT_EQ(run("x"), script_exhausted) << "a lower-case x does not leave";
}

TEST_F(setup_test, leaving_writes_only_what_changed) {
    constexpr std::string_view old_setup = "\"A:\",\"C:\",\"DISKS\"\r\n", old_drive = "A:\r\n";
    struct {
        std::string_view keys;
        std::string_view setup_dat, getdrive_dat;
    } cases[] = {
        {"X", old_setup, old_drive},
        {"1a\r2c\r3disks\rX", old_setup, old_drive},          // entered the same again
        {"1b\r1a\rX", old_setup, old_drive},                 // changed and back
        {"3newdir\rX", "\"A:\",\"C:\",\"NEWDIR\"\r\n", old_drive},
        {"2d\rX", "\"A:\",\"D:\",\"DISKS\"\r\n", old_drive},
        {"1b\rX", "\"B:\",\"C:\",\"DISKS\"\r\n", "B:\r\n"},
        {"1\rX", "\":\",\"C:\",\"DISKS\"\r\n", ":\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        start_headless();
        floppy = "A:", drive = "C:", dir = "DISKS";
        write_file("SET-UP.DAT", old_setup);
        write_file("GETDRIVE.DAT", old_drive);
        EXPECT_EQ(run(c.keys), -1);
        EXPECT_EQ(read_file("SET-UP.DAT"), c.setup_dat);
        EXPECT_EQ(read_file("GETDRIVE.DAT"), c.getdrive_dat);
    }
}

TEST_F(setup_test, a_setting_read_in_lower_case_and_entered_again_counts_as_changed) {
    floppy = "a:";
    EXPECT_EQ(run("1a\rX"), -1);
    EXPECT_EQ(read_file("SET-UP.DAT"), "\"A:\",\"C:\",\"DISKS\"\r\n");
    EXPECT_EQ(read_file("GETDRIVE.DAT"), "A:\r\n");
}

// GETDRIVE.DAT cannot be created (a folder has its name): by the time its open fails, SET-UP.DAT
// already holds the new settings, and the settings in memory keep them.
std::string setup_at_failure;
void note_setup_file(int number) {
    test_support::record_error(number);
    setup_at_failure = read_file("SET-UP.DAT");
}

TEST_F(setup_test, settings_are_stored_before_the_floppy_drive) {
    std::filesystem::create_directory("GETDRIVE.DAT");
    install_trap(note_setup_file);
    setup_at_failure.clear();
    EXPECT_EQ(run("1b\rX"), -1);
    EXPECT_FALSE(test_support::trapped.empty());
    EXPECT_EQ(setup_at_failure, "\"B:\",\"C:\",\"DISKS\"\r\n");
    EXPECT_EQ(floppy, "B:");
}

// On a read-only file system with no QUORBIN.LCK nobody can change a file, so the lock is not
// what stops key G: each save fails with its own box, and the settings in memory keep their
// new values. The lock's are the procedure's first system calls: the open finds no file, and
// the second (making it) and every later one fail as on a read-only file system.
TEST_F(setup_test, on_a_read_only_file_system_the_new_settings_stay_in_memory) {
    constexpr std::string_view old_setup = "\"A:\",\"C:\",\"DISKS\"\r\n";
    write_file("SET-UP.DAT", old_setup);
    write_file("GETDRIVE.DAT", "A:\r\n");
    type_keys(arriving("1b\r3floppies\rX"));
    console::fail_system_call(2, EROFS, true);
    int status = test_support::run_to_end([&] {
        shell::show_main_menu();
        setup::setup_procedure(floppy, drive, dir);
    });
    console::fail_system_call(0, 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(floppy, "B:");
    EXPECT_EQ(dir, "FLOPPIES");
    EXPECT_EQ(test_support::trapped, (std::vector<int>{70, 52, 70, 52}))
        << "for each file the open's box, then the write's on the channel left closed";
    EXPECT_EQ(read_file("SET-UP.DAT"), old_setup);
    EXPECT_EQ(read_file("GETDRIVE.DAT"), "A:\r\n");
    EXPECT_FALSE(std::filesystem::exists("QUORBIN.LCK"));
}

// QUORBIN itself: key G changes the settings it runs with, but catalog_path keeps its start-up
// value until the next start.
TEST_F(setup_test, catalog_path_keeps_its_start_up_value) {
    write_file("SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n");
    write_file("CATALOG.DAT", "");
    install_trap(nullptr);
    // G and its changes, then D: no count, and a key at the printer notice.
    type_keys(" s g" + arriving("2d\r3floppies\r1b\rX") + "dn\r ");
    EXPECT_EQ(shell::run_quorbin(), script_exhausted);
    EXPECT_EQ(state::g.floppy_drive, "B:");
    EXPECT_EQ(state::g.catalog_drive, "D:");
    EXPECT_EQ(state::g.catalog_dir, "FLOPPIES");
    EXPECT_EQ(headless.printer.substr(0, 35), "C:\\DISKS  -  FLOPPY CATALOG LISTING");
    EXPECT_EQ(screen_text(4).substr(27, 27), "S E L E C T I O N   M E N U") << "the menu again";

    start_headless();
    type_keys(" s");
    EXPECT_EQ(shell::run_quorbin(), script_exhausted);
    EXPECT_EQ(state::g.catalog_path, "D:\\FLOPPIES") << "the next start builds it anew";
}

} // namespace
