// A host directory as a drive's root: its entries one at a time in the order the system gives
// them, as a DOS directory search would return them. Names that start with "." count as hidden;
// only files and subdirectories are entries; a symbolic link counts only when it leads to
// something inside the directory, so nothing outside the drive is ever listed. On a mounted FAT
// file system the real short names and attributes come from the vfat ioctls; elsewhere each
// name becomes a DOS name of at most 8.3 characters in code page 437 (dos_names.cpp), numbered
// across the folder so that no two entries share one. For the tree, a subdirectory is opened
// from its parent by name, never through a symbolic link, and links must stay inside the drive's
// root, whichever folder they stand in.
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace scanner {

namespace {

// A folder of at least this many names has its statuses taken ahead by several threads, in
// windows of `status_window` names: the status calls cost more in the kernel (the look-up of
// each name) than all the rest of the listing, and threads look names up side by side.
constexpr std::size_t threaded_folder_names = 2048;
constexpr std::size_t status_window = 8192;
constexpr std::size_t status_block = 128; // names a thread takes at a time
constexpr int default_status_threads = 4;

// Whether a resolved path lies inside the drive's real path (and is not the drive itself).
bool inside_drive(const std::string& resolved, const std::string& drive) {
    return resolved.size() > drive.size() + 1 && resolved.compare(0, drive.size() + 1, drive + "/") == 0;
}

// The entry's status without following a symbolic link, then that of a link's target when it
// lies inside the drive; mode 0 for an entry to leave out, error set when the call failed.
// Raises nothing and touches only the listing's paths, so threads may call it side by side.
entry_status status_of(const host_listing& listing, int dir_fd, const char* name) {
    entry_status status;
    struct stat info {};
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) status.error = errno; // ENOENT: gone since the directory was read
        return status;
    }
    status.link = S_ISLNK(info.st_mode);
    if (status.link) {
        std::string path = listing.root + "/" + name;
        char* target = ::realpath(path.c_str(), nullptr);
        if (!target) return status; // a dangling link
        std::string resolved = target;
        std::free(target);
        if (!inside_drive(resolved, listing.drive_root) || ::stat(resolved.c_str(), &info) != 0) return status;
    }
    status.mode = info.st_mode;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modified = info.st_mtime;
    return status;
}

// The status of an entry whose stat the caller has (a mounted FAT directory's).
entry_status status_from(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtime, info.st_mode, 0, S_ISLNK(info.st_mode)};
}

// The threads for the statuses of a folder: QUORBIN_SCAN_THREADS when it holds a positive
// number (1: none), else up to 4, one per processor this process may run on. Never fails.
int status_threads() {
    const char* text = std::getenv("QUORBIN_SCAN_THREADS");
    long chosen = text ? std::strtol(text, nullptr, 10) : 0;
    if (chosen > 0) return static_cast<int>(std::min(chosen, 64L));
    cpu_set_t cpus;
    int processors = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(processors, 1, default_status_threads);
}

// Takes the statuses of the next window of names, from the listing's next name on, with its
// threads: each takes blocks of names in turn until none is left, the calling thread too.
void take_statuses(host_listing& listing) {
    const alias_table& table = listing.aliases;
    std::vector<const char*> names;
    names.reserve(status_window);
    for (std::size_t at = table.next_name; at < table.names.size() && names.size() < status_window;) {
        names.push_back(table.names.c_str() + at);
        at += std::strlen(names.back()) + 1;
    }
    listing.statuses.assign(names.size(), {});
    listing.next_status = 0;
    int dir_fd = ::dirfd(listing.dir);
    std::atomic<std::size_t> next_block{0};
    auto work = [&] {
        for (;;) {
            std::size_t first = next_block.fetch_add(status_block), last = std::min(first + status_block, names.size());
            if (first >= names.size()) return;
            for (std::size_t k = first; k < last; ++k) listing.statuses[k] = status_of(listing, dir_fd, names[k]);
        }
    };
    std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(listing.status_threads) - 1,
                                                (names.size() - 1) / status_block);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t k = 0; k < helpers; ++k) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and this one take the rest.
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

// The status of the name the listing has just met, which is to be listed when `wanted`: taken
// now, or ahead with the others of its window (whether wanted or not, to keep them in step).
entry_status next_status(host_listing& listing, const char* name, bool wanted) {
    if (listing.status_threads <= 1) return wanted ? status_of(listing, ::dirfd(listing.dir), name) : entry_status{};
    if (listing.next_status == listing.statuses.size()) take_statuses(listing);
    return listing.statuses[listing.next_status++];
}

// Fills the entry from a name and its status; false for what is neither a file nor a directory.
// It also carries the host name, as it is and as a long name, and what its details record.
bool take_entry(std::string_view dos_name, std::string_view host_name, const entry_status& status,
                std::uint8_t attributes, std::uint8_t detail_attributes, found_entry& entry) {
    if (!S_ISREG(status.mode) && !S_ISDIR(status.mode)) return false;
    entry.name = dos_name;
    entry.host_name = host_name;
    entry.long_name = long_name_from_utf8(host_name);
    entry.attributes = attributes;
    entry.link = status.link;
    entry.size = S_ISDIR(status.mode) ? 0 : status.size;
    entry.first_cluster = 0;
    entry.detail_attributes = detail_attributes | (S_ISDIR(status.mode) ? attr_directory : 0);
    entry.write_time = entry.write_date = 0;
    entry.modified = status.modified;
    return true;
}

