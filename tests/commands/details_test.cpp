// The details recorded beside the catalogue (DISKINFO.DAT and FILEINFO.DAT) in the records of
// find, show, export and list: in every form, each only beside the line it names, and find's
// long names and filters on them. The catalogues are made by TALLYDIR from mtools images; the
// side files are written here with store's line builders, as the adds write them.
#include "tests/commands/reading_support.h"

#include "commands/reading.h"
#include "console/console.h"
#include "tests/console/support.h"

#include <fcntl.h>
#include <map>
#include <random>
#include <set>

namespace {

using commands_test::data_folder;
using row = std::vector<std::string>;
namespace fs = std::filesystem;

// The details a test records: of each disk by its ID, of each entry by its key.
struct recorded {
    std::map<std::string, store::disk_details> disks;
    std::map<std::string, store::entry_details> entries;
};

// A catalogue line taken apart: a header line (no name) or a file line.
struct catalogue_line {
    std::string id, description, name, size, key, header;
    bool is_header = false;
};

std::vector<catalogue_line> catalogue_lines(const data_folder& folder) {
    std::vector<catalogue_line> lines;
    for (const std::string& text : commands_test::output_lines(commands_test::read_whole(folder / "CATALOG.DAT"))) {
        catalogue_line line;
        line.id = text.substr(0, 2);
        if (auto header = store::parse_disk_header(text)) {
            line.is_header = true;
            line.description = header->description;
            line.header = text;
        } else if (auto file = store::parse_file_line(text)) {
            line.name = file->name;
            line.size = file->size ? std::to_string(*file->size) : "";
            line.key = text.substr(0, static_cast<std::size_t>(file->name.data() - text.data()) + file->name.size());
        }
        lines.push_back(line);
    }
    return lines;
}

// DISKINFO.DAT and FILEINFO.DAT for the disks recorded, in the catalogue's order.
void write_side_files(const data_folder& folder, const recorded& r) {
    std::string disks, entries;
    for (const catalogue_line& line : catalogue_lines(folder)) {
        if (line.is_header && r.disks.contains(line.id))
            disks += store::disk_details_line(line.header, r.disks.at(line.id)) + "\r\n";
        else if (!line.is_header && r.entries.contains(line.key))
            entries += store::entry_details_line(line.key, r.entries.at(line.key)) + "\r\n";
    }
    folder.write("DISKINFO.DAT", disks);
    folder.write("FILEINFO.DAT", entries);
}

// A hash of a text's length, unique to each entry here, so that a detail beside the wrong entry
// shows.
std::string hash_of(const std::string& text, std::size_t digits) {
    std::string hex;
    for (std::size_t k = 0; k < digits; ++k) hex += "0123456789abcdef"[(std::hash<std::string>{}(text) >> (k % 16 * 4)) & 15];
    return hex;
}

store::entry_details entry_details_of(const std::string& key, const std::string& date, const std::string& attributes,
                                      const std::string& long_name = "", bool damaged = false) {
    store::entry_details e;
    e.date = date;
    e.attributes = attributes;
    if (!damaged) {
        e.crc32 = hash_of(key, 8);
        e.sha1 = hash_of(key + "sha", 40);
    }
    e.damaged = damaged;
    e.long_name = long_name;
    return e;
}

// Three disks: AB and EF recorded, CD catalogued before the side files were kept. A root-only
// entry of AB has a long name that only FILEINFO.DAT holds, NOTES has no attribute set, and
// EDIT.COM is damaged.
recorded make_recorded_catalogue(const data_folder& folder) {
    fs::path image = folder / "disk.img";
    commands_test::make_image(image, {{"README.TXT", 4096}, {"Chess Master.com", 1234}, {"NOTES", 12}});
    commands_test::catalogue_image(folder, "AB", "GAMES", image);
    commands_test::make_image(image, {{"OLD.TXT", 10}});
    commands_test::catalogue_image(folder, "CD", "OLD DISK", image);
    commands_test::make_image(image, {{"LETTER.TXT", 2222}, {"EDIT.COM", 512}});
    commands_test::catalogue_image(folder, "EF", "WORK", image);
    recorded r;
    store::disk_details ab{.source = "/images/games.img", .image_size = 1474560, .volume_size = 1474560,
                           .format = "1.44M", .label = "GAMES", .serial = "1234-ABCD", .free = 1400000,
                           .crc32 = "0a1b2c3d", .md5 = hash_of("ab md5", 32), .sha1 = hash_of("ab", 40),
                           .file_crc32 = "0a1b2c3d", .file_md5 = hash_of("ab md5", 32),
                           .file_sha1 = hash_of("ab", 40), .added = "2024-05-06 07:08:09",
                           .damaged = false, .trimmed = false};
    store::disk_details ef = ab;
    ef.source = "/images/work, 2.img"; // a comma and a blank in a quoted field
    ef.image_size = 737280;
    ef.volume_size = 1474560;
    ef.format = "FAT12";
    ef.label = "";
    ef.free = std::nullopt;
    ef.sha1 = hash_of("ef", 40);
    ef.added = "2024-05-07 10:00:00";
    ef.damaged = ef.trimmed = true;
    r.disks = {{"AB", ab}, {"EF", ef}};
    r.entries = {
        {"AB. A:\\README.TXT", entry_details_of("AB. A:\\README.TXT", "1994-03-04 05:06:08", "A")},
        {"AB. A:\\CHESSM~1.COM", entry_details_of("AB. A:\\CHESSM~1.COM", "2031-12-31 23:59:58", "RA", "Chess Master.com")},
        {"AB. A:\\NOTES", entry_details_of("AB. A:\\NOTES", "", "")},
        {"EF. A:\\LETTER.TXT", entry_details_of("EF. A:\\LETTER.TXT", "1989-01-01 00:00:00", "HS")},
        {"EF. A:\\EDIT.COM", entry_details_of("EF. A:\\EDIT.COM", "2001-02-03 04:05:06", "A", "", true)},
    };
    write_side_files(folder, r);
    return r;
}

std::string digits(const std::optional<std::uint64_t>& number) { return number ? std::to_string(*number) : ""; }
std::string flag(bool value) { return value ? "true" : "false"; }

// The record that a catalogue line must give in the entry layout, with what is recorded.
row entry_row(const catalogue_line& line, const std::string& description, const recorded& r) {
    row fields{line.id, "A:", description, line.name, line.size, line.is_header ? "" : "file", ""};
    const store::entry_details* e = line.is_header || !r.entries.contains(line.key) ? nullptr : &r.entries.at(line.key);
    if (e) fields[6] = e->long_name;
    row entry = e ? row{e->date, e->attributes, e->crc32, e->sha1, flag(e->damaged)} : row(5);
    fields.insert(fields.end(), entry.begin(), entry.end());
    if (r.disks.contains(line.id)) {
        const store::disk_details& d = r.disks.at(line.id);
        row disk{d.source, digits(d.image_size), digits(d.volume_size), d.format, d.label, d.serial,
                 digits(d.free), d.added, flag(d.trimmed)};
        fields.insert(fields.end(), disk.begin(), disk.end());
    } else {
        fields.resize(fields.size() + 9);
    }
    return fields;
}

row disk_row(const catalogue_line& header, std::size_t files, std::uint64_t bytes, const recorded& r) {
    row fields{header.id, std::to_string(files), std::to_string(bytes), header.description};
    if (!r.disks.contains(header.id)) {
        fields.resize(fields.size() + 16);
        return fields;
    }
    const store::disk_details& d = r.disks.at(header.id);
    row disk{d.source, digits(d.image_size), digits(d.volume_size), d.format, d.label, d.serial,
             digits(d.free), d.crc32, d.md5, d.sha1, d.file_crc32, d.file_md5, d.file_sha1, d.added,
             flag(d.damaged), flag(d.trimmed)};
    fields.insert(fields.end(), disk.begin(), disk.end());
    return fields;
}

// What each command must give on the catalogue: find "*" every line (the disks' own records
// too), show AB its files, export every file line, list every disk.
std::map<std::string, std::vector<row>> expected_records(const data_folder& folder, const recorded& r) {
    std::map<std::string, std::vector<row>> expected;
    std::string description;
    std::vector<catalogue_line> lines = catalogue_lines(folder);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const catalogue_line& line = lines[k];
        if (line.is_header) description = line.description;
        row record = entry_row(line, description, r);
        expected["find"].push_back(record);
        if (line.is_header) {
            std::size_t files = 0;
            std::uint64_t bytes = 0;
            for (std::size_t n = k + 1; n < lines.size() && !lines[n].is_header; ++n, ++files)
                bytes += std::stoull(lines[n].size);
            expected["list"].push_back(disk_row(line, files, bytes, r));
            continue;
        }
        expected["export"].push_back(record);
        if (line.id == "AB") expected["show"].push_back(record);
    }
    return expected;
}

