// A host directory as a drive's root: its entries one at a time in the order the system gives
// them, as a DOS directory search would return them. Names that start with "." count as hidden;
// only files and subdirectories are entries; a symbolic link counts only when it leads to
// something inside the directory, so nothing outside the drive is ever listed. On a mounted FAT
// file system the real short names and attributes come from the vfat ioctls; elsewhere each
// name becomes a DOS alias of at most 8.3 characters in code page 437.
#include "scanner/scanner.h"

#include "console/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace scanner {

namespace {

constexpr char32_t broken_utf8 = 0xFFFFFFFF;

// Capitals of U+00C0..U+00DE without accents, for letters whose capital code page 437 lacks.
constexpr std::string_view latin1_base_letters = "AAAAAA_CEEEEIIIIDNOOOOO_OUUUUY_";

// Characters a DOS name cannot hold, besides control codes and the delete character.
constexpr std::string_view forbidden_in_names = " \"*+,./:;<=>?[\\]|";

// Decodes the UTF-8 character at `at` and moves past it; broken_utf8 for a byte that does not
// begin a well-formed character (the byte alone is taken).
char32_t next_utf8(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(at);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return lead < 0x80 ? lead : broken_utf8;
    }
    char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            ++at;
            return broken_utf8;
        }
        ch = ch << 6 | (byte(at + k) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool sound = ch >= least[length] && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
    at += sound ? length : 1;
    return sound ? ch : broken_utf8;
}

// One character of a host name as the byte of a DOS name: upper case in code page 437, "_" for
// what a DOS name cannot hold. `changed` is set unless the byte is the same letter (case aside).
char dos_char(char32_t ch, bool& changed) {
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    else if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) ch -= 0x20; // Latin-1 small to capital
    std::optional<std::uint8_t> code = ch == broken_utf8 ? std::nullopt : console::unicode_to_cp437(ch);
    if (!code && ch >= 0xC0 && ch <= 0xDE && latin1_base_letters[ch - 0xC0] != '_') {
        code = static_cast<std::uint8_t>(latin1_base_letters[ch - 0xC0]);
        changed = true;
    } else if (!code && ch == 0xFF) {
        code = 'Y'; // y with diaeresis, whose capital code page 437 lacks
        changed = true;
    }
    if (!code || *code < 0x20 || *code == 0x7F ||
        (*code < 0x80 && forbidden_in_names.find(static_cast<char>(*code)) != std::string_view::npos)) {
        changed = true;
        return '_';
    }
    return static_cast<char>(*code);
}

// The DOS form of the base name or the extension; full stops in it are dropped.
std::string dos_part(std::string_view text, bool& changed) {
    std::string part;
    for (std::size_t at = 0; at < text.size();) {
        char32_t ch = next_utf8(text, at);
        if (ch == '.') {
            changed = true;
            continue;
        }
        part += dos_char(ch, changed);
    }
    return part;
}

// Stats an entry without following a symbolic link, then follows one whose target lies inside
// the directory; false for an entry to leave out, or after raising an error.
bool stat_entry(host_listing& listing, const char* name, struct stat& info) {
    int dir_fd = ::dirfd(listing.dir);
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false; // gone since the directory was read
        console::raise_error(console::error_from_errno(errno, console::err_device_io));
        return false;
    }
    if (!S_ISLNK(info.st_mode)) return true;
    std::string path = listing.root + "/" + name;
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target) return false; // a dangling link
    std::string resolved = target;
    std::free(target);
    bool inside = resolved.size() > listing.root.size() + 1 &&
                  resolved.compare(0, listing.root.size() + 1, listing.root + "/") == 0;
    return inside && ::stat(resolved.c_str(), &info) == 0;
}

// Fills the entry from a name and its status; false for what is neither a file nor a directory.
bool take_entry(std::string_view dos_name, const struct stat& info, std::uint8_t attributes,
                found_entry& entry) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
    entry.name = dos_name;
    entry.attributes = attributes;
    entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    return true;
}

