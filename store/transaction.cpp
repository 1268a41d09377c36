// One change of the data folder: the catalogue and the files that must agree with it change
// together or not at all.
//
// A change says what it changes: files replaced whole by a side file beside them (DESCRIPT.NEW
// for DESCRIPT.DAT, TEMP.DAT for CATALOG.DAT), and files appended to, each with the size it had
// before. The side files are written and made durable first; the journal QUORBIN.JNL is written
// before the first byte is appended (or before a side file written in place gets its first
// line); when every new version is written and durable the journal is written again saying so;
// then the side files take their files' places in the order they were named, the folder is
// made durable, and the journal goes.
//
// QUORBIN.JNL: CR LF lines, written through QUORBIN.JNN and a rename, so that it is whole or not
// there at all.
//   QUORBIN.JNL 1                    the layout
//   OPEN  or  DONE                   OPEN: the change is undone; DONE: it is carried out
//   APPEND CATALOG.DAT 1234          a file appended to, and its size before ("-": not there)
//   SIDE DESCRIPT.NEW DESCRIPT.DAT   a side file and the file it replaces, in rename order; a
//   SIDE TEMP.DAT CATALOG.DAT EMPTY  fourth word EMPTY: undoing empties it instead of removing it
//   END
// Undoing: every appended file cut back to its size (removed when it was not there), every side
// file removed (or emptied). Carrying out: every side file that is still there renamed over its
// file (the delete's own "DEL CATALOG.DAT" and "REN TEMP.DAT CATALOG.DAT" may have done the
// catalogue's). Either way the folder is synced and the journal removed. A side file of a file
// of the change (NAME.NEW) that no journal names was left by a change stopped before its journal
// and goes too. A journal names only the files of a change and their side files; one that names
// anything else, or is not whole, is refused (error 72) and left as it is.
//
// No box waits for a key inside a change, nor with the lock held: the trap lets go first
// (let_go_for_wait) and takes back after the key (take_back_after_wait). Letting go settles the
// change: what is done so far is kept when the operation has said it may stand (the outcome a
// failure that spoils nothing has always had, such as a scan that failed after the header line),
// else undone, and when anything was undone the rest of the operation keeps nothing; a change
// marked done is carried out; a step of this file cut short by its own failure is left as it is
// on the disk, for the recovery after the key to put right. Taking back retakes the lock,
// recovers what another program may have left, and checks that the catalogue and its keyed side
// files (LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT) are as this program left them; otherwise the
// rest of the change keeps nothing either.
#include "store/store.h"

#include "console/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace store {

namespace {

constexpr std::string_view journal_side = "QUORBIN.JNN";
constexpr std::string_view layout_line = "QUORBIN.JNL 1";

// The files of a change, the only ones a journal may name.
constexpr std::string_view change_files[] = {catalog_file,       long_names_file, disk_details_file,
                                             entry_details_file, id_file,         description_file,
                                             setup_file,         getdrive_file};

// The files a change appends to: the catalogue and its keyed side files. The same files are the
// ones whose identity a box checks, since another program may change them while it waits.
constexpr std::string_view appended_files[] = {catalog_file, long_names_file, disk_details_file,
                                               entry_details_file};

struct append_entry {
    std::string name;
    long long size = -1; // before the change; -1: the file was not there
};

struct side_entry {
    std::string side, name;
    bool empty_on_undo = false; // undoing leaves it empty (the delete's TEMP.DAT)
};

// What a file of the change was when this program last let the lock go.
struct file_identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const file_identity&) const = default;
};

struct change_state {
    bool open = false;      // between begin_change and end_change
    bool spoiled = false;   // a step of a file in the change failed: it keeps nothing
    bool may_stand = false; // a box now keeps what is done: it is an end state of the operation
    bool lost = false;      // the lock could not be taken back after a box
    bool journal = false;   // QUORBIN.JNL of this change is on the disk
    bool done = false;      // every new version is written: the change can only be carried out
    bool carried = false;   // carried out at a box, before the operation's own renames
    bool in_store = false;  // a step of this file is under way: a box then settles nothing
    std::vector<append_entry> appends;
    std::vector<side_entry> sides;
    std::vector<std::string> appended_before_wait;             // to be noted afresh after the key
    std::array<file_identity, std::size(appended_files)> left; // each, when the lock was let go
};

change_state c;

// Marks a step of this file under way, for the trap's seam.
struct store_step {
    bool outer = !c.in_store;
    store_step() { c.in_store = true; }
    ~store_step() {
        if (outer) c.in_store = false;
    }
    store_step(const store_step&) = delete;
    store_step& operator=(const store_step&) = delete;
};

