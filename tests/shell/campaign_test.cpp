// Faults in every step of start-up, the reports (keys C to F) and the set-up (key G), on the
// headless console with the real command interpreter and companions behind them: for every k
// the k-th system call fails once, or from then on (a full disk, a write-protected disk, a
// failing drive). Each run must end, and every data file must be as it was before or as the
// run without a fault leaves it. Then the companion programs under faults they meet as
// processes, and the set-up killed at every step.
#include "reports/reports.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "store/store.h"
#include "tests/console/support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

using test_support::file_bytes;
using test_support::write_file;

using namespace console;

namespace {

namespace fs = std::filesystem;

constexpr int runaway_status = 251;    // the trap saw more boxes than any run can need
constexpr std::size_t runaway_boxes = 5000;

std::vector<int> boxes; // the error numbers behind each box of a run

// Records the box without waiting for a key, so that the keys typed ahead reach the entries;
// ends the run when the boxes never stop (a loop that keeps failing).
void recording_trap(int number) {
    boxes.push_back(number);
    if (boxes.size() > runaway_boxes) throw program_ended{runaway_status};
}

const std::string catalog = "AB. A:\\ ----------------------> FIRST\r\n"
                            "AB. A:\\README.TXT         15\r\n"
                            "CD. A:\\ ----------------------> SECOND\r\n"
                            "CD. A:\\C.TXT               3\r\n"
                            "CD. A:\\GAMES               0\r\n";
const std::string settings = "\"A:\",\"C:\",\"DISKS\"\r\n";

using test_support::files_of;
using test_support::snapshot;

// One operation of the campaign: what it runs, the keys typed ahead, and how the console is
// set up for it.
struct operation {
    const char* name;
    std::function<int()> run; // the exit status, -1 when it returned
    std::string keys;
    bool printer_unavailable = false;
};

struct tally {
    int runs = 0;
    long faults = 0;
};

class campaign_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        printer_file = dir / "PRINTER.OUT";
        command_output = dir.string() + ".out";
        setenv("QUORBIN_PRINTER", printer_file.c_str(), 1);
        setenv("QUORBIN_DRIVE_A", (dir / "floppy").c_str(), 1);
        setenv("COMSPEC", COMMAND_PROGRAM, 1);
    }
    void TearDown() override {
        unsetenv("QUORBIN_PRINTER");
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        fs::remove(command_output);
        temp_dir_test::TearDown();
    }

    // The data folder after an add of CD: settings, the catalogue and the last disk's files.
    void make_data() {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        fs::create_directories("floppy/GAMES");
        write_file("floppy/C.TXT", "abc");
        write_file("SET-UP.DAT", settings);
        write_file("GETDRIVE.DAT", "A:\r\n");
        write_file("ID.DAT", "CD\r\n");
        write_file("CATALOG.DAT", catalog);
        write_file("DESCRIPT.DAT", "SECOND\r\n");
        write_file("DOS-CK1.DAT", "C.TXT                3\r\nGAMES                0\r\n");
        write_file("DOS-CK2.DAT", catalog.substr(catalog.find("CD. A:\\C")));
        write_file("DS-INFO.DAT", " 2            3 \r\n");
    }

    // A fresh console and the program's variables as start-up leaves them.
    void fresh(const operation& op) {
        start_headless();
        install_trap(recording_trap);
        boxes.clear();
        state::g = {};
        state::g.floppy_drive = "A:";
        state::g.catalog_drive = "C:";
        state::g.catalog_dir = "DISKS";
        state::g.catalog_path = "C:\\DISKS";
        console::g.caps_lock = true; // as the menu leaves it: a plain letter arrives in upper case
        headless.capture_printer = false; // QUORBIN's lines reach PRINTER.OUT through the seam
        headless.printer_unavailable = op.printer_unavailable;
        type_keys(op.keys);
    }

    // Runs the operation with what commands write sent to a file, so that no command finds the
    // test's terminal.
    int run_quietly(const operation& op) {
        std::fflush(stdout);
        int saved = ::dup(1);
        int out = ::open(command_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::close(out);
        int status = op.run();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        return status;
    }

    // Every file is as before or as after, file by file; no file appears that neither has.
    void expect_before_or_after(const snapshot& before, const snapshot& after) {
        snapshot now = files_of(dir, printer_file);
        for (const auto& [name, bytes] : now) {
            auto was = before.find(name), will = after.find(name);
            bool known = (was != before.end() && was->second == bytes) ||
                         (will != after.end() && will->second == bytes);
            EXPECT_TRUE(known) << name << " holds: " << bytes;
        }
        for (const auto& [name, bytes] : before)
            if (!now.contains(name)) {
                EXPECT_FALSE(after.contains(name)) << name << " went missing";
            }
    }

    // The campaign over one operation: a run without a fault gives the outcome after; then for
    // each error, once and from then on, the k-th call fails for k = 1, 2, ... until the run
    // makes fewer than k calls.
    tally campaign(const operation& op, int expected_status = -1) {
        make_data();
        snapshot before = files_of(dir, printer_file);
        fresh(op);
        EXPECT_EQ(run_quietly(op), expected_status) << op.name << " without a fault";
        snapshot after = files_of(dir, printer_file);
        std::size_t clean_boxes = boxes.size();
        tally t;
        for (int error : {ENOSPC, EROFS, EIO}) {
            for (bool persist : {false, true}) {
                for (int k = 1;; ++k) {
                    SCOPED_TRACE(std::string(op.name) + ", call " + std::to_string(k) +
                                 (persist ? " and on, errno " : " once, errno ") +
                                 std::to_string(error));
                    make_data();
                    fresh(op);
                    fail_system_call(k, error, persist);
                    long start = system_calls_made();
                    int status = run_quietly(op);
                    long made = system_calls_made() - start;
                    fail_system_call(0, 0);
                    store::recover_data_folder(); // as the next program does first
                    EXPECT_EQ(status, expected_status) << "the operation did not end as it should";
                    if (!persist) {
                        EXPECT_LE(boxes.size(), clean_boxes + 2)
                            << "one failed call: its step, and the next one on the same channel";
                    }
                    expect_before_or_after(before, after);
                    ++t.runs;
                    if (made < k) break;
                    t.faults += persist ? made - k + 1 : 1;
                    if (HasFatalFailure()) return t;
                }
            }
        }
        std::printf("%s: %d runs, %ld faults injected\n", op.name, t.runs, t.faults);
        return t;
    }

    fs::path printer_file;
    std::string command_output;
};