// CSV (RFC 4180) taken apart into rows.
std::vector<row> csv_rows(const std::string& text) {
    std::vector<row> rows;
    row fields;
    std::string field;
    bool quoted = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (quoted) {
            if (c != '"') field += c;
            else if (k + 1 < text.size() && text[k + 1] == '"') field += text[++k];
            else quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' || (c == '\r' && text.compare(k, 2, "\r\n") == 0)) {
            fields.push_back(field);
            field.clear();
            if (c == '\r') {
                rows.push_back(fields);
                fields.clear();
                ++k;
            }
        } else {
            field += c;
        }
    }
    return rows;
}

// A JSON object's members as texts (null: "", a number: its digits, a flag: true or false), and
// their keys.
row json_fields(const nlohmann::ordered_json& object, row& keys) {
    row fields;
    keys.clear();
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
        fields.push_back(value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump());
    }
    return fields;
}

// The records of an output in a form, each as its fields' texts; the heading row, or each JSON
// object's keys, must be `columns`.
std::vector<row> records_of(const std::string& out, const std::string& form, const row& columns) {
    std::vector<row> rows;
    row keys;
    if (form == "--json") {
        for (const auto& object : nlohmann::ordered_json::parse(out)) {
            rows.push_back(json_fields(object, keys));
            EXPECT_EQ(keys, columns);
        }
    } else if (form == "--jsonl") {
        for (const std::string& line : commands_test::output_lines(out)) {
            rows.push_back(json_fields(nlohmann::ordered_json::parse(line), keys));
            EXPECT_EQ(keys, columns);
        }
    } else if (form == "--csv") {
        rows = csv_rows(out);
        EXPECT_FALSE(rows.empty());
        if (!rows.empty()) {
            EXPECT_EQ(rows.front(), columns);
            rows.erase(rows.begin());
        }
    } else {
        for (const std::string& line : commands_test::output_lines(out)) {
            row fields;
            for (std::size_t at = 0, tab;; at = tab + 1) {
                tab = line.find('\t', at);
                fields.push_back(line.substr(at, tab - at));
                if (tab == std::string::npos) break;
            }
            rows.push_back(fields);
        }
        if (form == "--header") {
            EXPECT_FALSE(rows.empty());
            if (!rows.empty()) {
                EXPECT_EQ(rows.front(), columns);
                rows.erase(rows.begin());
            }
        }
    }
    return rows;
}

