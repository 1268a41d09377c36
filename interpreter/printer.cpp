// The printer on the first parallel port, as QUORBIN's console layer sees it: QUORBIN_PRINTER
// names a device or file that receives the bytes at its end, or after a "|" a command (the
// user's own setting, run by /bin/sh) that receives them on its input; unset, the printer is
// the file PRINTER.TXT in the current directory.
#include "interpreter/interpreter.h"

#include "console/console.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace interpreter {

bool is_printer_name(std::string_view name) {
    return same_word(name, "LPT1") || same_word(name, "LPT1:") || same_word(name, "PRN");
}

// A file printer is not opened with O_APPEND, because the kernel's in-place copy refuses such
// a target; a regular file is positioned at its end instead, which appends just the same. A
// device or FIFO is opened without blocking (console::open_printer_file) and stays non-blocking.
// A printer command gets a print job: the one QUORBIN holds open, or one of this command's own.
printer open_printer() {
    std::string target = console::printer_target();
    printer device;
    if (target[0] == '|') {
        device.fd = console::open_print_job(device.spool, device.own_job);
        device.command = target.substr(1);
        return device;
    }
    device.fd = console::open_printer_file(target, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat info {};
    if (device.fd >= 0 && ::fstat(device.fd, &info) == 0 && S_ISREG(info.st_mode) &&
        ::lseek(device.fd, 0, SEEK_END) < 0) {
        ::close(device.fd);
        device.fd = -1;
    }
    return device;
}

bool close_printer(printer& device, std::string& message) {
    bool ok = device.fd < 0 || ::close(device.fd) == 0;
    if (ok && device.own_job && device.spool >= 0)
        ok = console::run_print_job(device.command, device.spool, message);
    if (device.spool >= 0) ::close(device.spool);
    device = {};
    return ok;
}

} // namespace interpreter
