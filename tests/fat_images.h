// FAT images made by mtools, and what the system's own tools say of them, for tests that compare
// what QUORBIN records of a disk with those tools: an image is a plan (the command that formats
// it, folders, files with their bytes, dates and attributes, a label) that make_image carries
// out with mformat or mkfs.fat, mmd, mcopy -m, mattrib and mlabel; minfo, mdir -a, mattrib,
// mcopy, sha1sum, md5sum and crc32 then read it back. A failing tool fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fat_images {

namespace fs = std::filesystem;

inline std::string shell_quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// What a shell command prints on standard output; the test fails when the command does.
inline std::string tool_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

inline void run_tool(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

// Whether the tools the helpers run are there (mtools, dosfstools, coreutils, crc32).
inline bool tools_present() {
    return std::system("command -v mformat mcopy mdir minfo mattrib mlabel mkfs.fat sha1sum md5sum crc32 >/dev/null") == 0;
}

// The formats of the tests: the command that makes an empty image at IMG.
namespace formats {
inline const std::string f160 = "mformat -C -f 160 -i IMG ::", f180 = "mformat -C -f 180 -i IMG ::",
                         f320 = "mformat -C -f 320 -i IMG ::", f360 = "mformat -C -f 360 -i IMG ::",
                         f720 = "mformat -C -f 720 -i IMG ::", f1200 = "mformat -C -f 1200 -i IMG ::",
                         f1440 = "mformat -C -f 1440 -i IMG ::", f2880 = "mformat -C -f 2880 -i IMG ::",
                         dmf1680 = "mformat -C -t 80 -h 2 -s 21 -i IMG ::",
                         dmf1720 = "mformat -C -t 82 -h 2 -s 21 -i IMG ::",
                         fat16 = "mkfs.fat -C -F 16 IMG 16384 >/dev/null",
                         fat32 = "mkfs.fat -C -F 32 -s 1 IMG 40960 >/dev/null";
} // namespace formats

struct planned_file {
    std::string path;           // on the image, "/" between folders: "GAMES/Chess Master.com"
    std::string bytes;
    std::string mtime{};        // as `touch -d` takes it ("1985-03-04 05:06:08"); "": now
    std::string attributes{};   // as mattrib takes them ("+h", "+s +r", "-a"); "": as mcopy sets
};

inline planned_file plain_file(std::string path, std::string bytes) { return {std::move(path), std::move(bytes)}; }

struct image_plan {
    std::string make = formats::f1440;  // IMG stands for the image's path
    std::vector<std::string> folders{}; // made with mmd in this order: "GAMES", "GAMES/OLD"
    std::vector<planned_file> files{};
    std::string label{};                // set with mlabel after the files; "": none set
};

// Makes the image of the plan; the files are staged in `scratch`, which it makes.
inline void make_image(const fs::path& image, const image_plan& plan, const fs::path& scratch) {
    fs::remove(image);
    fs::create_directories(scratch);
    std::string make = plan.make;
    make.replace(make.find("IMG"), 3, shell_quoted(image));
    run_tool(make);
    std::string i = " -i " + shell_quoted(image);
    for (const std::string& folder : plan.folders) run_tool("mmd" + i + " " + shell_quoted("::" + folder));
    int k = 0;
    for (const planned_file& f : plan.files) {
        fs::path staged = scratch / ("staged" + std::to_string(k++));
        std::ofstream(staged, std::ios::binary) << f.bytes;
        if (!f.mtime.empty()) run_tool("touch -d " + shell_quoted(f.mtime) + " " + shell_quoted(staged));
        run_tool("mcopy -m -o" + i + " " + shell_quoted(staged) + " " + shell_quoted("::" + f.path));
        if (!f.attributes.empty()) run_tool("mattrib" + i + " " + f.attributes + " " + shell_quoted("::" + f.path));
        fs::remove(staged);
    }
    if (!plan.label.empty()) run_tool("mlabel" + i + " " + shell_quoted("::" + plan.label));
}

// An entry of a directory as `mdir -a` lists it.
struct tool_entry {
    std::string name;      // NAME.EXT as the listing writes it, in upper case
    bool folder = false;
    std::uint64_t size = 0;
    std::string date;      // "YYYY-MM-DD HH:MM"
    std::string long_name; // "" when mdir shows none
};

// The entries of a folder of the image ("" for the root) as `mdir -a` lists them, in its order,
// without "." and "..".
inline std::vector<tool_entry> mdir_entries(const fs::path& image, const std::string& folder) {
    static const std::regex line_form(R"(^(.{8}) (.{3}) *(<DIR>|\d+) +(\d{4}-\d\d-\d\d) +(\d+):(\d\d)(?:  (.*?))? *$)");
    std::istringstream listing(tool_output("mdir -a -i " + shell_quoted(image) + " " + shell_quoted("::" + folder)));
    std::vector<tool_entry> entries;
    for (std::string line; std::getline(listing, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_form)) continue;
        auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        tool_entry e;
        e.name = trim(m[1]);
        if (e.name == "." || e.name == "..") continue;
        std::string extension = trim(m[2]);
        if (!extension.empty()) e.name += "." + extension;
        for (char& c : e.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        e.folder = m[3] == "<DIR>";
        if (!e.folder) e.size = std::stoull(m[3]);
        std::string hour = m[5];
        e.date = std::string(m[4]) + " " + (hour.size() < 2 ? "0" : "") + hour + ":" + std::string(m[6]);
        e.long_name = m[7];
        entries.push_back(e);
    }
    return entries;
}

// The attribute letters that mattrib shows for the entries of a folder ("" for the root), in
// the directory's order (the order of mdir_entries), without "." and "..": of R H S A, in that
// order.
inline std::vector<std::string> mattrib_letters(const fs::path& image, const std::string& folder) {
    std::istringstream flags(tool_output("mattrib -i " + shell_quoted(image) + " " + shell_quoted("::" + folder + "/*")));
    std::vector<std::string> letters;
    for (std::string line; std::getline(flags, line);) {
        std::size_t at = line.find("::/");
        if (at == std::string::npos || line.ends_with("/.") || line.ends_with("/..")) continue;
        std::string marks = line.substr(0, at), set;
        for (char letter : {'R', 'H', 'S', 'A'})
            if (marks.find(letter) != std::string::npos) set += letter;
        letters.push_back(set);
    }
    return letters;
}

// What minfo and mdir say of the volume.
struct tool_volume {
    std::string serial;          // "1234-ABCD"; "" when minfo shows none
    std::string label;           // the root's label entry, else the boot record's ("" for none)
    std::uint64_t volume_bytes = 0;
    std::uint64_t free_bytes = 0;
};

inline tool_volume volume_of(const fs::path& image) {
    tool_volume v;
    std::string info = tool_output("minfo -i " + shell_quoted(image) + " ::");
    std::smatch m;
    std::uint64_t sector = 512, sectors = 0;
    if (std::regex_search(info, m, std::regex(R"(serial number: ([0-9A-F]{4})([0-9A-F]{4}))")))
        v.serial = std::string(m[1]) + "-" + std::string(m[2]);
    if (std::regex_search(info, m, std::regex(R"(sector size: (\d+) bytes)"))) sector = std::stoull(m[1]);
    if (std::regex_search(info, m, std::regex(R"(small size: (\d+) sectors)"))) sectors = std::stoull(m[1]);
    if (sectors == 0 && std::regex_search(info, m, std::regex(R"(big size: (\d+) sectors)"))) sectors = std::stoull(m[1]);
    v.volume_bytes = sectors * sector;
    // The root's label entry, which mdir shows; else the boot record's, which minfo shows.
    std::string dir = tool_output("mdir -a -i " + shell_quoted(image) + " ::");
    if (std::regex_search(dir, m, std::regex(R"( Volume in drive : is (.*?) *\n)"))) {
        v.label = m[1];
    } else if (std::regex_search(info, m, std::regex(R"(disk label="(.*?) *")")) && m[1] != "NO NAME") {
        v.label = m[1];
    }
    if (std::regex_search(dir, m, std::regex(R"(([\d ]+) bytes free)"))) {
        std::string digits;
        for (char c : std::string(m[1])) if (c != ' ') digits += c;
        v.free_bytes = std::stoull(digits);
    }
    return v;
}

// The hashes of files as crc32, md5sum and sha1sum give them, one call of each for all.
struct tool_hashes {
    std::string crc32, md5, sha1;
};

inline std::vector<tool_hashes> hashes_of(const std::vector<fs::path>& files) {
    std::vector<tool_hashes> hashes(files.size());
    if (files.empty()) return hashes;
    std::string names;
    for (const fs::path& file : files) {
        names += ' '; // appended apart: g++ 12 warns wrongly on " " + name
        names += shell_quoted(file);
    }
    for (auto [tool, field] : {std::pair{"crc32", &tool_hashes::crc32}, {"md5sum", &tool_hashes::md5}, {"sha1sum", &tool_hashes::sha1}}) {
        std::istringstream lines(tool_output(std::string(tool) + names));
        std::string line;
        for (tool_hashes& h : hashes)
            if (std::getline(lines, line)) h.*field = line.substr(0, line.find_first_of(" \t"));
    }
    return hashes;
}

inline tool_hashes hashes_of(const fs::path& file) { return hashes_of(std::vector<fs::path>{file})[0]; }

// Files of the image copied out by mcopy (their paths with "/" between folders) into `into`,
// one call for all; the paths they were copied to, in order.
inline std::vector<fs::path> copied_out(const fs::path& image, const std::vector<std::string>& paths, const fs::path& into) {
    fs::create_directories(into);
    std::vector<fs::path> copies;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        copies.push_back(into / ("copied" + std::to_string(k)));
        fs::remove(copies.back());
        run_tool("mcopy -n -i " + shell_quoted(image) + " " + shell_quoted("::" + paths[k]) + " " + shell_quoted(copies.back()));
    }
    return copies;
}

