// Adding and deleting disks end to end, one QUORBIN or several on one data folder.
#include "tests/terminal/maintenance_fixture.h"

#include <algorithm>
#include <cstdio>
#include <map>

using namespace maintenance_e2e;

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

namespace {

const std::string busy_text = "      ANOTHER QUORBIN IS CHANGING     ";

} // namespace

// While another program holds the data folder's lock, a delete waits for it once the ID is
// typed (here 1.5 s, as the tests set it), then shows the busy box and leaves everything as it
// was; a delete whose wait sees the lock let go goes on at once.
TEST_F(maintenance_terminal, a_delete_waits_for_the_lock_another_program_holds) {
    const std::string ab = "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
    const std::string cd = "CD. A:\\ ----------------------> SECOND\r\n";
    write_file(data / "CATALOG.DAT", ab + cd);
    int holder = test_support::hold_flock(data / "QUORBIN.LCK");
    ASSERT_GE(holder, 0);
    start_at_menu({"QUORBIN_DRIVE_A", "QUORBIN_TEST_LOCK_WAIT_MS=1500"});

    pty::send(s, "b");
    ASSERT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG"));
    pty::send(s, "cd\r");
    double typed = pty::now_ms();
    ASSERT_TRUE(shows(10, 22, busy_text));
    EXPECT_GE(pty::now_ms() - typed, 1400);
    EXPECT_TRUE(shows(12, 22, "  THE CATALOG: PLEASE TRY AGAIN SOON  "));
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + cd);
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));
    pty::send(s, " ");
    ASSERT_TRUE(at_menu());

    pty::send(s, "b");
    ASSERT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG"));
    pty::send(s, "cd\r");
    pty::pump_for(s, 500);
    EXPECT_TRUE(shows(8, 25, "DELETE THE FLOPPY ID FROM CATALOG")) << "waiting";
    ::close(holder);
    ASSERT_TRUE(shows(12, 28, " DELETING FILES FOR ID CD"));
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab);
}

// Two QUORBINs on one folder: the first asks for its description while the second adds the
// same ID. Under the lock the first tests the ID again and refuses it as a duplicate, so the
// catalogue holds the disk once, and the last disk's files name the second's description.
TEST_F(maintenance_terminal, an_id_added_meanwhile_by_another_quorbin_is_a_duplicate) {
    fs::create_directory(dir / "floppy");
    write_file(dir / "floppy" / "README.TXT", "fifteen bytes!\n");
    const std::string ab = "AB. A:\\ ----------------------> FIRST\r\n";
    write_file(data / "CATALOG.DAT", ab);
    write_file(data / "ID.DAT", "AB\r\n");
    const std::vector<std::string> env = {"QUORBIN_DRIVE_A=" + (dir / "floppy").string()};
    pty::session other;
    start_at_menu(env);
    start_at_menu(other, env);

    pty::send(s, "a");
    ASSERT_TRUE(disk_check_box_dismissed(1));
    pty::send(s, "xy\r");
    ASSERT_TRUE(shows(9, 27, "DISK DESCRIPTION FOR ID XY"));

    pty::send(other, "a xy\rtheirs\r");
    ASSERT_TRUE(pty::shows(other, 12, 28, "  ADDING FILES FOR ID XY"));
    ASSERT_TRUE(pty::shows(other, 4, 28, menu_title));
    const std::string xy = "XY. A:\\ ----------------------> THEIRS\r\nXY. A:\\" +
                           listed("README.TXT", "15") + "\r\n";
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + xy);

    pty::send(s, "mine\r");
    ASSERT_TRUE(shows(12, 31, "XY IS A DUPLICATE ID"));
    ASSERT_TRUE(shows(7, 26, " TO ADD RECORDS TO THE CATALOG ")) << "the ID is asked again";
    pty::send(s, "\r");
    ASSERT_TRUE(at_menu());
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + xy);
    EXPECT_EQ(file_bytes(data / "DESCRIPT.DAT"), "THEIRS\r\n");
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "XY\r\n");
}

