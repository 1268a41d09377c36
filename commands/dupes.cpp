// quorbin dupes [--by name]: the disks whose images are identical (the same SHA-1 of their
// sectors in DISKINFO.DAT) and the files that stand on more than one disk (the same size and
// SHA-1 in FILEINFO.DAT; with --by name the same last name, letters without case, and size),
// in groups, one record per member.
//
// The catalogue is read whole into memory (catalog_details.cpp), the candidates sorted by what
// makes them equal, and each run of equals that spans two disks or more is a group. Groups are
// numbered in the order their first member stands in the catalogue, and list their members in
// that order. An entry of size 0 is never a member: every empty file has the same SHA-1, and a
// folder scanned without details reads as one.
#include "commands/commands.h"
#include "commands/reading.h"

#include "companions/scan_passes.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <tuple>

namespace commands {

namespace {

constexpr std::string_view dupes_columns[] = {"group", "kind", "id",   "drive",  "description",
                                              "name",  "size", "sha1", "source"};

struct member {
    long line = 0;         // of its line in the catalogue
    bool disk = false;     // a disk, else an entry
    std::uint32_t at = 0;  // in disks or in entries
};

using group = std::vector<member>;

// The last part of an entry's path, its letters in upper case as find compares them.
std::string folded_name(std::string_view path) {
    std::string name(path.substr(path.rfind('\\') + 1));
    for (char& c : name) c = companions::upper_letter(c);
    return name;
}

// Each run of items equal by `key` (sorted by it, then by line) that spans two disks or more
// becomes a group.
template <typename Key>
void add_groups(std::vector<group>& groups, std::vector<member> items, const Key& key,
                const std::function<std::uint32_t(const member&)>& disk_of) {
    std::sort(items.begin(), items.end(), [&](const member& a, const member& b) {
        const auto& ka = key(a);
        const auto& kb = key(b);
        return ka != kb ? ka < kb : a.line < b.line;
    });
    for (std::size_t first = 0, end; first < items.size(); first = end) {
        end = first + 1;
        bool two_disks = false;
        while (end < items.size() && key(items[end]) == key(items[first])) {
            two_disks = two_disks || disk_of(items[end]) != disk_of(items[first]);
            ++end;
        }
        if (two_disks) groups.emplace_back(items.begin() + static_cast<long>(first), items.begin() + static_cast<long>(end));
    }
}

void write_group(record_writer& writer, const detailed_catalog& c, const group& g, std::uint64_t number) {
    for (const member& m : g) {
        const detailed_disk& disk = c.disks[m.disk ? m.at : c.entries[m.at].disk];
        const detailed_entry* entry = m.disk ? nullptr : &c.entries[m.at];
        field fields[] = {number_field(number),
                          text_field(m.disk ? "disk" : "file"),
                          text_field(disk.id),
                          text_field(disk.drive),
                          text_field(disk.description),
                          text_field(entry ? std::string_view(entry->name) : std::string_view()),
                          number_field(entry ? entry->size : disk.details.image_size),
                          text_field(entry ? entry->sha1 : disk.details.sha1),
                          text_field(disk.details.source)};
        record_write(writer, fields);
    }
}

} // namespace

int run_dupes(int argc, char** argv) {
    CLI::App app{"Lists the disks whose images are identical (the same SHA-1 of their sectors) and "
                 "the files that stand on more than one disk (the same size and SHA-1; folders, "
                 "empty files and damaged entries never), one record per member, in groups "
                 "numbered in the order of their first member in the catalogue: group, kind "
                 "(disk or file), id, drive, description, name (empty for a disk), size (the "
                 "image's for a disk), sha1, source. Status 0 when a group was found, 1 when none."};
    std::string by;
    output_options options;
    app.add_option("--by", by,
                   "name: files of the same name (the last part of the path, letters without "
                   "case) and size on more than one disk, for disks catalogued without hashes; "
                   "no disk groups")
        ->type_name("name")
        ->check(CLI::IsMember({"name"}).description(""));
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    bool by_name = by == "name";
    start_reader_console();
    detailed_catalog c;
    if (int status = read_detailed_catalog(c, true); status != status_done) return status;

    std::vector<group> groups;
    auto disk_of = [&](const member& m) { return m.disk ? m.at : c.entries[m.at].disk; };
    if (!by_name) {
        std::vector<member> disks;
        for (std::uint32_t n = 0; n < c.disks.size(); ++n)
            if (!c.disks[n].details.sha1.empty()) disks.push_back({c.disks[n].line, true, n});
        add_groups(groups, std::move(disks),
                   [&](const member& m) -> const std::string& { return c.disks[m.at].details.sha1; },
                   disk_of);
    }
    std::vector<member> files;
    std::vector<std::string> names(by_name ? c.entries.size() : 0);
    for (std::uint32_t n = 0; n < c.entries.size(); ++n) {
        const detailed_entry& e = c.entries[n];
        if (e.folder || e.damaged || !e.size || *e.size == 0 || (!by_name && e.sha1.empty())) continue;
        files.push_back({e.line, false, n});
        if (by_name) names[n] = folded_name(e.name);
    }
    auto file_key = [&](const member& m) {
        const detailed_entry& e = c.entries[m.at];
        return std::tie(*e.size, by_name ? names[m.at] : e.sha1);
    };
    add_groups(groups, std::move(files), file_key, disk_of);

    std::sort(groups.begin(), groups.end(),
              [](const group& a, const group& b) { return a.front().line < b.front().line; });
    record_writer writer;
    records_start(writer, options, {std::begin(dupes_columns), std::end(dupes_columns)});
    for (std::size_t n = 0; n < groups.size() && !writer.out.failed; ++n)
        write_group(writer, c, groups[n], n + 1);
    if (int status = records_end(writer); status != status_done) return status;
    return groups.empty() ? status_not_done : status_done;
}

} // namespace commands
