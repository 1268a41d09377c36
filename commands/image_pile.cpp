// What add-images is given, as the disks it adds: each argument in turn. A file or a device
// named goes through the scanner's image_volumes, which may find several disks in it (each FAT
// partition of a partitioned image as IMAGE@N, each image of a zip or 7z as ARCHIVE/MEMBER). A
// folder is walked, depth first, its entries in the byte order of their names, a subfolder
// where its name falls; each regular file in it is told by its first bytes, never by its name,
// and passed over, with the reason, when it holds no disk image: plain bytes that lay out no
// FAT volume, a format that is told but not read, an archive that holds no image.
// Links to folders are not followed, so that no walk can loop.
#include "commands/commands.h"
#include "commands/writing.h"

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

// What image_volumes says of a file whose bytes are neither a volume nor an image of one.
constexpr std::string_view not_an_image = "not a disk image";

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

// Whether a zip or 7z can be listed and holds no member that is an image. Never fails.
bool archive_of_no_image(const std::string& path) {
    std::optional<scanner::image_format> format = format_of(path);
    if (format != scanner::image_format::zip && format != scanner::image_format::seven_zip)
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> images;
    std::string why;
    bool listed = scanner::container_images(fd, *format, images, why);
    ::close(fd);
    return listed && images.empty();
}

// The disks of a file or device, named as `shown` (the path as given or found, `full` as the
// start folder sees it), appended to the pile. Named on the command line, a file that holds none
// is tried all the same, so that its scan says what is wrong, and the reason is told beside it.
// Found in a walk, a file that holds no disk image is passed over: bytes that are no volume, a
// format told but not read, an archive of no images; an image that cannot be read is tried, so
// that it counts among the images not added.
void add_volumes(const std::string& shown, const std::string& full, bool named,
                 std::vector<pile_entry>& pile) {
    std::string why;
    std::vector<std::string> volumes = scanner::image_volumes(full, why);
    for (const std::string& volume : volumes) {
        std::string rest = volume.starts_with(full) ? volume.substr(full.size()) : "";
        pile.push_back(disk(volume.starts_with(full) ? shown + rest : volume, shown));
    }
    if (!volumes.empty()) return;
    std::optional<scanner::image_format> unread = scanner::unread_image_format(full);
    if (named) {
        // The scan's own failure names a format that is not read.
        pile.push_back(disk(shown, shown, unread ? "" : why));
    } else if (unread) {
        std::string name(scanner::image_format_name(*unread));
        pile.push_back(skip(shown, "in the " + name + " format, which is not read", name));
    } else if (why == not_an_image) {
        pile.push_back(skip(shown, why, ""));
    } else if (archive_of_no_image(full)) {
        pile.push_back(skip(shown, "an archive that holds no disk image", "archive"));
    } else {
        pile.push_back(disk(shown, shown, why));
    }
}

// A regular file met in a walk.
void take_found_file(const std::string& shown, const std::string& full,
                     std::vector<pile_entry>& pile) {
    if (!format_of(full)) {
        // It may be an image all the same: its scan tells what is wrong with it.
        pile.push_back(disk(shown, shown));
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
        struct ::stat info {};
        struct ::stat link_info {};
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
        bool there = ::stat(full.c_str(), &info) == 0;
        if (there && S_ISDIR(info.st_mode)) {
            walk_folder(argument, full, pile);
        } else if (there && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
            add_volumes(argument, full, true, pile);
        } else {
            // A partition or a member named (IMAGE@N, ARCHIVE/MEMBER), something that holds no
            // disk, or nothing: put in the floppy drive as it is, which says what is wrong.
            std::optional<std::string> holder = drive_path_holder(full);
            std::size_t cut = holder ? full.size() - holder->size() : 0;
            pile.push_back(disk(argument, argument.substr(0, argument.size() - cut)));
        }
    }
    return pile;
}

} // namespace commands
