// QUORBIN, the floppy-disk catalogue, on the terminal it was started from.
#include "shell/shell.h"

#include "console/console.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view help_text =
    "Usage: quorbin [--help | --version]\n"
    "\n"
    "A menu-driven catalogue of floppy disks for an 80 x 25 colour terminal. Give each floppy\n"
    "a two-character ID and add it: QUORBIN lists its root directory into CATALOG.DAT, and\n"
    "later tells you which floppy holds a file. Every data file (SET-UP.DAT, GETDRIVE.DAT,\n"
    "CATALOG.DAT, ...) lives in the current directory. Other arguments are ignored.\n"
    "\n"
    "Environment:\n"
    "  QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z\n"
    "                    what a drive letter holds: a folder, a FAT12/16/32 disk image, or a\n"
    "                    block device such as a USB floppy (/dev/sdb); unset, A: and B: hold no\n"
    "                    disk and C: is the current directory\n"
    "  QUORBIN_PRINTER   the printer: a file or device (appended to), or |command, which gets\n"
    "                    each printout as one job (|iconv -f CP437 -t UTF-8 | lp); unset,\n"
    "                    PRINTER.TXT in the current directory\n"
    "  QUORBIN_SOUND     auto, off, bell or wav:PATH (default auto)\n"
    "  COMSPEC           the command interpreter, an absolute path (default: the bundled one)\n"
    "\n"
    "See quorbin(1) and tallydir(1).\n";

// Answers --help or --version (the first of them given) on standard output; false for none.
bool answered_option(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        if (arg == "--help") {
            std::fwrite(help_text.data(), 1, help_text.size(), stdout);
            return true;
        }
        if (arg == "--version") {
            std::puts("quorbin " QUORBIN_VERSION);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (answered_option(argc, argv)) return 0;
    if (!console::terminal_can_position_cursor()) { // refused before the terminal is touched
        std::fputs("quorbin: needs a terminal that can position the cursor, of at least 80 x 25 "
                   "(TERM is dumb or not set)\n",
                   stderr);
        return 1;
    }
    console::start_console("QUORBIN", console::device_kind::terminal);
    if (!console::terminal_start()) {
        std::fputs("quorbin: needs a terminal\n", stderr);
        return 1;
    }
    int status = shell::run_quorbin();
    console::terminal_stop();
    return status;
}
