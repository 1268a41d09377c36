// The options before the command, the data folder, and the command chosen by its name.
#include "commands/commands.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <unistd.h>

namespace commands {

namespace {

constexpr std::string_view usage_line = "Usage: quorbin [-C DIR] [COMMAND [ARGUMENTS...]]\n";

constexpr std::string_view help_text =
    "Usage: quorbin [-C DIR] [COMMAND [ARGUMENTS...]]\n"
    "\n"
    "A catalogue of floppy disks. Give each floppy a two-character ID and add it: QUORBIN\n"
    "lists its root directory into CATALOG.DAT, and later tells you which floppy holds a file.\n"
    "With no command, the menus start on an 80 x 25 colour terminal.\n"
    "\n"
    "Commands (quorbin COMMAND --help tells more):\n"
    "  init                      make a new catalogue in the data folder\n"
    "  add ID DESCRIPTION        catalogue the disk in the floppy drive\n"
    "  add-images IMAGE...       catalogue many disk images, one disk each\n"
    "  rescan ID                 list a disk again, in its place in the catalogue\n"
    "  delete ID                 take a disk out of the catalogue\n"
    "  find TEXT                 which disks hold a file\n"
    "  list                      the disks, with their files and bytes\n"
    "  show ID                   one disk's files\n"
    "  export                    the whole catalogue as CSV or JSON\n"
    "  check                     what a reader of the catalogue would trip over\n"
    "\n"
    "Options:\n"
    "  -C DIR            the data folder (default: QUORBIN_DATA, else the current folder)\n"
    "  -h, --help        this help\n"
    "  -V, --version     the version\n"
    "\n"
    "Environment:\n"
    "  QUORBIN_DATA      the data folder, where -C is not given\n"
    "  QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z\n"
    "                    what a drive letter holds: a folder, a FAT12/16/32 disk image, or a\n"
    "                    block device such as a USB floppy (/dev/sdb); unset, A: and B: hold no\n"
    "                    disk and C: is the current directory\n"
    "  QUORBIN_PRINTER   the printer: a file or device (appended to), or |command, which gets\n"
    "                    each printout as one job (|iconv -f CP437 -t UTF-8 | lp); unset,\n"
    "                    PRINTER.TXT in the data folder\n"
    "  QUORBIN_SCAN      tree: an add or rescan catalogues the files in every folder too, by\n"
    "                    their paths (A:\\GAMES\\CHESS.COM), with their long names in\n"
    "                    LONGNAME.DAT, as --tree does for one command; unset or any other\n"
    "                    value, the root directory only\n"
    "  QUORBIN_SOUND     auto, off, bell or wav:PATH (default auto)\n"
    "  COMSPEC           the command interpreter, an absolute path (default: the bundled one)\n"
    "A relative path in QUORBIN_DRIVE_x, QUORBIN_PRINTER or wav:PATH is taken from the folder\n"
    "quorbin is started in, not from the data folder.\n"
    "\n"
    "Exit status: 0 done (found), 1 not done (nothing found, refused, busy), 2 usage or error.\n"
    "See quorbin(1) and tallydir(1).\n";

int usage_error(std::string_view message) {
    report(message);
    std::fwrite(usage_line.data(), 1, usage_line.size(), stderr);
    std::fputs("Try 'quorbin --help' for more.\n", stderr);
    return status_error;
}

std::string current_dir() {
    char* dir = getcwd(nullptr, 0);
    std::string text = dir ? dir : "";
    std::free(dir);
    return text;
}

// Makes the path that follows the prefix (in any case) in the setting absolute, from the start
// folder; a command ("|...") and an absolute path stay as they are.
void take_setting_from_start_dir(const char* name, std::string_view prefix) {
    const char* value = std::getenv(name);
    std::string_view text = value ? value : "";
    if (text.size() <= prefix.size() || strncasecmp(value, prefix.data(), prefix.size()) != 0) return;
    std::string_view path = text.substr(prefix.size());
    if (path.front() == '/' || path.front() == '|') return;
    setenv(name, (std::string(text.substr(0, prefix.size())) + from_start_dir(path)).c_str(), 1);
}

} // namespace

int read_global_options(int argc, char** argv, int& command) {
    g.start_dir = current_dir();
    CLI::App app{"", "quorbin"};
    app.set_help_flag();
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("-C", g.data_dir);
    app.prefix_command(); // the command and its arguments are left over, in order
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    if (help) {
        std::fwrite(help_text.data(), 1, help_text.size(), stdout);
        return status_done;
    }
    if (version) {
        std::puts("quorbin " QUORBIN_VERSION);
        return status_done;
    }
    command = argc - static_cast<int>(app.remaining_size());
    if (command < argc && argv[command][0] == '-')
        return usage_error(std::string("unknown option ") + argv[command]);
    if (g.data_dir.empty()) {
        const char* data = std::getenv("QUORBIN_DATA");
        if (data) g.data_dir = data;
    }
    return -1;
}

bool enter_data_folder() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string name = std::string("QUORBIN_DRIVE_") + letter;
        const char* value = std::getenv(name.c_str());
        if (value && *value && *value != '/') setenv(name.c_str(), from_start_dir(value).c_str(), 1);
    }
    take_setting_from_start_dir("QUORBIN_PRINTER", "");
    take_setting_from_start_dir("QUORBIN_SOUND", "wav:");
    if (g.data_dir.empty()) return true;
    if (chdir(g.data_dir.c_str()) == 0) return true;
    report("cannot enter the data folder " + g.data_dir + ": " + std::strerror(errno));
    return false;
}

int run_command(int argc, char** argv) {
    std::string_view name = argv[0];
    if (name == "init") return run_init(argc, argv);
    bool known = name == "add" || name == "add-images" || name == "rescan" || name == "delete" ||
                 name == "find" || name == "list" || name == "show" || name == "export" ||
                 name == "check";
    if (!known) return usage_error("unknown command " + std::string(name));
    if (!enter_data_folder()) return status_error;
    if (name == "add") return run_add(argc, argv);
    if (name == "add-images") return run_add_images(argc, argv);
    if (name == "rescan") return run_rescan(argc, argv);
    if (name == "delete") return run_delete(argc, argv);
    if (name == "find") return run_find(argc, argv);
    if (name == "list") return run_list(argc, argv);
    if (name == "show") return run_show(argc, argv);
    if (name == "export") return run_export(argc, argv);
    return run_check(argc, argv);
}

} // namespace commands
