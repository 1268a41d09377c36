// Numbered channels on sequential text files, read field by field and written line by line.
//
// Data model: g.channels[1..15]. An input channel reads its file in one forward pass through a
// 64 KiB buffer; [begin, end) is what has been read but not yet taken, and `ended` is set for
// good at the physical end or at a byte 26, which stays unread. An output or append channel
// keeps whole lines only: [0, end) of the buffer holds lines not yet written, and file_pos is
// the length of the whole lines the file holds. A write that fails part-way cuts the file back
// to file_pos, so that the file never ends in half a line; the unwritten lines stay pending.
// When even that cut fails (a drive that stops answering), the half line stays; an append that
// later finds a last line without its line end completes it (LF alone after a lone CR, else
// CR LF) before its own first line, so that it never adds an empty line.
//
// Every failure raises its error number as the last step, after the channel has been left in
// a consistent state, because with no trap raise_error ends the program (closing every
// channel) and does not return.
#include "console/channel_internals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

namespace {

constexpr std::size_t append_mark_window = 128; // a byte 26 this near the end is overwritten

// ---------------------------------------------------------------------------------------------
// Opening.

struct open_target {
    std::string path;       // the file the name stands for (find_host_file)
    bool ambiguous = false; // several matches in other cases and none exact
    bool link = false;      // the entry is a symbolic link
    bool exists = false;    // the file is there (for a link: the file it points at)
    struct ::stat info {};  // when it exists: the file's own
    int stat_error = 0;     // errno of a failed look-up other than for a missing file
};

// True when the name (any case) starts with a device name and its colon.
bool names_device(std::string_view name) {
    constexpr std::string_view devices[] = {
        "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:"};
    for (std::string_view device : devices) {
        if (name.size() < device.size()) continue;
        if (std::equal(device.begin(), device.end(), name.begin(), [](char d, char n) {
                return d == (n >= 'a' && n <= 'z' ? n - 'a' + 'A' : n);
            }))
            return true;
    }
    return false;
}

// Finds the file a name stands for, following a symbolic link. Never raises.
open_target find_target(std::string_view name) {
    host_file f = find_host_file(name);
    open_target t{.path = f.path, .ambiguous = f.ambiguous, .stat_error = f.error};
    if (!f.exists) return t;
    t.link = S_ISLNK(f.info.st_mode);
    t.info = f.info;
    if (!t.link || sys_stat(t.path.c_str(), &t.info) == 0)
        t.exists = true;
    else if (errno != ENOENT)
        t.stat_error = errno;
    return t;
}

// True when an output open puts a new file in place of a symbolic link of the data folder
// rather than emptying the file it points at (open_in_place_of_link): scratch files are never
// written through a link. A link to a device or FIFO is refused as the device would be.
bool replaces_link(const open_target& t, file_mode mode) {
    return mode == file_mode::output && t.link && is_bare_name(t.path) &&
           (!t.exists || S_ISREG(t.info.st_mode));
}

// True when another open channel has the file: the same device and inode, or, for a file
// that does not exist (any more), the same name.
bool open_elsewhere(const open_target& t) {
    for (int n = 1; n <= max_channels; ++n) {
        const channel& other = g.channels[n];
        if (!other.open) continue;
        if (t.exists ? other.dev == static_cast<std::uint64_t>(t.info.st_dev) &&
                           other.ino == static_cast<std::uint64_t>(t.info.st_ino)
                     : other.name == t.path)
            return true;
    }
    return false;
}

// The error for an input open of a missing file: 76 when a folder of its path is missing too.
int missing_file_error(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return err_file_not_found;
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct ::stat info;
    return sys_stat(folder.c_str(), &info) == 0 ? err_file_not_found : err_path_not_found;
}

// The error that stops the open before any file is touched, or 0. A data file is a regular
// file: a folder, a FIFO or a device is refused (75) before an open could wait on it, and so
// is writing a read-only file.
int refusal(std::string_view name, int number, file_mode mode, open_target& t) {
    if (!channel_in_range(number)) return err_bad_file_number;
    if (g.channels[number].open) return err_file_already_open;
    if (name.empty() || name.find('\0') != std::string_view::npos) return err_bad_file_name;
    if (names_device(name)) return err_device_unavailable;
    // A drive with nothing after it ("A:", or ":" alone) names no file.
    if (name.back() == ':' && name.size() <= 2) return err_bad_file_name;
    t = find_target(name);
    if (t.ambiguous) return err_bad_file_name;
    // Checked before the open, so that an output open cannot empty a file in use.
    if (mode != file_mode::input && open_elsewhere(t)) return err_file_already_open;
    if (replaces_link(t, mode)) return 0; // whatever the link points at is left alone
    if (t.stat_error != 0) return error_from_errno(t.stat_error, err_device_io);
    if (t.exists && !S_ISREG(t.info.st_mode)) return err_path_file_access;
    if (t.exists && mode != file_mode::input && is_read_only(t.info)) return err_path_file_access;
    if (!t.exists && mode == file_mode::input) return missing_file_error(t.path);
    return 0;
}

int open_flags(file_mode mode) {
    switch (mode) {
    case file_mode::input:
        return O_RDONLY | O_CLOEXEC;
    case file_mode::output:
        return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case file_mode::append:
        return O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC; // every write at the end as it is then
    }
    return O_RDONLY;
}

// Reads exactly `count` bytes at the current position; false (errno set) when it cannot.
bool read_exactly(int fd, char* bytes, std::size_t count) {
    while (count > 0) {
        long n = sys_read(fd, bytes, count);
        if (n <= 0) {
            if (n == 0) errno = EIO; // the file shrank under us
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Finds an append channel's writing place: the first byte 26 among the last 128 bytes (cut off
// at the first write, so that the writes, which all go to the file's end, start there), else
// the end; notes what a last line there lacks of its line end. False (errno set) when a call
// fails.
bool find_append_start(channel& c) {
    long size = sys_lseek(c.fd, 0, SEEK_END);
    if (size < 0) return false;
    c.file_pos = size;
    std::size_t window = std::min<std::size_t>(append_mark_window, static_cast<std::size_t>(size));
    if (window == 0) return true;
    char tail[append_mark_window];
    if (sys_lseek(c.fd, size - static_cast<long>(window), SEEK_SET) < 0) return false;
    if (!read_exactly(c.fd, tail, window)) return false;
    const void* mark = std::memchr(tail, end_mark, window);
    std::size_t place =
        mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - tail) : window;
    char last = place > 0 ? tail[place - 1] : '\n';
    c.missing_end = last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
    if (!mark) return true;
    c.file_pos = size - static_cast<long>(window) + static_cast<long>(place);
    c.stale_tail = true;
    return true;
}

constexpr int name_in_use = -1; // try_open: an exclusive create found the name taken

// Opens the file without waiting: a FIFO or a device put in place of a data file after the
// look-up fails or is refused once open, it is never waited on. An output open of a bare name
// creates a file in place of a symbolic link (open_in_place_of_link). The descriptor, or -1.
int open_descriptor(const open_target& t, file_mode mode, int flags) {
    flags |= O_NONBLOCK;
    if (mode == file_mode::output && !(flags & O_EXCL) && is_bare_name(t.path))
        return open_in_place_of_link(t.path.c_str(), flags);
    return sys_open(t.path.c_str(), flags);
}

// The error number of a failed open.
int open_error(int error, const open_target& t, file_mode mode) {
    if (error == ENOENT && mode == file_mode::input) return missing_file_error(t.path);
    // A FIFO without a reader, or a link or file that took the name after the look-up.
    if (error == ENXIO || error == ELOOP || error == EEXIST) return err_path_file_access;
    return error_from_errno(error, mode == file_mode::input ? err_device_io : err_path_not_found);
}

// Opens the file on the channel's descriptor and sets the channel up; 0 or the error number
// (the descriptor closed again, and a file that an exclusive create made removed), or
// name_in_use. What turns out not to be a regular file is refused (75).
int try_open(channel& c, const open_target& t, file_mode mode, int flags) {
    int fd = open_descriptor(t, mode, flags);
    if (fd < 0 && errno == EEXIST && (flags & O_EXCL)) return name_in_use;
    if (fd < 0) return open_error(errno, t, mode);
    c = channel{};
    c.fd = fd;
    struct ::stat info;
    bool ready = sys_fstat(fd, &info) == 0;
    if (ready && !S_ISREG(info.st_mode)) {
        sys_close(fd);
        c = channel{};
        return err_path_file_access;
    }
    ready = ready && (mode != file_mode::append || find_append_start(c));
    if (!ready) {
        int error = errno;
        sys_close(fd);
        if (flags & O_EXCL) ::unlink(t.path.c_str()); // nothing else can hold it: it is new
        c = channel{};
        return error_from_errno(error, err_device_io);
    }
    c.mode = mode;
    c.name = t.path;
    c.dev = static_cast<std::uint64_t>(info.st_dev);
    c.ino = static_cast<std::uint64_t>(info.st_ino);
    c.buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    c.open = true;
    return 0;
}

// Cuts off the old bytes after the file's whole lines, only when there are any (a cut to a
// shorter length, never an emptying of a file the new lines fill); 0 or the error number.
int try_cut_old_bytes(channel& c) {
    struct ::stat info;
    if (sys_fstat(c.fd, &info) != 0) return error_from_errno(errno, err_device_io);
    if (info.st_size > c.file_pos && sys_ftruncate(c.fd, static_cast<long>(c.file_pos)) != 0)
        return error_from_errno(errno, err_device_io);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The channel table.

// The open channel with that number; null after raising 52.
channel* open_channel(int number) {
    if (!channel_in_range(number) || !g.channels[number].open) {
        raise_error(err_bad_file_number);
        return nullptr;
    }
    return &g.channels[number];
}

// Raises 52 or 54 for a channel that cannot be read; null.
channel* refuse_reading(int number) {
    if (open_channel(number)) raise_error(err_bad_file_mode); // else open_channel raised 52
    return nullptr;
}

// The open output or append channel with that number; null after raising 52 or 54.
channel* writing_channel(int number) {
    channel* c = open_channel(number);
    if (c && c->mode == file_mode::input) {
        raise_error(err_bad_file_mode);
        return nullptr;
    }
    return c;
}

// Opens the channel on the file for input, output (emptied, or made anew in place of a link)
// or append. Raises 52, 53, 55, 64, 68, 75, 76 or the error of the system; the channel then
// stays closed.
void open_file(std::string_view name, int channel_number, file_mode mode) {
    open_target t;
    int error = refusal(name, channel_number, mode, t);
    if (error == 0) error = try_open(g.channels[channel_number], t, mode, open_flags(mode));
    if (error != 0) raise_error(error);
}

// Creates the file and opens the channel on it for output. Anything that already has the name
// (in any case: a file, a folder) is left alone and answers name_taken, with nothing raised;
// another failure is raised as open_file raises it and answers failed, the channel closed.
create_result create_file(std::string_view name, int channel_number) {
    open_target t;
    int error = refusal(name, channel_number, file_mode::output, t);
    if (t.exists || t.link || t.ambiguous) return create_result::name_taken;
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    if (error == 0) error = try_open(g.channels[channel_number], t, file_mode::output, flags);
    if (error == name_in_use) return create_result::name_taken;
    if (error == 0) return create_result::created;
    raise_error(error);
    return create_result::failed;
}

// Opens the channel for output without emptying the file; close_file cuts off the old bytes
// that the new ones did not cover. Raises as open_file does.
void open_file_over(std::string_view name, int channel_number) {
    open_target t;
    int error = refusal(name, channel_number, file_mode::output, t);
    if (error == 0) error = try_open(g.channels[channel_number], t, file_mode::output, O_WRONLY | O_CREAT | O_CLOEXEC);
    if (error != 0) raise_error(error);
    else g.channels[channel_number].cut_at_close = true;
}

// Writes what is pending and closes the channel; a channel not open is ignored. When the
// write fails the pending lines are dropped (the file keeps its whole lines), the channel is
// closed anyway, and the error is raised; 52 for a number out of range.
void close_file(int channel_number) {
    if (!channel_in_range(channel_number)) {
        raise_error(err_bad_file_number);
        return;
    }
    channel& c = g.channels[channel_number];
    if (!c.open) return;
    int error = c.mode == file_mode::input ? 0 : try_flush(c);
    if (error == 0 && c.cut_at_close) error = try_cut_old_bytes(c);
    bool closed = sys_close(c.fd) == 0;
    if (error == 0 && !closed && c.mode != file_mode::input)
        error = error_from_errno(errno, err_device_io);
    c = channel{};
    if (error != 0) raise_error(error);
}

// Writes what is pending and has the system put the file on the disk itself, so that it
// survives a power loss from then on; raises the failure (52 or 54 for a channel that is not
// an open output or append channel).
void sync_file(int channel_number) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    int error = try_flush(*c);
    if (error == 0 && sys_fsync(c->fd) != 0) error = error_from_errno(errno, err_device_io);
    if (error != 0) raise_error(error);
}

void restart_append(int channel_number) {
    if (!channel_in_range(channel_number)) return;
    channel& c = g.channels[channel_number];
    if (!c.open || c.mode != file_mode::append) return;
    c.end = 0;
    c.stale_tail = false;
    c.missing_end = "";
    if (!find_append_start(c)) raise_error(error_from_errno(errno, err_device_io));
}

// Closes every open channel, then the printer; each failure is raised on its own.
void close_all_files() {
    for (int n = 1; n <= max_channels; ++n)
        if (g.channels[n].open) close_file(n);
    close_printer();
}

} // namespace console
