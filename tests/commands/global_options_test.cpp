// The options before the command, and the data folder they name.
#include "tests/commands/run_program.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using commands_test::run_quorbin;

namespace {

struct temp_folder {
    fs::path path = fs::temp_directory_path() / ("quorbin-options-" + std::to_string(getpid()));
    temp_folder() { fs::create_directories(path); }
    ~temp_folder() { fs::remove_all(path); }
};

TEST(global_options, usage_errors_give_one_line_the_usage_and_status_2) {
    temp_folder folder;
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    const row rows[] = {
        {{"frobnicate"}, "quorbin: unknown command frobnicate\n"},
        {{"--bogus"}, "quorbin: unknown option --bogus\n"},
        {{"-C"}, "quorbin: -C"},
        {{"-C", "no-such-folder", "list"}, "quorbin: cannot enter the data folder no-such-folder: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.front());
        auto result = run_quorbin(folder.path, r.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(r.message, 0), 0u) << result.err;
        if (r.args.size() < 3) {
            EXPECT_NE(result.err.find("\nUsage: quorbin [-C DIR]"), std::string::npos);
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

} // namespace