row columns_of(const std::string& csv_heading) {
    return csv_rows(csv_heading).front();
}

// Every command in every form gives each line's fields and the details recorded for it (none
// for the disk catalogued before them); without the side files the same records with every
// detail empty, and the long name that FILEINFO.DAT alone held gone.
TEST(recorded_details, every_command_and_form_with_and_without_the_side_files) {
    data_folder folder("details-forms");
    recorded r = make_recorded_catalogue(folder);
    std::map<std::string, std::vector<row>> expected = expected_records(folder, r);
    ASSERT_EQ(expected["export"].size(), 6u);
    EXPECT_EQ(expected["export"][1][3], "CHESSM~1.COM"); // the catalogue holds the short name,
    EXPECT_EQ(expected["export"][1][6], "Chess Master.com"); // FILEINFO.DAT the long one
    EXPECT_EQ(expected["export"][4][7], "1989-01-01 00:00:00");
    const std::map<std::string, std::vector<std::string>> commands = {
        {"find", {"find", "*"}}, {"show", {"show", "AB"}}, {"export", {"export"}}, {"list", {"list"}}};
    for (bool with_files : {true, false}) {
        if (!with_files) {
            fs::remove(folder / "DISKINFO.DAT");
            fs::remove(folder / "FILEINFO.DAT");
            for (auto& [command, records] : expected)
                for (row& record : records) {
                    std::size_t plain = command == "list" ? 4 : 7;
                    std::fill(record.begin() + static_cast<long>(plain), record.end(), "");
                    if (command != "list") record[6] = "";
                }
        }
        for (const auto& [command, args] : commands) {
            row columns = columns_of(command == "list" ? commands_test::disk_csv_heading()
                                                       : commands_test::entry_csv_heading());
            for (std::string form : {"", "--header", "--csv", "--json", "--jsonl"}) {
                SCOPED_TRACE(command + " " + form + (with_files ? " with the side files" : " without"));
                std::vector<std::string> full = args;
                if (!form.empty()) full.push_back(form);
                auto result = folder.run(full);
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(records_of(result.out, form, columns), expected[command]);
            }
        }
    }
}

