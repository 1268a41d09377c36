// The console layer under a reading command, and the files it reads opened as one state of the
// data folder.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace commands {

namespace {

int first_error = 0;

// The command line has no box to show: the first failure is noted for the command to report.
void note_failure(int number) {
    if (first_error == 0) first_error = number;
}

} // namespace

void start_reader_console() {
    // On the terminal device, without taking the terminal: nothing here draws.
    console::start_console("QUORBIN", console::device_kind::terminal);
    console::install_trap(note_failure);
    first_error = 0;
}

int noted_error() { return first_error; }

namespace {

// The lock could not be taken: the error noted, and why the lock file was refused when it was.
int report_lock_failure() {
    std::string reason(store::lock_failure_reason());
    report(std::string(store::lock_file) + ": cannot lock the data folder: " +
           std::string(console::error_text(noted_error())) + (reason.empty() ? "" : " (" + reason + ")"));
    return status_error;
}

} // namespace

int lock_data_folder(store::lock_mode mode) {
    switch (store::lock_data_folder_in_real_time(mode)) {
    case store::lock_result::taken: return -1;
    case store::lock_result::busy:
        report(std::string(store::lock_file) + ": catalogue busy");
        return status_not_done;
    case store::lock_result::failed: break;
    }
    return report_lock_failure();
}

int open_catalog_locked(std::string& path, int& status) {
    path = companions::find_catalog();
    int fd = path.empty() ? -1 : console::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    int error = errno;
    if (path.empty()) {
        path = std::string(store::catalog_file);
        report(no_catalog_here());
    } else {
        report(path + ": " + std::strerror(error));
    }
    status = status_error;
    return -1;
}

int open_reading_files(std::span<store::read_file> files) {
    switch (store::open_for_reading(files)) {
    case store::read_result::opened:
        break;
    case store::read_result::busy:
        report(std::string(store::lock_file) + ": catalogue busy");
        return status_not_done;
    case store::read_result::failed: return report_lock_failure();
    case store::read_result::unfinished:
        report(
            std::string(store::catalog_file) +
            ": a change cut short could not be finished first (the catalogue busy, or its folder "
            "not writable)");
        return noted_error() != 0 ? status_error : status_not_done;
    }
    store::read_file& catalog = files.front();
    if (catalog.fd >= 0) return -1;
    if (!catalog.exists && !catalog.ambiguous)
        report(no_catalog_here());
    else
        report(catalog.path + ": " + std::strerror(catalog.error));
    return status_error;
}

int for_each_line(const std::function<void(std::string_view)>& take) {
    store::read_file catalog = store::file_to_read(store::catalog_file);
    if (int status = open_reading_files(std::span(&catalog, 1)); status >= 0) return status;
    return for_each_line(catalog, take);
}

int for_each_line(store::read_file& catalog, const std::function<void(std::string_view)>& take) {
    catalog_lines lines;
    lines_start(lines, catalog.fd, catalog.size);
    catalog.fd = -1;
    while (next_line(lines)) take(line_text(lines));
    if (!lines.failed) return status_done;
    report(catalog.path + ": cannot be read to its end");
    return status_error;
}

} // namespace commands
