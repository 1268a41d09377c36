// The disk IDs of the longer sequence: their order, and how they pass, unchanged, through
// add-images, the companions' command lines and the interpreter, and every output form.
#include "tests/commands/writing_support.h"

#include "commands/reading.h"
#include "commands/writing.h"
#include "console/console.h"
#include "interpreter/interpreter.h"
#include "maintenance/maintenance.h"

#include <nlohmann/json.hpp>
#include <set>

using namespace commands_test;
using test_support::file_bytes;

namespace {

const std::string short_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string long_chars() {
    std::string chars = short_chars + "+-=@_";
    for (int c = 0x80; c <= 0xA5; ++c) chars += static_cast<char>(c);
    return chars;
}

// The lines of a command's output, each without its LF (and a CR before it).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
        if (lines.back().ends_with('\r')) lines.back().pop_back();
    }
    return lines;
}

// AA ... 99 as they always came, then every other ID of the longer alphabet, the first
// character running slowest, none beginning with "-": 79 * 79 - 79 of them.
TEST(disk_id_order, goes_on_after_99_through_the_longer_alphabet) {
    const std::vector<std::string>& order = commands::disk_id_order();
    const std::string chars = long_chars();
    ASSERT_EQ(chars.size(), 79u);
    ASSERT_EQ(order.size(), 6162u);
    for (std::size_t n = 0; n < 36 * 36; ++n)
        ASSERT_EQ(order[n], (std::string{short_chars[n / 36], short_chars[n % 36]})) << n;
    const char* after_99[] = {"A+", "A-", "A=", "A@", "A_", "A\x80", "A\x81"};
    for (std::size_t k = 0; k < std::size(after_99); ++k) EXPECT_EQ(order[1296 + k], after_99[k]);
    EXPECT_EQ(order[1296 + 42], "A\xA5");
    EXPECT_EQ(order[1296 + 43], "B+");
    EXPECT_EQ(order[1296 + 36 * 43], "+A") << "then the new first characters";
    EXPECT_EQ(order[1296 + 36 * 43 + 79], "=A") << "\"-\" never comes first";
    EXPECT_EQ(order.back(), "\xA5\xA5");
    std::set<std::string> seen;
    std::size_t last_place = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::string& id = order[n];
        SCOPED_TRACE(n);
        ASSERT_EQ(id.size(), 2u);
        ASSERT_NE(id[0], '-');
        std::size_t first = chars.find(id[0]), second = chars.find(id[1]);
        ASSERT_LT(first, chars.size());
        ASSERT_LT(second, chars.size());
        ASSERT_TRUE(seen.insert(id).second) << "each ID once";
        ASSERT_TRUE(maintenance::is_storable_id(id));
        if (n >= 1296) {
            ASSERT_FALSE(first < 36 && second < 36);
            std::size_t place = first * chars.size() + second;
            ASSERT_GT(place, last_place) << "in the order of the longer alphabet";
            last_place = place;
        }
    }
}

