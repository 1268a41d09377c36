// quorbin add-images: a folder of images catalogued in one run, the IDs given in their order,
// the descriptions made from the names, and the images that cannot be read named and skipped.
#include "tests/commands/writing_support.h"

using namespace commands_test;
using test_support::file_bytes;
using test_support::lines_of;

namespace {

class add_images_test : public writing_test {};

// 30 images, the 8th and the 21st damaged; AB and A1 are held: the others get AA, AC, ... AZ,
// A0, A2 and A3 in the order of the command line, and the damaged ones none.
TEST_F(add_images_test, catalogues_a_folder_of_images_and_goes_on_past_damaged_ones) {
    fs::create_directories(root / "pile");
    std::vector<std::string> args = {"add-images"};
    for (int n = 1; n <= 30; ++n) {
        std::string name = "pile/disk" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".img";
        if (n == 8 || n == 21) make_damaged_image(root / name);
        else make_image(root / name, {{"A.TXT", std::string(static_cast<std::size_t>(n), 'a')}, {"B.TXT", "bb"}});
        args.push_back(name);
    }
    ASSERT_EQ(on_data({"add", "AB", "HELD", "--drive", "pile/disk01.img"}).status, 0);
    ASSERT_EQ(on_data({"add", "A1", "HELD", "--drive", "pile/disk01.img"}).status, 0);
    auto result = on_data(args);
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 1u) << "LF ends each record, not CR LF";
    std::string expected;
    std::vector<std::string> ids;
    for (std::string_view first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; char c : first.substr(0, 36)) {
        std::string id = std::string("A") + c;
        if (id != "AB" && id != "A1") ids.push_back(id);
    }
    for (int n = 1, k = 0; n <= 30; ++n) {
        if (n == 8 || n == 21) continue;
        std::string name = "pile/disk" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".img";
        expected += ids[static_cast<std::size_t>(k++)] + "\t" + name + "\t2\t" +
                    std::to_string(n + 2) + "\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_NE(result.err.find("pile/disk08.img: the scan of A: (pile/disk08.img) failed"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("28 of 30 images added; not added: pile/disk08.img pile/disk21.img"),
              std::string::npos)
        << result.err;
    std::string catalog_bytes = catalog();
    EXPECT_NE(catalog_bytes.find("AA. A:\\ ----------------------> disk01.img\r\nAA. A:\\A.TXT                1\r\n"),
              std::string::npos);
    EXPECT_NE(catalog_bytes.find("A3. A:\\ ----------------------> disk30.img\r\n"), std::string::npos);
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "A3\r\n");
    EXPECT_EQ(lines_of(catalog_bytes).size(), 30 * 3u);
}

// --from, and a --describe template; names made fit: a comma, a character code page 437 has
// not, a double quote in front; a template that could not be a description is a usage error.
TEST_F(add_images_test, describes_each_image_from_its_name_or_a_template) {
    const std::pair<std::string, std::string> images[] = {
        {"plain.img", "plain.img"}, {"a,b \xE2\x82\xAC.img", "a_b _.img"}, {"\"quoted.ima", "_quoted.ima"},
        {"caf\xC3\xA9.img", "caf\x82.img"}};
    std::vector<std::string> args = {"add-images", "--from", "zy"};
    for (const auto& [name, description] : images) {
        make_image(root / name, {});
        args.push_back(name);
    }
    auto result = on_data(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string catalog_bytes = catalog();
    const char* ids[] = {"ZY", "ZZ", "Z0", "Z1"};
    for (std::size_t n = 0; n < std::size(images); ++n)
        EXPECT_NE(catalog_bytes.find(std::string(ids[n]) + ". A:\\ ----------------------> " +
                                     images[n].second + "\r\n"),
                  std::string::npos)
            << images[n].second;

    result = on_data({"add-images", "--describe", "Pile {n}: {stem} as {id}", "plain.img", "caf\xC3\xA9.img"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(catalog().find("AA. A:\\ ----------------------> Pile 1: plain as AA\r\n"), std::string::npos);
    EXPECT_NE(catalog().find("AB. A:\\ ----------------------> Pile 2: caf\x82 as AB\r\n"), std::string::npos);

    std::string before = catalog();
    for (std::vector<std::string> bad : {std::vector<std::string>{"--describe", "{nam}"},
                                         {"--describe", "a, {name}"},
                                         {"--describe", "\xF0\x9F\x98\x80 {name}"},
                                         {"--from", "A"},
                                         {"--from", "A?"}}) {
        SCOPED_TRACE(bad[1]);
        bad.insert(bad.begin(), "add-images");
        bad.push_back("plain.img");
        EXPECT_EQ(on_data(bad).status, 2);
    }
    EXPECT_EQ(catalog(), before);
}

} // namespace
