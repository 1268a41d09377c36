// Adding and deleting disks on the headless console, with the real command interpreter and
// TALLYDIR over a folder that stands in for the floppy in drive A:.
#include "maintenance/maintenance.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "store/store.h"
#include "tests/console/support.h"
#include "tests/shell/box_count.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using test_support::boxes;
using test_support::counting_trap;
using test_support::file_bytes;
using test_support::write_file;
using test_support::lines_of;

using namespace console;

namespace {

// The file lines of a disk made from TALLYDIR's listing in DOS-CK1.DAT, which lists the
// stand-in floppy in the order its folder gives.
std::string file_lines_of_listing(std::string_view id) {
    std::string listing = file_bytes("DOS-CK1.DAT"), lines;
    for (std::size_t at = 0, end; (end = listing.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines += store::file_line(id, "A:", listing.substr(at + 2, end - at - 2)) + "\r\n";
    return lines;
}

std::string block_ab() { return "AB. A:\\ ----------------------> FIRST\r\n"; }

class maintenance_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        test_support::start_counting_boxes();
        std::filesystem::create_directories("floppy/GAMES");
        write_file("floppy/README", "fifteen bytes!\n");
        write_file("GETDRIVE.DAT", "A:\r\n");
        setenv("QUORBIN_DRIVE_A", (dir / "floppy").c_str(), 1);
        setenv("COMSPEC", COMMAND_PROGRAM, 1);
        write_file("ID.DAT", "ZZ\r\n");
    }
    void TearDown() override {
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        temp_dir_test::TearDown();
    }
    // Runs one operation with the keys typed ahead; false when it waited for more keys.
    template <typename F> bool run(F operation, std::string_view keys) {
        type_keys(keys);
        return test_support::run_to_end(operation) != script_exhausted;
    }
    static std::string row(int r, int col, int n) { return screen_text(r).substr(col - 1, n); }
};

} // namespace

TEST_F(maintenance_test, first_add_of_a_new_installation) {
    std::filesystem::remove("ID.DAT");
    EXPECT_FALSE(run(maintenance::add_records, "   "));
    EXPECT_EQ(boxes.size(), 3u) << "the probe, then the open and the read of ID.DAT";
    EXPECT_EQ(row(13, 26, 31), "     NO ID RECORDS ON FILE     ");
    EXPECT_EQ(row(7, 26, 31), " TO ADD RECORDS TO THE CATALOG ");
    start_headless();
    install_trap(counting_trap);
    boxes.clear();
    // Caps Lock stays on: plain letters arrive in upper case.
    EXPECT_TRUE(run(maintenance::add_records, "   ab\r  games and utilities\r"));
    EXPECT_EQ(boxes.size(), 5u) << "then the open and the first end test of CATALOG.DAT";
    EXPECT_FALSE(std::filesystem::exists("A:")) << "the probe creates no file";
    std::string header = "AB. A:\\ ----------------------> GAMES AND UTILITIES\r\n";
    std::string files = file_lines_of_listing("AB");
    EXPECT_EQ(files.size(), 2 * 31u) << "README and the GAMES folder";
    EXPECT_NE(files.find("AB. A:\\README              15\r\n"), std::string::npos);
    EXPECT_NE(files.find("AB. A:\\GAMES                0\r\n"), std::string::npos);
    EXPECT_EQ(file_bytes("CATALOG.DAT"), header + files);
    EXPECT_EQ(file_bytes("ID.DAT"), "AB\r\n");
    EXPECT_EQ(file_bytes("DESCRIPT.DAT"), "GAMES AND UTILITIES\r\n");
    EXPECT_EQ(file_bytes("DOS-CK2.DAT"), files);
    EXPECT_EQ(file_bytes("DS-INFO.DAT"), " 2 " + std::string(11, ' ') + " 15 \r\n");
    EXPECT_EQ(headless.commands, std::vector<std::string>{"TALLYDIR > DOS-CK1.DAT"});
}