// Whether a plain file has the name; a look, not a step, so by the plain system call.
bool plain_file(const std::string& name, struct ::stat* info = nullptr) {
    struct ::stat scratch {};
    if (!info) info = &scratch;
    return ::lstat(name.c_str(), info) == 0 && S_ISREG(info->st_mode);
}

// Raises the failure of a system call; false, for the caller to return.
bool failed(int error) {
    console::raise_error(console::error_from_errno(error, console::err_device_io));
    return false;
}

bool sync_folder() {
    int folder = console::sys_open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failed(errno);
    bool synced = console::sys_fsync(folder) == 0;
    int error = errno;
    console::sys_close(folder);
    return synced || failed(error);
}

bool sync_path(const std::string& name) {
    int fd = console::sys_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || failed(errno);
    bool synced = console::sys_fsync(fd) == 0;
    int error = errno;
    console::sys_close(fd);
    return synced || failed(error);
}

// Undoing goes by the plain system calls, as the clean-up of a failed save always has, so that
// a failure injected through the seam for a step is not also the failure of its clean-up.

// The file cut back to `size` bytes and made durable (removed for -1); nothing when it is not
// longer, or not a plain file (never one of a change).
bool cut_back(const std::string& name, long long size) {
    struct ::stat info {};
    if (::lstat(name.c_str(), &info) != 0) return errno == ENOENT || failed(errno);
    if (!S_ISREG(info.st_mode)) return true;
    if (size < 0) return ::unlink(name.c_str()) == 0 || errno == ENOENT || failed(errno);
    if (info.st_size <= size) return true;
    int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    bool done = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    return done || failed(error);
}

bool remove_side(const side_entry& s) {
    if (s.empty_on_undo) return cut_back(s.side, 0);
    struct ::stat info {};
    if (::lstat(s.side.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    return ::unlink(s.side.c_str()) == 0 || errno == ENOENT || failed(errno);
}

std::string journal_text(bool done) {
    std::string text = std::string(layout_line) + "\r\n" + (done ? "DONE" : "OPEN") + "\r\n";
    for (const append_entry& a : c.appends)
        text += "APPEND " + a.name + " " + (a.size < 0 ? "-" : std::to_string(a.size)) + "\r\n";
    for (const side_entry& s : c.sides)
        text += "SIDE " + s.side + " " + s.name + (s.empty_on_undo ? " EMPTY" : "") + "\r\n";
    return text + "END\r\n";
}

// QUORBIN.JNL written whole through its side file and a rename, and made durable.
bool write_journal(bool done) {
    std::string text = journal_text(done);
    std::string side(journal_side);
    console::sys_unlink(side.c_str());
    int fd = console::sys_open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    bool written =
        console::sys_write(fd, text.data(), text.size()) == static_cast<long>(text.size()) &&
        console::sys_fsync(fd) == 0;
    int error = errno;
    written = console::sys_close(fd) == 0 && written;
    if (written && console::sys_rename(side.c_str(), std::string(journal_file).c_str()) == 0) {
        c.journal = true;
        return sync_folder();
    }
    if (written) error = errno;
    ::unlink(side.c_str());
    return failed(error);
}

bool remove_journal() {
    if (::unlink(std::string(journal_file).c_str()) != 0 && errno != ENOENT) return failed(errno);
    c.journal = false;
    return sync_folder();
}

// ---------------------------------------------------------------------------------------------
// A journal found on the disk.

struct journal_record {
    bool done = false;
    std::vector<append_entry> appends;
    std::vector<side_entry> sides;
};

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A name the journal may hold: a bare DOS name of the data folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name.size() <= 12 && name.find('/') == std::string_view::npos &&
           name != "." && name != "..";
}

bool same_name(std::string_view a, std::string_view b) {
    auto upper = [](char ch) {
        return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return upper(x) == upper(y); });
}

bool change_file(std::string_view name) {
    for (std::string_view file : change_files)
        if (same_name(name, file)) return true;
    return false;
}

bool appended_file(std::string_view name) {
    for (std::string_view file : appended_files)
        if (same_name(name, file)) return true;
    return false;
}

// A side file that a change may make for the file: NAME.NEW, NAME.N01 to NAME.N99, or TEMP.DAT
// for the catalogue. A journal names nothing else, so that one put there by hand can replace or
// cut no other file of the folder.
bool side_of(std::string_view side, std::string_view name) {
    if (same_name(name, catalog_file) && same_name(side, temp_file)) return true;
    std::string_view base = name.substr(0, name.rfind('.'));
    if (side.size() != base.size() + 4 || !same_name(side.substr(0, base.size()), base))
        return false;
    std::string_view ext = side.substr(base.size());
    if (same_name(ext, ".NEW")) return true;
    return (ext[1] == 'N' || ext[1] == 'n') && ext[2] >= '0' && ext[2] <= '9' && ext[3] >= '0' &&
           ext[3] <= '9';
}

