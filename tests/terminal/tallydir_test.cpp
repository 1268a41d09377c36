// TALLYDIR typed at a terminal: its listing on the screen, and after a run-time error the report
// and, only when neither standard input nor standard output is redirected, the wait for a key.
// The keys typed before the wait's pause has passed are dropped; the terminal keeps its modes.
#include "tests/terminal/checks.h"

#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

using test_support::file_bytes;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view prompt = "Hit any key to return to system";

class tallydir_terminal : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallydir-terminal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        write_file(dir / "GETDRIVE.DAT", "A:\r\n");
        // The sample floppy with an entry that no disk holds in the free slot after its ten.
        fs::copy_file(SAMPLE_FLOPPY, dir / "damaged.img");
        std::fstream image(dir / "damaged.img", std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(5 * 512 + 10 * 32);
        image << test_support::fat_slot("BAD*    TXT", 0x20, 1);
    }
    void TearDown() override {
        pty::stop(s);
        if (!dir.empty()) fs::remove_all(dir);
    }

    bool screen_holds(std::string_view text) { return pty::screen_dump(s).find(text) != std::string::npos; }

    // TALLYDIR run through the shell, so that the command line can redirect it.
    void start(const std::string& command_line, const std::vector<std::string>& env) {
        std::vector<std::string> all = env;
        all.push_back("QUORBIN_SCAN");
        ASSERT_TRUE(pty::start(s, {.program = "/bin/sh",
                                   .args = {"-c", "exec '" + std::string(TALLYDIR_PROGRAM) + "'" + command_line},
                                   .env = all,
                                   .directory = dir.string()}));
    }

    fs::path dir;
    pty::session s;
};

// At the terminal the report waits: a key typed before its pause has passed is dropped, the next one ends
// the program with the error's status, the terminal in the modes it had, the cursor on a new line.
TEST_F(tallydir_terminal, an_error_report_waits_for_a_key) {
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::string listed, report; // a line of the listing ("" for none), the error's report
    } cases[] = {
        {"no disk", {"QUORBIN_DRIVE_A"}, "", "Disk not ready in module TALLYDIR"},
        {"a damaged entry after the listing", {"QUORBIN_DRIVE_A=" + (dir / "damaged.img").string()},
         "  NOTES.DOC", "Disk-media error in module TALLYDIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start("", c.env);
        // Typed at once, so that it comes before the pause has passed however slow the machine:
        // dropped.
        pty::send(s, "x");
        ASSERT_TRUE(pty::wait_for(s, [&] { return screen_holds(prompt); })) << pty::screen_dump(s);
        EXPECT_TRUE(screen_holds(c.report)) << pty::screen_dump(s);
        if (!c.listed.empty()) {
            EXPECT_TRUE(screen_holds(c.listed)) << pty::screen_dump(s);
        }
        EXPECT_FALSE(pty::wait_exit(s, 1500)) << "the key typed during the pause ended the wait";
        EXPECT_FALSE(screen_holds(std::string(prompt) + "x")) << "the key was echoed";
        pty::send(s, "\x1b[A"); // an arrow key: the whole sequence ends the wait
        std::optional<int> status = pty::wait_exit(s, 3000);
        ASSERT_TRUE(status) << "no key ended the wait";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        termios now = pty::terminal_modes(s);
        EXPECT_EQ(now.c_lflag, s.initial_modes.c_lflag);
        EXPECT_EQ(now.c_iflag, s.initial_modes.c_iflag);
        EXPECT_EQ(pty::cursor(s).second, 1) << "CR LF after the key";
        EXPECT_EQ(pty::row_text(s, pty::cursor(s).first - 1, 1, static_cast<int>(prompt.size())), prompt);
    }
}

// With either side redirected, or with no error, TALLYDIR ends at once.
TEST_F(tallydir_terminal, no_wait_when_redirected_or_without_an_error) {
    const std::string drive = "QUORBIN_DRIVE_A=" + (dir / "damaged.img").string();
    const struct {
        const char* name;
        std::string redirection;
        std::vector<std::string> env;
        int status;
    } cases[] = {
        {"output redirected", " > LISTING.TXT", {drive}, 1},
        {"input redirected", " < /dev/null", {drive}, 1},
        {"a whole listing", "", {"QUORBIN_DRIVE_A=" SAMPLE_FLOPPY}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "LISTING.TXT");
        start(c.redirection, c.env);
        std::optional<int> status = pty::wait_exit(s, 3000);
        ASSERT_TRUE(status) << "it waited\n" << pty::screen_dump(s);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << *status;
        pty::pump_for(s, 100);
        EXPECT_FALSE(screen_holds(prompt)) << pty::screen_dump(s);
        std::string where = c.redirection.starts_with(" >") ? file_bytes(dir / "LISTING.TXT") : pty::screen_dump(s);
        EXPECT_NE(where.find("  README.TXT"), std::string::npos) << where;
        if (c.status != 0) {
            EXPECT_NE(where.find("Disk-media error in module TALLYDIR"), std::string::npos) << where;
        }
    }
}

} // namespace
