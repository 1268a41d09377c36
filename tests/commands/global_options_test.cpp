// The options before the command, the data folder they name, help and usage.
#include "tests/commands/run_program.h"

#include "commands/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace fs = std::filesystem;
using commands_test::run_quorbin;

namespace {

struct temp_folder {
    fs::path path = fs::temp_directory_path() / ("quorbin-options-" + std::to_string(getpid()));
    temp_folder() { fs::create_directories(path); }
    ~temp_folder() { fs::remove_all(path); }
};

// Each usage error: one line that names the real problem, then the usage and status 2.
TEST(global_options, usage_errors_give_one_line_the_usage_and_status_2) {
    temp_folder folder;
    struct row {
        std::vector<std::string> args;
        std::string message, usage;
    };
    const std::string global = "Usage: quorbin [-C DIR]";
    const row rows[] = {
        {{"frobnicate"}, "quorbin: unknown command frobnicate\n", global},
        {{"--bogus"}, "quorbin: unknown option --bogus\n", global},
        {{"-C"}, "quorbin: -C needs a DIR after it\n", global},
        {{"--version", "extra"}, "quorbin: --version takes nothing after it: extra\n", global},
        {{"help", "frobnicate"}, "quorbin: unknown command frobnicate\n", global},
        {{"help", "find", "list"},
         "quorbin: help takes one COMMAND: list is one too many\n",
         global},
        {{"list", "-C", "cat1"},
         "quorbin list: -C goes before the command: quorbin -C DIR list ...\n",
         "Usage: quorbin list [--json]"},
        {{"list", "cat1", "cat2"},
         "quorbin list: list takes no arguments: cat1\n",
         "Usage: quorbin list"},
        {{"show", "AB", "CD"}, "quorbin show: an argument too many: CD\n", "Usage: quorbin show"},
        {{"find", "-x"},
         "quorbin find: unknown option -x (put -- before an argument that starts with a dash)\n",
         "Usage: quorbin find"},
        {{"add-images", "--from"},
         "quorbin add-images: --from needs an ID after it\n",
         "Usage: quorbin add-images"},
        {{"add-images", "x.img", "--describe"},
         "quorbin add-images: --describe needs a TEMPLATE after it\n",
         "Usage: quorbin add-images"},
        {{"add-images"}, "quorbin add-images: missing IMAGE\n", "Usage: quorbin add-images"},
        {{"export", "--jsonl", "--csv"},
         "quorbin export: --jsonl and --csv cannot go together\n",
         "Usage: quorbin export"},
        {{"-C", "no-such-folder", "list"},
         "quorbin: cannot enter the data folder no-such-folder: ",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.front() + " " + r.args.back());
        auto result = run_quorbin(folder.path, r.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(r.message, 0), 0u) << result.err;
        if (!r.usage.empty()) {
            EXPECT_EQ(result.err.find("\n" + r.usage), r.message.size() - 1) << result.err;
        }
    }
}

TEST(global_options, help_and_version_answer_on_standard_output) {
    temp_folder folder;
    for (std::string option : {"-h", "--help", "-V", "--version"}) {
        SCOPED_TRACE(option);
        auto result = run_quorbin(folder.path, {option});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind(option[1] == 'h' || option == "--help" ? "Usage: quorbin" : "quorbin ", 0), 0u);
    }
}

