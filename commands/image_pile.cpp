// What add-images is given, as the disks it adds: each argument in turn. A file or a device
// named goes through the scanner's image_volumes, which may find several disks in it (each FAT
// partition of a partitioned image as IMAGE@N, each image of a zip or 7z as ARCHIVE/MEMBER). A
// folder is walked, depth first, its entries in the byte order of their names, a subfolder
// where its name falls; each regular file in it is told by its first bytes, never by its name,
// and passed over, with the reason, when it holds no disk: a file whose bytes are plain sectors
// but no FAT volume, a format that is told but not read, a container that holds no image.
// Links to folders are not followed, so that no walk can loop.
#include "commands/commands.h"
#include "commands/writing.h"

#include "console/console.h"
#include "scanner/scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace commands {

namespace {

// The trap of a look at a file: a failed read only means that no volume is there.
void hold_error(int) {}

// Whether the FAT reader takes the file for a volume (a boot sector, or a DOS 1.x floppy told by
// its size and media byte); the look leaves the caller's trap in place. Raises nothing.
bool holds_fat_volume(const std::string& path) {
    console::error_trap caller_trap = console::g.trap;
    console::install_trap(hold_error);
    scanner::fat_listing listing;
    bool taken = scanner::fat_open(path, listing);
    scanner::fat_close(listing);
    console::install_trap(caller_trap);
    return taken;
}

// The format of a file from its first bytes; nothing, errno set, when it cannot be read.
std::optional<scanner::image_format> format_of(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> head(scanner::format_probe_bytes);
    ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    off_t end = got < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
    int error = errno;
    ::close(fd);
    errno = error;
    if (got < 0 || end < 0) return std::nullopt;
    return scanner::detect_image_format(head.data(), static_cast<std::size_t>(got),
                                        static_cast<std::uint64_t>(end));
}

pile_entry disk(std::string path, std::string file, std::string why = "") {
    pile_entry entry;
    entry.path = std::move(path);
    entry.file = std::move(file);
    entry.why = std::move(why);
    return entry;
}

pile_entry skip(std::string path, std::string why, std::string group) {
    pile_entry entry;
    entry.kind = pile_kind::skipped;
    entry.path = std::move(path);
    entry.why = std::move(why);
    entry.group = std::move(group);
    return entry;
}

pile_entry unreadable(std::string path, int error) {
    pile_entry entry;
    entry.kind = pile_kind::unreadable;
    entry.path = std::move(path);
    entry.why = std::strerror(error);
    return entry;
}

// The disks of a file or device, named as `shown` (the path as given or found, `full` as the
// start folder sees it), appended to the pile. Named on the command line, a file that holds none
// is tried all the same, so that its scan says what is wrong, and the reason is told beside it.
void add_volumes(const std::string& shown, const std::string& full, bool named,
                 std::vector<pile_entry>& pile) {
    std::string why;
    std::vector<std::string> volumes = scanner::image_volumes(full, why);
    for (const std::string& volume : volumes) {
        std::string rest = volume.starts_with(full) ? volume.substr(full.size()) : "";
        pile.push_back(disk(volume.starts_with(full) ? shown + rest : volume, shown));
    }
    if (!volumes.empty()) return;
    if (named) {
        // The scan's own failure names a format that is not read.
        pile.push_back(disk(shown, shown, scanner::unread_image_format(full) ? "" : why));
        return;
    }
    pile.push_back(skip(shown, why.empty() ? "it holds no disk" : why, "holding no disk"));
}

// A regular file met in a walk.
void take_found_file(const std::string& shown, const std::string& full,
                     std::vector<pile_entry>& pile) {
    std::optional<scanner::image_format> format = format_of(full);
    if (!format) {
        // It may be an image all the same: its scan tells what is wrong with it.
        pile.push_back(disk(shown, shown));
        return;
    }
    if (!scanner::image_format_read(*format)) {
        std::string name(scanner::image_format_name(*format));
        pile.push_back(skip(shown, "in the " + name + " format, which is not read", name));
        return;
    }
    if (*format == scanner::image_format::raw) {
        if (holds_fat_volume(full))
            pile.push_back(disk(shown, shown));
        else
            pile.push_back(skip(shown, "not a disk image", ""));
        return;
    }
    add_volumes(shown, full, false, pile);
}

// The entries of a folder, walked in the byte order of their names.
void walk_folder(const std::string& shown, const std::string& full, std::vector<pile_entry>& pile) {
    DIR* dir = ::opendir(full.c_str());
    if (!dir) {
        pile.push_back(unreadable(shown, errno));
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) {
        pile.push_back(unreadable(shown, error));
        return;
    }
    std::sort(names.begin(), names.end());
    std::string shown_base = shown.ends_with('/') ? shown : shown + "/";
    std::string full_base = full.ends_with('/') ? full : full + "/";
    for (const std::string& name : names) {
        std::string shown_path = shown_base + name, full_path = full_base + name;
        struct ::stat info {
        }, link_info{};
        if (::lstat(full_path.c_str(), &link_info) != 0 || ::stat(full_path.c_str(), &info) != 0) {
            pile.push_back(unreadable(shown_path, errno));
            continue;
        }
        if (S_ISDIR(info.st_mode) && S_ISLNK(link_info.st_mode))
            pile.push_back(skip(shown_path, "a link to a folder, which is not followed", "other"));
        else if (S_ISDIR(info.st_mode))
            walk_folder(shown_path, full_path, pile);
        else if (S_ISREG(info.st_mode))
            take_found_file(shown_path, full_path, pile);
        else
            pile.push_back(skip(shown_path, "not a regular file", "other"));
    }
}

} // namespace

std::vector<pile_entry> gather_pile(const std::vector<std::string>& arguments) {
    std::vector<pile_entry> pile;
    for (const std::string& argument : arguments) {
        std::string full = from_start_dir(argument);
        struct ::stat info {};
        if (::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            walk_folder(argument, full, pile);
            continue;
        }
        std::optional<std::string> holder = drive_path_holder(full);
        bool image =
            ::stat(full.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
        if (image) {
            add_volumes(argument, full, true, pile);
            continue;
        }
        // A partition or a member named (IMAGE@N, ARCHIVE/MEMBER), or nothing: put in the floppy
        // drive as it is, which says what is wrong.
        std::size_t cut = holder ? full.size() - holder->size() : 0;
        pile.push_back(disk(argument, argument.substr(0, argument.size() - cut)));
    }
    return pile;
}

} // namespace commands