// JSON keeps the kinds apart: a flag is a boolean and a size a number where recorded, null where
// not; attributes none of which is set are "", not null; the old fields keep their forms.
TEST(recorded_details, json_gives_flags_numbers_and_nulls) {
    data_folder folder("details-json");
    make_recorded_catalogue(folder);
    auto records = nlohmann::json::parse(folder.run({"export", "--json"}).out);
    ASSERT_EQ(records.size(), 6u);
    const auto& notes = records[2];
    EXPECT_EQ(notes["name"], "NOTES");
    EXPECT_EQ(notes["attributes"], "");
    EXPECT_TRUE(notes["date"].is_null());
    EXPECT_EQ(notes["damaged"], false);
    EXPECT_EQ(notes["trimmed"], false);
    EXPECT_EQ(notes["image_size"], 1474560);
    EXPECT_EQ(notes["free"], 1400000);
    const auto& old = records[3];
    EXPECT_EQ(old["name"], "OLD.TXT");
    for (const char* key : {"date", "attributes", "crc32", "damaged", "source", "image_size", "trimmed"})
        EXPECT_TRUE(old[key].is_null()) << key;
    EXPECT_EQ(old["long_name"], "");
    const auto& edit = records[5];
    EXPECT_EQ(edit["damaged"], true);
    EXPECT_TRUE(edit["crc32"].is_null());
    EXPECT_TRUE(edit["free"].is_null());
    EXPECT_TRUE(edit["label"].is_null());
    EXPECT_EQ(edit["source"], "/images/work, 2.img");
    auto disks = nlohmann::json::parse(folder.run({"list", "--json"}).out);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[2]["damaged"], true);
    EXPECT_EQ(disks[2]["volume_size"], 1474560);
    EXPECT_TRUE(disks[1]["damaged"].is_null());
}

// A root-only add records long names in FILEINFO.DAT alone: find matches them, as it matches
// LONGNAME.DAT's, and shows them; LONGNAME.DAT's stands first where both have one. LOCATE, which
// key C runs, reads LONGNAME.DAT alone.
TEST(recorded_details, find_matches_the_long_names_of_fileinfo) {
    data_folder folder("details-long-names");
    make_recorded_catalogue(folder);
    struct check {
        std::string text;
        std::vector<std::string> names; // of the hits
    } checks[] = {
        {"chess master", {"CHESSM~1.COM"}},
        {"MASTER.C", {"CHESSM~1.COM"}},
        {"*.com", {"CHESSM~1.COM", "EDIT.COM"}},
        {"chess*.com", {"CHESSM~1.COM"}},
        {"ab.", {"", "README.TXT", "CHESSM~1.COM", "NOTES"}},
        {"grandmaster", {}},
    };
    for (const check& c : checks) {
        SCOPED_TRACE(c.text);
        auto result = folder.run({"find", c.text, "--json"});
        EXPECT_EQ(result.status, c.names.empty() ? 1 : 0) << result.err;
        std::vector<std::string> names;
        for (const auto& record : nlohmann::json::parse(result.out)) {
            names.push_back(record["name"].is_null() ? "" : record["name"].get<std::string>());
            if (names.back() == "CHESSM~1.COM") {
                EXPECT_EQ(record["long_name"], "Chess Master.com");
                EXPECT_EQ(record["date"], "2031-12-31 23:59:58");
            }
        }
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(commands_test::run_locate(folder, "chess master"), "");
    folder.write("LONGNAME.DAT", "AB. A:\\CHESSM~1.COM,\"Chess Master 2.com\"\r\n");
    for (std::string text : {"chess master", "*.COM"}) {
        SCOPED_TRACE(text);
        auto found = nlohmann::json::parse(folder.run({"find", text, "--json"}).out);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0]["long_name"], "Chess Master 2.com");
    }
    auto exported = nlohmann::json::parse(folder.run({"export", "--json"}).out);
    EXPECT_EQ(exported[1]["long_name"], "Chess Master 2.com");
    EXPECT_EQ(commands_test::output_lines(commands_test::run_locate(folder, "master 2")).size(), 1u);
}

} // namespace