// The floppy probe never makes or empties a file: a drive name alone names none, and a setting
// that is no drive name (a data file's name, a longer name) is refused in the same way, with
// the same box.
TEST_F(maintenance_test, the_floppy_probe_touches_no_file) {
    write_file("CATALOG.DAT", block_ab());
    const test_support::snapshot before = test_support::files_of(dir);
    const std::string readme = file_bytes("floppy/README");
    for (const char* drive : {"A:", "b:", ":", "", "CATALOG.DAT", "ID.DAT", "AB:", "A:X",
                              "floppy/README"}) {
        SCOPED_TRACE(drive);
        state::g.floppy_drive = drive;
        start_headless();
        install_trap(counting_trap);
        boxes.clear();
        EXPECT_TRUE(run(maintenance::add_records, " \r"));
        EXPECT_EQ(boxes, std::vector<int>{64});
        EXPECT_EQ(test_support::files_of(dir), before);
        EXPECT_EQ(file_bytes("floppy/README"), readme);
    }
}

TEST_F(maintenance_test, second_add_shows_the_last_id_and_refuses_duplicates) {
    const std::string catalog = "AB. A:\\ ----------------------> OLD\r\nAB. A:\\X            1\r\n";
    write_file("CATALOG.DAT", catalog);
    write_file("ID.DAT", "AB\r\n");
    // Plain keys arrive in upper case; with Shift in lower case, which the ID screen upper-cases.
    for (const char* keys : {" ab\r", " AB\r"}) {
        SCOPED_TRACE(keys);
        start_headless();
        install_trap(counting_trap);
        boxes.clear();
        EXPECT_FALSE(run(maintenance::add_records, keys));
        int beeps = 0;
        for (const sound_event& s : headless.sounds) beeps += s.frequency == 1530;
        EXPECT_EQ(beeps / 3, 2) << "the probe's box, then the duplicate box";
        EXPECT_EQ(row(13, 26, 25), "      THE LAST ID WAS: AB") << "the ID screen again";
        EXPECT_EQ(boxes.size(), 1u) << "only the probe";
    }
    EXPECT_EQ(file_bytes("CATALOG.DAT"), catalog);
}

TEST_F(maintenance_test, refused_ids_and_descriptions) {
    write_file("ID.DAT", "ZZ\r\n");
    struct {
        const char* keys;
        int beeps;
    } cases[] = {
        {" a\r", 1},         // too short
        {" abc\r", 1},       // too long
        {" \" a\"\r", 1},    // a blank in front would not read back
        {" \"a,\"\r", 1},    // a comma would split the line
        {" a\x1a\r", 1},     // a control character: a byte 26 would end every reading there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        start_headless();
        install_trap(counting_trap);
        EXPECT_FALSE(run(maintenance::add_records, c.keys));
        int beeps = 0;
        for (const sound_event& s : headless.sounds) beeps += s.frequency == 1530;
        EXPECT_EQ(beeps / 3 - 1, c.beeps) << "the probe's box beeps too";
        EXPECT_EQ(cell_attr(11, 26), attribute_of(30, 6));
        EXPECT_EQ(screen_text(11)[25], '*');
        EXPECT_EQ(screen_text(11)[55], '*');
        EXPECT_EQ(row(15, 43, 17), "[  ]             ");
    }
    start_headless();
    install_trap(counting_trap);
    write_file("CATALOG.DAT", "");
    EXPECT_FALSE(run(maintenance::add_records, " CD\r\"A, B\"\r"));
    EXPECT_EQ(row(9, 27, 26), "DISK DESCRIPTION FOR ID CD") << "a fresh description entry";
    EXPECT_EQ(row(13, 18, 47), "[" + std::string(45, ' ') + "]");
    EXPECT_EQ(file_bytes("CATALOG.DAT"), "");
}

