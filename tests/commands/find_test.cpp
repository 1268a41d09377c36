// quorbin find: LOCATE's matching, one record per hit, as text, CSV or JSON.
#include "tests/commands/reading_support.h"

#include "commands/reading.h"
#include "console/console.h"

#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace {

using commands_test::data_folder;
using commands_test::no_details_csv;
using commands_test::no_details_tsv;
using commands_test::with_null_details;

// The fields of a line of the tab-separated form.
std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0, tab;; at = tab + 1) {
        tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos) return fields;
    }
}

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
        for (const std::string& line : commands_test::output_lines(result.out)) {
            std::vector<std::string> fields = tab_fields(line);
            ASSERT_EQ(fields.size(), 21u) << line;
            hits.push_back(fields[0] + "\t" + fields[3] + "\t" + fields[4]);
        }
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(result.status, expected.empty() ? 1 : 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(commands_test::output_lines(commands_test::run_locate(folder, "README")).empty());
}

// The code-page-437 form of UTF-8 text.
std::string cp437(const std::string& utf8) {
    std::size_t missing = 0;
    return console::utf8_to_cp437(utf8, '?', missing);
}

// Letters above 127 fold as LOCATE and PRINT fold them, each pair that code page 437 has in both
// cases: find, LOCATE and PRINT give the same records for a text in either case, and keep apart
// the letters that only look alike or have no other case.
TEST(find, letters_of_code_page_437_fold_as_locate_and_print_fold_them) {
    data_folder folder("find-letters");
    folder.write("CATALOG.DAT",
                 cp437("AB. A:\\ ----------------------> Crème brûlée für Æsop\r\n"
                       "AB. A:\\CAFÉME~1.TXT      12\r\n"
                       "AB. A:\\SMÖRGÅ~1.DOC       5\r\n"
                       "AB. A:\\ÇÜÄÆÑΣΦ.TXT       7\r\n"
                       "AB. A:\\àÿÉ.BAT           1\r\n"
                       "AÉ. A:\\ ----------------------> ANOTHER DISK\r\n"
                       "AÉ. A:\\CAFE.TXT          3\r\n"));
    const char* texts[] = {"café", "CAFÉ", "smörgå", "SMÖRGÅ", "çüäæñσφ", "*é*.txt", "caf?me~1.*",
                           "FÜR", "æsop", "crème", "à", "ÿ", "Aé.", "AÉ.", "aé."};
    for (std::string text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::string> expected;
        for (const std::string& line : commands_test::output_lines(commands_test::run_locate(folder, cp437(text))))
            expected.push_back(line.substr(0, 2));
        auto result = folder.run({"find", text});
        std::vector<std::string> hits;
        for (const std::string& line : commands_test::output_lines(result.out))
            hits.push_back(cp437(line.substr(0, line.find('\t'))));
        EXPECT_EQ(hits, expected);
    }
    auto lines = [&](const std::string& text) { return commands_test::output_lines(folder.run({"find", text}).out); };
    EXPECT_EQ(lines("café").size(), 1u);
    EXPECT_EQ(lines("café"), lines("CAFÉ"));
    EXPECT_EQ(lines("SMÖRGÅ").size(), 1u);
    EXPECT_EQ(lines("çüäæñσφ").size(), 1u);
    EXPECT_EQ(lines("FÜR").size(), 1u);  // in the description
    EXPECT_EQ(lines("crème").size(), 1u); // È is not in code page 437: è has no capital
    EXPECT_EQ(lines("à").size(), 1u);     // nor has à: it matches itself alone
    EXPECT_EQ(lines("ÿ").size(), 1u);
    EXPECT_EQ(lines("Aé.").size(), 0u);   // a label folds a to z alone: AÉ is another disk
    EXPECT_EQ(lines("aÉ.").size(), 2u);
}

