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
#include <vector>

namespace commands {

namespace {

constexpr std::string_view usage_line = "Usage: quorbin [-C DIR] [COMMAND [ARGUMENTS...]]\n";

constexpr std::string_view about =
    "A catalogue of floppy disks. Give each floppy a two-character ID and add it: QUORBIN lists "
    "its root directory into CATALOG.DAT, and later tells you which floppy holds a file. With "
    "no command, the menus start on an 80 x 25 colour terminal.";

constexpr help_row command_rows[] = {
    {"init", "make a new catalogue in the data folder"},
    {"add ID DESCRIPTION", "catalogue the disk in the floppy drive"},
    {"add-images IMAGE...", "catalogue many disk images, one disk each"},
    {"rescan ID", "list a disk again, in its place in the catalogue"},
    {"delete ID", "take a disk out of the catalogue"},
    {"find TEXT", "which disks hold a file"},
    {"list", "the disks, with their files and bytes"},
    {"show ID", "one disk's files"},
    {"export", "the whole catalogue as records: tab-separated, CSV or JSON"},
    {"check", "what a reader of the catalogue would trip over"},
    {"dupes", "identical images, and files that stand on more than one disk"},
    {"identify DAT...", "the disks that DAT files (Logiqx XML, clrmamepro) list"},
    {"help [COMMAND]", "this help, or a command's"},
};

constexpr help_row option_rows[] = {
    {"-C DIR", "the data folder (default: QUORBIN_DATA, else the current folder)"},
    {"-h, --help", "this help"},
    {"-V, --version", "the version"},
};

constexpr help_row environment_rows[] = {
    {"QUORBIN_DATA", "the data folder, where -C is not given"},
    {"QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z",
     "what a drive letter holds: a folder, a disk image (FAT12/16/32, IMD, TeleDisk, CopyQM, HFE, "
     "ISO 9660, compressed or not; IMAGE@N a partition, ARCHIVE/MEMBER an image in an archive), "
     "or a block device such as a USB floppy (/dev/sdb); unset, A: and B: hold no disk and C: is "
     "the current directory"},
    {"QUORBIN_PRINTER", "the printer: a file or device (appended to), or |command, which gets each "
                        "printout as one job (|iconv -f CP437 -t UTF-8 | lp); unset, PRINTER.TXT "
                        "in the data folder"},
    {"QUORBIN_SCAN",
     "tree: an add or rescan catalogues the files in every folder too, by their paths "
     "(A:\\GAMES\\CHESS.COM), with their long names in LONGNAME.DAT, as --tree does for one "
     "command; unset or any other value, the root directory only"},
    {"QUORBIN_SOUND", "auto, off, bell or wav:PATH (default auto)"},
    {"COMSPEC", "the command interpreter, an absolute path (default: the bundled one)"},
};

constexpr std::string_view relative_paths =
    "A relative path in QUORBIN_DRIVE_x, QUORBIN_PRINTER or wav:PATH is taken from the folder "
    "quorbin is started in, not from the data folder.";

constexpr std::string_view closing =
    "Exit status: 0 done (found), 1 not done (nothing found, refused, busy), 2 usage or error. "
    "See quorbin(1) and tallydir(1).";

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
    app.add_option("-C", g.data_dir)->type_name("DIR");
    app.prefix_command(); // the command and its arguments are left over, in order
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usage_error(usage_problem(app, error, argc, argv));
    }
    command = argc - static_cast<int>(app.remaining_size());
    if (command < argc && argv[command][0] == '-')
        return usage_error(std::string("unknown option ") + argv[command]);
    if (version && command < argc)
        return usage_error(std::string("--version takes nothing after it: ") + argv[command]);
    if (help && command < argc) { // quorbin --help COMMAND, as quorbin help COMMAND
        char help_word[] = "help";
        std::vector<char*> help_argv = {help_word};
        help_argv.insert(help_argv.end(), argv + command, argv + argc);
        help_argv.push_back(nullptr);
        return run_command(static_cast<int>(help_argv.size()) - 1, help_argv.data());
    }
    if (help) {
        std::fputs(program_help(help_width(1)).c_str(), stdout);
        return status_done;
    }
    if (version) {
        std::puts("quorbin " QUORBIN_VERSION);
        return status_done;
    }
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

std::string program_help(std::size_t width) {
    return "Usage: quorbin [-C DIR] [COMMAND [ARGUMENTS...]]\n\n" + help_paragraph(about, width) +
           "\nCommands (quorbin help COMMAND tells more):\n" + help_rows(command_rows, width) +
           "\nOptions:\n" + help_rows(option_rows, width) + "\nEnvironment:\n" +
           help_rows(environment_rows, width) + help_paragraph(relative_paths, width) + "\n" +
           help_paragraph(closing, width);
}

namespace {

bool is_command(std::string_view name) {
    for (std::string_view known : {"init", "add", "add-images", "rescan", "delete", "find", "list",
                                   "show", "export", "check", "dupes", "identify"})
        if (name == known) return true;
    return false;
}

// quorbin help [COMMAND]: the program's help, or the command's (its --help), without entering
// the data folder.
int run_help(int argc, char** argv) {
    if (argc == 1) {
        std::fputs(program_help(help_width(1)).c_str(), stdout);
        return status_done;
    }
    std::string_view name = argv[1];
    if (argc > 2)
        return usage_error("help takes one COMMAND: " + std::string(argv[2]) + " is one too many");
    if (name == "help") return run_help(1, argv);
    if (!is_command(name)) return usage_error("unknown command " + std::string(name));
    char help_option[] = "--help";
    char* help_argv[] = {argv[1], help_option, nullptr};
    return run_named(2, help_argv);
}

} // namespace

int run_command(int argc, char** argv) {
    std::string_view name = argv[0];
    if (name == "help") return run_help(argc, argv);
    if (name == "init") return run_init(argc, argv);
    if (!is_command(name)) return usage_error("unknown command " + std::string(name));
    if (!enter_data_folder()) return status_error;
    return run_named(argc, argv);
}

int run_named(int argc, char** argv) {
    std::string_view name = argv[0];
    if (name == "init") return run_init(argc, argv);
    if (name == "add") return run_add(argc, argv);
    if (name == "add-images") return run_add_images(argc, argv);
    if (name == "rescan") return run_rescan(argc, argv);
    if (name == "delete") return run_delete(argc, argv);
    if (name == "find") return run_find(argc, argv);
    if (name == "list") return run_list(argc, argv);
    if (name == "show") return run_show(argc, argv);
    if (name == "export") return run_export(argc, argv);
    if (name == "dupes") return run_dupes(argc, argv);
    if (name == "identify") return run_identify(argc, argv);
    return run_check(argc, argv);
}

} // namespace commands