// A double quote after an ID's first place is plain text to the field reader: the ID A" is
// catalogued whole, read back from ID.DAT and the catalogue, refused as a duplicate and deleted.
TEST_F(maintenance_test, an_id_may_hold_a_double_quote_after_its_first_place) {
    write_file("CATALOG.DAT", block_ab());
    EXPECT_TRUE(run(maintenance::add_records, " a\"\rquoted\r"));
    std::string block = "A\". A:\\ ----------------------> QUOTED\r\n" + file_lines_of_listing("A\"");
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab() + block);
    EXPECT_NE(block.find("A\". A:\\README              15\r\n"), std::string::npos);
    EXPECT_EQ(file_bytes("ID.DAT"), "A\"\r\n");
    start_headless();
    install_trap(counting_trap);
    EXPECT_FALSE(run(maintenance::add_records, " A\"\r"));
    EXPECT_EQ(row(13, 26, 25), "      THE LAST ID WAS: A\"");
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab() + block) << "a duplicate";
    start_headless();
    install_trap(counting_trap);
    EXPECT_TRUE(run(maintenance::delete_records, "a\"\r"));
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab());
    // Line entry yields no ID with a double quote in front (it opens a quotation), but the
    // command line could: that one would not read back.
    for (auto [id, storable] : {std::pair{"A\"", true}, {"\"A", false}, {"\"\"", false}, {" A", false},
                                {"A ", true}, {"A,", false}, {"A\x1a", false}, {"A\x01", false}, {"\x82\x90", true}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(maintenance::is_storable_id(id), storable);
    }
}

// Every catalogue line starts with its ID, so a double quote inside a description reads back
// from the header line as typed, and from DESCRIPT.DAT too, where the description stands alone.
TEST_F(maintenance_test, a_description_may_hold_a_double_quote) {
    struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"12\" floppy", "12\" FLOPPY"},
        {"  say \"hi\"", "SAY \"HI\""}, // input_line drops the blanks in front
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        start_headless();
        install_trap(counting_trap);
        boxes.clear();
        write_file("CATALOG.DAT", "");
        EXPECT_TRUE(run(maintenance::add_records, std::string(" CD\r") + c.typed + "\r"));
        EXPECT_EQ(boxes.size(), 1u) << "the probe only: no fresh entry was asked";
        EXPECT_EQ(file_bytes("DESCRIPT.DAT"), std::string(c.stored) + "\r\n");
        std::string header = store::disk_header_line("CD", "A:", c.stored), line, description;
        ASSERT_TRUE(file_bytes("CATALOG.DAT").starts_with(header + "\r\n"));
        open_file(store::catalog_file, 1, file_mode::input);
        read_field(1, line);
        close_file(1);
        EXPECT_EQ(line, header);
        store::read_description(description);
        EXPECT_EQ(description, c.stored);
    }
    struct {
        const char* description;
        bool storable;
    } rules[] = {
        {"12\" FLOPPY", true}, {"A\"B\"", true}, {"", true},
        {"A,B", false},        {"\"A", false},     {"  \"A\"", false},
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(r.description);
        EXPECT_EQ(maintenance::is_storable_description(r.description), r.storable);
    }
}

TEST_F(maintenance_test, empty_entries_return_to_the_menu) {
    EXPECT_TRUE(run(maintenance::add_records, " \r"));
    EXPECT_FALSE(std::filesystem::exists("CATALOG.DAT")) << "not even opened";
    write_file("CATALOG.DAT", block_ab());
    write_file("DESCRIPT.DAT", "OLD\r\n");
    EXPECT_TRUE(run(maintenance::add_records, " CD\r\r"));
    EXPECT_EQ(file_bytes("DESCRIPT.DAT"), "\r\n");
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab());
    EXPECT_EQ(file_bytes("ID.DAT"), "ZZ\r\n");
    EXPECT_EQ(boxes.size(), 2u) << "the two probes";
}

TEST_F(maintenance_test, floppy_with_no_entry) {
    std::filesystem::remove_all("floppy");
    std::filesystem::create_directory("floppy");
    write_file("ID.DAT", "ZZ\r\n");
    write_file("CATALOG.DAT", "");
    EXPECT_TRUE(run(maintenance::add_records, " AB\rempty\r "));
    EXPECT_EQ(file_bytes("CATALOG.DAT"), "AB. A:\\ ----------------------> EMPTY\r\n");
    EXPECT_EQ(boxes, (std::vector<int>{64, 62})) << "the probe, then the first read of the second pass";
    EXPECT_EQ(file_bytes("ID.DAT"), "AB\r\n");
    EXPECT_EQ(file_bytes("DS-INFO.DAT"), " 0 " + std::string(11, ' ') + " 0 \r\n");
}

