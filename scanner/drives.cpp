// Drive letters: what QUORBIN_DRIVE_<letter> names, read afresh at every scan. Unset, A: and B:
// hold no disk and C: is the current directory; the other letters are no drive at all. A
// setting names a folder, an image file or device, partition N of one (PATH@N), or an image
// inside an archive (ARCHIVE/MEMBER).
#include "scanner/scanner.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace scanner {

namespace {

// The drive letter of "X:" in upper case, or 0 when the text is not a letter and a colon.
char drive_letter(std::string_view drive_text) {
    if (drive_text.empty()) return 'C'; // the current drive
    if (drive_text.size() != 2 || drive_text[1] != ':') return 0;
    char letter = drive_text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// The setting of a drive letter; "" when it is unset or empty.
std::string drive_setting(char letter) {
    std::string name = "QUORBIN_DRIVE_";
    name += letter;
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// What a path that exists names: a folder, an image (a file or a block device, which may hold
// one: reading it tells), or no disk (a FIFO, a socket, a character device: opening a FIFO to
// read would wait for a writer for ever). Nothing when the path does not exist.
std::optional<drive_target> existing_target(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return drive_target{drive_kind::directory, path};
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return drive_target{drive_kind::image, path};
    return drive_target{drive_kind::no_disk, path};
}

} // namespace

unsigned partition_suffix(std::string_view path, std::size_t& at) {
    at = path.rfind('@');
    if (at == std::string_view::npos || at + 1 == path.size() || path.size() - at - 1 > 4) return 0;
    unsigned number = 0;
    for (char c : path.substr(at + 1)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

// A path that exists wins, so that a file really named "disk.img@2" is read as itself. The
// archive of ARCHIVE/MEMBER is the one leading part of the path that is a regular file (nothing
// can lie below a file), so the member names nothing else on the host.
drive_target image_target(const std::string& path) {
    if (std::optional<drive_target> existing = existing_target(path)) return *existing;
    std::size_t at = 0;
    if (unsigned number = partition_suffix(path, at)) {
        std::optional<drive_target> whole = existing_target(path.substr(0, at));
        if (whole && whole->kind == drive_kind::image) return {drive_kind::image, whole->path, "", number};
    }
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        struct stat info {};
        std::string archive = path.substr(0, slash);
        if (slash + 1 < path.size() && ::stat(archive.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return {drive_kind::image, archive, path.substr(slash + 1), 0};
    }
    return {drive_kind::no_disk, path};
}

std::string drive_path(const drive_target& target) {
    std::string path = target.path;
    if (!target.member.empty()) path.append(1, '/').append(target.member);
    if (target.partition != 0) path.append(1, '@').append(std::to_string(target.partition));
    return path;
}

// The drive's kind and what it names (image_target). Never fails.
drive_target resolve_drive(std::string_view drive_text) {
    char letter = drive_letter(drive_text);
    if (!letter) return {drive_kind::invalid, ""};
    std::string path = drive_setting(letter);
    if (path.empty()) {
        if (letter == 'A' || letter == 'B') return {drive_kind::no_disk, ""};
        if (letter == 'C') return {drive_kind::directory, "."};
        return {drive_kind::invalid, ""};
    }
    return image_target(path);
}

} // namespace scanner
