// A collector's floppies end to end: images that mtools makes are added through the command line
// (add and add-images, with and without --tree and --all) and through key A of the real QUORBIN
// on a pseudo-terminal, each through the real interpreter and TALLYDIR; then every field that
// list, export and show give of them as JSON is compared with what mdir, minfo, mattrib,
// sha1sum, md5sum and crc32 say of the images. TALLYDIR's own tests hold its files to the tools
// field by field; here the fields are followed on from the scan through DISKINFO.DAT and
// FILEINFO.DAT to the records, and key A must record of an image what the command line does.
#include "tests/commands/run_program.h"
#include "tests/fat_images.h"
#include "tests/terminal/maintenance_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

using namespace maintenance_e2e;
namespace fi = fat_images;
using json = nlohmann::ordered_json;

namespace {

// A file's bytes: its name over and over, so that no two files of a disk hold the same bytes.
std::string bytes_for(std::string_view name, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size)
        bytes.append(name).append(1, static_cast<char>('0' + bytes.size() % 10));
    return bytes.substr(0, size);
}

fi::planned_file planned(std::string path, std::size_t size, std::string mtime = "",
                         std::string attributes = "") {
    std::string bytes = bytes_for(path, size);
    return {std::move(path), std::move(bytes), std::move(mtime), std::move(attributes)};
}

// What a collector's floppy holds: long names in the root and in a folder, dates before 1990
// and after 2030, hidden and system files (one of them in a folder), a file of several clusters
// and an empty folder.
fi::image_plan collector_plan(std::string make, std::string label) {
    return {.make = std::move(make),
            .folders = {"GAMES", "GAMES/SAVES", "EMPTY"},
            .files = {planned("README.TXT", 1000, "1985-03-04 05:06:08"),
                      planned("Chess Master.com", 3000, "2035-11-12 13:14:16"),
                      planned("HIDDEN.SYS", 7, "", "+h"),
                      planned("IO.SYS", 9, "1988-01-02 03:04:06", "+s +h +r"),
                      planned("GAMES/CHESS.COM", 1234, "1989-12-31 23:59:58"),
                      planned("GAMES/A long name in a folder.txt", 700, "2031-01-01 00:00:00"),
                      planned("GAMES/SAVES/SLOT1.SAV", 5, "", "+s"),
                      planned("GAMES/SAVES/SLOT2.SAV", 3)},
            .label = std::move(label)};
}

// How an image is damaged after mtools has made it.
enum class damage { none, trimmed, cut_chain };

struct disk_case {
    std::string title;
    fi::image_plan plan;
    std::string format;       // as the records name it
    std::string key_a_scan{}; // QUORBIN_SCAN of key A's add: "", "all", "tree" or "tree,all"
    damage harm = damage::none;
    std::string damaged_file{}; // the file whose data the damage cuts: damaged, no hashes
};

void PrintTo(const disk_case& c, std::ostream* out) {
    *out << c.title;
}

std::vector<disk_case> disk_cases() {
    namespace f = fi::formats;
    return {
        {"160K", collector_plan(f::f160, "OLD DISK"), "160K"},
        {"180K", collector_plan(f::f180, ""), "180K", "all"},
        {"320K", collector_plan(f::f320, ""), "320K", "tree,all"},
        {"360K", collector_plan(f::f360, "GAMES 1"), "360K", "tree"},
        {"720K", collector_plan(f::f720, ""), "720K", "all"},
        {"1.2M", collector_plan(f::f1200, "WORK"), "1.2M", "tree,all"},
        {"1.44M", collector_plan(f::f1440, "COLLECTION"), "1.44M"},
        {"2.88M", collector_plan(f::f2880, ""), "2.88M", "all"},
        {"DMF 1.68M", collector_plan(f::dmf1680, "DMF"), "DMF 1.68M", "tree,all"},
        {"DMF 1.72M", collector_plan(f::dmf1720, ""), "DMF 1.72M", "tree"},
        {"FAT16", collector_plan(f::fat16, "SIXTEEN"), "FAT16", "all"},
        {"FAT32", collector_plan(f::fat32, "THIRTYTWO"), "FAT32", "tree,all"},
        {"trimmed",
         {.make = f::f1440,
          .files = {planned("FIRST.TXT", 2000), planned("LAST.BIN", 20000)},
          .label = "TRIMMED"},
         "1.44M",
         "tree,all",
         damage::trimmed,
         "LAST.BIN"},
        {"cut chain",
         {.make = f::f720,
          .folders = {"DOCS"},
          .files = {planned("GOOD.TXT", 600), planned("DOCS/CHAIN.BIN", 2500)}},
         "720K",
         "tree",
         damage::cut_chain,
         "DOCS/CHAIN.BIN"},
    };
}