// A FAT entry whose name begins with blanks is listed with them; the listing reads back without
// them, and the whole disk is still catalogued.
TEST_F(maintenance_test, a_name_with_blanks_in_front_is_catalogued_with_the_rest) {
    // A DOS 1.x floppy of 160K: no BPB, the media byte at the start of its FAT, the root at
    // sector 3.
    std::string image = std::string(512, '\xF6') + "\xFE\xFF\xFF" + std::string(163840 - 515, '\0');
    std::string slots = test_support::fat_slot("  LEAD  TXT", 0x20, 5) + test_support::fat_slot("NEXT    TXT", 0x20, 7);
    image.replace(3 * 512, slots.size(), slots);
    write_file("floppy.img", image);
    setenv("QUORBIN_DRIVE_A", (dir / "floppy.img").c_str(), 1);
    write_file("CATALOG.DAT", "");
    EXPECT_TRUE(run(maintenance::add_records, " AB\rlead\r "));
    // LEAD.TXT's two blanks in front come off with the listing line's own two.
    std::string files = "AB. A:\\LEAD.TXT" + std::string(11, ' ') + "5\r\n" +
                        "AB. A:\\NEXT.TXT" + std::string(13, ' ') + "7\r\n";
    EXPECT_EQ(file_bytes("CATALOG.DAT"), "AB. A:\\ ----------------------> LEAD\r\n" + files);
    EXPECT_EQ(file_bytes("DOS-CK2.DAT"), files);
    EXPECT_EQ(boxes, std::vector<int>{64}) << "only the probe";
    EXPECT_EQ(file_bytes("DS-INFO.DAT"), " 2 " + std::string(11, ' ') + " 12 \r\n");
}

TEST_F(maintenance_test, failed_scan_catalogues_nothing_of_the_listing) {
    write_file("ID.DAT", "ZZ\r\n");
    write_file("CATALOG.DAT", "");
    write_file("DOS-CK1.DAT", "  OLD.TXT          9\r\n"); // an earlier disk's listing
    write_file("DOS-CK2.DAT", "ZZ. A:\\OLD.TXT          9\r\n");
    unsetenv("QUORBIN_DRIVE_A"); // no disk in the drive: TALLYDIR reports "Disk not ready"
    EXPECT_TRUE(run(maintenance::add_records, " AB\rno disk\r "));
    EXPECT_EQ(file_bytes("CATALOG.DAT"), "AB. A:\\ ----------------------> NO DISK\r\n");
    EXPECT_EQ(boxes.size(), 2u) << "the probe, and the scan that failed";
    EXPECT_NE(file_bytes("DOS-CK1.DAT").find("Disk not ready"), std::string::npos);
    EXPECT_EQ(file_bytes("DOS-CK2.DAT"), "") << "the last disk shows no file of another disk";
    EXPECT_EQ(file_bytes("ID.DAT"), "AB\r\n");
}

namespace {

const std::string block_ab_lines = "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
const std::string block_cd = "CD. A:\\ ----------------------> SECOND\r\nCD. A:\\C.TXT            3\r\n";
const std::string block_ef = "EF. A:\\ ----------------------> THIRD\r\n";

} // namespace

