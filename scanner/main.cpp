// TALLYDIR: lists the root directory of the drive that GETDRIVE.DAT names, or with --tree (or
// QUORBIN_SCAN naming tree) the whole tree with the long names beside it, and writes the details
// of the disk and its entries; --all and --hash (or all and hash in QUORBIN_SCAN) list hidden and
// system entries too and hash a folder drive's files. Arguments other than these and the help
// and version options are ignored.
#include "scanner/scanner.h"

#include "console/console.h"
#include "store/store.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char* usage =
    "Usage: tallydir [--tree] [--all] [--hash] [-h | --help] [-V | --version]\n\n"
    "Lists the root directory of the drive named in GETDRIVE.DAT (in the\n"
    "current directory) on standard output, and writes the entry count and\n"
    "total size to DS-INFO.DAT. QUORBIN runs it as \"TALLYDIR > DOS-CK1.DAT\".\n"
    "A drive letter X is what QUORBIN_DRIVE_X names: a folder, a FAT disk\n"
    "image, an ISO 9660 CD image or a block device.\n\n"
    "Every scan also writes DS-DISK.DAT, one line of the disk's details:\n"
    "source, image_size, volume_size, format, label, serial, free, crc32,\n"
    "md5, sha1 (of its sectors), file_crc32, file_md5, file_sha1 (of the\n"
    "image file), damaged, trimmed; and DS-FILE.DAT, one line per listed\n"
    "entry: its path, date, attributes, crc32, sha1, damaged, long_name.\n"
    "Both are left only beside a whole listing. QUORBIN_SCAN is a list of\n"
    "options separated by commas: tree, all, hash.\n\n"
    "  --tree   list every folder too, depth first: after a folder's own line\n"
    "           come the lines of its entries, named by their path from the\n"
    "           root (GAMES\\CHESS.COM); write the long names of the entries\n"
    "           to DS-LONG.DAT. Also on when QUORBIN_SCAN=tree. A listing of\n"
    "           more than 32 levels of folders or 1000000 entries is cut with a\n"
    "           line that says so, writes no totals and ends with status 1.\n"
    "  --all    list hidden and system entries too (never the volume label):\n"
    "           on images, and on folders whose file system marks them.\n"
    "           Also on when QUORBIN_SCAN names all.\n"
    "  --hash   hash the files of a folder drive too (those of images and\n"
    "           devices always are). Also on when QUORBIN_SCAN names hash.\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n\n"
    "See tallydir(1).";

termios modes_before_wait{}; // the terminal's modes while the wait has changed them

// Writes the text to standard output, as far as it goes. Never fails.
void write_out(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An ending signal during the wait gives the terminal its modes back first.
void end_wait_on_signal(int number) {
    ::tcsetattr(0, TCSANOW, &modes_before_wait);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// The end of the run-time error report when neither standard input nor standard output is
// redirected: CR LF, "Hit any key to return to system", a short pause, the keys typed so far
// dropped, one key, CR LF. The listing stays on the terminal above it, so the key is read on the
// terminal's own line discipline, without echo or line editing: any key ends the wait, Ctrl+C
// and the keys that send several bytes among them. Never fails; a terminal whose modes cannot
// be read waits for nothing.
void wait_for_key_at_terminal() {
    if (::tcgetattr(0, &modes_before_wait) != 0) return;
    write_out("\r\nHit any key to return to system");
    termios raw = modes_before_wait;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (int number : {SIGHUP, SIGTERM}) std::signal(number, end_wait_on_signal);
    ::tcsetattr(0, TCSANOW, &raw);
    ::usleep(500'000);
    ::tcflush(0, TCIFLUSH);
    char key = 0;
    while (::read(0, &key, 1) < 0 && errno == EINTR) {
    }
    ::usleep(50'000); // the rest of a key that sends a sequence goes with it
    ::tcflush(0, TCIFLUSH);
    ::tcsetattr(0, TCSANOW, &modes_before_wait);
    for (int number : {SIGHUP, SIGTERM}) std::signal(number, SIG_DFL);
    write_out("\r\n");
}

} // namespace

int main(int argc, char** argv) {
    bool tree = store::scan_option_on("tree");
    scanner::g.all = store::scan_option_on("all");
    scanner::g.hash = store::scan_option_on("hash");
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
        if (arg == "--all") scanner::g.all = true;
        if (arg == "--hash") scanner::g.hash = true;
    }
    bool at_terminal = false;
    try {
        console::start_console("TALLYDIR", console::device_kind::terminal);
        at_terminal = !console::g.redirected && !console::device_stdin_redirected();
        // TALLYDIR never draws a screen: its lines go to standard output even on a terminal, and
        // an error's report follows them there; at a terminal a key is then awaited below.
        console::g.redirected = true;
        if (tree) {
            scanner::scan_tree();
        } else {
            scanner::scan_directory();
        }
    } catch (const console::program_ended& end) {
        // Only the run-time error report waits: a listing cut by a limit ends with status 1 too.
        if (at_terminal && end.status != 0 && console::errors_so_far() > 0) wait_for_key_at_terminal();
        return end.status;
    }
    return 0;
}