// The ways of adding a disk from the command line: the command, and what its scan lists.
struct add_way {
    std::string title;
    bool images, tree, all;
    std::vector<std::string> options{}, settings{};
};

const add_way command_ways[] = {
    {"add", false, false, false},
    {"add --all", false, false, true, {"--all"}},
    {"add-images --tree", true, true, false, {"--tree"}},
    {"add --tree --all", false, true, true, {"--tree", "--all"}},
    {"add-images, QUORBIN_SCAN=all", true, false, true, {}, {"QUORBIN_SCAN=all"}},
};

// The way of the command line whose scan is key A's.
std::size_t twin_way(const std::string& scan) {
    return scan == "all" ? 1 : scan == "tree" ? 2 : scan == "tree,all" ? 3 : 0;
}

// A disk added, and the records that the tools say it should have.
struct added_disk {
    std::string id{}, description{};
    const add_way* way = nullptr;
    json disk{};                   // the list record; "added" stands for the time of the add
    std::vector<json> entries{};   // the export records, in catalogue order
    std::string before{}, after{}; // the clock around the add
};

json text_or_null(const std::string& text) {
    return text.empty() ? json() : json(text);
}

// The list record of the image; its volume as the tools see it before any damage.
json expected_disk(const fs::path& image, const fi::tool_volume& volume, const disk_case& c,
                   const std::vector<fi::tree_entry>& listed) {
    std::uint64_t bytes = 0;
    for (const fi::tree_entry& e : listed) bytes += e.tool.size;
    fi::tool_hashes hashes = fi::hashes_of(image);
    json disk;
    disk["id"] = nullptr;
    disk["files"] = listed.size();
    disk["bytes"] = bytes;
    disk["description"] = nullptr;
    disk["source"] = image.string();
    disk["image_size"] = fs::file_size(image);
    disk["volume_size"] = volume.volume_bytes;
    disk["format"] = c.format;
    disk["label"] = text_or_null(volume.label);
    disk["serial"] = text_or_null(volume.serial);
    disk["free"] = volume.free_bytes;
    // A raw image's sectors are its bytes: both sets of hashes are the file's.
    for (std::string prefix : {"", "file_"}) {
        disk[prefix + "crc32"] = hashes.crc32;
        disk[prefix + "md5"] = hashes.md5;
        disk[prefix + "sha1"] = hashes.sha1;
    }
    disk["added"] = nullptr;
    // Damaged when the data of an entry it lists could not be read whole.
    disk["damaged"] = std::any_of(listed.begin(), listed.end(), [&](const fi::tree_entry& e) {
        return e.image_path == c.damaged_file;
    });
    disk["trimmed"] = c.harm == damage::trimmed;
    return disk;
}

// The date of a file that the plan gave one, to the second ("" for none): found by its path on
// the image with its long name in place of its DOS name.
std::string planned_date(const fi::image_plan& plan, const fi::tree_entry& e) {
    std::size_t cut = e.image_path.rfind('/');
    std::string folder = cut == std::string::npos ? "" : e.image_path.substr(0, cut + 1);
    std::string path = folder + (e.tool.long_name.empty() ? e.tool.name : e.tool.long_name);
    for (const fi::planned_file& f : plan.files)
        if (f.path == path) return f.mtime;
    return {};
}