TEST_F(maintenance_test, delete_keeps_every_other_line_in_order) {
    struct {
        std::string catalog;
        const char* keys;
        std::string after;
    } cases[] = {
        {block_ab_lines + block_cd + block_ef, "AB\r", block_cd + block_ef},
        {block_ab_lines + block_cd + block_ef, "CD\r", block_ab_lines + block_ef},
        {block_ab_lines + block_cd + block_ef, "EF\r", block_ab_lines + block_cd},
        {block_ab_lines, "AB\r", ""},
        {block_ab_lines + block_cd + "AB. A:\\LATE.TXT         2\r\n", "AB\r", block_cd},
        {block_cd, "CD\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        write_file("CATALOG.DAT", c.catalog);
        headless.script.clear();
        EXPECT_TRUE(run(maintenance::delete_records, c.keys));
        EXPECT_EQ(file_bytes("CATALOG.DAT"), c.after);
        EXPECT_FALSE(std::filesystem::exists("TEMP.DAT"));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(maintenance_test, delete_of_a_missing_id_changes_nothing) {
    write_file("CATALOG.DAT", block_ab_lines);
    EXPECT_TRUE(run(maintenance::delete_records, "XY\r"));
    EXPECT_EQ(row(12, 31, 20), "ID XY DOES NOT EXIST");
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab_lines);
    EXPECT_EQ(file_bytes("TEMP.DAT"), "");
    EXPECT_TRUE(run(maintenance::delete_records, "\r"));
    EXPECT_EQ(file_bytes("CATALOG.DAT"), block_ab_lines);
    EXPECT_TRUE(headless.commands.empty());
}

// The data folder's lock held by another program, or a lock file that cannot be made (a folder
// has its name): an add, a delete and a set-up that would store something ask what to change,
// then wait 10 s for the lock (the busy box and a key) or show the disk-check box, and change
// nothing, neither a file nor a setting in use. TEMP.DAT and DESCRIPT.DAT come under the lock.
TEST_F(maintenance_test, an_operation_that_cannot_lock_the_folder_changes_nothing) {
    struct {
        const char* name;
        std::function<void()> operation;
        const char* keys; // what to change, then one key for the box
        std::vector<int> boxes_before_lock;
    } ops[] = {
        {"add", maintenance::add_records, " XY\rnew disk\r ", {64}},
        {"delete", maintenance::delete_records, "CD\r ", {}},
        {"set-up",
         [] { setup::setup_procedure(state::g.floppy_drive, state::g.catalog_drive, state::g.catalog_dir); },
         "1b\rx ", {}},
    };
    write_file("CATALOG.DAT", block_ab_lines + block_cd);
    write_file("ID.DAT", "CD\r\n");
    write_file("DESCRIPT.DAT", "SECOND\r\n");
    write_file("SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n");
    const std::filesystem::path lock = dir / store::lock_file;
    const test_support::snapshot before = test_support::files_of(dir, lock);
    for (bool held : {true, false}) {
        int holder = held ? test_support::hold_flock(store::lock_file) : -1;
        if (!held) std::filesystem::create_directory(store::lock_file);
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(op.name) + (held ? ", lock held" : ", no lock file"));
            start_headless();
            install_trap(counting_trap);
            boxes.clear();
            EXPECT_TRUE(run(op.operation, op.keys));
            EXPECT_EQ(test_support::files_of(dir, lock), before);
            EXPECT_EQ(state::g.floppy_drive, "A:");
            std::vector<int> expected = op.boxes_before_lock;
            if (!held) expected.push_back(75);
            EXPECT_EQ(boxes, expected);
            if (!held) continue;
            EXPECT_EQ(row(10, 22, 38), "      ANOTHER QUORBIN IS CHANGING     ");
            EXPECT_EQ(row(12, 22, 38), "  THE CATALOG: PLEASE TRY AGAIN SOON  ");
            EXPECT_EQ(row(14, 22, 38), "         SPACE BAR TO CONTINUE        ");
            for (int r : {10, 12, 14}) EXPECT_EQ(cell_attr(r, 22), attribute_of(0, 4));
            EXPECT_EQ(g.cells[7][19].ch, 201);
            EXPECT_EQ(cell_attr(8, 20), attribute_of(14, 4));
            EXPECT_EQ(cell_attr(16, 61), attribute_of(14, 4));
            ASSERT_GE(headless.sounds.size(), 7u);
            const sound_event& beep = headless.sounds[headless.sounds.size() - 7];
            EXPECT_EQ(beep.frequency, 1260) << "the alert beep";
            EXPECT_GE(beep.start_ms, 10000) << "after the wait";
        }
        if (held) ::close(holder);
        std::filesystem::remove(store::lock_file);
    }
}

