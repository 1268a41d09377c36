// Drive letters: what QUORBIN_DRIVE_<letter> names, read afresh at every scan. Unset, A: and B:
// hold no disk and C: is the current directory; the other letters are no drive at all.
#include "scanner/scanner.h"

#include <cstdlib>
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

} // namespace

// The drive's kind and path; a path that does not exist, or names something that no disk can be
// read from (a FIFO, a socket, a character device), is a drive without a disk. Never fails.
drive_target resolve_drive(std::string_view drive_text) {
    char letter = drive_letter(drive_text);
    if (!letter) return {drive_kind::invalid, ""};
    std::string path = drive_setting(letter);
    if (path.empty()) {
        if (letter == 'A' || letter == 'B') return {drive_kind::no_disk, ""};
        if (letter == 'C') return {drive_kind::directory, "."};
        return {drive_kind::invalid, ""};
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {drive_kind::no_disk, path};
    if (S_ISDIR(info.st_mode)) return {drive_kind::directory, path};
    // A file or a block device may hold an image: reading it tells. Opening a FIFO to read
    // would wait for a writer for ever.
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return {drive_kind::image, path};
    return {drive_kind::no_disk, path};
}

} // namespace scanner
