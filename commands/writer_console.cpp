// The console under a writing command, its trap, the lock, and the settings it needs.
#include "commands/commands.h"
#include "commands/writing.h"

#include "console/console.h"
#include "scanner/scanner.h"
#include "state/state.h"
#include "store/store.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace commands {

namespace {

noted_failure first_failure; // since the last take_failure

// The command line has no box to show: the first failure is noted, with the files open then.
void note_failure(int number) {
    if (first_failure.number != 0) return;
    first_failure.number = number;
    for (int n = 1; n <= console::max_channels; ++n) {
        const console::channel& c = console::g.channels[n];
        if (!c.open) continue;
        if (!first_failure.files.empty()) first_failure.files += ", ";
        first_failure.files += c.name;
    }
}

std::string floppy_path; // what --drive or IMAGE put in the floppy drive, as given

// The drive letter that GETDRIVE.DAT names (its first character, upper-cased); 0 when it names
// none or cannot be read.
char getdrive_letter() {
    std::FILE* file = std::fopen(std::string(store::getdrive_file).c_str(), "rb");
    if (!file) return 0;
    char text[3] = {};
    std::size_t got = std::fread(text, 1, 2, file);
    std::fclose(file);
    if (text[0] == '"') return 0; // a quoted drive is not one TALLYDIR reads as a letter
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return got == 2 && text[1] == ':' && letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// Why DOS-CK1.DAT holds no report of TALLYDIR: the listing did not reach it whole, and the report
// could not follow it (a full disk), or the command run was not TALLYDIR. Never fails.
std::string listing_without_report() {
    std::string listing(store::listing_file);
    struct ::statvfs room {};
    if (::statvfs(".", &room) == 0 && room.f_bavail == 0) return listing + ": Disk full";
    std::FILE* file = std::fopen(listing.c_str(), "rb");
    char end[2] = {'\r', '\n'};
    if (file && std::fseek(file, -2, SEEK_END) == 0 && std::fread(end, 1, 2, file) != 2) end[0] = '\r';
    if (file) std::fclose(file);
    if (end[0] != '\r' || end[1] != '\n') return listing + " ends inside a line: TALLYDIR could not write its listing whole";
    return listing + " holds no listing of TALLYDIR";
}

} // namespace

void start_writer_console() {
    console::start_headless();
    console::headless.host_calendar = true; // the time a disk is catalogued is the host's
    console::install_trap(note_failure);
    state::g = {};
    first_failure = {};
    floppy_path.clear();
}

noted_failure take_failure() {
    noted_failure failure = first_failure;
    first_failure = {};
    return failure;
}

int report_failure(std::string_view command, const noted_failure& failure) {
    std::string files = failure.files.empty() ? "the data files" : failure.files;
    report(std::string(command) + ": " + files + ": " + std::string(console::error_text(failure.number)));
    return status_error;
}

int lock_for_writing(std::string_view command) {
    switch (store::lock_data_folder_in_real_time(store::lock_mode::exclusive)) {
    case store::lock_result::taken:
        // A change that another program left is finished or undone before this one begins.
        if (store::recover_data_folder()) return -1;
        store::unlock_data_folder();
        return report_failure(command, take_failure());
    case store::lock_result::failed: {
        noted_failure failure = take_failure();
        std::string reason(store::lock_failure_reason());
        report(std::string(command) + ": " + std::string(store::lock_file) + ": " +
               std::string(console::error_text(failure.number)) +
               (reason.empty() ? "" : " (" + reason + ")"));
        return status_error;
    }
    case store::lock_result::busy: break;
    }
    report(std::string(command) + ": catalogue busy (" + std::string(store::lock_file) +
           " is held by another program)");
    return status_not_done;
}

int with_lock(std::string_view command, const std::function<int()>& operation) {
    int status = lock_for_writing(command);
    if (status >= 0) return status;
    status = operation();
    store::unlock_data_folder();
    return status;
}

bool read_settings(std::string_view command) {
    state::read_settings();
    noted_failure failure = take_failure();
    if (failure.number == 0) return true;
    if (!console::find_host_file(store::setup_file).exists &&
        !console::find_host_file(store::catalog_file).exists) {
        report(std::string(command) + ": " + no_catalog_here());
        return false;
    }
    report(std::string(command) + ": " + std::string(store::setup_file) + ": " +
           std::string(console::error_text(failure.number)));
    return false;
}

std::optional<std::string> drive_path_holder(const std::string& path) {
    struct ::stat info;
    if (::stat(path.c_str(), &info) == 0) return path;
    int error = errno;
    scanner::drive_target target = scanner::image_target(path);
    if (target.kind == scanner::drive_kind::image) return target.path;
    errno = error;
    return std::nullopt;
}

void note_unread_format(std::string_view command) {
    scanner::drive_target target = scanner::resolve_drive(state::g.floppy_drive);
    if (target.kind != scanner::drive_kind::image) return;
    if (std::optional<scanner::image_format> format =
            scanner::unread_image_format(scanner::drive_path(target)))
        report(std::string(command) + ": the image in " + floppy_shown() + " is in the " +
               std::string(scanner::image_format_name(*format)) + " format, which is not read");
}

bool put_in_floppy_drive(std::string_view path, std::string_view command) {
    const std::string& drive = state::g.floppy_drive;
    char letter = drive.size() == 2 && drive[1] == ':' ? drive[0] : 0;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') {
        report(std::string(command) + ": " + std::string(store::setup_file) + ": the floppy drive \"" +
               drive + "\" is no drive letter");
        return false;
    }
    std::string full = from_start_dir(path);
    if (!drive_path_holder(full)) {
        report(std::string(command) + ": " + std::string(path) + ": " + std::strerror(errno));
        return false;
    }
    ::setenv((std::string("QUORBIN_DRIVE_") + letter).c_str(), full.c_str(), 1);
    // TALLYDIR scans the drive of GETDRIVE.DAT, which key G keeps equal to the floppy drive; a
    // GETDRIVE.DAT that names another letter gets the path too, so that the disk scanned is
    // the one given.
    char scanned = getdrive_letter();
    if (scanned && scanned != letter)
        ::setenv((std::string("QUORBIN_DRIVE_") + scanned).c_str(), full.c_str(), 1);
    floppy_path = path;
    return true;
}