inline fs::path copied_out(const fs::path& image, const std::string& path, const fs::path& into) {
    return copied_out(image, std::vector<std::string>{path}, into)[0];
}

// An entry of the image as the tools show it, with its key as TALLYDIR lists it.
struct tree_entry {
    std::string key;        // GAMES\CHESS.COM
    tool_entry tool;
    std::string attributes; // mattrib's letters, and D for a folder
    tool_hashes hashes;     // of what mcopy copies out; none for a folder
    std::string image_path; // GAMES/CHESS.COM
    int depth = 0;          // 0 in the root
    bool hidden = false;    // hidden or system, or inside a folder that is
};

// Every entry of a folder of the image and of its folders in turn, as the tools show them, in
// the order of TALLYDIR's tree.
inline void tree_walk(const fs::path& image, const std::string& folder, const tree_entry* parent,
                      std::vector<tree_entry>& out) {
    std::vector<tool_entry> entries = mdir_entries(image, folder);
    std::vector<std::string> letters = mattrib_letters(image, folder);
    ASSERT_EQ(letters.size(), entries.size()) << "mdir and mattrib disagree on ::" << folder;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const tool_entry& e = entries[k];
        std::string path = (folder.empty() ? "" : folder + "/") + e.name;
        tree_entry x;
        x.key = (parent ? parent->key + "\\" : "") + e.name;
        x.tool = e;
        x.attributes = letters[k] + (e.folder ? "D" : "");
        x.image_path = path;
        x.depth = parent ? parent->depth + 1 : 0;
        x.hidden = (parent && parent->hidden) || letters[k].find_first_of("HS") != std::string::npos;
        out.push_back(x);
        if (e.folder) tree_walk(image, path, &x, out);
    }
}