// The next entry of an ordinary directory; false at its end or after raising an error.
bool plain_next(host_listing& listing, found_entry& entry) {
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(listing.dir);
        if (!d) {
            if (errno != 0) console::raise_error(console::error_from_errno(errno, console::err_device_io));
            return false;
        }
        struct stat info {};
        if (d->d_name[0] == '.' || !stat_entry(listing, d->d_name, info)) continue;
        std::uint8_t attributes = S_ISDIR(info.st_mode) ? attr_directory : attr_archive;
        if (take_entry(dos_alias(d->d_name), info, attributes, entry)) return true;
    }
}

// The FAT attributes and status of an entry of a mounted FAT directory; false when it is gone.
bool vfat_status(int dir_fd, const char* name, std::uint32_t& attributes, struct stat& info) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        attributes = 0;
        return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) attributes = 0;
    bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    return known;
}

// The next entry of a mounted FAT directory with its real short name and attributes: 1 found,
// 0 at the end, -1 when the file system does not answer the ioctl (errno set).
int vfat_next(host_listing& listing, found_entry& entry) {
    int dir_fd = ::dirfd(listing.dir);
    for (;;) {
        struct __fat_dirent names[2] = {};
        if (::ioctl(dir_fd, VFAT_IOCTL_READDIR_BOTH, names) < 0) return -1;
        if (names[0].d_reclen == 0) return 0;
        names[0].d_name[sizeof names[0].d_name - 1] = names[1].d_name[sizeof names[1].d_name - 1] = 0;
        const char* short_name = names[0].d_name;
        const char* long_name = names[1].d_name[0] ? names[1].d_name : short_name;
        std::uint32_t attributes = 0;
        struct stat info {};
        if (short_name[0] == '.' || !vfat_status(dir_fd, long_name, attributes, info)) continue;
        if (attributes & (attr_hidden | attr_system | attr_volume)) continue;
        if (take_entry(dos_alias(short_name), info, static_cast<std::uint8_t>(attributes), entry)) return 1;
    }
}

} // namespace

// Opens the directory; false after raising "Disk not ready" (missing) or another error.
bool host_open(const std::string& path, host_listing& listing) {
    host_close(listing);
    listing = {};
    listing.dir = ::opendir(path.c_str());
    if (!listing.dir) {
        int error = errno;
        console::raise_error(error == ENOENT || error == ENOTDIR
                                 ? console::err_disk_not_ready
                                 : console::error_from_errno(error, console::err_device_io));
        return false;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    listing.root = real ? real : path;
    std::free(real);
    struct statfs fs {};
    listing.vfat = ::fstatfs(::dirfd(listing.dir), &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
    return true;
}

// The next entry to list; false at the end of the directory or after raising an error.
bool host_next(host_listing& listing, found_entry& entry) {
    if (!listing.dir) return false;
    if (listing.vfat) {
        int result = vfat_next(listing, entry);
        if (result >= 0) {
            listing.vfat_begun = true;
            return result == 1;
        }
        if (listing.vfat_begun) {
            console::raise_error(console::error_from_errno(errno, console::err_device_io));
            return false;
        }
        // The ioctls do not work here: the plain directory with DOS aliases instead.
        listing.vfat = false;
        ::rewinddir(listing.dir);
    }
    return plain_next(listing, entry);
}

// Closes the directory; safe to call twice. Never fails.
void host_close(host_listing& listing) {
    if (listing.dir) ::closedir(listing.dir);
    listing.dir = nullptr;
}

// The DOS alias of a host name: the part after the last full stop is the extension; a name that
// had to be changed (beyond case) or is longer than 8.3 keeps 6 characters and gets "~1".
std::string dos_alias(std::string_view host_name) {
    std::size_t dot = host_name.rfind('.');
    std::string_view base_text = dot == std::string_view::npos ? host_name : host_name.substr(0, dot);
    std::string_view extension_text = dot == std::string_view::npos ? "" : host_name.substr(dot + 1);
    bool changed = dot != std::string_view::npos && extension_text.empty(); // a final full stop
    std::string base = dos_part(base_text, changed);
    std::string extension = dos_part(extension_text, changed);
    if (base.empty()) {
        base.assign(1, '_');
        changed = true;
    }
    if (changed || base.size() > 8 || extension.size() > 3) base = base.substr(0, 6) + "~1";
    if (extension.size() > 3) extension.resize(3);
    if (!extension.empty()) base.append(1, '.').append(extension);
    return base;
}

} // namespace scanner