// TEMP.DAT cannot be made (a folder has its name): its box once the ID is typed, then the copy
// fails at its first write (or at the sync when the disk had every line) and stops there with
// one box. The catalogue stays, and no command runs.
TEST_F(maintenance_test, a_delete_whose_copy_fails_stops_after_one_box) {
    std::string block_ab_long = "AB. A:\\ ----------------------> FIRST\r\n";
    for (int n = 10; n < 29; ++n)
        block_ab_long += "AB. A:\\F" + std::to_string(n) + ".TXT              1\r\n";
    struct {
        const char* name;
        std::string catalog;
        const char* id;
    } cases[] = {
        {"a disk at the end", block_ab_long + block_cd, "CD"},
        {"a disk in front", block_ab_long + block_cd, "AB"},
        {"the only disk", block_ab_long, "AB"},
    };
    std::filesystem::create_directory("TEMP.DAT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("CATALOG.DAT", c.catalog);
        boxes.clear();
        headless.commands.clear();
        EXPECT_TRUE(run(maintenance::delete_records, std::string(c.id) + "\r  "));
        EXPECT_EQ(boxes, (std::vector<int>{75, 52}));
        EXPECT_EQ(file_bytes("CATALOG.DAT"), c.catalog);
        EXPECT_TRUE(std::filesystem::is_directory("TEMP.DAT"));
        EXPECT_TRUE(headless.commands.empty());
    }
}

// A delete replaces only the catalogue, and only as its user keeps it: a TEMP.DAT that is a link
// to another file gets a file of its own (the other file is never emptied, not even when the
// delete is abandoned at the ID), a catalogue that is a link is replaced where it points and
// stays a link, and a read-only catalogue stays as it is, with the box.
TEST_F(maintenance_test, a_delete_writes_no_file_but_its_own_and_the_catalogue) {
    const std::string before = block_ab_lines + block_cd, after = block_ab_lines;
    const std::string victim = "VICTIM LINE\r\n";
    auto temp_link = [] { std::filesystem::create_symlink("VICTIM.DAT", "TEMP.DAT"); };
    struct delete_case {
        const char* what;
        std::function<void()> make;
        const char* keys;
        std::string catalog; // CATALOG.DAT after, read through a link
        bool catalog_link;
        bool temp_still_link = false; // TEMP.DAT is still the link: an abandoned delete never makes it
        std::size_t refusals = 0;     // boxes: a catalogue that cannot be replaced is one
    };
    const delete_case cases[] = {
        {"TEMP.DAT links to a file, the delete abandoned", temp_link, "\r", before, false, true},
        {"TEMP.DAT links to a file", temp_link, "CD\r", after, false},
        {"the catalogue is a link",
         [] {
             std::filesystem::create_directory("kept");
             std::filesystem::rename("CATALOG.DAT", "kept/CAT.DAT");
             std::filesystem::create_symlink("kept/CAT.DAT", "CATALOG.DAT");
         },
         "CD\r", after, true},
        {"the catalogue is read-only", [] { chmod("CATALOG.DAT", 0444); }, "CD\r ", before, false, false, 1},
    };
    for (const delete_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("TEMP.DAT");
        std::filesystem::remove("CATALOG.DAT");
        std::filesystem::remove_all("kept");
        write_file("CATALOG.DAT", before);
        write_file("VICTIM.DAT", victim);
        c.make();
        headless.script.clear();
        EXPECT_TRUE(run(maintenance::delete_records, c.keys));
        EXPECT_EQ(file_bytes("CATALOG.DAT"), c.catalog);
        EXPECT_EQ(std::filesystem::is_symlink("CATALOG.DAT"), c.catalog_link);
        EXPECT_EQ(file_bytes("VICTIM.DAT"), victim);
        EXPECT_EQ(std::filesystem::is_symlink("TEMP.DAT"), c.temp_still_link);
        EXPECT_EQ(boxes.size(), c.refusals) << "the delete says when it did not replace the catalogue";
        boxes.clear();
    }
}

// Two catalogues whose names differ from CATALOG.DAT only in case, and none with the name
// exactly: the open is refused (64, its box), and the delete finds no disk and changes nothing,
// where a guess might have read one file and replaced the other.
TEST_F(maintenance_test, a_catalogue_in_two_other_cases_is_refused_not_guessed) {
    const std::string kk =
        "AA. A:\\ ----------------------> ONE\r\nKK. A:\\ ----------------------> TWO\r\n";
    const std::string mm =
        "AA. A:\\ ----------------------> ONE\r\nMM. A:\\ ----------------------> TRE\r\n";
    write_file("catalog.dat", kk);
    write_file("Catalog.dat", mm);
    EXPECT_TRUE(run(maintenance::delete_records, " AA\r  "));
    EXPECT_EQ(boxes, (std::vector<int>{64, 52})) << "the open, then the search on its channel";
    EXPECT_EQ(row(12, 31, 20), "ID AA DOES NOT EXIST");
    EXPECT_EQ(file_bytes("catalog.dat"), kk);
    EXPECT_EQ(file_bytes("Catalog.dat"), mm);
    EXPECT_FALSE(std::filesystem::exists("CATALOG.DAT"));
    EXPECT_TRUE(headless.commands.empty());
}