namespace {

// Entries of sizes about 1 K and 1 M dated about the turn of 2024, one dated 0 (no date), one
// with no line in FILEINFO.DAT, and a disk catalogued before the side files were kept whose
// description holds TXT.
void make_dated_catalogue(const data_folder& folder) {
    fs::path image = folder / "dated.img";
    commands_test::make_image(image, {{"TINY.TXT", 1023}, {"KILO.TXT", 1024}, {"MORE.TXT", 1025},
                                      {"MEGA.DAT", 1048576}, {"EMPTY.TXT", 0}, {"UNDATED.TXT", 5},
                                      {"NOLINE.TXT", 7}});
    commands_test::catalogue_image(folder, "AB", "DATED FILES", image);
    commands_test::make_image(image, {{"OLD.TXT", 2000}});
    commands_test::catalogue_image(folder, "CD", "OLD TXT", image);
    recorded r;
    r.disks["AB"].source = "/images/dated.img";
    const std::pair<const char*, const char*> dates[] = {
        {"TINY.TXT", "2023-12-31 23:59:58"}, {"KILO.TXT", "2024-01-01 00:00:00"},
        {"MORE.TXT", "2024-01-01 23:59:58"}, {"MEGA.DAT", "2024-01-02 00:00:00"},
        {"EMPTY.TXT", "1980-01-01 00:00:00"}, {"UNDATED.TXT", ""}};
    for (auto [name, date] : dates) {
        std::string key = std::string("AB. A:\\") + name;
        r.entries[key] = entry_details_of(key, date, "A");
    }
    write_side_files(folder, r);
}

// The names of find's hits ("" for a disk's own record).
std::vector<std::string> hit_names(const commands_test::run_result& result) {
    std::vector<std::string> names;
    for (const std::string& line : commands_test::output_lines(result.out)) {
        std::size_t name = 0;
        for (int k = 0; k < 3; ++k) name = line.find('\t', name) + 1;
        names.push_back(line.substr(name, line.find('\t', name) - name));
    }
    return names;
}

// --after keeps the entries dated on that day or later, --before those before it; --larger and
// --smaller compare strictly, in bytes or 1024s of them. An entry with no recorded date fails a
// date filter, whatever its disk; the size is the catalogue's, so a disk catalogued before the
// details were kept passes a size filter; a disk's own record passes no filter.
TEST(find_filters, keep_the_entries_of_those_days_and_sizes) {
    data_folder folder("find-filters");
    make_dated_catalogue(folder);
    const std::vector<std::string> every = {"TINY.TXT",  "KILO.TXT",    "MORE.TXT",   "MEGA.DAT",
                                            "EMPTY.TXT", "UNDATED.TXT", "NOLINE.TXT", "OLD.TXT"};
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> names;
    } rows[] = {
        {{"."}, every},
        {{"txt"}, {"TINY.TXT", "KILO.TXT", "MORE.TXT", "EMPTY.TXT", "UNDATED.TXT", "NOLINE.TXT", "", "OLD.TXT"}},
        {{"txt", "--larger", "0"}, {"TINY.TXT", "KILO.TXT", "MORE.TXT", "UNDATED.TXT", "NOLINE.TXT", "OLD.TXT"}},
        {{".", "--after", "2024-01-01"}, {"KILO.TXT", "MORE.TXT", "MEGA.DAT"}},
        {{".", "--before", "2024-01-01"}, {"TINY.TXT", "EMPTY.TXT"}},
        {{".", "--after", "2024-01-01", "--before", "2024-01-02"}, {"KILO.TXT", "MORE.TXT"}},
        {{".", "--after", "2024-01-02"}, {"MEGA.DAT"}},
        {{".", "--after", "2024-01-03"}, {}},
        {{".", "--after", "1980-01-01"}, {"TINY.TXT", "KILO.TXT", "MORE.TXT", "MEGA.DAT", "EMPTY.TXT"}},
        {{".", "--before", "1980-01-01"}, {}},
        {{".", "--after", "2024-01-02", "--before", "2024-01-01"}, {}},
        {{".", "--larger", "1023"}, {"KILO.TXT", "MORE.TXT", "MEGA.DAT", "OLD.TXT"}},
        {{".", "--larger", "1K"}, {"MORE.TXT", "MEGA.DAT", "OLD.TXT"}},
        {{".", "--smaller", "1k"}, {"TINY.TXT", "EMPTY.TXT", "UNDATED.TXT", "NOLINE.TXT"}},
        {{".", "--larger", "1023", "--smaller", "1025"}, {"KILO.TXT"}},
        {{".", "--larger", "1023K"}, {"MEGA.DAT"}},
        {{".", "--larger", "1M"}, {}},
        {{".", "--smaller", "1m"}, {"TINY.TXT", "KILO.TXT", "MORE.TXT", "EMPTY.TXT", "UNDATED.TXT", "NOLINE.TXT", "OLD.TXT"}},
        {{".", "--smaller", "1G"}, every},
        {{".", "--smaller", "0"}, {}},
        {{".", "--after", "2024-01-01", "--larger", "1024"}, {"MORE.TXT", "MEGA.DAT"}},
        {{"files"}, {""}},
        {{"files", "--smaller", "1G"}, {}},
        {{"ab.", "--after", "1980-01-01", "--smaller", "1024"}, {"TINY.TXT", "EMPTY.TXT"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> args{"find"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::string trace;
        for (const std::string& a : r.args) trace += a + " ";
        SCOPED_TRACE(trace);
        for (std::string form : {"", "--json"}) {
            std::vector<std::string> with = args;
            if (!form.empty()) with.push_back(form);
            auto result = folder.run(with);
            EXPECT_EQ(result.status, r.names.empty() ? 1 : 0) << result.err;
            EXPECT_EQ(result.err, "");
            if (form.empty()) {
                EXPECT_EQ(hit_names(result), r.names);
            } else {
                EXPECT_EQ(nlohmann::json::parse(result.out).size(), r.names.size());
            }
        }
    }
    // Without FILEINFO.DAT no entry has a date; sizes filter as before.
    fs::remove(folder / "FILEINFO.DAT");
    EXPECT_EQ(folder.run({"find", ".", "--after", "1980-01-01"}).status, 1);
    EXPECT_EQ(hit_names(folder.run({"find", ".", "--larger", "1K"})),
              (std::vector<std::string>{"MORE.TXT", "MEGA.DAT", "OLD.TXT"}));
}

// A DATE or SIZE that is not one is a usage error that names it, and nothing is read.
TEST(find_filters, a_bad_date_or_size_is_a_usage_error) {
    data_folder folder("find-filter-errors");
    const std::string date = ": a date is a day of the calendar as YYYY-MM-DD (2024-02-29)\n",
                      size = ": a size is a number of bytes, or one with K, M or G after it for 1024 "
                             "bytes, 1024 K or 1024 M (512K)\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--after", "2024-1-01"}, "--after 2024-1-01" + date},
        {{"--after", "2023-02-29"}, "--after 2023-02-29" + date},
        {{"--before", "2024-13-01"}, "--before 2024-13-01" + date},
        {{"--before", "2024-00-10"}, "--before 2024-00-10" + date},
        {{"--before", "24-01-01"}, "--before 24-01-01" + date},
        {{"--after", "2024-01-01 00:00"}, "--after 2024-01-01 00:00" + date},
        {{"--after", "2024/01/01"}, "--after 2024/01/01" + date},
        {{"--larger", "-1"}, "--larger -1" + size},
        {{"--larger", "1.5K"}, "--larger 1.5K" + size},
        {{"--larger", "1KB"}, "--larger 1KB" + size},
        {{"--larger", "K"}, "--larger K" + size},
        {{"--larger", "1T"}, "--larger 1T" + size},
        {{"--smaller", "18446744073709551616"}, "--smaller 18446744073709551616" + size},
        {{"--smaller", "17179869184G"}, "--smaller 17179869184G" + size},
        {{"--smaller", " 5"}, "--smaller  5" + size},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.err);
        std::vector<std::string> args{"find", "x"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto result = folder.run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "quorbin: find: " + r.err);
    }
    auto missing = folder.run({"find", "x", "--larger"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')), "quorbin find: --larger needs a SIZE after it");
    // The largest sizes are sizes.
    auto largest = folder.run({"find", "x", "--smaller", "18446744073709551615", "--larger", "17179869183G"});
    EXPECT_EQ(largest.status, 2);
    EXPECT_EQ(largest.err.find("a size is"), std::string::npos) << largest.err; // no catalogue here
}

} // namespace