namespace {

// One QUORBIN of several on a folder, as the test drives it through one operation.
struct driven {
    pty::session session;
    bool left_menu = false; // the operation's first screen has been seen
    bool done = false;      // and the menu again after it
    double box_since = -1;  // when a disk-check box was first seen up, or -1
};

// Pumps every session until each has left the menu and come back to it, or timeout_ms pass. A
// disk-check box that stays up (the keys typed ahead dismiss the probe's at once) gets a key.
bool run_to_menu(std::vector<driven>& all, int timeout_ms) {
    double deadline = pty::now_ms() + timeout_ms;
    while (pty::now_ms() < deadline) {
        bool every = true;
        for (driven& d : all) {
            pty::pump(d.session, 2);
            bool menu = pty::row_text(d.session, 4, 28, 27) == menu_title;
            d.left_menu |= !menu;
            d.done |= menu && d.left_menu;
            every &= d.done;
            bool box = pty::row_text(d.session, 10, 22, 38) == disk_check_text;
            if (!box) d.box_since = -1;
            else if (d.box_since < 0) d.box_since = pty::now_ms();
            else if (pty::now_ms() - d.box_since > 1500) {
                pty::send(d.session, " ");
                d.box_since = -1;
            }
        }
        if (every) return true;
    }
    return false;
}

// The catalogue's lines by disk, each disk's header line first; a file line that stands in
// another disk's block, a disk whose lines stand in two blocks, or a line cut short is noted in
// `faults`.
std::map<std::string, std::vector<std::string>> blocks_of(const std::string& catalog,
                                                          std::string& faults) {
    std::map<std::string, std::vector<std::string>> blocks;
    if (!catalog.empty() && !catalog.ends_with("\r\n")) faults += "a line cut short\n";
    std::string current;
    for (const std::string& line : test_support::lines_of(catalog)) {
        std::string id = line.substr(0, 2);
        if (line.find(". A:\\ ----------------------> ") == 2) {
            if (blocks.contains(id)) faults += "disk " + id + " twice\n";
            current = id;
            blocks[id] = {line};
        } else if (id != current) {
            faults += "in the block of " + current + ": " + line + "\n";
        } else {
            blocks[id].push_back(line);
        }
    }
    for (auto& [id, lines] : blocks) std::sort(lines.begin() + 1, lines.end());
    return blocks;
}

} // namespace

// Three QUORBINs, each on its own pseudo-terminal and its own floppy, add and delete disks on
// one data folder at the same time, round after round. After each round the catalogue holds
// exactly the disks a model holds, each as one block with every file line of its floppy, none
// lost, doubled or under another disk's ID; and the last disk's files (ID.DAT, DESCRIPT.DAT,
// DOS-CK2.DAT) all describe one disk.
TEST_F(maintenance_terminal, quorbins_on_one_folder_lose_and_mix_up_nothing) {
    constexpr int sessions = 3, rounds = 3, files_per_floppy = 150;
    std::map<std::string, std::vector<std::string>> model = {
        {"ZZ", {"ZZ. A:\\ ----------------------> KEPT", "ZZ. A:\\Z.TXT            1"}}};
    write_file(data / "CATALOG.DAT", model["ZZ"][0] + "\r\n" + model["ZZ"][1] + "\r\n");
    write_file(data / "ID.DAT", "ZZ\r\n");
    std::vector<driven> all(sessions);
    for (int k = 0; k < sessions; ++k) {
        fs::create_directory(dir / ("floppy" + std::to_string(k)));
        start_at_menu(all[k].session,
                      {"QUORBIN_DRIVE_A=" + (dir / ("floppy" + std::to_string(k))).string(),
                       "QUORBIN_TEST_LOCK_WAIT_MS=60000"});
    }
    auto id_of = [](int k, int round) {
        return std::string{static_cast<char>('A' + k), static_cast<char>('A' + round)};
    };
    // Typed in lower case, the keys arrive in upper case.
    auto typed = [](std::string id) {
        for (char& c : id) c = static_cast<char>(c - 'A' + 'a');
        return id;
    };
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> added;
        for (int k = 0; k < sessions; ++k) {
            driven& d = all[k];
            d.left_menu = d.done = false;
            if (round > 0 && (k + round) % sessions == 0) {
                std::string gone = id_of((k + 1) % sessions, round - 1);
                model.erase(gone);
                pty::send(d.session, "b" + typed(gone) + "\r");
                continue;
            }
            // A floppy of its own: every name tells the session and the round.
            fs::path floppy = dir / ("floppy" + std::to_string(k));
            fs::remove_all(floppy);
            fs::create_directory(floppy);
            std::string id = id_of(k, round);
            std::vector<std::string>& block = model[id];
            block = {id + ". A:\\ ----------------------> DISK " + id};
            for (int f = 0; f < files_per_floppy; ++f) {
                char name[13];
                std::snprintf(name, sizeof name, "S%dR%dF%03d.TXT", k, round, f);
                write_file(floppy / name, std::string(static_cast<std::size_t>(f + 1), 'x'));
                block.push_back(id + ". A:\\" + listed(name, std::to_string(f + 1)));
            }
            std::sort(block.begin() + 1, block.end());
            added.push_back(id);
            pty::send(d.session, "a " + typed(id) + "\rdisk " + typed(id) + "\r");
        }
        ASSERT_TRUE(run_to_menu(all, 60000));
        std::string faults;
        auto blocks = blocks_of(file_bytes(data / "CATALOG.DAT"), faults);
        EXPECT_EQ(faults, "");
        EXPECT_EQ(blocks, model);
        std::string last = file_bytes(data / "ID.DAT").substr(0, 2);
        ASSERT_NE(std::find(added.begin(), added.end(), last), added.end()) << last;
        EXPECT_EQ(file_bytes(data / "DESCRIPT.DAT"), "DISK " + last + "\r\n");
        std::vector<std::string> last_files = test_support::lines_of(file_bytes(data / "DOS-CK2.DAT"));
        std::sort(last_files.begin(), last_files.end());
        EXPECT_EQ(last_files, std::vector<std::string>(model[last].begin() + 1, model[last].end()));
        if (HasFailure()) return;
    }
}

