// quorbin init: the files of a new catalogue, a first start of the menus with no disk-check box,
// and a folder that holds a catalogue refused.
#include "tests/commands/writing_support.h"

#include "shell/shell.h"

using namespace commands_test;
using test_support::file_bytes;
using test_support::files_of;

namespace {

class init_test : public writing_test {};

// The disk-check boxes (three alert beeps each) that QUORBIN shows from its start to the title
// screen's key S, run on the headless console in the folder.
int boxes_at_first_start(const fs::path& folder) {
    fs::path old = fs::current_path();
    fs::current_path(folder);
    console::start_headless();
    console::type_keys("S");
    int status = shell::run_quorbin();
    fs::current_path(old);
    EXPECT_EQ(status, console::script_exhausted);
    int tones = 0;
    for (const console::sound_event& s : console::headless.sounds) tones += s.frequency == 1530;
    return tones / 3;
}

TEST_F(init_test, makes_the_files_of_a_new_catalogue_in_a_new_folder) {
    auto result = quorbin({"-C", "new/deeper", "init"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    test_support::snapshot expected = {
        {"SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n"}, {"GETDRIVE.DAT", "A:\r\n"}, {"CATALOG.DAT", ""},
        {"ID.DAT", "\r\n"}, {"QUORBIN.LCK", ""}};
    EXPECT_EQ(files_of(root / "new/deeper"), expected);
    EXPECT_EQ(boxes_at_first_start(root / "new/deeper"), 0);
    fs::create_directories(root / "bare");
    EXPECT_EQ(boxes_at_first_start(root / "bare"), 2) << "without them: the open and the end test of SET-UP.DAT";
}

TEST_F(init_test, refuses_a_folder_that_holds_a_catalogue) {
    for (const char* name : {"CATALOG.DAT", "SET-UP.DAT", "catalog.dat"}) {
        SCOPED_TRACE(name);
        fs::remove_all(root / "old");
        fs::create_directories(root / "old");
        test_support::write_file(root / "old" / name, "AB. A:\\ ----------------------> KEEP\r\n");
        test_support::snapshot before = files_of(root / "old");
        auto result = quorbin({"-C", "old", "init"}, {"QUORBIN_DATA=elsewhere"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("holds a catalogue already"), std::string::npos) << result.err;
        EXPECT_EQ(files_of(root / "old", root / "old/QUORBIN.LCK"), before);
    }
    EXPECT_FALSE(fs::exists(root / "elsewhere")) << "-C comes before QUORBIN_DATA";
    EXPECT_EQ(run_quorbin(data, {"init"}).status, 1) << "the current folder, by default";
}

} // namespace
