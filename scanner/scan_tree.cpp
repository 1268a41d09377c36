// The tree: every directory of the drive listed depth first. After a subdirectory's own line
// come the lines of its entries, in directory order, each named by its path from the root with
// "\" between the DOS names (GAMES\CHESS.COM), padded to 12 places when shorter; the sizes are
// as in the root's listing. The count and the total in DS-INFO.DAT cover every line.
//
// The walk keeps a stack of open directories, one per level, each read as the root
// is (fat_image.cpp, host_directory.cpp); the path of the level being read is one string that
// grows by a name and a "\" on the way down. Each directory is entered once: on an image the
// clusters already walked are kept (a chain that loops back is cut there), in a folder the
// device and inode of each folder entered, and a symbolic link to a folder is listed but not
// entered. A listing deeper than 32 levels of folders, or of more than 1,000,000 entries, ends
// with a line that says so instead of the next line, and leaves the totals and DS-LONG.DAT out.
//
// DS-LONG.DAT, written after the whole listing, holds for each entry whose long name differs
// from its DOS name its path (unpadded), a comma and the long name in double quotes. Its lines
// are gathered while the listing runs, a few dozen bytes per long name, in blocks of 64 KiB
// that are filled in turn: a string that grew by doubling would copy them all again and again,
// and touch twice their memory. DS-FILE.DAT gets a line after each listing line, under the same
// path, and DS-DISK.DAT comes after the listing, as in the root's scan (details.cpp).
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace scanner {

namespace {

// One open directory of the walk.
struct tree_level {
    fat_listing image;
    host_listing folder;
    iso_listing disc;
    std::size_t path_length = 0; // the length of the path before this directory's entries
};

// What the walk keeps from start to end.
struct tree_walk {
    drive_kind kind = drive_kind::invalid;
    bool iso = false;                         // the image is a CD image, read through `disc`
    opened_image opened;                      // an image drive, opened for the walk
    std::vector<tree_level> levels;           // levels[0] is the root
    std::string path;                         // "GAMES\SUB\" while SUB's entries are read
    std::unordered_set<std::uint32_t> clusters; // images: clusters of the directories entered
    std::set<std::pair<dev_t, ino_t>> folders;  // folders: the folders entered
    std::string line;                         // the listing line being built
    std::vector<std::string> long_names;      // the lines of DS-LONG.DAT, each with CR LF, in
                                              // blocks that no line straddles
    std::int32_t count = 0;
    float total = 0;
    std::int32_t entry_limit = max_tree_entries;

    // The program ends by unwinding to main, after a cut or an error too: the folders and the
    // image that are still open are closed on the way.
    ~tree_walk() {
        for (tree_level& level : levels) {
            fat_close(level.image);
            host_close(level.folder);
            iso_close(level.disc);
        }
        close_image(opened);
    }
};

// The entry limit in force: QUORBIN_TEST_SCAN_ENTRY_LIMIT when it holds a positive number
// below the real one (tests), else 1,000,000. Never fails.
std::int32_t entry_limit() {
    const char* text = std::getenv("QUORBIN_TEST_SCAN_ENTRY_LIMIT");
    long limit = text ? std::strtol(text, nullptr, 10) : 0;
    return limit > 0 && limit < max_tree_entries ? static_cast<std::int32_t>(limit) : max_tree_entries;
}

// Opens the root of the drive as the first level and notes the drive's details; false when the
// drive names nothing or after raising an error.
bool open_root(tree_walk& walk, const drive_target& target) {
    if (target.kind == drive_kind::no_disk) console::raise_error(console::err_disk_not_ready);
    if (target.kind != drive_kind::image && target.kind != drive_kind::directory) return false;
    walk.kind = target.kind;
    tree_level& root = walk.levels.emplace_back();
    if (target.kind == drive_kind::image && !open_image(target, walk.opened, true)) return false;
    walk.iso = target.kind == drive_kind::image && walk.opened.held == image_format::iso9660;
    const volume_source& volume = walk.opened.volume; // a CD image's is the whole of what was opened
    if (walk.iso) {
        if (!iso_open(volume.fd, volume.memory, volume.bytes, root.disc)) return false;
        root.disc.list_hidden = g.all;
        note_iso_drive(target, walk.opened, root.disc);
        return true;
    }
    if (target.kind == drive_kind::image) {
        if (!fat_open(volume, root.image) || !fat_mark_root(root.image, walk.clusters)) return false;
        root.image.list_hidden = g.all;
        note_image_drive(target, walk.opened, root.image);
        return true;
    }
    if (!host_open(target.path, root.folder)) return false;
    root.folder.list_hidden = g.all;
    note_folder_drive(target.path);
    walk.folders.insert({root.folder.device, root.folder.inode});
    return true;
}

// Enters a subdirectory just listed as a new level, unless it was entered before or is reached
// through a symbolic link; false after raising an error.
bool enter(tree_walk& walk, const found_entry& entry) {
    if (entry.link) return true;
    tree_level& parent = walk.levels.back();
    tree_level child;
    child.path_length = walk.path.size();
    if (walk.iso) {
        if (!iso_open_subdirectory(parent.disc, entry, child.disc)) return false;
        if (!child.disc.open) return true;
    } else if (walk.kind == drive_kind::image) {
        if (!fat_open_subdirectory(parent.image, entry.first_cluster, walk.clusters, child.image)) return false;
        if (child.image.chain.empty()) return true;
    } else {
        if (!host_open_subdirectory(parent.folder, entry.host_name, child.folder)) return false;
        if (!walk.folders.insert({child.folder.device, child.folder.inode}).second) {
            host_close(child.folder);
            return true;
        }
    }
    walk.path.append(entry.name).append(1, '\\');
    walk.levels.push_back(std::move(child));
    return true;
}

// The next entry of the deepest level, leaving the levels that have ended; false when the root
// has ended too, or after raising an error.
bool next_in_tree(tree_walk& walk, found_entry& entry) {
    while (!walk.levels.empty()) {
        tree_level& level = walk.levels.back();
        bool got = walk.iso                          ? iso_next(level.disc, entry)
                   : walk.kind == drive_kind::image ? fat_next(level.image, entry)
                                                    : host_next(level.folder, entry);
        if (got) return true;
        fat_close(level.image);
        host_close(level.folder);
        iso_close(level.disc);
        walk.path.resize(level.path_length);
        walk.levels.pop_back();
    }
    return false;
}

// Ends a listing cut by a limit: after its lines, the line that says why, and nothing else.
[[noreturn]] void cut_listing(std::string_view why) {
    console::device_write_stdout(std::string(why) + "\r\n");
    console::device_flush_stdout();
    console::end_program(1);
}

// Adds the DS-LONG.DAT line of an entry to the last block, or to a new one when it would not
// fit. Never fails.
void note_long_name(tree_walk& walk, std::string_view path, std::string_view long_name) {
    constexpr std::size_t block_size = 64 * 1024;
    std::size_t length = path.size() + long_name.size() + 5; // ,"" and CR LF
    if (walk.long_names.empty() || walk.long_names.back().size() + length > block_size)
        walk.long_names.emplace_back().reserve(std::max(block_size, length));
    walk.long_names.back().append(path).append(",\"").append(long_name).append("\"\r\n");
}

// Writes the listing line of an entry, its DS-FILE.DAT line, and notes its DS-LONG.DAT line
// when it has a long name. The line goes out whole, past the 80 columns of the screen, which a
// path may need. Raises a failed write.
void list_entry(tree_walk& walk, const found_entry& entry) {
    std::string& line = walk.line;
    line.assign("  ").append(walk.path).append(entry.name);
    std::size_t name_length = line.size() - 2;
    if (name_length < 12) line.append(12 - name_length, ' ');
    append_size_field(line, entry.size);
    line.append("\r\n");
    console::device_write_stdout(line);
    std::string_view path = std::string_view(line).substr(2, name_length);
    tree_level& level = walk.levels.back();
    bool image = walk.kind == drive_kind::image;
    if (walk.iso) {
        note_iso_entry_details(path, entry, level.disc);
    } else {
        note_entry_details(path, entry, image ? &level.image : nullptr, image ? nullptr : &level.folder);
    }
    if (!entry.long_name.empty() && entry.long_name != entry.name) note_long_name(walk, path, entry.long_name);
}

// Writes DS-LONG.DAT, possibly empty: one line per long name, in listing order.
void write_long_names(const tree_walk& walk) {
    console::open_file(scan_long_names_file, 1, console::file_mode::output);
    // A block goes out whole, as the text of one line whose CR LF is its last.
    for (std::string_view block : walk.long_names) console::write_line(1, {block.substr(0, block.size() - 2)});
    console::close_all_files();
}

} // namespace

// Formatted rather than joined, so that each line stands whole in the program (a joined literal
// may be stored in pieces, which tools that read the program's texts take for misspellings).
std::string depth_cut_line() {
    char line[64];
    std::snprintf(line, sizeof line, "Listing cut: more than %d levels of folders", max_folder_levels);
    return line;
}

std::string entries_cut_line(std::int32_t limit) {
    char line[64];
    std::snprintf(line, sizeof line, "Listing cut: more than %d entries", static_cast<int>(limit));
    return line;
}

bool is_cut_line(std::string_view line) { return line.starts_with("Listing cut: more than "); }

// The whole program in tree form. Errors end it with the run-time error report, DS-INFO.DAT
// and DS-LONG.DAT not written, and neither DS-DISK.DAT nor DS-FILE.DAT left.
void scan_tree() {
    details_keeper keeper;
    begin_details();
    std::string drive_text;
    console::open_file("GETDRIVE.DAT", 1, console::file_mode::input);
    console::read_field(1, drive_text);
    console::close_all_files();
    remove_scan_file(scan_long_names_file);

    tree_walk walk;
    walk.entry_limit = entry_limit();
    walk.levels.reserve(max_folder_levels + 1);
    found_entry entry;
    if (open_root(walk, resolve_drive(drive_text))) {
        while (next_in_tree(walk, entry)) {
            bool folder = entry.attributes & attr_directory;
            if (walk.count == walk.entry_limit) cut_listing(entries_cut_line(walk.entry_limit));
            if (folder && walk.levels.size() > max_folder_levels) cut_listing(depth_cut_line());
            list_entry(walk, entry);
            walk.total += static_cast<float>(entry.size);
            ++walk.count;
            if (folder && !enter(walk, entry)) break;
        }
    }
    // The listing is out, and was taken whole, before the files that go with it.
    console::device_flush_stdout();

    write_details();
    write_long_names(walk);
    console::open_file_over("DS-INFO.DAT", 1);
    console::write_line(1, {walk.count, console::next_zone, walk.total});
    console::close_all_files();
    keeper.whole = true;
    console::end_program(0);
}

} // namespace scanner