// Each hit carries its disk's whole description (a comma in it too); a header line that matches
// is a hit with no name and no size. The three forms say the same.
TEST(find, hits_carry_the_description_in_each_form) {
    data_folder folder("find-forms");
    make_catalogue(folder);
    auto text = folder.run({"find", "big"});
    EXPECT_EQ(text.out, "GH\tA:\tBACKUP, OLD\tBIG.DAT\t123456789\tfile\t" + no_details_tsv() + "\n");
    auto csv = folder.run({"find", "BACKUP", "--csv"});
    EXPECT_EQ(csv.out, commands_test::entry_csv_heading() + "GH,A:,\"BACKUP, OLD\",,,," +
                           no_details_csv() + "\r\n");
    auto json = folder.run({"find", "gh.", "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::array(
                  {with_null_details(nlohmann::json::parse(
                       R"({"id":"GH","drive":"A:","description":"BACKUP, OLD","name":null,"size":null,
                           "type":null,"long_name":""})")),
                   with_null_details(nlohmann::json::parse(
                       R"({"id":"GH","drive":"A:","description":"BACKUP, OLD","name":"BIG.DAT",
                           "size":123456789,"type":"file","long_name":""})"))}));
    auto none = folder.run({"find", "NOSUCH", "--json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());
}

// A hit's description is its header line's up to the line's end, whichever end it has and
// wherever it falls, a comma in it too: the header line read from the buffer or from the file.
// Long descriptions put the line's end on either side of where its search widens.
TEST(find, description_runs_to_each_kind_of_line_end) {
    data_folder folder("find-ends");
    std::string description = "SAVED, \"WORK\" AND GAMES OF 1998";
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= description.size(); ++size) sizes.push_back(size);
    for (std::size_t size = 218; size <= 230; ++size) sizes.push_back(size);
    for (std::size_t size = 730; size <= 742; ++size) sizes.push_back(size);
    while (description.size() < sizes.back()) description += " AND MORE, " + std::to_string(description.size());
    for (std::string end : {"\r\n", "\n", "\r", "\x1a"})
        for (std::size_t size : sizes) {
            std::string text = description.substr(0, size);
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(end[0]));
            folder.write("CATALOG.DAT", "AB. A:\\ ----------------------> " + text + end +
                                            (end == "\x1a" ? "" : "AB. A:\\X.TXT          1\r\n"));
            std::size_t last = text.find_last_not_of(' ');
            text.erase(last == std::string::npos ? 0 : last + 1);
            auto result = folder.run({"find", "AB."});
            EXPECT_EQ(result.out,
                      "AB\tA:\t" + text + "\t\t\t\t" + no_details_tsv() + "\n" +
                          (end == "\x1a" ? ""
                                          : "AB\tA:\t" + text + "\tX.TXT\t1\tfile\t" + no_details_tsv() + "\n"));
        }
}

// UTF-8 on the command line, code page 437 in the file: "é" finds the byte 130 and shows it as
// "é" again; a search for "-v" is a search after "--".
TEST(find, text_is_utf8_and_may_start_with_a_dash) {
    data_folder folder("find-text");
    folder.write("CATALOG.DAT", "AB. A:\\ ----------------------> CAF\x82 -V\r\nAB. A:\\X.TXT          1\r\n");
    auto accented = folder.run({"find", "caf\xc3\xa9"});
    EXPECT_EQ(accented.status, 0);
    EXPECT_EQ(accented.out, "AB\tA:\tCAF\xc3\xa9 -V\t\t\t\t" + no_details_tsv() + "\n");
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
        {{"find", "README"},
         "quorbin: " + folder.path.string() + " holds no catalogue (no CATALOG.DAT)"},
        {{"find"}, "quorbin find: missing TEXT\n"},
        {{"find", "-x"},
         "quorbin find: unknown option -x (put -- before an argument that starts with a dash)\n"},
        {{"find", "X", "--json", "--csv"}, "quorbin find: --json and --csv cannot go together\n"},
        {{"find", "X", "--csv-safe"}, "quorbin find: --csv-safe needs --csv\n"},
        {{"find", "X", "--header", "--jsonl"},
         "quorbin find: --header and --jsonl cannot go together\n"},
        {{"find", ""}, "quorbin: find: the text is empty\n"},
        {{"find", "\xe2\x82\xac"},
         "quorbin: find: the text holds U+20AC (\xe2\x82\xac), which code page 437 has not\n"},
        {{"find", "caf\xe2\x80\x93"},
         "quorbin: find: the text holds U+2013 (\xe2\x80\x93), which code page 437 has not\n"},
        {{"find", "\xff"},
         "quorbin: find: the text is not UTF-8: byte 0xFF at byte 1 starts no character\n"},
        {{"find", "ab\xed\xa0\x80"},
         "quorbin: find: the text is not UTF-8: byte 0xED at byte 3 starts no character\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        auto result = folder.run(r.args);
        EXPECT_EQ(result.status, 2);
        if (r.args.size() > 1 && r.args[1] == "-x") { // unknown option: the usage follows
            EXPECT_NE(result.err.find("\nUsage: quorbin find"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(r.err, 0), 0u) << result.err;
    }
}

} // namespace

namespace {

// The plain conversion that the table stands in for: printable ASCII as itself, every other
// code as the console's glyph.
std::string plain_utf8(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        auto code = static_cast<unsigned char>(c);
        if (code >= 0x20 && code < 0x7F)
            out += c;
        else
            console::append_utf8(out, console::cp437_to_unicode(code));
    }
    return out;
}

// The field as RFC 4180 and JSON write UTF-8 text, escaped after the conversion.
std::string plain_csv(std::string_view cp437) {
    std::string text = plain_utf8(cp437), out;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return "\"" + out + "\"";
}

std::string plain_json(std::string_view cp437) { return nlohmann::json(plain_utf8(cp437)).dump(); }

// Random text of the bytes that trouble a converter or an escaper most, and of any byte.
std::string awkward_text(std::mt19937& random, std::size_t longest) {
    static const std::string awkward = std::string("\",\\\r\n\x1a\x7f\x80\xff%>\t ", 14) + std::string(1, '\0');
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text)
        c = random() % 3 == 0 ? awkward[random() % awkward.size()] : static_cast<char>(random() % 256);
    return text;
}

// The records written into a file, as the command's standard output would get them.
std::string written(commands::output_form form, const std::vector<std::vector<commands::field>>& records) {
    std::FILE* file = std::tmpfile();
    commands::record_writer writer;
    writer.out.fd = fileno(file);
    commands::records_start(writer, form, {"id", "name", "size"});
    for (const auto& fields : records) commands::record_write(writer, fields);
    EXPECT_EQ(commands::records_end(writer), 0);
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// The conversion into a buffer of its own room (three bytes for each and one more), the end it
// gives being where the text ends.
std::string put_utf8(std::string_view cp437) {
    std::string room(3 * cp437.size() + 1, '\0');
    return room.substr(0, static_cast<std::size_t>(commands::put_cp437(room.data(), cp437) - room.data()));
}

// Every code alone and all of them in a row turn into what the plain conversion gives; so do
// runs of printable ASCII broken at every place by one other code, for the eight at a time.
TEST(find_output, table_conversion_agrees_with_the_glyphs_for_every_byte) {
    std::string all;
    for (int code = 0; code < 256; ++code) {
        std::string one(1, static_cast<char>(code)), out = "x";
        commands::append_cp437(out, one);
        std::string expected = "x";
        expected += plain_utf8(one);
        EXPECT_EQ(out, expected) << code;
        EXPECT_EQ(put_utf8(one), plain_utf8(one)) << code;
        all += one;
    }
    EXPECT_EQ(commands::from_cp437(all + all), plain_utf8(all + all));
    EXPECT_EQ(put_utf8(all + all), plain_utf8(all + all));
    const std::string printable = "ABCDEFGHIJKLMNOPQRSTUVWX ~!";
    for (char other : std::string("\x1f\x7f\x80\xff\0\t", 6))
        for (std::size_t at = 0; at <= printable.size(); ++at) {
            std::string text = printable;
            text.insert(at, 1, other);
            SCOPED_TRACE(text);
            EXPECT_EQ(put_utf8(text), plain_utf8(text));
            EXPECT_EQ(put_utf8(text.substr(at)), plain_utf8(text.substr(at)));
        }
}

// Records of random awkward fields, in each form, against conversion then escaping; enough of
// them that the output's buffer is sent several times, a field left out, a null and texts made
// ready beforehand among them, and one record larger than the buffer.
TEST(find_output, records_agree_with_converting_then_escaping) {
    std::mt19937 random(437);
    std::vector<std::string> texts;
    for (int k = 0; k < 6000; ++k) texts.push_back(awkward_text(random, 150));
    for (int k = 0; k < 3000; ++k) texts[1001] += awkward_text(random, 150); // longer than a block
    using commands::output_form;
    for (output_form form : {output_form::text, output_form::csv, output_form::json, output_form::jsonl}) {
        SCOPED_TRACE(static_cast<int>(form));
        std::vector<std::vector<commands::field>> records;
        std::deque<std::string> views; // what the digits and ready fields view
        std::string expected = form == output_form::csv ? "id,name,size\r\n" : form == output_form::json ? "[" : "";
        for (std::size_t k = 0; k + 1 < texts.size(); k += 2) {
            std::optional<std::uint64_t> size;
            if (k % 3) size = random();
            commands::field size_field = commands::number_field(size);
            if (k % 4 == 0) size_field = commands::digits_field(size ? std::optional<std::string_view>(
                                                                      views.emplace_back(std::to_string(*size)))
                                                                : std::nullopt);
            commands::field name_field = commands::text_field(texts[k + 1]);
            if (k % 7 == 0) { // the same text made ready beforehand
                std::string& ready = views.emplace_back("x"); // before it, to be kept
                commands::append_field_form(ready, form, texts[k + 1]);
                name_field = commands::ready_field(std::string_view(ready).substr(1));
            }
            records.push_back({commands::text_field(texts[k]), name_field,
                               k % 5 ? size_field : commands::left_out_field()});
            std::string number = size ? std::to_string(*size) : "";
            if (form == output_form::text) {
                expected += plain_utf8(texts[k]) + "\t" + plain_utf8(texts[k + 1]) + "\t" +
                            (k % 5 ? number : "") + "\n";
            } else if (form == output_form::csv) {
                expected += plain_csv(texts[k]) + "," + plain_csv(texts[k + 1]) + "," + (k % 5 ? number : "") + "\r\n";
            } else {
                if (form == output_form::json) expected += k ? ",\n" : "\n";
                expected += "{\"id\":" + plain_json(texts[k]) + ",\"name\":" + plain_json(texts[k + 1]) +
                            (k % 5 ? ",\"size\":" + (size ? number : "null") : "") + "}";
                if (form == output_form::jsonl) expected += "\n";
            }
        }
        if (form == output_form::json) expected += "\n]\n";
        EXPECT_EQ(written(form, records), expected);
    }
}

// find's parse of a hit's line against the catalogue's own: random file lines of awkward
// names and sizes ("%", too many digits, none, blanks, runs of digits broken by the bytes just
// past '0' and '9'), and header lines, which it never parses.
TEST(find_output, hit_parse_agrees_with_the_file_line_parser) {
    std::mt19937 random(26);
    const char* sizes[] = {"       1", "%123456789", "  %12", "99999999999999999999", "18446744073709551615",
                           "18446744073709551616", "", "00000012", "0000", "%0", "0018446744073709551615",
                           "000018446744073709551616", "  ", "12%", " 5 ", "%", "1234:5678", "12345?78",
                           "/1234567", "1234567;", "123456789:123456", "0123456789012345"};
    const char* fronts[] = {"AB. A:\\", "AB. A:\\GAMES\\", "A", "", "\\", "AB. C:DISK\\", "AB. A:\\ ---------------------->"};
    for (int k = 0; k < 20000; ++k) {
        std::string line = fronts[random() % std::size(fronts)] + awkward_text(random, 20);
        if (random() % 2) line += std::string(random() % 3, ' ') + sizes[random() % std::size(sizes)];
        if (random() % 8 == 0 && line.size() > 31) line[30] = '>';
        SCOPED_TRACE(line);
        auto plain = store::parse_file_line(line);
        if (companions::is_header_record(line)) {
            EXPECT_FALSE(plain); // the two tests of a header line agree
            continue;
        }
        auto quick = commands::file_line_name_size(line);
        ASSERT_EQ(quick.has_value(), plain.has_value());
        if (!plain) continue;
        EXPECT_EQ(quick->name, plain->name);
        ASSERT_EQ(quick->size.has_value(), plain->size.has_value());
        if (plain->size) {
            EXPECT_EQ(*quick->size, std::to_string(*plain->size));
        }
    }
}

} // namespace

namespace {

using commands_test::data_folder;

// Two disks of the deep scan with LONGNAME.DAT beside them: a long name with a comma and a
// code-page-437 letter, one of a deep entry, and one whose file line is gone.
void make_long_name_catalogue(const data_folder& folder) {
    folder.write("CATALOG.DAT", "AB. A:\\ ----------------------> HOLIDAY, 1998\r\n"
                                "AB. A:\\MYHOLI~1.JPG      1234\r\n"
                                "AB. A:\\PHOTOS\\BEACH~1.JPG       500\r\n"
                                "AB. A:\\README.TXT          10\r\n"
                                "CD. A:\\ ----------------------> WORK\r\n"
                                "CD. A:\\LETTER~1.DOC        99\r\n"
                                "CD. A:\\PLAIN.TXT            5\r\n");
    folder.write("LONGNAME.DAT", "AB. A:\\MYHOLI~1.JPG,\"My Holiday Photos 1998.jpg\"\r\n"
                                 "AB. A:\\PHOTOS\\BEACH~1.JPG,\"Beach, day \x82.jpg\"\r\n"
                                 "AB. A:\\GONE~1.TXT,\"Gone long ago.txt\"\r\n"
                                 "CD. A:\\LETTER~1.DOC,\"Letter to the bank.doc\"\r\n");
}

// find matches the long names as LOCATE does, and shows each hit's long name as a fifth field
// (a long_name column in CSV, a member in JSON only when there is one).
TEST(find_long_names, matches_and_shows_them_as_locate_does) {
    data_folder folder("find-long");
    make_long_name_catalogue(folder);
    for (std::string text : {"holiday", "BEACH", "*.JPG", "bank", "AB.", "txt", "1998", "NONE"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> expected;
        for (const std::string& line : commands_test::output_lines(commands_test::run_locate(folder, text))) {
            std::size_t quote = line.find("  \"");
            std::string record = line.substr(0, quote), long_name;
            if (quote != std::string::npos) long_name = line.substr(quote + 3, line.size() - quote - 4);
            auto file = store::parse_file_line(record);
            expected.push_back(record.substr(0, 2) + "\t" + (file ? std::string(file->name) : "") + "\t" +
                               commands::from_cp437(long_name));
        }
        auto result = folder.run({"find", text});
        std::vector<std::string> hits;
        for (const std::string& line : commands_test::output_lines(result.out)) {
            std::vector<std::string> fields = tab_fields(line);
            ASSERT_EQ(fields.size(), 21u) << line;
            hits.push_back(fields[0] + "\t" + fields[3] + "\t" + fields[6]);
        }
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(result.status, expected.empty() ? 1 : 0);
    }
    EXPECT_EQ(folder.run({"find", "holiday"}).out,
              "AB\tA:\tHOLIDAY, 1998\t\t\t\t" + no_details_tsv() + "\n" +
                  "AB\tA:\tHOLIDAY, 1998\tMYHOLI~1.JPG\t1234\tfile\tMy Holiday Photos 1998.jpg" +
                  no_details_tsv() + "\n");
    EXPECT_EQ(folder.run({"find", "beach", "--csv"}).out,
              commands_test::entry_csv_heading() +
                  "AB,A:,\"HOLIDAY, 1998\",PHOTOS\\BEACH~1.JPG,500,file,\"Beach, day \xc3\xa9.jpg\"" +
                  no_details_csv() + "\r\n");
    EXPECT_EQ(nlohmann::json::parse(folder.run({"find", "*.doc", "--json"}).out),
              nlohmann::json::array({with_null_details(nlohmann::json::parse(
                  R"({"id":"CD","drive":"A:","description":"WORK","name":"LETTER~1.DOC","size":99,
                      "type":"file","long_name":"Letter to the bank.doc"})"))}));
    EXPECT_EQ(nlohmann::json::parse(folder.run({"find", "plain", "--json"}).out),
              nlohmann::json::array({with_null_details(nlohmann::json::parse(
                  R"({"id":"CD","drive":"A:","description":"WORK","name":"PLAIN.TXT","size":5,
                      "type":"file","long_name":""})"))}));
}

// export pairs LONGNAME.DAT with the file lines in one pass: each long name beside its own
// entry, none beside an entry that has none, the one whose file line is gone passed over.
TEST(find_long_names, export_gives_each_file_line_its_long_name) {
    data_folder folder("export-long");
    make_long_name_catalogue(folder);
    auto text = folder.run({"export"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, commands_test::with_no_details(
                            "AB\tA:\tHOLIDAY, 1998\tMYHOLI~1.JPG\t1234\tfile\tMy Holiday Photos 1998.jpg\n"
                            "AB\tA:\tHOLIDAY, 1998\tPHOTOS\\BEACH~1.JPG\t500\tfile\tBeach, day \xc3\xa9.jpg\n"
                            "AB\tA:\tHOLIDAY, 1998\tREADME.TXT\t10\tfile\t\n"
                            "CD\tA:\tWORK\tLETTER~1.DOC\t99\tfile\tLetter to the bank.doc\n"
                            "CD\tA:\tWORK\tPLAIN.TXT\t5\tfile\t\n"));
    auto json = nlohmann::json::parse(folder.run({"export", "--json"}).out);
    ASSERT_EQ(json.size(), 5u);
    EXPECT_EQ(json[3]["long_name"], "Letter to the bank.doc");
    EXPECT_EQ(json[4]["long_name"], "");
    // Without LONGNAME.DAT the layout stays: every long name empty.
    std::string csv = folder.run({"export", "--csv"}).out;
    std::filesystem::remove(folder / "LONGNAME.DAT");
    std::string without = folder.run({"export"}).out;
    EXPECT_EQ(without, commands_test::with_no_details("AB\tA:\tHOLIDAY, 1998\tMYHOLI~1.JPG\t1234\tfile\t\n"
                                                      "AB\tA:\tHOLIDAY, 1998\tPHOTOS\\BEACH~1.JPG\t500\tfile\t\n"
                                                      "AB\tA:\tHOLIDAY, 1998\tREADME.TXT\t10\tfile\t\n"
                                                      "CD\tA:\tWORK\tLETTER~1.DOC\t99\tfile\t\n"
                                                      "CD\tA:\tWORK\tPLAIN.TXT\t5\tfile\t\n"));
    std::size_t heading = commands_test::entry_csv_heading().size();
    EXPECT_EQ(folder.run({"export", "--csv"}).out.substr(0, heading), csv.substr(0, heading));
    EXPECT_EQ(nlohmann::json::parse(
                  commands_test::output_lines(folder.run({"find", "holiday", "--jsonl"}).out)[0])
                  .size(),
              21u);
}

} // namespace

namespace {

using commands_test::data_folder;

// A disk of the deep scan: a folder with entries (its next line lies inside it), one whose name
// is the start of another's (PHOTOS2 is not inside PHOTO), an empty folder and an empty file,
// which the catalogue cannot tell apart, and a last line of size 0 that nothing follows. A NUL
// byte early on makes find read every next line from the file instead of from its buffer.
const std::string deep_catalogue = "AB. A:\\ ----------------------> @HOME, \"1998\"\r\n"
                                   "AB. A:\\PHOTO                 0\r\n"
                                   "AB. A:\\PHOTO\\BEACH~1.JPG       500\r\n"
                                   "AB. A:\\PHOTO\\SUB              0\r\n"
                                   "AB. A:\\PHOTO\\SUB\\-X.TXT            7\r\n"
                                   "AB. A:\\PHOTOS2               0\r\n"
                                   "AB. A:\\EMPTY.TXT             0\r\n"
                                   "CD. A:\\ ----------------------> =1+2\r\n"
                                   "CD. A:\\PHOTO                 0";
const char* const deep_types[] = {"folder", "file", "folder", "file", "file", "file"};

// find, show and export write the same records, field for field, in every form; the folders
// that the catalogue shows are folders, with the buffer or the file telling.
TEST(record_layout, find_show_and_export_agree_field_for_field) {
    data_folder folder("layout");
    for (std::string nul : {std::string(), std::string(1, '\0')}) {
        SCOPED_TRACE(nul.empty() ? "from the buffer" : "from the file");
        folder.write("CATALOG.DAT", nul + deep_catalogue);
        folder.write("LONGNAME.DAT", "AB. A:\\PHOTO\\BEACH~1.JPG,\"Beach, day.jpg\"\r\n");
        for (std::vector<std::string> form : {std::vector<std::string>{},
                                              {"--header"},
                                              {"--csv"},
                                              {"--csv", "--csv-safe"},
                                              {"--json"},
                                              {"--jsonl"}}) {
            SCOPED_TRACE(form.empty() ? "text" : form.back());
            auto with = [&](std::vector<std::string> args) {
                args.insert(args.end(), form.begin(), form.end());
                return folder.run(args);
            };
            auto exported = with({"export"}), found = with({"find", "AB."}),
                 shown = with({"show", "AB"});
            ASSERT_EQ(exported.status, 0) << exported.err;
            EXPECT_EQ(found.status, 0);
            EXPECT_EQ(shown.status, 0);
            if (form == std::vector<std::string>{"--json"}) {
                nlohmann::json all = nlohmann::json::parse(exported.out),
                               by_find = nlohmann::json::parse(found.out);
                all.erase(all.size() - 1); // CD's record
                by_find.erase(0);          // the disk's own record, which find gives first
                EXPECT_EQ(by_find.dump(), all.dump()); // the members in the same order too
                EXPECT_EQ(nlohmann::json::parse(shown.out).dump(), all.dump());
                continue;
            }
            std::vector<std::string> all = commands_test::output_lines(exported.out),
                                     by_find = commands_test::output_lines(found.out);
            all.pop_back(); // CD's record
            bool heading = !form.empty() && form[0] != "--jsonl";
            by_find.erase(by_find.begin() + (heading ? 1 : 0));
            EXPECT_EQ(by_find, all);
            EXPECT_EQ(commands_test::output_lines(shown.out), all);
        }
        auto text = folder.run({"export"});
        std::vector<std::string> records = commands_test::output_lines(text.out);
        ASSERT_EQ(records.size(), std::size(deep_types) + 1);
        for (std::size_t k = 0; k < std::size(deep_types); ++k)
            EXPECT_EQ(tab_fields(records[k])[5], deep_types[k]) << records[k];
        EXPECT_EQ(records.back(), "CD\tA:\t=1+2\tPHOTO\t0\tfile\t" + no_details_tsv());
        std::vector<std::string> found =
            commands_test::output_lines(folder.run({"find", "PHOTO"}).out);
        ASSERT_EQ(found.size(), 6u);
        EXPECT_EQ(found[0], "AB\tA:\t@HOME, \"1998\"\tPHOTO\t0\tfolder\t" + no_details_tsv());
        EXPECT_EQ(found[2], "AB\tA:\t@HOME, \"1998\"\tPHOTO\\SUB\t0\tfolder\t" + no_details_tsv());
        EXPECT_EQ(found[4], "AB\tA:\t@HOME, \"1998\"\tPHOTOS2\t0\tfile\t" + no_details_tsv());
    }
}

// RFC 4180 exact by default; --csv-safe puts a "'" before every text field that a spreadsheet
// would run as a formula, inside the quotes when the field has them, and nowhere else.
TEST(record_layout, csv_safe_keeps_formulas_from_spreadsheets) {
    data_folder folder("csv-safe");
    folder.write("CATALOG.DAT", deep_catalogue);
    auto plain = folder.run({"find", "*.TXT", "--csv"});
    EXPECT_EQ(plain.out, commands_test::with_no_details("id,drive,description,name,size,type,long_name\r\n"
                                                        "AB,A:,\"@HOME, \"\"1998\"\"\",PHOTO\\SUB\\-X.TXT,7,file,\r\n"
                                                        "AB,A:,\"@HOME, \"\"1998\"\"\",EMPTY.TXT,0,file,\r\n"));
    auto safe = folder.run({"find", "*.TXT", "--csv", "--csv-safe"});
    EXPECT_EQ(safe.out, commands_test::with_no_details("id,drive,description,name,size,type,long_name\r\n"
                                                       "AB,A:,\"'@HOME, \"\"1998\"\"\",PHOTO\\SUB\\-X.TXT,7,file,\r\n"
                                                       "AB,A:,\"'@HOME, \"\"1998\"\"\",EMPTY.TXT,0,file,\r\n"));
    struct row {
        std::string description, safe;
    } rows[] = {{"=1+2", "'=1+2"}, {"+1", "'+1"},  {"-1", "'-1"},         {"@SUM(A1)", "'@SUM(A1)"},
                {"A=1", "A=1"},    {" =1", " =1"}, {"=1,2", "\"'=1,2\""}, {"", ""}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.description);
        folder.write("CATALOG.DAT", "CD. A:\\ ----------------------> " + r.description +
                                        "\r\nCD. A:\\-A.TXT   1\r\n");
        EXPECT_EQ(folder.run({"export", "--csv", "--csv-safe"}).out,
                  commands_test::with_no_details("id,drive,description,name,size,type,long_name\r\nCD,A:," +
                                                 r.safe + ",'-A.TXT,1,file,\r\n"));
        EXPECT_EQ(folder.run({"list", "--csv", "--csv-safe"}).out,
                  commands_test::with_no_details("id,files,bytes,description\r\nCD,1,1," + r.safe + "\r\n",
                                                 commands_test::disk_details_count));
    }
}

} // namespace
