// What the tests of the reading commands share: a data folder of their own, catalogues made by
// TALLYDIR from floppy images that mtools writes, LOCATE run beside QUORBIN, and the output taken
// apart into lines.
#pragma once

#include "store/store.h"
#include "tests/commands/run_program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace commands_test {

struct data_folder {
    std::filesystem::path path;
    explicit data_folder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / ("quorbin-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~data_folder() { std::filesystem::remove_all(path); }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    run_result run(const std::vector<std::string>& args, const std::vector<std::string>& settings = {}) const {
        return run_quorbin(path, args, settings);
    }
};

inline std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A 1.44 MB floppy image holding the files (name, size), made by mtools.
inline void make_image(const std::filesystem::path& image,
                       const std::vector<std::pair<std::string, std::size_t>>& files) {
    shell("mformat -C -f 1440 -i " + single_quoted(image) + " ::");
    std::filesystem::path content = image.string() + ".file";
    for (const auto& [name, size] : files) {
        std::ofstream(content, std::ios::binary) << std::string(size, 'x');
        shell("mcopy -i " + single_quoted(image) + " " + single_quoted(content) + " ::" +
              single_quoted(name));
    }
    std::filesystem::remove(content);
}

// Appends a disk's block to the catalogue as an add leaves it: its header line, then a file line
// for each line of TALLYDIR's listing of the image.
inline void catalogue_image(const data_folder& folder, const std::string& id, const std::string& description,
                            const std::filesystem::path& image) {
    folder.write("GETDRIVE.DAT", "A:\r\n");
    std::filesystem::path tallydir = std::filesystem::path(QUORBIN_PROGRAM).parent_path() / "tallydir";
    shell("cd " + single_quoted(folder.path) + " && QUORBIN_DRIVE_A=" + single_quoted(image) + " " +
          single_quoted(tallydir) + " > DOS-CK1.DAT");
    std::string listing = read_whole(folder / "DOS-CK1.DAT");
    std::string block = store::disk_header_line(id, "A:", description) + "\r\n";
    for (std::size_t at = 0, end; (end = listing.find("\r\n", at)) != std::string::npos; at = end + 2)
        block += store::file_line(id, "A:", listing.substr(at + 2, end - at - 2)) + "\r\n";
    std::ofstream(folder / "CATALOG.DAT", std::ios::binary | std::ios::app) << block;
}

// The stable layouts: the fields of find, show and export (entry records), then those of list
// (disk records), each the fields of the catalogue's lines and the details recorded after them.
const std::string entry_fields_heading = "id,drive,description,name,size,type,long_name";
const std::string entry_details_heading = "date,attributes,crc32,sha1,damaged,source,image_size,"
                                          "volume_size,format,label,serial,free,added,trimmed";
const std::string disk_fields_heading = "id,files,bytes,description";
const std::string disk_details_heading = "source,image_size,volume_size,format,label,serial,free,"
                                         "crc32,md5,sha1,file_crc32,file_md5,file_sha1,added,"
                                         "damaged,trimmed";
constexpr std::size_t entry_details_count = 14, disk_details_count = 16;

// The heading rows of CSV and of --header.
inline std::string entry_csv_heading() { return entry_fields_heading + "," + entry_details_heading + "\r\n"; }
inline std::string disk_csv_heading() { return disk_fields_heading + "," + disk_details_heading + "\r\n"; }
inline std::string tab_heading(std::string csv) {
    csv.erase(csv.size() - 2);
    for (char& c : csv) c = c == ',' ? '\t' : c;
    return csv + "\n";
}

// What a record ends with when nothing is recorded: the detail fields, empty.
inline std::string no_details_tsv(std::size_t count = entry_details_count) { return std::string(count, '\t'); }
inline std::string no_details_csv(std::size_t count = entry_details_count) { return std::string(count, ','); }

// Records of the tab-separated form (LF ends) or of CSV (CR LF ends) in the layout of the
// catalogue's fields, as they read with nothing recorded: the empty detail fields at the end of
// each, and their names at the end of a heading row.
inline std::string with_no_details(const std::string& records, std::size_t count = entry_details_count) {
    std::string out;
    for (std::size_t at = 0, end; at < records.size(); at = end + 1) {
        end = records.find('\n', at);
        if (end == std::string::npos) end = records.size();
        std::string line = records.substr(at, end - at);
        bool csv = !line.empty() && line.back() == '\r';
        if (csv) line.pop_back();
        char separator = csv ? ',' : '\t';
        if (line.starts_with(std::string("id") + separator)) {
            std::string names = count == entry_details_count ? entry_details_heading : disk_details_heading;
            for (char& c : names) c = c == ',' ? separator : c;
            line += separator + names;
        } else {
            line += std::string(count, separator);
        }
        out += line + (csv ? "\r\n" : "\n");
    }
    return out;
}

// The JSON members of the detail fields, each null: as a record's text ends with them, and
// added to a parsed record.
inline std::string null_details_json(const std::string& heading = entry_details_heading) {
    std::string members;
    for (std::size_t at = 0, comma;; at = comma + 1) {
        comma = heading.find(',', at);
        members += ",\"" + heading.substr(at, comma - at) + "\":null";
        if (comma == std::string::npos) return members;
    }
}
inline nlohmann::json with_null_details(nlohmann::json record,
                                        const std::string& heading = entry_details_heading) {
    std::string text = "{"; // appended apart: g++ 12 warns wrongly on "{" + a substring
    text += null_details_json(heading).substr(1);
    text += '}';
    nlohmann::json members = nlohmann::json::parse(text);
    record.update(members);
    return record;
}

// LOCATE's plain output for the text, run in the folder.
inline std::string run_locate(const data_folder& folder, const std::string& text) {
    std::filesystem::path out = folder / "locate.out";
    std::string command = "cd ";
    command += single_quoted(folder.path);
    command += " && " + single_quoted(LOCATE_PROGRAM) + " " + single_quoted(text) + " > " + single_quoted(out) +
               " 2>/dev/null";
    if (std::system(command.c_str()) == -1) ADD_FAILURE() << "no shell could be started for: " << command;
    std::string bytes = read_whole(out);
    std::filesystem::remove(out);
    return bytes;
}

// The lines of the text, each without its LF (and a CR before it).
inline std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

} // namespace commands_test