class disk_ids_test : public writing_test {
  protected:
    // The command interpreter's run of one line in the data folder; its standard output.
    std::string interpreted(const std::string& line) {
        fs::path out = root / "interpreted.out";
        std::string command = "cd '" + data.string() + "' && QUORBIN_PRINTER='" + (root / "printer.out").string() +
                              "' '" + interpreter_program() + "' /C " + quoted_for_shell(line) + " > '" +
                              out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << line;
        return file_bytes(out);
    }
    static std::string quoted_for_shell(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
};

// The first field of each line that add-images wrote: the IDs it gave.
std::vector<std::string> ids_given(const std::string& out) {
    std::vector<std::string> ids;
    for (const std::string& line : lines_of(out)) ids.push_back(line.substr(0, line.find_first_of(" \t")));
    return ids;
}

// add-images goes on from 99 to the new IDs, and writes them in UTF-8; the last ID is the end.
TEST_F(disk_ids_test, add_images_gives_the_ids_after_99_and_stops_after_the_last) {
    make_image(root / "disk.img", {{"A.TXT", "a"}});
    std::vector<std::string> args = {"add-images", "--from", "99"};
    for (int n = 0; n < 4; ++n) args.push_back("disk.img");
    auto result = on_data(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ids_given(result.out), (std::vector<std::string>{"99", "A+", "A-", "A="}));
    result = on_data({"add-images", "--from", "añ", "--describe", "{id}", "disk.img", "disk.img"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ids_given(result.out), (std::vector<std::string>{"Añ", "AÑ"}));
    EXPECT_NE(catalog().find("A\xA4. A:\\ ----------------------> A\xA4\r\nA\xA4. A:\\A.TXT"), std::string::npos);
    result = on_data({"add-images", "--from", "ÑÑ", "disk.img", "disk.img"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ids_given(result.out), std::vector<std::string>{"ÑÑ"});
    EXPECT_NE(result.err.find("no free disk ID is left"), std::string::npos) << result.err;
    for (const char* bad : {"-A", "A?", "A\xE2\x96\x91", "\xC3\x80" "A"}) { // ░ is 0xB0; À is not in the code page
        SCOPED_TRACE(bad);
        EXPECT_EQ(on_data({"add-images", "--from=" + std::string(bad), "disk.img"}).status, 2);
    }
}

// The first cell of a CSV line, unquoted.
std::string first_csv_cell(const std::string& line) {
    if (line.empty() || line[0] != '"') return line.substr(0, line.find(','));
    std::string cell;
    for (std::size_t k = 1; k < line.size(); ++k) {
        if (line[k] != '"') cell += line[k];
        else if (k + 1 < line.size() && line[k + 1] == '"') cell += line[++k];
        else break;
    }
    return cell;
}

// A sample of IDs with each new character, "-", "=" and "@" in second place, letters above 127
// in both cases, and a double quote after the first place: each is catalogued by `add` as typed,
// found by its label through the command lines key C builds for LOCATE and PRINT, and comes out
// of find, show, list and export in every form as the UTF-8 of its code-page-437 bytes.
TEST_F(disk_ids_test, every_kind_of_id_passes_every_reader_unchanged) {
    fs::create_directories(root / "floppy");
    test_support::write_file(root / "floppy/README.TXT", "hello");
    const std::string ids[] = {"A+", "A-", "A=", "A@", "A_", "+A", "=9", "@@", "_-", "A\x80",
                               "\x82\x90", "\xa4\xa5", "\xa5\xa5", "9\x9b", "A\"", "AB"};
    for (const std::string& id : ids) {
        std::string utf8 = commands::from_cp437(id);
        auto added = on_data({"add", utf8, "DISK " + utf8, "--drive", "floppy"});
        ASSERT_EQ(added.status, 0) << utf8 << ": " << added.err;
    }
    const std::string catalogue = catalog();
    for (const std::string& id : ids) {
        std::string utf8 = commands::from_cp437(id);
        SCOPED_TRACE(utf8);
        std::string block = id + ". A:\\ ----------------------> DISK " + id + "\r\n" + id +
                            ". A:\\README.TXT           5\r\n";
        ASSERT_NE(catalogue.find(block), std::string::npos);
        // Key C's command lines, through the interpreter.
        std::string label = interpreter::quote_argument(id + ".");
        EXPECT_EQ(interpreted("LOCATE " + label), block);
        fs::remove(root / "printer.out");
        interpreted("PRINT " + label);
        EXPECT_EQ(file_bytes(root / "printer.out"), block);
        // The reading commands, in each form.
        auto shown = on_data({"show", utf8});
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("README.TXT"), std::string::npos);
        {
            std::vector<std::string> command = {"find", utf8 + "."};
            auto tsv = on_data(command);
            ASSERT_EQ(tsv.status, 0) << tsv.err;
            std::vector<std::string> lines = lines_of(tsv.out);
            EXPECT_FALSE(lines.empty());
            for (const std::string& line : lines) EXPECT_EQ(line.substr(0, line.find('\t')), utf8);
            std::vector<std::string> csv_command = command;
            csv_command.push_back("--csv");
            std::vector<std::string> csv = lines_of(on_data(csv_command).out);
            ASSERT_GT(csv.size(), 1u);
            ASSERT_TRUE(csv[0].starts_with("id,")) << "the ID leads the heading";
            for (std::size_t k = 1; k < csv.size(); ++k) EXPECT_EQ(first_csv_cell(csv[k]), utf8);
            std::vector<std::string> json_command = command;
            json_command.push_back("--json");
            nlohmann::json records = nlohmann::json::parse(on_data(json_command).out);
            EXPECT_FALSE(records.empty());
            for (const auto& record : records) EXPECT_EQ(record["id"], utf8);
        }
    }
    // list and export name every disk as UTF-8, in each form.
    std::set<std::string> expected;
    for (const std::string& id : ids) expected.insert(commands::from_cp437(id));
    for (const char* command : {"list", "export"}) {
        SCOPED_TRACE(command);
        std::set<std::string> tsv, csv, json, jsonl;
        for (const std::string& line : lines_of(on_data({command}).out)) tsv.insert(line.substr(0, line.find('\t')));
        std::vector<std::string> csv_lines = lines_of(on_data({command, "--csv"}).out);
        for (std::size_t k = 1; k < csv_lines.size(); ++k) csv.insert(first_csv_cell(csv_lines[k]));
        for (const auto& record : nlohmann::json::parse(on_data({command, "--json"}).out))
            json.insert(record["id"].get<std::string>());
        EXPECT_EQ(tsv, expected);
        EXPECT_EQ(csv, expected);
        EXPECT_EQ(json, expected);
    }
    std::set<std::string> jsonl;
    for (const std::string& line : lines_of(on_data({"export", "--jsonl"}).out))
        jsonl.insert(nlohmann::json::parse(line)["id"].get<std::string>());
    EXPECT_EQ(jsonl, expected);
}

} // namespace