bool parse_line(std::string_view line, journal_record& j) {
    std::vector<std::string_view> w = words_of(line);
    if (w.size() == 3 && w[0] == "APPEND" && plain_name(w[1]) && appended_file(w[1])) {
        long long size = -1;
        if (w[2] != "-") {
            auto [end, error] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), size);
            if (error != std::errc() || end != w[2].data() + w[2].size() || size < 0) return false;
        }
        j.appends.push_back({std::string(w[1]), size});
        return true;
    }
    if ((w.size() == 3 || (w.size() == 4 && w[3] == "EMPTY")) && w[0] == "SIDE" &&
        plain_name(w[1]) && plain_name(w[2]) && change_file(w[2]) && side_of(w[1], w[2])) {
        j.sides.push_back({std::string(w[1]), std::string(w[2]), w.size() == 4});
        return true;
    }
    return false;
}

// The journal read whole; false when it cannot be read or is not one of ours, whole.
bool read_journal(journal_record& j) {
    int fd = console::sys_open(std::string(journal_file).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    std::string text;
    char buffer[4096];
    long n = 0;
    while (text.size() < 65536 && (n = console::sys_read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    int error = errno;
    console::sys_close(fd);
    if (n < 0) return failed(error);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    for (std::size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
         rest.remove_prefix(end + 2))
        lines.push_back(rest.substr(0, end));
    bool whole = rest.empty() && lines.size() >= 3 && lines[0] == layout_line &&
                 (lines[1] == "OPEN" || lines[1] == "DONE") && lines.back() == "END";
    for (std::size_t k = 2; whole && k + 1 < lines.size(); ++k) whole = parse_line(lines[k], j);
    if (!whole) {
        console::raise_error(console::err_disk_media);
        return false;
    }
    j.done = lines[1] == "DONE";
    return true;
}

// Every side file still there put in place of its file; the rest were renamed already.
bool carry_out(const std::vector<side_entry>& sides) {
    for (const side_entry& s : sides) {
        if (!plain_file(s.side)) continue;
        if (console::sys_rename(s.side.c_str(), s.name.c_str()) != 0) return failed(errno);
    }
    return sync_folder();
}

bool undo(const std::vector<append_entry>& appends, const std::vector<side_entry>& sides) {
    bool done = true;
    for (const append_entry& a : appends) done = cut_back(a.name, a.size) && done;
    for (const side_entry& s : sides) done = remove_side(s) && done;
    return done;
}

std::string new_side_of(std::string_view name) {
    return std::string(name.substr(0, name.rfind('.'))) + ".NEW";
}

bool orphan_sides() {
    for (std::string_view name : change_files)
        if (plain_file(new_side_of(name))) return true;
    return plain_file(std::string(journal_side));
}

void remove_orphan_sides() {
    for (std::string_view name : change_files)
        if (plain_file(new_side_of(name))) ::unlink(new_side_of(name).c_str());
    if (plain_file(std::string(journal_side))) ::unlink(std::string(journal_side).c_str());
}

// With the lock held exclusive: the journal carried out or undone, stray side files removed, and
// a delete stopped between DEL and REN (with no journal: an older program's) finished.
bool recover_locked() {
    struct ::stat info {};
    if (::lstat(std::string(journal_file).c_str(), &info) == 0 || errno != ENOENT) {
        journal_record j;
        if (!read_journal(j)) return false;
        if (j.done ? !carry_out(j.sides) : !undo(j.appends, j.sides)) return false;
        if (!sync_folder()) return false;
        if (console::sys_unlink(std::string(journal_file).c_str()) != 0 && errno != ENOENT)
            return failed(errno);
        if (!sync_folder()) return false;
    }
    remove_orphan_sides();
    finish_interrupted_replacement();
    return true;
}

// The file a DOS name stands for in the folder, in whatever case it has there.
std::string host_name(std::string_view name) {
    console::host_file file = console::find_host_file(name);
    return file.exists && !file.ambiguous ? file.path : std::string(name);
}

file_identity identity_of(std::string_view name) {
    struct ::stat info {};
    if (::stat(host_name(name).c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino, info.st_size,
            static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::array<file_identity, std::size(appended_files)> appended_identities() {
    std::array<file_identity, std::size(appended_files)> identities;
    for (std::size_t k = 0; k < identities.size(); ++k)
        identities[k] = identity_of(appended_files[k]);
    return identities;
}

// The channels of this program open for appending on the file: their writing place found again.
void restart_channels_on(const std::string& name) {
    for (int n = 1; n <= console::max_channels; ++n) {
        const console::channel& ch = console::g.channels[n];
        if (ch.open && ch.mode == console::file_mode::append && ch.name == name)
            console::restart_append(n);
    }
}

void sync_channels_on(const std::string& name) {
    for (int n = 1; n <= console::max_channels; ++n) {
        const console::channel& ch = console::g.channels[n];
        if (ch.open && ch.mode != console::file_mode::input && ch.name == name)
            console::sync_file(n);
    }
}

// The change undone in this program: appended bytes cut off, side files removed.
void undo_now() {
    for (const append_entry& a : c.appends) sync_channels_on(a.name);
    bool undone = undo(c.appends, c.sides);
    for (const append_entry& a : c.appends) restart_channels_on(a.name);
    if (undone && c.journal) remove_journal();
    c.appends.clear();
    c.sides.clear();
}

// A change whose every new version is on the disk: the journal says so (when there is more than
// one rename to make, or anything appended). False (undone, the failure raised) when it could
// not be said.
bool mark_done() {
    bool ready = true;
    for (const append_entry& a : c.appends) {
        sync_channels_on(a.name);
        ready = ready && sync_path(a.name);
    }
    for (const side_entry& s : c.sides) {
        struct ::stat info {};
        // A file the owner may not write is refused, as every data file is; the new version of
        // another takes its permission bits (where the file system has none, it keeps its own).
        if (!ready || !plain_file(s.name, &info)) continue;
        if (console::is_read_only(info)) {
            console::raise_error(console::err_path_file_access);
            ready = false;
        } else {
            ::chmod(s.side.c_str(), info.st_mode & 07777);
        }
    }
    if (ready && (c.appends.size() + c.sides.size() > 1 || c.journal)) ready = write_journal(true);
    if (!ready && c.carried) {
        // The step failed after the journal said DONE, and the recovery after the box carried
        // the change out: it is kept.
        c.done = true;
        return true;
    }
    if (!ready) {
        // A journal that says DONE must never be followed by undoing: it is made OPEN first.
        if (c.journal) write_journal(false);
        undo_now();
    }
    c.done = ready;
    return ready;
}

// The renames of a change marked done, then the journal removed; false when it was undone. A
// rename that fails before any other was made (and while its file is still there) undoes the
// change; after one was made the change can only be carried out, and is left to the next
// program when it cannot (the journal stays; the failure is raised, and the change counts as
// kept).
bool carry_out_now() {
    if (c.sides.empty() && c.appends.empty() && !c.journal) return true; // nothing was changed
    for (std::size_t k = 0; k < c.sides.size(); ++k) {
        const side_entry& s = c.sides[k];
        if (!plain_file(s.side)) continue; // renamed by the operation itself
        if (console::sys_rename(s.side.c_str(), s.name.c_str()) == 0) continue;
        int error = errno;
        // Nothing replaced yet, and the file still there (the delete's DEL has not removed it):
        // the change can be undone.
        if (k == 0 && plain_file(s.name)) {
            if (c.journal) write_journal(false);
            undo_now();
            c.done = false;
            return failed(error);
        }
        // Tried once more as the next program would; else left to it: the journal stays, and
        // the change is kept all the same, for the next program carries it out.
        if (carry_out(c.sides)) break;
        failed(error);
        c.appends.clear();
        c.sides.clear();
        c.journal = false;
        return true;
    }
    // A folder that failed to sync is reported; the renames are made all the same.
    sync_folder();
    if (c.journal) remove_journal();
    c.appends.clear();
    c.sides.clear();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void begin_change() {
    c = {};
    c.open = true;
}

bool change_open() {
    return c.open;
}

bool note_append(std::string_view name) {
    if (!c.open) return true;
    if (c.lost) return false;
    store_step step;
    std::string path = host_name(name); // as the channel opens it
    for (const append_entry& a : c.appends)
        if (a.name == path) return !c.spoiled;
    struct ::stat info {};
    long long size = -1;
    if (::stat(path.c_str(), &info) == 0)
        size = info.st_size;
    else if (errno != ENOENT)
        c.spoiled = !failed(errno); // a size it cannot know, it cannot undo
    if (!c.spoiled) c.appends.push_back({path, size});
    if (!c.spoiled && !write_journal(false)) c.spoiled = true;
    return !c.spoiled;
}

void stage_side(const std::string& side, std::string_view name) {
    if (c.lost) {
        ::unlink(side.c_str()); // nothing may change without the lock
        return;
    }
    store_step step;
    c.sides.push_back({side, std::string(name), false});
    if (c.journal && !write_journal(false)) c.spoiled = true;
}

void note_side_in_place(const std::string& side, std::string_view name, bool empty_on_undo) {
    if (!c.open || c.lost) return;
    store_step step;
    c.sides.push_back({side, std::string(name), empty_on_undo});
    if (!write_journal(false)) c.spoiled = true;
}

void spoil_change() {
    c.spoiled = true;
}
bool change_spoiled() {
    return c.spoiled || c.lost;
}
bool change_lost() {
    return c.lost;
}
void change_may_stand(bool may) {
    c.may_stand = may;
}

bool commit_change() {
    if (!c.open) return false;
    store_step step;
    if (c.spoiled || c.lost) {
        undo_now();
        return false;
    }
    return c.done || mark_done();
}

bool change_carried_out() {
    return c.open && c.carried;
}

bool finish_change() {
    bool kept = false;
    {
        store_step step;
        kept = c.open && (c.carried || carry_out_now());
    }
    c = {};
    return kept;
}

void abandon_change() {
    {
        store_step step;
        // A file already gone (removed by the operation's own command) leaves only one way on.
        bool undoable = true;
        for (const side_entry& s : c.sides) undoable = undoable && plain_file(s.name);
        if (!undoable && c.done) {
            carry_out_now();
        } else {
            if (c.journal) write_journal(false);
            undo_now();
        }
    }
    c = {};
}

bool end_change() {
    if (!c.open) return false;
    if (c.lost) {
        for (const side_entry& s : c.sides) remove_side(s);
        c = {};
        return false;
    }
    if (!commit_change()) {
        c = {};
        return false;
    }
    return finish_change();
}

bool let_go_for_wait() {
    if (!holds_data_lock()) return false;
    if (c.open && c.in_store) {
        // A step of this file failed: what it leaves on the disk (a journal) is put right by
        // whoever takes the lock next, this program after the key included.
        c.appended_before_wait.clear();
        for (const append_entry& a : c.appends) c.appended_before_wait.push_back(a.name);
    } else if (c.open && c.done) {
        c.carried = carry_out_now() || c.carried;
    } else if (c.open) {
        c.appended_before_wait.clear();
        for (const append_entry& a : c.appends) c.appended_before_wait.push_back(a.name);
        if (c.spoiled || !c.may_stand) {
            // Work undone leaves the rest of the change nothing to build on.
            c.spoiled = c.spoiled || !c.appends.empty() || !c.sides.empty();
            undo_now();
        } else if (!c.appends.empty() || !c.sides.empty()) {
            if (!mark_done() || !carry_out_now()) c.spoiled = true;
            c.done = false;
        }
    }
    if (c.open) c.left = appended_identities();
    unlock_data_folder();
    return true;
}

void take_back_after_wait(bool relocked) {
    if (!relocked) {
        c.lost = c.open;
        c.spoiled = c.spoiled || c.open;
        return;
    }
    // A step of this file cut short after its journal said DONE is carried out by the recovery:
    // the change is then kept, and nothing of it may be undone afterwards.
    journal_record j;
    bool carried_by_recovery = c.open && c.in_store && c.journal &&
                               plain_file(std::string(journal_file)) && read_journal(j) && j.done;
    recover_locked();
    if (!c.open) return;
    if (carried_by_recovery) {
        c.done = c.carried = true;
        c.journal = false;
        c.appends.clear();
        c.sides.clear();
    }
    // A step of this file cut short was put right by the recovery: undone, unless done.
    if (c.in_store && !c.done) c.spoiled = true;
    if (appended_identities() != c.left && !carried_by_recovery)
        c.spoiled = true; // another program changed them
    for (const std::string& name : c.appended_before_wait) {
        restart_channels_on(name);
        note_append(name);
    }
    c.appended_before_wait.clear();
}

bool change_left_behind() {
    struct ::stat info {};
    bool journal = ::lstat(std::string(journal_file).c_str(), &info) == 0 || errno != ENOENT;
    return journal || orphan_sides() || replacement_cut_short();
}

bool recover_data_folder() {
    if (!change_left_behind()) return true;
    if (holds_data_lock()) return recover_locked();
    switch (lock_data_folder(0)) {
    case lock_result::taken: {
        bool recovered = recover_locked();
        unlock_data_folder();
        return recovered;
    }
    case lock_result::busy:
        return true; // its holder is at work on its own change
    case lock_result::failed:
        return false;
    }
    return false;
}

} // namespace store
