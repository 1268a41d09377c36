// The data folder named by -C DIR or QUORBIN_DATA, and the paths that are taken from the folder
// quorbin was started in, not from it: IMAGE, --drive and QUORBIN_DRIVE_x.
#include "tests/commands/writing_support.h"

using namespace commands_test;

namespace {

class data_folder_test : public writing_test {};

TEST_F(data_folder_test, paths_are_taken_from_the_start_folder) {
    fs::create_directories(root / "images");
    make_image(root / "images/one.img", {{"ONE.TXT", "1"}});
    // The same relative name in the data folder holds another floppy, which must not be read.
    fs::create_directories(data / "images");
    make_image(data / "images/one.img", {{"WRONG.TXT", "1"}});
    struct row {
        std::vector<std::string> args, settings;
        std::string id;
    } rows[] = {
        {{"-C", "data", "add", "AA", "X", "--drive", "images/one.img"}, {}, "AA"},
        {{"add", "AB", "X"}, {"QUORBIN_DATA=data", "QUORBIN_DRIVE_A=images/one.img"}, "AB"},
        {{"-C", "data", "add-images", "--from", "AC", "images/one.img"}, {"QUORBIN_DATA=elsewhere"}, "AC"},
        {{"-C", "data", "rescan", "AA"}, {"QUORBIN_DRIVE_A=images/one.img"}, "AA"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        auto result = quorbin(r.args, r.settings);
        EXPECT_EQ(result.status, 0) << result.err;
    }
    std::string expected;
    for (std::string id : {"AA", "AB", "AC"})
        expected += id + ". A:\\ ----------------------> " + (id == "AC" ? "one.img" : "X") + "\r\n" + id +
                    ". A:\\ONE.TXT              1\r\n";
    EXPECT_EQ(catalog(), expected);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(root / "CATALOG.DAT")) << "nothing written in the start folder";
}

} // namespace