// quorbin help, help COMMAND and --help COMMAND say what --help and COMMAND --help say, in a data
// folder that does not exist too; each help fits 80 columns off a terminal and names every
// argument by what it is.
TEST(global_options, help_command_and_every_help_fits_80_columns) {
    temp_folder folder;
    std::string program = run_quorbin(folder.path, {"--help"}).out;
    EXPECT_EQ(run_quorbin(folder.path, {"help"}).out, program);
    EXPECT_NE(program.find("\n  help [COMMAND]"), std::string::npos);
    std::vector<std::string> helps = {program};
    for (std::string command : {"init", "add", "add-images", "rescan", "delete", "find", "list",
                                "show", "export", "check", "dupes", "identify"}) {
        SCOPED_TRACE(command);
        auto own = run_quorbin(folder.path, {command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind("Usage: quorbin " + command, 0), 0u) << own.out;
        for (std::vector<std::string> args : {std::vector<std::string>{"help", command},
                                              {"--help", command},
                                              {"-C", "no-such-folder", "help", command}}) {
            auto other = run_quorbin(folder.path, args);
            EXPECT_EQ(other.status, 0) << other.err;
            EXPECT_EQ(other.out, own.out);
        }
        helps.push_back(own.out);
    }
    for (const std::string& help : helps) {
        for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos;
             at = end + 1) {
            std::string line = help.substr(at, end - at);
            EXPECT_LE(
                std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }),
                80)
                << line;
        }
        EXPECT_EQ(help.find("REQUIRED"), std::string::npos) << help;
        EXPECT_EQ(help.find(" TEXT TEXT"), std::string::npos) << help;
    }
    EXPECT_NE(
        helps[2].find("Usage: quorbin add [--drive PATH] [--tree] [--all] [--hash] ID DESCRIPTION\n"),
        std::string::npos);
    EXPECT_NE(helps[3].find("Usage: quorbin add-images [--from ID] [--describe TEMPLATE] [--dat FILE]\n"
                            "                          [--skip-duplicates] [--tree] [--all] [--hash] "
                            "IMAGE...\n"),
              std::string::npos);
    EXPECT_NE(helps[6].find("\n  TEXT  what to look for\n"), std::string::npos);
}

// The rows of a help at several widths: terms in their column, texts wrapped at the width,
// a term too wide for the column with its text below it, a narrow width with every text below.
TEST(help_layout, rows_and_usage_wrap_at_the_width) {
    const commands::help_row rows[] = {
        {"--drive PATH", "for this run the floppy drive holds PATH"},
        {"-h, --help", "this help"},
        {"QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z", "what a drive letter holds"},
    };
    struct row {
        std::size_t width;
        std::string expected;
    } cases[] = {
        {80, "  --drive PATH  for this run the floppy drive holds PATH\n"
             "  -h, --help    this help\n"
             "  QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z\n"
             "                what a drive letter holds\n"},
        {40, "  --drive PATH  for this run the floppy\n"
             "                drive holds PATH\n"
             "  -h, --help    this help\n"
             "  QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z\n"
             "                what a drive letter\n"
             "                holds\n"},
        {25, "  --drive PATH\n"
             "      for this run the\n"
             "      floppy drive holds\n"
             "      PATH\n"
             "  -h, --help\n"
             "      this help\n"
             "  QUORBIN_DRIVE_A .. QUORBIN_DRIVE_Z\n"
             "      what a drive letter\n"
             "      holds\n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(commands::help_rows(rows, c.width), c.expected);
    }
    EXPECT_EQ(commands::help_paragraph("caf\xc3\xa9 caf\xc3\xa9 caf\xc3\xa9", 9),
              "caf\xc3\xa9 caf\xc3\xa9\ncaf\xc3\xa9\n");
    CLI::App app{"", "quorbin add-images"};
    std::string text;
    std::vector<std::string> images;
    app.add_option("--from", text)->type_name("ID");
    app.add_option("--describe", text)->type_name("TEMPLATE");
    app.add_option("IMAGE", images)->required();
    EXPECT_EQ(commands::command_usage(app, 40), "Usage: quorbin add-images [--from ID]\n"
                                                "                          [--describe TEMPLATE]\n"
                                                "                          IMAGE...\n");
}

// Help takes the width of the terminal it is written to.
TEST(help_layout, width_is_the_terminals_or_80) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    for (unsigned short columns : {100, 132, 60}) {
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = 25;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        EXPECT_EQ(commands::help_width(terminal), columns);
    }
    close(terminal);
    close(master);
    int file = open("/dev/null", O_WRONLY);
    EXPECT_EQ(commands::help_width(file), 80u);
    close(file);
}

} // namespace