// The operation as the main loop runs it; -1 when it returns.
std::function<int()> returning(void (*body)()) {
    return [body] { return test_support::run_to_end(body); };
}

int setup_from_state() {
    return test_support::run_to_end([] {
        setup::setup_procedure(state::g.floppy_drive, state::g.catalog_drive, state::g.catalog_dir);
    });
}

} // namespace

// Start-up on its own, and the whole program from its start through the title and the menu to
// X, with QUORBIN's own trap showing each box (a space dismisses it; the title and the menu
// ignore the spare ones, or beep at them).
TEST_F(campaign_test, start_up_and_the_way_to_the_menu) {
    tally start = campaign({"start-up", returning(shell::start_up), std::string(10, ' ')});
    tally program = campaign(
        {"program", [] { return shell::run_quorbin(); }, std::string(10, ' ') + "s   x" + "     "}, 0);
    EXPECT_GT(start.runs, 6);
    EXPECT_GT(program.runs, 6);
}

TEST_F(campaign_test, locating_and_printing_records) {
    const operation ops[] = {
        {"C monitor, text", returning(reports::locate_print_records), "areadme\r  "},
        {"C monitor, label", returning(reports::locate_print_records), "bcd\r  "},
        {"C printer, text", returning(reports::locate_print_records), "creadme\r    "},
        {"C printer, label", returning(reports::locate_print_records), "dcd\r    "},
        {"C printer off", returning(reports::locate_print_records), "dcd\r    ", true},
    };
    for (const operation& op : ops) EXPECT_GT(campaign(op).runs, 6) << op.name;
}

TEST_F(campaign_test, printing_the_catalogue_with_its_count) {
    const operation ops[] = {
        {"D count and print", returning(reports::print_catalog), "y\r y\r     "},
        {"D printer off", returning(reports::print_catalog), "y\r y\r     ", true},
    };
    for (const operation& op : ops) EXPECT_GT(campaign(op).runs, 6) << op.name;
}

TEST_F(campaign_test, the_last_disk_on_the_screen_and_the_printer) {
    const operation ops[] = {
        {"E", returning(reports::view_last_disk), std::string(10, ' ') + "\x1b"},
        {"F", returning(reports::print_last_disk), "   "},
        {"F printer off", returning(reports::print_last_disk), "   ", true},
    };
    for (const operation& op : ops) EXPECT_GT(campaign(op).runs, 6) << op.name;
}

// SET-UP.DAT and GETDRIVE.DAT are each the old file or the new one whatever step fails.
TEST_F(campaign_test, the_set_up_stores_its_settings_whole_or_not_at_all) {
    const operation ops[] = {
        {"G drive and folder", setup_from_state, "1b\r3games\rx"},
        {"G folder only", setup_from_state, "3games\rx"},
    };
    for (const operation& op : ops) EXPECT_GT(campaign(op).runs, 6) << op.name;
}