// While key A's disk-check box waits for a key (here: the scan of a drive with no disk), the
// add holds neither the lock nor an open change: the header line it keeps is already on the
// disk with ID.DAT naming it, as the failed scan leaves them, and another program reads and
// writes the folder at once instead of waiting out the lock and giving up as busy.
TEST_F(maintenance_terminal, a_box_inside_an_add_holds_no_lock) {
    const std::string ab = "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
    write_file(data / "CATALOG.DAT", ab);
    write_file(data / "ID.DAT", "AB\r\n");
    fs::create_directory(dir / "other");
    write_file(dir / "other" / "B.TXT", "bb");
    start_at_menu({"QUORBIN_DRIVE_A"});
    pty::send(s, "a");
    ASSERT_TRUE(disk_check_box_dismissed(1));
    pty::send(s, "gh\r");
    ASSERT_TRUE(shows(9, 27, "DISK DESCRIPTION FOR ID GH"));
    pty::send(s, "no disk\r");
    ASSERT_TRUE(shows(12, 28, "  ADDING FILES FOR ID GH"));
    ASSERT_TRUE(shows(10, 22, disk_check_text)); // the scan that failed, waiting for its key

    const std::string header = "GH. A:\\ ----------------------> NO DISK\r\n";
    EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), ab + header);
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "GH\r\n");
    EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
    std::string quorbin = "cd '" + dir.string() + "' && QUORBIN_TEST_LOCK_WAIT_MS=1000 '" +
                          std::string(QUORBIN_PROGRAM) + "' -C data ";
    double asked = pty::now_ms();
    EXPECT_EQ(std::system((quorbin + "list >/dev/null").c_str()), 0) << "a reader";
    EXPECT_EQ(std::system((quorbin + "add XY other --drive other >/dev/null").c_str()), 0) << "a writer";
    EXPECT_LT(pty::now_ms() - asked, 900) << "neither waited for the lock";

    wait_quiet();
    pty::send(s, " ");
    ASSERT_TRUE(at_menu());
    std::string catalog = file_bytes(data / "CATALOG.DAT");
    EXPECT_TRUE(catalog.starts_with(ab + header + "XY. A:\\ ----------------------> other\r\n"))
        << catalog;
    EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
}
