// add and add-images on images saved without the end of their volume: the listing is catalogued
// as the scan gives it, and standard error says that the image ends early and how many of the
// files listed have data beyond its end.
#include "tests/commands/writing_support.h"

using namespace commands_test;

namespace {

class short_image_test : public writing_test {};

// The floppy's data area starts at byte 16,896 (sector 33) with cluster 2, a cluster of 512
// bytes each, as mcopy fills them: A.TXT in 2 and 3 (to byte 17,496), the folder GAMES in 4
// (17,920 to 18,432), GAMES\B.TXT in 5 and 6 (to 19,432), C.TXT in 7 to 12 (to 22,456).
TEST_F(short_image_test, add_says_how_many_files_lie_beyond_the_end) {
    fs::path whole = root / "whole.img", image = root / "short.img";
    make_image(whole, {{"A.TXT", std::string(600, 'a')}, {"GAMES/", ""}, {"GAMES/B.TXT", std::string(1000, 'b')},
                       {"EMPTY", ""}, {"C.TXT", std::string(3000, 'c')}});
    const std::string ends = "the image in A: (short.img) ends before its volume does (";
    struct row {
        std::uintmax_t size;
        bool tree;
        std::string warning; // "" for none
    } rows[] = {
        {1474560, false, ""},
        {1474560, true, ""},
        {22456, false, ends + "22456 of 1474560 bytes): the data of 0 of its 3 files lie beyond its end"},
        {22455, false, ends + "22455 of 1474560 bytes): the data of 1 of its 3 files lie beyond its end"},
        {17000, false, ends + "17000 of 1474560 bytes): the data of 2 of its 3 files lie beyond its end"},
        {19000, true, ends + "19000 of 1474560 bytes): the data of 2 of its 4 files lie beyond its end"},
        {19432, true, ends + "19432 of 1474560 bytes): the data of 1 of its 4 files lie beyond its end"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + (r.tree ? " tree" : " root"));
        fs::remove_all(data);
        ASSERT_EQ(quorbin({"-C", "data", "init"}).status, 0);
        fs::copy_file(whole, image, fs::copy_options::overwrite_existing);
        fs::resize_file(image, r.size);
        std::vector<std::string> args = {"add", "AB", "X", "--drive", "short.img"};
        if (r.tree) args.push_back("--tree");
        auto result = on_data(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, r.warning.empty() ? "" : "quorbin: add: " + r.warning + "\n");
        EXPECT_NE(catalog().find("AB. A:\\C.TXT             3000\r\n"), std::string::npos) << "the listing stands";
    }
    // add-images says it of each image it adds, in a catalogue that does not hold the image
    // already (it would say that too).
    fs::remove_all(data);
    ASSERT_EQ(quorbin({"-C", "data", "init"}).status, 0);
    auto images = on_data({"add-images", "short.img", "whole.img"});
    EXPECT_EQ(images.status, 0) << images.err;
    EXPECT_EQ(images.err, "quorbin: add-images: short.img: " + ends +
                              "19432 of 1474560 bytes): the data of 1 of its 3 files lie beyond its end\n"
                              "quorbin: add-images: 2 of 2 images added\n");
}

} // namespace