namespace {

// QUORBIN_SCAN with the option among its comma-separated words, for this run.
void add_scan_word(std::string_view word) {
    if (store::scan_option_on(word)) return;
    const char* now = std::getenv("QUORBIN_SCAN");
    std::string words = now && *now ? std::string(now) + "," : std::string();
    ::setenv("QUORBIN_SCAN", (words + std::string(word)).c_str(), 1);
}

} // namespace

void add_scan_options(CLI::App& app) {
    app.add_flag_callback(
        "--tree", [] { add_scan_word("tree"); },
        "the deep scan for this run (tree added to QUORBIN_SCAN): the files inside folders "
        "too, as DIR\\NAME.EXT lines, and their long names in LONGNAME.DAT");
    app.add_flag_callback(
        "--all", [] { add_scan_word("all"); },
        "hidden and system entries listed too, for this run (all added to QUORBIN_SCAN), "
        "marked by their attributes in FILEINFO.DAT");
    app.add_flag_callback(
        "--hash", [] { add_scan_word("hash"); },
        "a folder drive hashed too, for this run (hash added to QUORBIN_SCAN): the CRC32 and "
        "SHA-1 of its files; images and devices are hashed always");
}

void add_drive_option(CLI::App& app, std::string& drive) {
    app.add_option("--drive", drive,
                   "for this run the floppy drive holds PATH (from the folder quorbin was started "
                   "in): a disk image (raw FAT, IMD, TeleDisk, CopyQM, HFE, ISO 9660; in gzip, "
                   "xz, zstd, 7z or zip; a partition as IMAGE@N, an image in an archive as "
                   "ARCHIVE/MEMBER), a block device, or a folder, catalogued as one disk")
        ->type_name("PATH");
}

int take_floppy(std::string_view drive, std::string_view command) {
    if (!read_settings(command)) return status_error;
    if (!drive.empty() && !put_in_floppy_drive(drive, command)) return status_not_done;
    return -1;
}

std::string floppy_shown() {
    return state::g.floppy_drive + (floppy_path.empty() ? "" : " (" + floppy_path + ")");
}

std::string scan_failure_reason(const noted_failure& failure) {
    // A scan that stopped on an error leaves its run-time error report after the listing, one
    // cut by a limit the line that says so.
    if (failure.number == console::err_disk_not_ready || failure.number == 0) {
        console::open_file(store::listing_file, 1, console::file_mode::input);
        std::string line;
        while (!console::at_eof(1)) {
            console::read_field(1, line);
            std::size_t module = line.find(" in module ");
            if (module != std::string::npos || scanner::is_cut_line(line)) {
                console::close_all_files();
                take_failure();
                return line.substr(0, module);
            }
        }
        console::close_all_files();
        take_failure();
        return listing_without_report();
    }
    std::string files = failure.files.empty() ? "TALLYDIR" : failure.files;
    return files + ": " + std::string(console::error_text(failure.number));
}

} // namespace commands