// The export record of a listed entry: the catalogue's fields, the entry's details as the tools
// give them, then its disk's. mdir shows no seconds: a date the plan did not give is compared
// as far as it goes.
json expected_entry(const fi::tree_entry& e, const json& disk, const disk_case& c) {
    bool cut = e.image_path == c.damaged_file;
    std::string date = planned_date(c.plan, e);
    EXPECT_TRUE(date.empty() || date.starts_with(e.tool.date))
        << e.key << ": mdir shows " << e.tool.date;
    json entry;
    entry["id"] = nullptr;
    entry["drive"] = "A:";
    entry["description"] = nullptr;
    entry["name"] = e.key;
    entry["size"] = e.tool.size;
    entry["type"] = e.tool.folder ? "folder" : "file";
    entry["long_name"] = e.tool.long_name;
    entry["date"] = date.empty() ? e.tool.date : date;
    entry["attributes"] = text_or_null(e.attributes);
    entry["crc32"] = text_or_null(cut ? "" : e.hashes.crc32);
    entry["sha1"] = text_or_null(cut ? "" : e.hashes.sha1);
    entry["damaged"] = cut;
    for (const char* field : {"source", "image_size", "volume_size", "format", "label", "serial",
                              "free", "added", "trimmed"})
        entry[field] = disk[field];
    return entry;
}

// The expected record with the disk's ID, description and time of adding (as list gives it),
// and a date of minutes taken as far as the record's goes, so that a whole record compares at
// once.
json filled(json expected, const added_disk& d, const json& added, const json& record) {
    expected["id"] = d.id;
    expected["description"] = d.description;
    expected["added"] = added;
    if (expected.contains("date") && expected["date"].is_string() &&
        record.value("date", json()).is_string()) {
        std::string want = expected["date"], got = record["date"];
        if (want.size() == 16 && got.starts_with(want)) expected["date"] = got;
    }
    return expected;
}

// A record of one disk with the ID, the description and the time of adding of another.
json as_disk(json record, const added_disk& d, const json& added) {
    record["id"] = d.id;
    record["description"] = d.description;
    record["added"] = added;
    return record;
}

json parsed(const commands_test::run_result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    json out = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << r.out;
    return out.is_discarded() ? json::array() : out;
}

class collector_details : public maintenance_terminal,
                          public testing::WithParamInterface<disk_case> {
  protected:
    void SetUp() override {
        maintenance_terminal::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(fi::tools_present())
            << "mtools, dosfstools and crc32 are needed (scripts/test installs them)";
        start_empty_catalogue();
    }

    // A command on the data folder with the bundled interpreter, and no scan options of the
    // environment but those of `settings`.
    commands_test::run_result quorbin(std::vector<std::string> args,
                                      std::vector<std::string> settings = {}) {
        args.insert(args.begin(), {"-C", data.string()});
        for (std::string plain : {"COMSPEC=", "QUORBIN_SCAN="})
            if (std::none_of(settings.begin(), settings.end(),
                             [&](const std::string& s) { return s.starts_with(plain); }))
                settings.push_back(plain);
        return commands_test::run_quorbin(dir, args, settings);
    }

    // The image added from the command line in one of its ways.
    void add_by_command(const fs::path& image, const added_disk& d, const added_disk* first) {
        const add_way& way = *d.way;
        std::vector<std::string> args = way.images
                                            ? std::vector<std::string>{"add-images", "--from", d.id}
                                            : std::vector<std::string>{"add", d.id, d.description};
        args.insert(args.end(), way.options.begin(), way.options.end());
        if (!way.images) args.emplace_back("--drive");
        args.push_back(image.string());
        commands_test::run_result r = quorbin(args, way.settings);
        EXPECT_EQ(r.status, 0) << r.err;
        if (!way.images) return;
        EXPECT_TRUE(r.out.starts_with(d.id + "\t" + image.string() + "\t")) << r.out;
        // The image is catalogued already, by the first add.
        EXPECT_NE(r.err.find("quorbin: add-images: " + image.string() + " is identical to disk " +
                             first->id + " (" + first->description + ")\n"),
                  std::string::npos)
            << r.err;
    }

    // Key A of QUORBIN started on the image with the scan options, the ID and the description
    // typed ahead; back at the menu when the add has ended.
    void add_by_key_a(const fs::path& image, const std::string& scan, const added_disk& d) {
        start_at_menu({"QUORBIN_DRIVE_A=" + image.string(), "QUORBIN_SCAN=" + scan});
        // Caps Lock is on: the letters typed in lower case arrive in upper case.
        std::string typed = d.description;
        for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        pty::send(s, "a " + d.id + "\r" + typed + "\r");
        ASSERT_TRUE(shows(12, 28, "  ADDING FILES FOR ID " + d.id, 10000));
        ASSERT_TRUE(at_menu());
        EXPECT_EQ(s.bells.size(), 1u) << "the probe's box alone\n" << pty::screen_dump(s);
        pty::stop(s);
    }
};

