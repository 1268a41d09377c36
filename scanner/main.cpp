// TALLYDIR: lists the root directory of the drive that GETDRIVE.DAT names, or with --tree (or
// QUORBIN_SCAN=tree) the whole tree with the long names beside it. Arguments other than these
// and the help and version options are ignored.
#include "scanner/scanner.h"

#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* usage =
    "Usage: tallydir [--tree] [-h | --help] [-V | --version]\n\n"
    "Lists the root directory of the drive named in GETDRIVE.DAT (in the\n"
    "current directory) on standard output, and writes the entry count and\n"
    "total size to DS-INFO.DAT. QUORBIN runs it as \"TALLYDIR > DOS-CK1.DAT\".\n"
    "A drive letter X is what QUORBIN_DRIVE_X names: a folder, a FAT disk\n"
    "image or a block device.\n\n"
    "  --tree   list every folder too, depth first: after a folder's own line\n"
    "           come the lines of its entries, named by their path from the\n"
    "           root (GAMES\\CHESS.COM); write the long names of the entries\n"
    "           to DS-LONG.DAT. Also on when QUORBIN_SCAN=tree. A listing of\n"
    "           more than 32 levels of folders or 1000000 entries is cut with a\n"
    "           line that says so, writes no totals and ends with status 1.\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n\n"
    "See tallydir(1).";

} // namespace

int main(int argc, char** argv) {
    const char* scan_setting = std::getenv("QUORBIN_SCAN");
    bool tree = scan_setting && std::string_view(scan_setting) == "tree";
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        if (arg == "-h" || arg == "--help") {
            std::puts(usage);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::puts("tallydir " QUORBIN_VERSION);
            return 0;
        }
        if (arg == "--tree") tree = true;
    }
    try {
        console::start_console("TALLYDIR", console::device_kind::terminal);
        // TALLYDIR never draws a screen: its lines go to standard output even on a terminal, and
        // an error's report follows them there with no key awaited.
        console::g.redirected = true;
        if (tree) {
            scanner::scan_tree();
        } else {
            scanner::scan_directory();
        }
    } catch (const console::program_ended& end) {
        return end.status;
    }
    return 0;
}