// A FIFO in place of the catalogue is refused at each open (75, its box) rather than waited on,
// so the add and the delete run to their ends.
TEST_F(maintenance_test, a_fifo_as_the_catalogue_is_refused_not_waited_on) {
    mkfifo("CATALOG.DAT", 0644);
    EXPECT_TRUE(run(maintenance::delete_records, " CD\r  "));
    EXPECT_EQ(boxes, (std::vector<int>{75, 52})) << "the open, then the search on its channel";
    boxes.clear();
    EXPECT_TRUE(run(maintenance::add_records, " CD\r  SECOND\r" + std::string(20, ' ')));
    // The probe of the drive; then each open of the catalogue and the first step on its channel:
    // the duplicate test, its repeat under the lock, the header line. An add whose header line
    // did not go out stops there: no file line may stand without it.
    EXPECT_EQ(boxes, (std::vector<int>{64, 75, 52, 75, 52, 75, 52}));
    EXPECT_EQ(headless.commands, std::vector<std::string>{}) << "no scan";
    EXPECT_FALSE(std::filesystem::exists("ID.NEW"));
    EXPECT_EQ(file_bytes("ID.DAT"), "ZZ\r\n");
}

// For every k, the k-th system call of a delete fails (once, or from then on as a full disk
// does): the catalogue is then the old one or the new one, never anything between.
TEST_F(maintenance_test, a_failing_step_never_loses_a_line_of_a_delete) {
    const std::string before = block_ab_lines + block_cd + block_ef, after = block_ab_lines + block_ef;
    int runs = 0;
    for (bool persist : {false, true}) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::to_string(k) + (persist ? " and on" : " once"));
            write_file("CATALOG.DAT", before);
            std::filesystem::remove("TEMP.DAT");
            start_headless();
            install_trap(counting_trap);
            boxes.clear();
            type_keys("CD\r" + std::string(40, ' '));
            fail_system_call(k, ENOSPC, persist);
            long start = system_calls_made();
            test_support::run_to_end(maintenance::delete_records);
            bool reached = system_calls_made() - start >= k;
            fail_system_call(0, 0);
            store::recover_data_folder(); // as the next program does first
            std::string catalog = file_bytes("CATALOG.DAT");
            EXPECT_TRUE(catalog == before || catalog == after) << catalog;
            EXPECT_LE(boxes.size(), 3u) << "a failed step ends the copy";
            ++runs;
            if (!reached) break;
        }
    }
    EXPECT_GT(runs, 20);
}

namespace {

// Whether `part` is `whole` with some of its lines left out: the rest in order, each once.
bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const std::string& line : part) {
        while (at < whole.size() && whole[at] != line) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

} // namespace