std::string case_name(const testing::TestParamInfo<disk_case>& info) {
    std::string name;
    for (char c : info.param.title) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace

// The image of the case is added in six ways, key A last; every disk's list record, its export
// records and show's are what the tools say, and key A's disk is the command line's of the same
// scan but for its ID, description and time. add-images names the image already catalogued,
// and a copy of it under another name; dupes groups them all; find reaches long names in the
// root without the deep scan and in folders with it; check finds the catalogue whole.
TEST_P(collector_details, every_recorded_field_is_what_the_system_tools_say) {
    const disk_case& c = GetParam();
    fs::path whole = dir / "whole.img", image = dir / ("collection " + c.title + ".img");
    fi::make_image(whole, c.plan, dir / "scratch");
    std::vector<fi::tree_entry> entries = fi::tree_entries(whole, dir / "out");
    fi::tool_volume volume = fi::volume_of(whole);
    fs::copy_file(whole, image);
    std::vector<std::uint32_t> chain = c.damaged_file.empty()
                                           ? std::vector<std::uint32_t>{}
                                           : fi::cluster_chain(whole, c.damaged_file);
    if (c.harm == damage::trimmed) {
        // A kilobyte into the file's first cluster: the rest of its data, the last on the disk, is
        // gone.
        ASSERT_FALSE(chain.empty());
        fs::resize_file(image, 33 * 512 + (chain.front() - 2) * 512ull + 1024);
    } else if (c.harm == damage::cut_chain) {
        ASSERT_EQ(chain.size(), 3u);
        fi::set_fat12_link(image, chain[1], 0xFFF);
        volume.free_bytes = fi::volume_of(image).free_bytes;
    }

    std::vector<added_disk> disks;
    const add_way& key_a_way = command_ways[twin_way(c.key_a_scan)];
    for (std::size_t w = 0; w <= std::size(command_ways); ++w) {
        const bool key_a = w == std::size(command_ways);
        added_disk d{.id = std::string{'A', static_cast<char>('A' + w)},
                     .way = key_a ? &key_a_way : &command_ways[w]};
        SCOPED_TRACE(key_a ? "key A" : d.way->title);
        d.description = key_a           ? "BY KEY A"
                        : d.way->images ? image.filename().string()
                                        : "Added " + std::to_string(w);
        std::vector<fi::tree_entry> listed = fi::listed_of(entries, d.way->tree, d.way->all);
        d.disk = expected_disk(image, volume, c, listed);
        for (const fi::tree_entry& e : listed) d.entries.push_back(expected_entry(e, d.disk, c));
        d.before = commands_test::now_text();
        if (key_a) {
            add_by_key_a(image, c.key_a_scan, d);
        } else {
            add_by_command(image, d, disks.empty() ? nullptr : &disks[0]);
        }
        d.after = commands_test::now_text();
        disks.push_back(d);
    }

    // Every disk's records as list, export and show give them.
    json listed = parsed(quorbin({"list", "--json"})),
         exported = parsed(quorbin({"export", "--json"}));
    std::map<std::string, json> list_of;
    std::map<std::string, json> export_of;
    for (const json& record : listed) list_of[record.value("id", "")] = record;
    for (const json& record : exported) export_of[record.value("id", "")].push_back(record);
    EXPECT_EQ(list_of.size(), disks.size());
    for (const added_disk& d : disks) {
        SCOPED_TRACE(d.id + " (" + d.description + ")");
        const json& disk = list_of[d.id];
        const json added_at = disk.value("added", json());
        std::string added = added_at.is_string() ? added_at.get<std::string>() : "";
        EXPECT_TRUE(added >= d.before && added <= d.after)
            << added << " is not from " << d.before << " to " << d.after;
        EXPECT_EQ(disk, filled(d.disk, d, added_at, disk));
        const json& records = export_of[d.id];
        ASSERT_EQ(records.size(), d.entries.size()) << records.dump(1);
        for (std::size_t k = 0; k < records.size(); ++k) {
            SCOPED_TRACE(d.entries[k].value("name", ""));
            EXPECT_EQ(records[k], filled(d.entries[k], d, added_at, records[k]));
        }
        EXPECT_EQ(parsed(quorbin({"show", d.id, "--json"})), records)
            << "show gives export's records of the disk";
    }
    // Key A's disk and the command line's of the same scan differ in their ID, description and
    // time of adding alone.
    const added_disk &by_key = disks.back(), &twin = disks[twin_way(c.key_a_scan)];
    const json& key_records = export_of[by_key.id];
    json twin_records = export_of[twin.id];
    for (json& record : twin_records) record = as_disk(record, by_key, list_of[by_key.id]["added"]);
    EXPECT_EQ(list_of[by_key.id], as_disk(list_of[twin.id], by_key, list_of[by_key.id]["added"]));
    EXPECT_EQ(key_records, twin_records);

    // find gives the records the tools say of what it finds: long names of the root without the
    // deep scan, of a folder with it alone, and a folder found by its name.
    const std::pair<std::string, std::string> searches[] = {
        {"chess master", "CHESSM~1.COM"},
        {"a long name in a folder", "GAMES\\ALONGN~1.TXT"},
        {"empty", "EMPTY"}};
    for (const auto& [text, name] : searches) {
        SCOPED_TRACE(text);
        json expected = json::array(), found = json::array();
        for (const added_disk& d : disks)
            for (std::size_t k = 0; k < d.entries.size(); ++k)
                if (d.entries[k]["name"] == name)
                    expected.push_back(
                        filled(d.entries[k], d, list_of[d.id]["added"], export_of[d.id][k]));
        EXPECT_EQ(expected.empty(), c.harm != damage::none);
        commands_test::run_result r = quorbin({"find", text, "--json"});
        if (expected.empty()) {
            EXPECT_EQ(r.status, 1) << r.out;
            continue;
        }
        for (const json& record : parsed(r))
            if (record.value("name", json()).is_string())
                found.push_back(record); // not a disk's own
        EXPECT_EQ(found, expected);
    }

    // A copy of the image under another name is named as identical to the first disk of it.
    // All of them are one group of identical images, and there is no other.
    fs::path copy = dir / ("copy of " + image.filename().string());
    fs::copy_file(image, copy);
    commands_test::run_result copied = quorbin({"add-images", "--from", "AZ", copy.string()});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_NE(copied.err.find("quorbin: add-images: " + copy.string() +
                              " is identical to disk AA (" + disks[0].description + ")\n"),
              std::string::npos)
        << copied.err;
    std::set<std::string> identical = {"AZ"};
    for (const added_disk& d : disks) identical.insert(d.id);
    std::map<std::string, std::set<std::string>> groups;
    for (const json& record : parsed(quorbin({"dupes", "--json"})))
        if (record.value("kind", "") == "disk")
            groups[record["group"].dump()].insert(record.value("id", ""));
    EXPECT_EQ(groups, (std::map<std::string, std::set<std::string>>{{"1", identical}}));

    commands_test::run_result checked = quorbin({"check"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");
}

INSTANTIATE_TEST_SUITE_P(images, collector_details, testing::ValuesIn(disk_cases()), case_name);
