// quorbin list and quorbin show: the disks with their totals, and one disk's files.
#include "tests/commands/reading_support.h"

#include <nlohmann/json.hpp>

namespace {

using commands_test::data_folder;
using commands_test::with_no_details;
constexpr std::size_t disk_details = commands_test::disk_details_count;

// A block holds a line of another disk (not counted), a "%" size, a disk with no files, and a
// description with a comma and a byte above 127; the last line has no CR LF.
const std::string catalogue = "AB. A:\\ ----------------------> GAMES, OLD \x81\r\n"
                              "AB. A:\\README.TXT        4096\r\n"
                              "CD. A:\\STRAY.TXT           1\r\n"
                              "AB. A:\\BIG.DAT     %123456789\r\n"
                              "EF. A:\\ ---------------------->\r\n"
                              "GH. A:\\ ----------------------> WORK\r\n"
                              "GH. A:\\NOTES                12\r\n"
                              "GH. A:\\GAMES                 0";

TEST(list, one_record_per_disk_with_its_files_and_bytes) {
    data_folder folder("list");
    folder.write("CATALOG.DAT", catalogue);
    auto text = folder.run({"list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, with_no_details("AB\t2\t123460885\tGAMES, OLD \xc3\xbc\n"
                                        "EF\t0\t0\t\n"
                                        "GH\t2\t12\tWORK\n",
                                        disk_details));
    auto csv = folder.run({"list", "--csv"});
    EXPECT_EQ(csv.out, with_no_details("id,files,bytes,description\r\n"
                                       "AB,2,123460885,\"GAMES, OLD \xc3\xbc\"\r\n"
                                       "EF,0,0,\r\n"
                                       "GH,2,12,WORK\r\n",
                                       disk_details));
    auto json = folder.run({"list", "--json"});
    auto disks = nlohmann::json::parse(json.out);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0], commands_test::with_null_details(
                            nlohmann::json::parse(R"({"id":"AB","files":2,"bytes":123460885,"description":"GAMES, OLD \u00fc"})"),
                            commands_test::disk_details_heading));
    // An empty catalogue, as deleting its only disk leaves it, is a list of no disks.
    folder.write("CATALOG.DAT", "");
    auto empty = folder.run({"list", "--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "[]\n");
}

TEST(show, one_disks_files_in_each_form) {
    data_folder folder("show");
    folder.write("CATALOG.DAT", catalogue);
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"show", "ab"},
         0,
         "AB\tA:\tGAMES, OLD \xc3\xbc\tREADME.TXT\t4096\tfile\t\n"
         "AB\tA:\tGAMES, OLD \xc3\xbc\tBIG.DAT\t123456789\tfile\t\n"},
        {{"show", "CD", "--header"},
         0,
         "id\tdrive\tdescription\tname\tsize\ttype\tlong_name\n"
         "CD\tA:\t\tSTRAY.TXT\t1\tfile\t\n"},
        {{"show", "GH", "--csv"},
         0,
         "id,drive,description,name,size,type,long_name\r\n"
         "GH,A:,WORK,NOTES,12,file,\r\nGH,A:,WORK,GAMES,0,file,\r\n"},
        {{"show", "GH", "--json"},
         0,
         "[\n{\"id\":\"GH\",\"drive\":\"A:\",\"description\":\"WORK\",\"name\":\"NOTES\","
         "\"size\":12,\"type\":\"file\",\"long_name\":\"\"},\n"
         "{\"id\":\"GH\",\"drive\":\"A:\",\"description\":\"WORK\",\"name\":\"GAMES\","
         "\"size\":0,\"type\":\"file\",\"long_name\":\"\"}\n]\n"},
        {{"show", "GH", "--jsonl"},
         0,
         "{\"id\":\"GH\",\"drive\":\"A:\",\"description\":\"WORK\",\"name\":\"NOTES\","
         "\"size\":12,\"type\":\"file\",\"long_name\":\"\"}\n"
         "{\"id\":\"GH\",\"drive\":\"A:\",\"description\":\"WORK\",\"name\":\"GAMES\","
         "\"size\":0,\"type\":\"file\",\"long_name\":\"\"}\n"},
        {{"show", "EF"}, 0, ""},
        {{"show", "ZZ"}, 1, ""},
        {{"show", "ABC"}, 2, ""},
        {{"show"}, 2, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.size() > 1 ? r.args.back() : "no ID");
        auto result = folder.run(r.args);
        EXPECT_EQ(result.status, r.status);
        // Nothing is recorded beside this catalogue: each detail is empty, or null.
        std::string out = r.out;
        if (r.args.back() == "--json" || r.args.back() == "--jsonl")
            for (std::size_t at = 0; (at = out.find("\"long_name\":\"\"", at)) != std::string::npos;)
                out.insert(at += 14, commands_test::null_details_json());
        else
            out = with_no_details(out);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err.empty(), r.status == 0) << result.err;
    }
    EXPECT_EQ(folder.run({"show", "ZZ"}).err, "quorbin: show: no disk ZZ in the catalogue\n");
}

// A folder with no catalogue says which folder it is and how to make or name one, for every
// command that needs one.
TEST(list, a_missing_or_unreadable_catalogue_is_an_error) {
    data_folder folder("list-errors");
    const std::string hint =
        "quorbin: " + folder.path.string() +
        " holds no catalogue (no CATALOG.DAT): 'quorbin init' makes one there, and -C DIR or "
        "QUORBIN_DATA names the folder of another\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"delete", "AB"},
                                          {"add", "AB", "X"},
                                          {"rescan", "AB"},
                                          {"add-images", "x.img"}}) {
        SCOPED_TRACE(args[0]);
        auto missing = folder.run(args);
        EXPECT_NE(missing.status, 0);
        EXPECT_EQ(missing.err, "quorbin: " + args[0] + ": " + hint.substr(9));
    }
    for (std::string command : {"list", "show", "export", "find", "check"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command};
        if (command == "show" || command == "find") args.push_back("AB");
        auto missing = folder.run(args);
        EXPECT_EQ(missing.status, 2);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, hint);
        std::filesystem::create_directory(folder / "CATALOG.DAT");
        auto folder_in_place = folder.run(args);
        EXPECT_EQ(folder_in_place.status, 2);
        EXPECT_EQ(folder_in_place.err, "quorbin: CATALOG.DAT: cannot be read to its end\n");
        std::filesystem::remove(folder / "CATALOG.DAT");
    }
}

} // namespace