// For every k, the k-th system call of an add fails, once or from then on, as a full disk or a
// failing drive. Each failed step shows its box and the add runs on, so any line of the new
// disk may be missing: a header write that failed drops the header line, a failed write of the
// second pass the file lines, a failed scan all of them. What the catalogue gains is therefore
// some of the new disk's lines, in their order, each once and whole, after the old lines
// unchanged; never a line of the listing of the disk added before. Only when every later call
// fails too (the cut after a torn write fails) may the last of them be half a line, and the
// next line appended then still stands on a line of its own. ID.DAT and DESCRIPT.DAT each
// hold the old disk's line or the new one, never less.
TEST_F(maintenance_test, a_failing_step_never_garbles_the_catalogue_of_an_add) {
    const std::string before = block_ab_lines + block_cd;
    auto prepare = [&] {
        write_file("CATALOG.DAT", before);
        write_file("ID.DAT", "CD\r\n");
        write_file("DESCRIPT.DAT", "SECOND\r\n");
        // The listing and the file lines of the disk added before.
        write_file("DOS-CK1.DAT", "  OLD.TXT              9\r\n");
        write_file("DOS-CK2.DAT", "CD. A:\\OLD.TXT              9\r\n");
        start_headless();
        // A trap that takes no key, so that the keys typed ahead reach the entry screens.
        install_trap(test_support::record_error);
        type_keys("XY\rnew disk\r");
    };
    prepare();
    ASSERT_EQ(test_support::run_to_end(maintenance::add_records), -1);
    std::vector<std::string> block = lines_of(file_bytes("CATALOG.DAT").substr(before.size()));
    ASSERT_EQ(block.size(), 3u);
    int runs = 0;
    for (int error : {ENOSPC, EIO}) {
        for (bool persist : {false, true}) {
            for (long k = 1;; ++k) {
                SCOPED_TRACE(std::to_string(k) + (persist ? " and on, errno " : " once, errno ") +
                             std::to_string(error));
                prepare();
                fail_system_call(k, error, persist);
                long start = system_calls_made();
                EXPECT_EQ(test_support::run_to_end(maintenance::add_records), -1);
                bool reached = system_calls_made() - start >= k;
                fail_system_call(0, 0);
                std::string catalog = file_bytes("CATALOG.DAT");
                ASSERT_TRUE(catalog.starts_with(before)) << catalog;
                std::string added = catalog.substr(before.size());
                std::vector<std::string> lines = lines_of(added);
                if (persist && !added.empty() && !added.ends_with("\r\n")) {
                    EXPECT_TRUE(block[lines.size() - 1].starts_with(lines.back())) << added;
                    lines.back() = block[lines.size() - 1];
                    open_file(store::catalog_file, 1, file_mode::append);
                    write_line(1, {"QQ. A:\\NEXT"});
                    close_file(1);
                    EXPECT_EQ(file_bytes("CATALOG.DAT"), catalog + "\r\nQQ. A:\\NEXT\r\n");
                } else {
                    EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << added;
                }
                EXPECT_TRUE(is_subsequence(lines, block)) << added;
                std::string id = file_bytes("ID.DAT"), description = file_bytes("DESCRIPT.DAT");
                EXPECT_TRUE(id == "CD\r\n" || id == "XY\r\n") << id;
                EXPECT_TRUE(description == "SECOND\r\n" || description == "NEW DISK\r\n")
                    << description;
                ++runs;
                if (!reached) break;
            }
        }
    }
    EXPECT_GT(runs, 100);
}

// For every k the k-th system call of the command line's add fails (once, or from then on as a
// full disk does): the add says that it added the disk exactly when, after the next program's
// recovery, the catalogue ends with the disk's whole block and ID.DAT and DESCRIPT.DAT name it;
// otherwise each of them is as before, and no file line stands without its header line.
TEST_F(maintenance_test, an_add_reports_what_the_files_hold_whatever_step_fails) {
    const std::string before = block_ab(), header = "XY. A:\\ ----------------------> NEW DISK\r\n";
    int runs = 0, added = 0;
    for (bool persist : {false, true}) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::to_string(k) + (persist ? " and on" : " once"));
            write_file("CATALOG.DAT", before);
            write_file("ID.DAT", "AB\r\n");
            write_file("DESCRIPT.DAT", "FIRST\r\n");
            start_headless();
            install_trap(test_support::record_error);
            fail_system_call(k, ENOSPC, persist);
            long start = system_calls_made();
            maintenance::add_result result = maintenance::add_disk("XY", "NEW DISK");
            bool reached = system_calls_made() - start >= k;
            fail_system_call(0, 0);
            store::recover_data_folder(); // as the next program does first
            bool kept = result == maintenance::add_result::added;
            EXPECT_EQ(file_bytes("CATALOG.DAT"), kept ? before + header + file_lines_of_listing("XY") : before);
            EXPECT_EQ(file_bytes("ID.DAT"), kept ? "XY\r\n" : "AB\r\n");
            EXPECT_EQ(file_bytes("DESCRIPT.DAT"), kept ? "NEW DISK\r\n" : "FIRST\r\n");
            EXPECT_FALSE(std::filesystem::exists("QUORBIN.JNL"));
            ++runs;
            added += kept;
            if (!reached) break;
        }
    }
    EXPECT_GT(runs, 40);
    EXPECT_GT(added, 2) << "faults late enough to spoil nothing";
}
