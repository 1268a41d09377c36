// Numbered errors, the installed trap, and the ending of a program after an error that no trap
// catches: the report, every channel closed, and the "Hit any key" wait on a console.
#include "console/console.h"

#include <cerrno>
#include <cstdio>

namespace console {

namespace {

struct error_entry {
    int number;
    std::string_view text;
};

constexpr error_entry error_table[] = {
    {5, "Illegal function call"}, {7, "Out of memory"},        {24, "Device timeout"},
    {25, "Device fault"},         {27, "Out of paper"},         {52, "Bad file name or number"},
    {53, "File not found"},       {54, "Bad file mode"},        {55, "File already open"},
    {57, "Device I/O error"},     {61, "Disk full"},            {62, "Input past end of file"},
    {64, "Bad file name"},        {67, "Too many files"},       {68, "Device unavailable"},
    {70, "Permission denied"},    {71, "Disk not ready"},       {72, "Disk-media error"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

// A stable "segment:offset" for the place of the failure: the source file's hash and line.
std::string address_text(const std::source_location& where) {
    unsigned hash = 0;
    for (const char* p = where.file_name(); *p; ++p) hash = hash * 31 + static_cast<unsigned char>(*p);
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", hash & 0xFFFF, where.line() & 0xFFFF);
    return text;
}

// Writes report text where the program's output goes: the screen, or redirected output.
void report(std::string_view text, bool line_end) {
    if (g.redirected) {
        std::string bytes(text);
        if (line_end) bytes += "\r\n";
        device_write_stdout(bytes);
        return;
    }
    put_text({text}, line_end);
}

} // namespace

std::string_view error_text(int number) {
    for (const auto& entry : error_table)
        if (entry.number == number) return entry.text;
    return "Unprintable error";
}

void install_trap(error_trap trap) { g.trap = trap; }

long errors_so_far() { return g.errors_raised; }

void raise_error(int number, std::source_location where) {
    ++g.errors_raised;
    if (g.trap) {
        g.trap(number);
        return;
    }
    // Closing the channels on the way out may fail again (a disk that is still full): the
    // report has been written once, and the program is ending anyway.
    if (g.ending) return;
    std::string name = g.program_name.substr(0, 8);
    name.resize(8, ' ');
    std::string text(error_text(number));
    text.append(" in module ").append(name).append(" at address ").append(address_text(where));
    report("", true);
    report(text, true);
    end_program_after_error();
}

void end_program(int status) {
    g.ending = true;
    close_all_files();
    device_refresh();
    // Output that could not all be written (a full disk under the redirection) is a failure.
    if (status == 0 && device_stdout_failed()) status = 1;
    throw program_ended{status};
}

void end_program_after_error() {
    g.ending = true;
    close_all_files();
    if (!g.redirected && !device_stdin_redirected()) {
        report("", true);
        report("Hit any key to return to system", false);
        wait_until(clock_ms() + 500);
        flush_keyboard();
        wait_key();
        report("", true);
    }
    end_program(1);
}

int error_from_errno(int error, int fallback) {
    switch (error) {
    case EROFS: case EBUSY: case ETXTBSY: return err_permission_denied;
    case ENOSPC: case EDQUOT: return err_disk_full;
    case EMFILE: case ENFILE: return err_too_many_files;
    case EIO: return err_device_io;
    case ENOMEDIUM: return err_disk_not_ready;
    case EMEDIUMTYPE: return err_disk_media;
    case EACCES: case EPERM: case EISDIR: return err_path_file_access;
    case ENOTDIR: return err_path_not_found;
    case ENAMETOOLONG: case EINVAL: return err_bad_file_name;
    case ENOMEM: return err_out_of_memory;
    default: return fallback;
    }
}

} // namespace console
