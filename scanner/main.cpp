// TALLYDIR: lists the root directory of the drive that GETDRIVE.DAT names. Arguments other
// than --help and --version are ignored.
#include "scanner/scanner.h"

#include "console/console.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0) {
            std::puts("Usage: tallydir [--help | --version]\n\n"
                      "Lists the root directory of the drive named in GETDRIVE.DAT (in the\n"
                      "current directory) on standard output, and writes the entry count and\n"
                      "total size to DS-INFO.DAT. QUORBIN runs it as \"TALLYDIR > DOS-CK1.DAT\".\n"
                      "A drive letter X is what QUORBIN_DRIVE_X names: a folder, a FAT disk\n"
                      "image or a block device.\n\n"
                      "See tallydir(1).");
            return 0;
        }
        if (std::strcmp(argv[k], "--version") == 0) {
            std::puts("tallydir " QUORBIN_VERSION);
            return 0;
        }
    }
    try {
        console::start_console("TALLYDIR", console::device_kind::terminal);
        // TALLYDIR never draws a screen: its lines go to standard output even on a terminal, and
        // an error's report follows them there with no key awaited.
        console::g.redirected = true;
        scanner::scan_directory();
    } catch (const console::program_ended& end) {
        return end.status;
    }
    return 0;
}
