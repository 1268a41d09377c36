// Signals and resizes reaching the real QUORBIN on a pseudo-terminal in the middle of its work:
// at the menu, in an entry, in a box that waits for a key, and while a command runs. An ending
// signal must leave the terminal as it was and the data files whole; a terminal made too small
// and then large again must keep the state of what was running, and act on no key typed while
// it could not be seen.
//
// The floppy in drive A: is a folder, and the command interpreter a small script that notes
// when it starts, waits a second, then hands over to the bundled one: long enough to signal
// the program while the command runs.
#include "tests/terminal/checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include "tests/console/support.h"

using test_support::file_bytes;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

const std::string block_ab =
    "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
const std::string disk_check_text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  ";

// Where the program stands when the signal comes.
enum class state { menu, id_entry, box, command };

const char* name_of(state st) {
    switch (st) {
    case state::menu:
        return "the menu";
    case state::id_entry:
        return "the ID entry";
    case state::box:
        return "the disk-check box";
    case state::command:
        return "a command";
    }
    return "";
}

class signals_terminal : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorbin-signals-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        data = dir / "data";
        fs::create_directories(data);
        fs::create_directories(dir / "floppy");
        write_file(dir / "floppy" / "README.TXT", "fifteen bytes!\n");
        fs::path command = fs::path(QUORBIN_PROGRAM).parent_path() / "../libexec/quorbin/command";
        write_file(dir / "slow-command", "#!/bin/sh\n: > '" + started().string() +
                                             "'\nsleep 1\nexec '" + command.string() +
                                             "' \"$@\"\n");
        fs::permissions(dir / "slow-command", fs::perms::owner_all);
    }
    void TearDown() override {
        pty::stop(s);
        if (!dir.empty()) fs::remove_all(dir);
    }

    fs::path started() const { return dir / "command-started"; }

    // A fresh data folder, and QUORBIN in it through the title to the menu; `more` adds to its
    // environment.
    void start_at_menu(const std::vector<std::string>& more = {}) {
        write_file(data / "SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n");
        write_file(data / "GETDRIVE.DAT", "A:\r\n");
        write_file(data / "ID.DAT", "AB\r\n");
        write_file(data / "CATALOG.DAT", block_ab);
        fs::remove(started());
        std::vector<std::string> env = {"QUORBIN_DRIVE_A=" + (dir / "floppy").string(),
                                        "COMSPEC=" + (dir / "slow-command").string()};
        env.insert(env.end(), more.begin(), more.end());
        ASSERT_TRUE(
            pty::start(s, {.program = QUORBIN_PROGRAM, .env = env, .directory = data.string()}));
        pty::send(s, " s ");
        ASSERT_TRUE(at_menu());
    }

    testing::AssertionResult shows(int row, int col, std::string_view text, int timeout_ms = 5000) {
        return pty::shows(s, row, col, text, timeout_ms);
    }
    testing::AssertionResult at_menu() { return shows(4, 28, "S E L E C T I O N   M E N U"); }
    testing::AssertionResult at_id_entry() { return shows(13, 26, "      THE LAST ID WAS: AB"); }
    // The message of a terminal too small, in place of the screen.
    testing::AssertionResult too_small() {
        if (pty::wait_for(s, [&] {
                return pty::row_text(s, 1).find("80 x 25") != std::string::npos &&
                       pty::row_text(s, 2).find_first_not_of(' ') == std::string::npos;
            }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no message\n" << pty::screen_dump(s);
    }

    // From the menu to the state; the command is TALLYDIR's scan of the add of disk CD.
    testing::AssertionResult reach(state st) {
        if (st == state::menu) return testing::AssertionSuccess();
        pty::send(s, "a");
        if (auto r = shows(10, 22, disk_check_text); !r || st == state::box) return r;
        pty::send(s, " ");
        if (auto r = at_id_entry(); !r) return r;
        pty::send(s, "c");
        if (auto r = shows(15, 43, "[C ]"); !r || st == state::id_entry) return r;
        pty::send(s, "d\rsecond\r");
        if (pty::wait_for(
                s, [&] { return fs::exists(started()); }, 5000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the command did not start\n" << pty::screen_dump(s);
    }

    // Ended with the status, the terminal in the modes it had (line editing and echo on), the
    // attributes, autowrap and the cursor reset at the end of the output.
    testing::AssertionResult ended_cleanly(int code) {
        std::optional<int> status = pty::wait_exit(s);
        if (!status) return testing::AssertionFailure() << "still running";
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code)
            return testing::AssertionFailure() << "wait status " << *status;
        termios now = pty::terminal_modes(s);
        if ((now.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO) ||
            now.c_lflag != s.initial_modes.c_lflag || now.c_iflag != s.initial_modes.c_iflag ||
            now.c_oflag != s.initial_modes.c_oflag)
            return testing::AssertionFailure() << "terminal modes not restored";
        std::string tail =
            s.output.substr(s.output.size() - std::min<std::size_t>(s.output.size(), 32));
        for (std::string_view reset : {"\x1b[0m", "\x1b[?7h", "\x1b[?25h"})
            if (tail.find(reset) == std::string::npos)
                return testing::AssertionFailure() << "no ESC" << reset.substr(1) << " at the end";
        return testing::AssertionSuccess();
    }

    pty::session s;
    fs::path dir, data;
};

} // namespace

// Each ending signal in each state. The catalogue is the old one or the old one with the new
// disk's lines, each line whole; only an add that has run its command may have changed it.
// While a command runs Ctrl+C is the command's, so SIGINT lets the program carry on.
TEST_F(signals_terminal, every_ending_signal_in_every_state_ends_cleanly) {
    const std::string added = block_ab + "CD. A:\\ ----------------------> SECOND\r\n" +
                              "CD. A:\\README.TXT          15\r\n";
    for (state st : {state::menu, state::id_entry, state::box, state::command}) {
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " at " + name_of(st));
            start_at_menu();
            ASSERT_TRUE(reach(st));
            pty::send_signal(s, sig);
            if (st == state::command && sig == SIGINT) {
                ASSERT_TRUE(at_menu()) << "the add runs to its end";
                EXPECT_FALSE(s.ended);
                EXPECT_EQ(file_bytes(data / "CATALOG.DAT"), added);
                pty::send(s, "x ");
                EXPECT_TRUE(ended_cleanly(0));
                continue;
            }
            EXPECT_TRUE(ended_cleanly(128 + sig));
            std::string catalog = file_bytes(data / "CATALOG.DAT");
            if (st == state::command)
                EXPECT_TRUE(catalog.starts_with(block_ab) && added.starts_with(catalog) &&
                            catalog.ends_with("\r\n"))
                    << catalog;
            else
                EXPECT_EQ(catalog, block_ab);
            EXPECT_EQ(file_bytes(data / "ID.DAT"), st == state::command ? "CD\r\n" : "AB\r\n");
        }
    }
}