namespace {

// The crc32 and the source of each record of an output (JSON), by its entry's key (or its ID
// for a disk's own record).
std::map<std::string, std::pair<std::string, std::string>> shown_details(const commands_test::run_result& result) {
    std::map<std::string, std::pair<std::string, std::string>> shown;
    for (const auto& record : nlohmann::json::parse(result.out)) {
        std::string id = record["id"], key = id;
        if (!record["name"].is_null()) key += ". A:\\" + record["name"].get<std::string>();
        auto text = [&](const char* field) { return record[field].is_null() ? "" : record[field].get<std::string>(); };
        shown[key] = {text("crc32"), text("source")};
    }
    return shown;
}

// Side files edited out of the catalogue's order, with lines that belong to nothing: a detail is
// shown beside its own entry or not at all, and every line in its place is shown, by every
// reader; a disk line whose key is not the catalogue's header line gives nothing, nor do the
// lines of its entries, nor a disk ID with two lines.
TEST(recorded_details, lines_out_of_order_or_foreign_are_never_beside_another_entry) {
    data_folder folder("details-order");
    fs::path image = folder / "order.img";
    commands_test::make_image(image, {{"A1.TXT", 1}, {"A2.TXT", 2}, {"A3.TXT", 3}, {"A4.TXT", 4},
                                      {"A5.TXT", 5}, {"A6.TXT", 6}});
    commands_test::catalogue_image(folder, "AB", "FIRST", image);
    commands_test::make_image(image, {{"C1.TXT", 1}, {"C2.TXT", 2}});
    commands_test::catalogue_image(folder, "CD", "SECOND", image);
    commands_test::make_image(image, {{"E1.TXT", 1}});
    commands_test::catalogue_image(folder, "EF", "THIRD", image);
    auto disk_line = [](const std::string& id, const std::string& description) {
        store::disk_details d;
        d.source = "/src/" + id;
        return store::disk_details_line(store::disk_header_line(id, "A:", description), d) + "\r\n";
    };
    auto entry_line = [](const std::string& key) {
        return store::entry_details_line(key, entry_details_of(key, "2020-01-01 00:00:00", "A")) + "\r\n";
    };
    const std::string disks = disk_line("ZZ", "NOT CATALOGUED") + disk_line("AB", "FIRST") +
                              disk_line("CD", "SECOND") + disk_line("EF", "ANOTHER NAME");
    const std::string entries =
        entry_line("AB. A:\\A1.TXT") + entry_line("AB. A:\\GONE.TXT") + entry_line("AB. A:\\A2.TXT") +
        entry_line("AB. A:\\A4.TXT") + entry_line("AB. A:\\A3.TXT") + entry_line("AB. A:\\A5.TXT") +
        entry_line("ZZ. A:\\X.TXT") + entry_line("AB. A:\\A6.TXT") + entry_line("CD. A:\\C2.TXT") +
        entry_line("CD. A:\\C1.TXT") + "A LINE OF NO ENTRY\r\n" + "CD. A:\\C3.TXT,\"2020-01-01\"\r\n" +
        entry_line("EF. A:\\E1.TXT");
    folder.write("DISKINFO.DAT", disks);
    folder.write("FILEINFO.DAT", entries);
    // Where the lines go through in order, with the others passed over: these are shown by all.
    const std::set<std::string> in_place = {"AB. A:\\A1.TXT", "AB. A:\\A2.TXT", "AB. A:\\A3.TXT",
                                            "AB. A:\\A5.TXT", "AB. A:\\A6.TXT", "CD. A:\\C1.TXT"};
    auto check = [&](const std::vector<std::string>& args, std::set<std::string> must_show) {
        std::string trace;
        for (const std::string& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> json = args;
        json.push_back("--json");
        auto result = folder.run(json);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const auto& [key, fields] : shown_details(result)) {
            SCOPED_TRACE(key);
            const auto& [crc32, source] = fields;
            EXPECT_TRUE(crc32.empty() || crc32 == hash_of(key, 8)) << "a detail beside another entry";
            EXPECT_EQ(crc32.empty(), !must_show.contains(key));
            EXPECT_EQ(source, key.starts_with("EF") ? "" : "/src/" + key.substr(0, 2));
        }
    };
    check({"export"}, in_place);
    check({"find", "*"}, in_place);
    check({"find", ".TXT"}, in_place);
    check({"show", "AB"}, in_place);
    check({"show", "CD"}, in_place);
    // find sees its hits alone: each entry looked for alone is found wherever its disk's lines
    // hold it.
    for (std::string name : {"A1", "A2", "A3", "A4", "A5", "A6", "C1", "C2"})
        check({"find", name + ".TXT"}, {(name[0] == 'A' ? "AB. A:\\" : "CD. A:\\") + name + ".TXT"});
    // A disk ID with two lines has no details taken, its entries none either.
    folder.write("DISKINFO.DAT", disks + disk_line("AB", "FIRST"));
    auto twice = shown_details(folder.run({"export", "--json"}));
    for (const auto& [key, fields] : twice) {
        SCOPED_TRACE(key);
        EXPECT_EQ(fields.first.empty(), key != "CD. A:\\C1.TXT");
        EXPECT_EQ(fields.second, key.starts_with("CD") ? "/src/CD" : "");
    }
}

// A side file that cannot be read to its end ends the command with status 2 and says which.
TEST(recorded_details, a_side_file_that_cannot_be_read_is_an_error) {
    data_folder folder("details-unreadable");
    make_recorded_catalogue(folder);
    for (std::string file : {"DISKINFO.DAT", "FILEINFO.DAT"}) {
        SCOPED_TRACE(file);
        std::string bytes = commands_test::read_whole(folder / file);
        fs::remove(folder / file);
        fs::create_directory(folder / file);
        for (std::vector<std::string> args : {std::vector<std::string>{"find", "*"},
                                              {"export"}, {"show", "AB"}, {"list"}}) {
            SCOPED_TRACE(args[0]);
            auto result = folder.run(args);
            bool reads_it = args[0] != "list" || file == "DISKINFO.DAT";
            EXPECT_EQ(result.status, reads_it ? 2 : 0);
            EXPECT_EQ(result.err, reads_it ? "quorbin: " + file + ": cannot be read to its end\n" : "");
        }
        fs::remove(folder / file);
        folder.write(file, bytes);
    }
}

} // namespace