// The entries of the whole image, each file with the hashes of what mcopy copies out of it
// (into `scratch`).
inline std::vector<tree_entry> tree_entries(const fs::path& image, const fs::path& scratch) {
    std::vector<tree_entry> entries;
    tree_walk(image, "", nullptr, entries);
    std::vector<std::string> paths;
    for (const tree_entry& e : entries)
        if (!e.tool.folder) paths.push_back(e.image_path);
    std::vector<tool_hashes> hashes = hashes_of(copied_out(image, paths, scratch));
    std::size_t next = 0;
    for (tree_entry& e : entries)
        if (!e.tool.folder) e.hashes = hashes[next++];
    return entries;
}

// The entries a scan lists of all those: the root's alone unless `tree`, hidden and system
// ones only with `all`.
inline std::vector<tree_entry> listed_of(const std::vector<tree_entry>& all_entries, bool tree, bool all) {
    std::vector<tree_entry> listed;
    for (const tree_entry& e : all_entries)
        if ((tree || e.depth == 0) && (all || !e.hidden)) listed.push_back(e);
    return listed;
}

// The FAT12 link of a cluster set to `value`, in every FAT of the image.
inline void set_fat12_link(const fs::path& image, std::uint32_t cluster, std::uint32_t value) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    std::uint32_t bytes_per_sector = boot[11] | boot[12] << 8, reserved = boot[14] | boot[15] << 8;
    std::uint32_t fats = boot[16], fat_sectors = boot[22] | boot[23] << 8;
    for (std::uint32_t k = 0; k < fats; ++k) {
        std::uint64_t at = (reserved + std::uint64_t{k} * fat_sectors) * bytes_per_sector + cluster * 3 / 2;
        unsigned char pair[2];
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(pair), 2);
        std::uint32_t both = pair[0] | pair[1] << 8;
        both = cluster & 1 ? (both & 0x000F) | value << 4 : (both & 0xF000) | value;
        pair[0] = static_cast<unsigned char>(both & 0xFF);
        pair[1] = static_cast<unsigned char>(both >> 8);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<char*>(pair), 2);
    }
}

// The clusters of a file's chain on the image, as `mshowfat` shows them.
inline std::vector<std::uint32_t> cluster_chain(const fs::path& image, const std::string& path) {
    std::string out = tool_output("mshowfat -i " + shell_quoted(image) + " " + shell_quoted("::" + path));
    std::vector<std::uint32_t> chain;
    static const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
    for (std::sregex_iterator it(out.begin(), out.end(), run), end; it != end; ++it) {
        std::uint32_t first = std::stoul((*it)[1]), last = (*it)[2].matched ? std::stoul((*it)[2]) : first;
        for (std::uint32_t c = first; c <= last; ++c) chain.push_back(c);
    }
    return chain;
}

} // namespace fat_images
