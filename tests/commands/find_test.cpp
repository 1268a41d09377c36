// quorbin find: LOCATE's matching, one record per hit, as text, CSV or JSON.
#include "tests/commands/reading_support.h"

#include <nlohmann/json.hpp>

namespace {

using commands_test::data_folder;

// Three floppies catalogued by TALLYDIR from images, and a block with a "%" size and a comma
// in its description written by hand.
void make_catalogue(const data_folder& folder) {
    std::filesystem::path image = folder / "disk.img";
    commands_test::make_image(image, {{"README.TXT", 4096}, {"COMMAND.COM", 3000}, {"GAME.EXE", 70000},
                                      {"NOTES", 12}});
    commands_test::catalogue_image(folder, "AB", "GAMES AND UTILITIES", image);
    commands_test::make_image(image, {{"README", 10}, {"LETTER.TXT", 2222}, {"EDIT.COM", 512}});
    commands_test::catalogue_image(folder, "CD", "WORD PROCESSING", image);
    commands_test::make_image(image, {});
    commands_test::catalogue_image(folder, "EF", "EMPTY TXT DISK", image);
    std::ofstream(folder / "CATALOG.DAT", std::ios::binary | std::ios::app)
        << "GH. A:\\ ----------------------> BACKUP, OLD\r\n"
        << "GH. A:\\BIG.DAT     %123456789\r\n";
}

// The hits of find's plain output; the name and size of each must be what LOCATE listed.
TEST(find, agrees_with_locate_for_every_kind_of_text) {
    data_folder folder("find-locate");
    make_catalogue(folder);
    const char* texts[] = {"README", "readme", "*.TXT", "????.COM", "README.*", "AB.", "ef.",
                           "GAMES", "E",      "TXT",   "x",        "*",        "BIG"};
    for (std::string text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::string> expected;
        for (const std::string& line : commands_test::output_lines(commands_test::run_locate(folder, text))) {
            std::string id = line.substr(0, 2), name, size;
            if (auto file = store::parse_file_line(line)) {
                name = std::string(file->name);
                size = file->size ? std::to_string(*file->size) : "";
            }
            expected.push_back(id + "\t" + name + "\t" + size);
        }
        auto result = folder.run({"find", text});
        std::vector<std::string> hits;
        for (const std::string& line : commands_test::output_lines(result.out))
            hits.push_back(line.substr(0, line.rfind('\t')));
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(result.status, expected.empty() ? 1 : 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(commands_test::output_lines(commands_test::run_locate(folder, "README")).empty());
}

// Each hit carries its disk's whole description (a comma in it too); a header line that matches
// is a hit with no name and no size. The three forms say the same.
TEST(find, hits_carry_the_description_in_each_form) {
    data_folder folder("find-forms");
    make_catalogue(folder);
    auto text = folder.run({"find", "big"});
    EXPECT_EQ(text.out, "GH\tBIG.DAT\t123456789\tBACKUP, OLD\n");
    auto csv = folder.run({"find", "BACKUP", "--csv"});
    EXPECT_EQ(csv.out, "id,name,size,description\r\nGH,,,\"BACKUP, OLD\"\r\n");
    auto json = folder.run({"find", "gh.", "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::parse(R"([{"id":"GH","name":null,"size":null,"description":"BACKUP, OLD"},
                                        {"id":"GH","name":"BIG.DAT","size":123456789,"description":"BACKUP, OLD"}])"));
    auto none = folder.run({"find", "NOSUCH", "--json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());
}

// UTF-8 on the command line, code page 437 in the file: "é" finds the byte 130 and shows it as
// "é" again; a search for "-v" is a search after "--".
TEST(find, text_is_utf8_and_may_start_with_a_dash) {
    data_folder folder("find-text");
    folder.write("CATALOG.DAT", "AB. A:\\ ----------------------> CAF\x82 -V\r\nAB. A:\\X.TXT          1\r\n");
    auto accented = folder.run({"find", "caf\xc3\xa9"});
    EXPECT_EQ(accented.status, 0);
    EXPECT_EQ(accented.out, "AB\t\t\tCAF\xc3\xa9 -V\n");
    auto dash = folder.run({"find", "--", "-v"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, accented.out);
}

TEST(find, errors_and_their_status) {
    data_folder folder("find-errors");
    struct row {
        std::vector<std::string> args;
        std::string err; // how standard error starts
    } rows[] = {
        {{"find", "README"}, "quorbin: CATALOG.DAT: No such file or directory\n"},
        {{"find"}, "quorbin find: TEXT is required"},
        {{"find", "X", "--json", "--csv"}, "quorbin find: --json excludes --csv"},
        {{"find", ""}, "quorbin: find: the text is empty\n"},
        {{"find", "\xe2\x82\xac"}, "quorbin: find: the text holds a character that code page 437 has not\n"},
        {{"find", "\xff"}, "quorbin: find: the text holds a character that code page 437 has not\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        auto result = folder.run(r.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(r.err, 0), 0u) << result.err;
    }
}

} // namespace