namespace {

// A line as the reader gives it: its text, how it ended, its number, and where the next starts.
struct read_line {
    std::string raw;
    commands::line_end ending;
    long number;
    std::int64_t next;
    bool operator==(const read_line&) const = default;
};

// The lines of a file; with `from`, those after that place, read on from there after `ahead`
// lines read first (so that the place may still be in the reader's buffer).
std::vector<read_line> lines_of(const fs::path& path, std::int64_t from = 0, int ahead = 0) {
    commands::catalog_lines lines;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    commands::lines_start(lines, fd);
    for (int k = 0; k < ahead; ++k) commands::next_line(lines);
    if (from > 0) {
        EXPECT_TRUE(commands::lines_resume(lines, from));
    }
    std::vector<read_line> read;
    while (commands::next_line(lines))
        read.push_back({lines.raw, lines.ending, lines.number, commands::next_line_offset(lines)});
    return read;
}

// The line reader gives the same lines at every vector level, line ends, NUL bytes and byte 26
// falling anywhere in its blocks of sixteen; read on from where a line starts, it gives the
// lines after it again.
TEST(catalog_lines, every_level_splits_the_same_lines_and_reads_on_from_any_line) {
    test_support::vector_level_kept kept;
    data_folder folder("catalog-lines");
    std::mt19937 random(1998);
    const std::string awkward("\r\n\r\n\0\x1a ,\"ab", 12);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::string bytes(random() % (round < 50 ? 300 : 200000), 'x');
        for (char& c : bytes)
            if (random() % 7 == 0) c = awkward[random() % (random() % 40 == 0 ? awkward.size() : 6)];
        folder.write("lines.txt", bytes);
        std::vector<std::vector<read_line>> by_level;
        for (console::vector_level level : console::vector_levels_available()) {
            console::set_vector_level(level);
            by_level.push_back(lines_of(folder / "lines.txt"));
        }
        for (const auto& read : by_level) EXPECT_EQ(read, by_level.front());
        const std::vector<read_line>& all = by_level.front();
        for (std::size_t k = 0; k + 1 < all.size(); k += 1 + all.size() / 7) {
            std::vector<read_line> on = lines_of(folder / "lines.txt", all[k].next, static_cast<int>(k % 3 * 2));
            ASSERT_EQ(on.size(), all.size() - k - 1);
            for (std::size_t n = 0; n < on.size(); ++n) {
                EXPECT_EQ(on[n].raw, all[k + 1 + n].raw);
                EXPECT_EQ(on[n].ending, all[k + 1 + n].ending);
                if (n + 1 < on.size()) { // after the last: where the reading stopped
                    EXPECT_EQ(on[n].next, all[k + 1 + n].next);
                }
            }
        }
    }
}

} // namespace