// The next entry of an ordinary directory; false at its end or after raising an error. The
// folder's names are read once first, to number their aliases, and listed from there.
bool plain_next(host_listing& listing, found_entry& entry) {
    alias_table& table = listing.aliases;
    if (!listing.aliases_read) {
        if (!read_aliases(listing.dir, table)) return false;
        listing.aliases_read = true;
        std::size_t names = static_cast<std::size_t>(std::count(table.names.begin(), table.names.end(), '\0'));
        listing.status_threads = names >= threaded_folder_names ? status_threads() : 1;
    }
    while (table.next_name < table.names.size()) {
        const char* host_name = table.names.c_str() + table.next_name;
        std::size_t length = std::strlen(host_name);
        std::optional<std::string> name = folder_dos_name(table, std::string_view(host_name, length));
        entry_status status = next_status(listing, host_name, name.has_value());
        table.next_name += length + 1;
        if (!name) continue;
        // A failed status call is raised where the listing meets its name, whoever made it.
        if (status.error != 0) {
            console::raise_error(console::error_from_errno(status.error, console::err_device_io));
            continue;
        }
        if (status.mode == 0) continue;
        std::uint8_t attributes = S_ISDIR(status.mode) ? attr_directory : attr_archive;
        // Such a folder marks nothing but what may not be written.
        std::uint8_t detail_attributes = status.mode & S_IWUSR ? 0 : attr_read_only;
        if (take_entry(*name, host_name, status, attributes, detail_attributes, entry)) return true;
    }
    return false;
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
        std::uint32_t left_out = listing.list_hidden ? attr_volume : attr_hidden | attr_system | attr_volume;
        if (attributes & left_out) continue;
        auto fat_attributes = static_cast<std::uint8_t>(attributes);
        if (take_entry(dos_alias(short_name), long_name, status_from(info), fat_attributes, fat_attributes, entry))
            return 1;
    }
}

// Notes the directory's device and inode, and whether it is a mounted FAT file system. A
// subdirectory on its parent's device is on its parent's file system, and is not asked again.
// Always true: a directory whose status cannot be read is listed as a plain one.
bool note_file_system(host_listing& listing, const host_listing* parent = nullptr) {
    int fd = ::dirfd(listing.dir);
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        listing.device = info.st_dev;
        listing.inode = info.st_ino;
        if (parent && parent->device == info.st_dev && parent->inode != 0) {
            listing.vfat = listing.fat_file_system = parent->fat_file_system;
            return true;
        }
    }
    struct statfs fs {};
    listing.vfat = listing.fat_file_system = ::fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
    return true;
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
    listing.drive_root = listing.root;
    return note_file_system(listing);
}

// Opens the subdirectory relative to the parent's descriptor, refusing a symbolic link put in
// its place since it was listed; false after raising an error (a folder gone since it was
// listed is one too: the listing must not hold a line whose entries are missing unnoticed).
bool host_open_subdirectory(const host_listing& parent, const std::string& host_name, host_listing& child) {
    host_close(child);
    child = {};
    int fd = ::openat(::dirfd(parent.dir), host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    child.dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!child.dir) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        console::raise_error(console::error_from_errno(error, console::err_device_io));
        return false;
    }
    child.root = parent.root + "/" + host_name;
    child.drive_root = parent.drive_root;
    child.list_hidden = parent.list_hidden;
    return note_file_system(child, &parent);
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

// Opens the file of an entry just listed, to read it: by its name in the listing's folder and
// not through a symbolic link, or, for an entry reached through a link, at the link's target,
// found inside the drive once more; -1 (errno set) when it cannot.
int open_listed_file(const host_listing& listing, const found_entry& entry) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (!entry.link) return ::openat(::dirfd(listing.dir), entry.host_name.c_str(), flags);
    std::string path = listing.root + "/" + entry.host_name;
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target) return -1;
    std::string resolved = target;
    std::free(target);
    if (!inside_drive(resolved, listing.drive_root)) {
        errno = EACCES;
        return -1;
    }
    return ::open(resolved.c_str(), flags);
}

// Reads the file's first `size` bytes in blocks of at most 256 KiB; a file that is not a file
// any more, or that ends before them, gives no hashes, and a read error of the device marks it
// damaged.
content_hashes host_file_hashes(const host_listing& listing, const found_entry& entry, bool& damaged) {
    damaged = false;
    if ((entry.attributes & attr_directory) || !listing.dir) return {};
    int fd = open_listed_file(listing, entry);
    if (fd < 0) {
        damaged = errno == EIO;
        return {};
    }
    struct stat info {};
    content_hasher hasher;
    hasher_start(hasher, false);
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 256 * 1024)));
    for (std::uint64_t at = 0; whole && at < entry.size;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), entry.size - at));
        ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            damaged = n < 0 && errno == EIO;
            whole = false;
            break;
        }
        hasher_add(hasher, block.data(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return whole ? hasher_finish(hasher) : content_hashes{};
}

// Closes the directory and lets go of its aliases and statuses; safe to call twice. Never fails.
void host_close(host_listing& listing) {
    if (listing.dir) ::closedir(listing.dir);
    listing.dir = nullptr;
    listing.aliases = {};
    listing.statuses = {};
    listing.next_status = 0;
}

} // namespace scanner