// The set-up killed (SIGKILL) at each of its system calls: once the next program has recovered,
// SET-UP.DAT and GETDRIVE.DAT are both the old files or both the new ones, and the next start-up
// reads three whole settings.
TEST_F(campaign_test, the_set_up_killed_at_any_step_leaves_each_file_old_or_new) {
    const std::string new_settings = "\"B:\",\"C:\",\"GAMES\"\r\n";
    const operation op{"G killed", setup_from_state, "1b\r3games\rx" + std::string(10, ' ')};
    int runs = 0, kills = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k));
        make_data();
        pid_t pid = ::fork();
        if (pid == 0) {
            fresh(op);
            install_trap(shell::disk_error_trap);
            kill_at_system_call(system_calls_made() + k);
            ::_exit(op.run() == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ++runs;
        kills += killed;
        store::recover_data_folder(); // as the next program does first
        std::string setup_bytes = file_bytes("SET-UP.DAT"), drive = file_bytes("GETDRIVE.DAT");
        EXPECT_TRUE(setup_bytes == settings || setup_bytes == new_settings) << setup_bytes;
        EXPECT_TRUE(drive == "A:\r\n" || drive == "B:\r\n") << drive;
        EXPECT_EQ(drive == "B:\r\n", setup_bytes == new_settings) << "the two change together";
        start_headless();
        install_trap(recording_trap);
        boxes.clear();
        state::g = {};
        state::read_settings();
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(state::g.catalog_drive, "C:");
        if (!killed) {
            EXPECT_EQ(setup_bytes, new_settings);
            EXPECT_EQ(drive, "B:\r\n");
            break;
        }
    }
    EXPECT_GT(kills, 4);
    std::printf("set-up: %d runs, %d killed\n", runs, kills);
}

namespace {

struct process_outcome {
    bool crashed = false; // ended by a signal
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs the interpreter with "/C" and the command line in the current folder, its output to a
// file; QUORBIN_PRINTER as given.
process_outcome run_interpreter(const char* interpreter, const std::string& line,
                                const std::string& printer, const char* output_path = nullptr) {
    std::string captured = (fs::current_path() / ".output").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QUORBIN_PRINTER", printer.c_str(), 1);
        int out = ::open(output_path ? output_path : captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const char* argv[] = {interpreter, "/C", line.c_str(), nullptr};
        ::execv(interpreter, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    process_outcome result;
    result.crashed = WIFSIGNALED(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = file_bytes(captured);
    fs::remove(captured);
    return result;
}

} // namespace

// TALLYDIR, the interpreter, LOCATE and PRINT run as processes, out of reach of the in-process
// fault seam, so they meet their faults from the system: a full disk (a file that is /dev/full),
// a folder where a file should be, a printer that is full or cannot be opened. Each ends with
// a message and a failing status, never a signal.
TEST_F(campaign_test, the_companion_programs_end_with_a_message_under_faults) {
    struct {
        const char* name;
        const char* line;
        const char* full_file;   // made a link to /dev/full first, or null
        const char* folder_file; // made a folder first, or null
        const char* printer;     // QUORBIN_PRINTER; null: PRINTER.OUT
        const char* message;     // a part of what the program says
    } cases[] = {
        {"TALLYDIR, totals on a full disk", "TALLYDIR > DOS-CK1.DAT", "DS-INFO.DAT", nullptr, nullptr, ""},
        {"TALLYDIR, no drive file", "TALLYDIR > DOS-CK1.DAT", nullptr, "GETDRIVE.DAT", nullptr, ""},
        {"interpreter, redirection to a folder", "TALLYDIR > OUT.DAT", nullptr, "OUT.DAT", nullptr,
         "File creation error"},
        {"PRINT, full printer", "PRINT AB.", nullptr, nullptr, "/dev/full", "PRINTER NOT READY"},
        {"PRINT, printer cannot be opened", "PRINT AB.", nullptr, nullptr, "/nonexistent/LPT",
         "PRINTER NOT READY"},
        {"COPY to a full printer", "COPY CATALOG.DAT LPT1", nullptr, nullptr, "/dev/full",
         "Write fault"},
        {"LOCATE, unreadable catalogue", "LOCATE AB.", nullptr, "CATALOG.DAT", nullptr,
         "COULD NOT BE READ"},
        {"PRINT, unreadable catalogue", "PRINT AB.", nullptr, "CATALOG.DAT", nullptr,
         "COULD NOT BE READ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_data();
        if (c.full_file) {
            fs::remove(c.full_file);
            fs::create_symlink("/dev/full", c.full_file);
        }
        if (c.folder_file) {
            fs::remove(c.folder_file);
            fs::create_directory(c.folder_file);
        }
        std::string printer = c.printer ? c.printer : printer_file.string();
        process_outcome out = run_interpreter(COMMAND_PROGRAM, c.line, printer);
        EXPECT_FALSE(out.crashed);
        EXPECT_NE(out.status, 0) << out.output;
        std::string said = out.output + file_bytes("DOS-CK1.DAT");
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_FALSE(said.empty());
    }
}

// An interpreter that cannot be started (COMSPEC names a file marked executable that is no
// program) is one failed command step in QUORBIN: one box, and the operation goes on to its end.
TEST_F(campaign_test, an_interpreter_that_cannot_start_is_one_box_of_a_report) {
    setenv("COMSPEC", (dir / "NOT-EXEC").c_str(), 1);
    const operation ops[] = {
        {"C monitor", returning(reports::locate_print_records), "bcd\r  "},
        {"D print", returning(reports::print_catalog), "n\r    "},
    };
    for (const operation& op : ops) {
        SCOPED_TRACE(op.name);
        make_data();
        write_file("NOT-EXEC", "not a program");
        fs::permissions("NOT-EXEC", fs::perms::owner_all);
        fresh(op);
        EXPECT_EQ(run_quietly(op), -1);
        EXPECT_EQ(boxes.size(), 1u);
    }
}