// A terminal made too small in the middle of the ID entry and of the last-disk view, keys typed
// while it is, then made large again: the screen comes back whole, as it was, and each burst of
// keys typed meanwhile only rang the bell.
TEST_F(signals_terminal, a_resize_during_an_operation_keeps_the_state_and_drops_unseen_keys) {
    write_file(data / "DOS-CK2.DAT", "CD. A:\\ONE.TXT   1\r\nCD. A:\\TWO.TXT   2\r\n"
                                     "CD. A:\\THREE.TXT   3\r\n");
    write_file(data / "DESCRIPT.DAT", "SECOND\r\n");
    write_file(data / "DS-INFO.DAT", " 3 " + std::string(11, ' ') + " 6 \r\n");
    start_at_menu();
    ASSERT_TRUE(reach(state::id_entry));
    pty::resize(s, 24, 80);
    ASSERT_TRUE(too_small());
    std::size_t bells = s.bells.size();
    pty::send(s, "\x7fx"); // Backspace and a new letter, while it is small
    EXPECT_TRUE(pty::wait_for(s, [&] { return s.bells.size() == bells + 1; }));
    EXPECT_TRUE(too_small());
    pty::resize(s, 25, 80);
    ASSERT_TRUE(shows(15, 43, "[C ]"));
    EXPECT_TRUE(shows(13, 26, "      THE LAST ID WAS: AB"));
    EXPECT_TRUE(shows(7, 26, " TO ADD RECORDS TO THE CATALOG "));
    pty::send(s, "\x1b\r"); // Esc clears the field; an empty ID returns to the menu
    ASSERT_TRUE(at_menu());

    pty::send(s, "e");
    ASSERT_TRUE(shows(9, 25, "CD. A:\\ONE.TXT   1"));
    for (auto [rows, cols] : {std::pair{25, 79}, std::pair{20, 60}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        pty::resize(s, rows, cols);
        ASSERT_TRUE(too_small());
        std::size_t bells = s.bells.size();
        pty::send(s, " ");
        EXPECT_TRUE(pty::wait_for(s, [&] { return s.bells.size() == bells + 1; }));
        EXPECT_TRUE(too_small());
        pty::resize(s, 25, 80);
        EXPECT_TRUE(shows(2, 17, "  F L O P P Y    R E C O R D    S C A N N E R  "));
        EXPECT_TRUE(shows(23, 50, "ESC TO RETURN TO MENU"));
        EXPECT_TRUE(shows(5, 37, "SECOND"));
        EXPECT_TRUE(shows(9, 25, "CD. A:\\ONE.TXT   1"));
        EXPECT_EQ(pty::row_text(s, 10, 25, 4), "    ") << "no line shown for the unseen key";
    }
    pty::send(s, " ");
    EXPECT_TRUE(shows(10, 25, "CD. A:\\TWO.TXT   2"));
    pty::send(s, " ");
    EXPECT_TRUE(shows(11, 25, "CD. A:\\THREE.TXT   3"));
    pty::send(s, " ");
    EXPECT_TRUE(shows(13, 32, "TOTAL FILES:         3"));
    pty::send(s, "\x1b");
    ASSERT_TRUE(at_menu());
}

// An ending signal that comes while the program waits for the printer ends it at once, the
// first signal: a FIFO that no reader opens (within a timeout far longer than the test), and a
// printer command that takes nothing of a listing larger than its pipe holds (no timeout).
TEST_F(signals_terminal, a_signal_ends_a_wait_for_the_printer) {
    std::string listing;
    for (int n = 0; n < 4000; ++n)
        listing += "CD. A:\\F" + std::to_string(10000 + n) + ".TXT        1\r\n";
    fs::path fifo = dir / "lpt.fifo", pid_file = dir / "printer.pid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string command = "|echo $$ > '" + pid_file.string() + "'; exec sleep 60";
    for (const std::string& printer : {fifo.string(), command}) {
        for (int sig : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(printer + ", " + strsignal(sig));
            write_file(data / "DOS-CK2.DAT", listing);
            write_file(data / "DESCRIPT.DAT", "SECOND\r\n");
            start_at_menu({"QUORBIN_PRINTER=" + printer, "QUORBIN_TEST_PRINTER_TIMEOUT_MS=600000"});
            pty::send(s, "f");
            ASSERT_TRUE(shows(14, 26, "MAKE SURE PRINTER IS TURNED ON"));
            pty::send(s, " ");
            pty::pump_for(s, 500);
            EXPECT_FALSE(s.ended) << "waits for the printer";
            pty::send_signal(s, sig);
            EXPECT_TRUE(ended_cleanly(128 + sig));
            if (fs::exists(pid_file)) ::kill(std::stoi(file_bytes(pid_file)), SIGKILL);
            fs::remove(pid_file);
        }
    }
}
