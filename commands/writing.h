// What the writing commands (init, add, add-images, rescan, delete) share: the console they run
// on, the data folder's lock held while they change files, the settings, and the disk IDs and
// descriptions they are given.
//
// They run the menus' own operations (maintenance/) on the headless console: the operations'
// boxes are drawn into its screen model, never on the terminal, and their pauses cost nothing,
// its clock being virtual. Its trap notes each failure for the command to report, with the data
// files open at that moment, instead of showing the disk-check box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace commands {

// writer_console.cpp

void start_writer_console();

// The first failure the trap noted since the last take (or the start): its error number (0 when
// none) and the data files open when it came. Taking it clears it.
struct noted_failure {
    int number = 0;
    std::string files; // "CATALOG.DAT, TEMP.DAT"; empty when none was open (a failed open)
};
noted_failure take_failure();

// "quorbin: COMMAND: FILES: the error's text" on standard error; status_error.
int report_failure(std::string_view command, const noted_failure& failure);

// Takes the data folder's lock, trying again for up to store::lock_wait_ms() of real time:
// -1 when it is held; else the status after a message (1 "catalogue busy", 2 when the lock file
// cannot be opened or locked).
int lock_for_writing(std::string_view command);

// The operation run with the lock held (lock_for_writing); its status, or the lock's.
int with_lock(std::string_view command, const std::function<int()>& operation);

// SET-UP.DAT read into the settings (state::g); false after a message when it cannot be read.
bool read_settings(std::string_view command);

// The --drive PATH option of add and rescan.
void add_drive_option(CLI::App& app, std::string& drive);

// The scan's options of add, add-images and rescan: --tree, --all and --hash each add their
// word (tree, all, hash) to QUORBIN_SCAN's comma-separated list for this run, keeping those
// already there.
void add_scan_options(CLI::App& app);

// The settings read and, when `drive` is not empty, the floppy drive given it for this run: -1
// to go on, else the status after a message.
int take_floppy(std::string_view drive, std::string_view command);

// The file, device or folder that a drive path lies in: the path itself when it exists; else the
// image or the archive that it names a partition (PATH@N) or a member (ARCHIVE/MEMBER) of, by
// the scanner's rule (scanner::image_target). Nothing, errno set by the path's own status, when
// it names nothing. Never fails.
std::optional<std::string> drive_path_holder(const std::string& path);

// After a scan that failed: a line on standard error when the image in the floppy drive is of a
// format that is told but not read ("... is in the SCP flux format, which is not read"). Never
// fails.
void note_unread_format(std::string_view command);

// For this run the floppy drive of the settings holds `path` (taken from the start folder):
// QUORBIN_DRIVE_x of its letter names it, and of GETDRIVE.DAT's letter, the drive TALLYDIR scans. False after a message when the setting is no drive
// letter or the path names nothing (drive_path_holder).
bool put_in_floppy_drive(std::string_view path, std::string_view command);

// The floppy drive for a message: "A:", or "A: (PATH)" after put_in_floppy_drive.
std::string floppy_shown();

// Why a scan that did not run whole failed: the error TALLYDIR reported in DOS-CK1.DAT, the
// noted failure of the command that should have run it, or a listing that is not listing text.
std::string scan_failure_reason(const noted_failure& failure);

// add.cpp

// Catalogues the disk in the floppy drive as key A does, with the lock held: status_done; else
// the status after a message: 1 for a duplicate ID or a scan that failed, 2 for a data file
// that failed. `shown_id` is the ID as the user gave it. With `duplicate` given, a duplicate ID
// sets it and gives status 1 with no message.
int add_locked(const std::string& id, const std::string& description, std::string_view command,
               std::string_view shown_id, bool* duplicate = nullptr);

// add_locked in its two halves, the lock held from the first to the second: the ID tested and
// the disk scanned (-1 when it may be added, else the status after a message), then the disk
// added from that scan (its status, as add_locked's).
int scan_locked(const std::string& id, std::string_view command, std::string_view shown_id,
                bool* duplicate = nullptr);
int add_scanned_locked(const std::string& id, const std::string& description, std::string_view command);

// image_warning.cpp

// After a disk was added from an image that ends before its volume does: a line on standard
// error that says so, with how many of the files listed have data beyond the image's end.
// Nothing for an image that holds its whole volume, a drive that holds no image, or an image
// that cannot be read. Never fails.
void warn_if_image_short(std::string_view command);

// image_pile.cpp: what add-images is given, as the disks it adds and the files it passes over.

enum class pile_kind : std::uint8_t {
    disk,       // a disk to add
    skipped,    // a file found in a folder that holds no disk to add
    unreadable, // a folder, or an entry of one, that could not be read
};

struct pile_entry {
    pile_kind kind = pile_kind::disk;
    std::string path;  // as given or found: a disk's drive path (IMAGE, IMAGE@N, ARCHIVE/MEMBER),
                       // as its output line and messages name it; else the file or folder
    std::string file;  // a disk: the file or device it lies in (IMAGE, ARCHIVE)
    std::string why;   // skipped, unreadable: the reason its message gives; a disk: a reason to
                       // tell when its scan fails ("" for none)
    std::string group; // skipped: how the summary counts it: "" not a disk image, the name of a
                       // format that is not read, "archive" of no image, "other"
};

// The disks of the arguments in the order they are added, with the files passed over among
// them: a folder walked (image_pile.cpp says how), a file or a device through image_volumes, a
// path that names nothing as it is. Never fails.
std::vector<pile_entry> gather_pile(const std::vector<std::string>& arguments);

// add_images.cpp: the disk IDs in the order add-images gives them, 6,162 in code page 437: AA
// ... 99 first, then those that + - = @ _ and the codes 0x80 to 0xA5 add; none begins with "-".
const std::vector<std::string>& disk_id_order();

// disk_texts.cpp: the texts of the command line (UTF-8) as the catalogue holds them (code page
// 437), under key A's rules. Each returns the text, or "" after a message naming the reason,
// with `status` set: 2 for text that code page 437 cannot hold, 1 for one that key A refuses.

// Two characters, a to z upper-cased, as key A takes them: none that would not read back (a
// blank, tab or double quote in front, a comma, a control character).
std::string disk_id_argument(std::string_view utf8, std::string_view command, int& status);

// As input_line gives it (leading blanks and tabs and trailing blanks dropped), not empty, at
// most 255 characters, no comma, no double quote in front, no control character.
std::string description_argument(std::string_view utf8, std::string_view command, int& status);

// Any text made into a description key A takes: each character that code page 437 has not, each
// comma and control character becomes "_", as does a double quote in front; blanks trimmed, cut
// to 255 characters; "_" when nothing is left. Never fails.
std::string fit_description(std::string_view utf8);

} // namespace commands
