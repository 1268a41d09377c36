// How a DOS name of a data file stands for a file of the host. Every program that opens, deletes,
// renames or copies a data file by name finds it here, so that all of them mean the same file.
//
// A DOS name has no case, a host name has: a name stands for the entry of its folder (the current
// directory for a bare name) that has it exactly, else for the one entry that matches it ignoring
// the case of ASCII letters. Two or more such entries and none exact are refused as a bad name,
// because picking one would let two programs pick different files. A name with no match at all
// stands for itself, so that a new file gets the name as given.
//
// DOS has no symbolic links and no file modes. A file is read-only when its owner may not write
// it (the mode bits, whoever runs the program: root may write anything). A bare name that is
// opened to be written anew is never written through a symbolic link: a link to a file is
// removed and a file made in its place, so that a scratch file linked elsewhere cannot empty
// another file; a link to a device or FIFO is refused, as the device itself would be.
#include "console/console.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace console {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

// The entry the name stands for, with its lstat when it exists (see host_file). Never raises.
host_file find_host_file(std::string_view name) {
    host_file f{.path = std::string(name)};
    if (sys_lstat(f.path.c_str(), &f.info) == 0) {
        f.exists = true;
        return f;
    }
    if (errno != ENOENT) {
        f.error = errno;
        return f;
    }
    std::size_t slash = f.path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : f.path.substr(0, slash + 1);
    std::string_view base = std::string_view(f.path).substr(folder.size());
    std::vector<std::string> names;
    if (base.empty() || sys_list_directory(folder.empty() ? "." : folder.c_str(), names) < 0)
        return f;
    std::string match;
    for (const std::string& entry : names) {
        if (!same_ignoring_case(entry, base)) continue;
        if (!match.empty()) {
            f.ambiguous = true;
            return f;
        }
        match = entry;
    }
    if (match.empty()) return f;
    f.path = folder + match;
    if (sys_lstat(f.path.c_str(), &f.info) == 0)
        f.exists = true;
    else
        f.error = errno;
    return f;
}

bool is_bare_name(std::string_view name) {
    return name.find('/') == std::string_view::npos;
}

bool is_read_only(const struct ::stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// Opens a bare name for writing it anew (flags with O_CREAT), never through a symbolic link: a
// link to a regular file, or to nothing, is removed first and the file created in its place
// (O_EXCL); a link to anything else, or one put there in the meantime, makes the open fail
// (ELOOP). The descriptor, or -1 with errno.
int open_in_place_of_link(const char* path, int flags, int mode) {
    struct ::stat info {};
    if (sys_lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (sys_stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (sys_unlink(path) != 0 && errno != ENOENT) return -1;
        flags = (flags & ~O_TRUNC) | O_EXCL;
    }
    return sys_open(path, flags | O_NOFOLLOW, mode);
}

} // namespace console
