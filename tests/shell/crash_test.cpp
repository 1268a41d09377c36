// QUORBIN killed (SIGKILL, as a power loss or kill -9 stops it) at every system call of an add
// and of a delete, then started again: the catalogue never loses, doubles or cuts a line.
//
// Each run forks; the child runs the operation on a fresh data folder with the keys typed ahead
// and kills itself at its k-th system call through the seam; the command interpreter that it
// starts for TALLYDIR, DEL and REN is spawned through the seam too, so the kill also lands just
// before and just after each command. The parent then does what the next start of QUORBIN does
// before it touches the files (shell::start_up) and looks at what is left.
#include "maintenance/maintenance.h"
#include "shell/shell.h"
#include "tests/console/support.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using test_support::file_bytes;
using test_support::write_file;
using test_support::lines_of;

using namespace console;

namespace {

const std::string block_ab = "AB. A:\\ ----------------------> FIRST\r\n"
                             "AB. A:\\A.TXT            1\r\n";
const std::string block_cd = "CD. A:\\ ----------------------> SECOND\r\n"
                             "CD. A:\\C.TXT            3\r\n";
const std::string late_ab = "AB. A:\\LATE.TXT         2\r\n";

class crash_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        data = dir / "data";
        setenv("QUORBIN_DRIVE_A", (data / "floppy").c_str(), 1);
        setenv("COMSPEC", COMMAND_PROGRAM, 1);
    }
    void TearDown() override {
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        temp_dir_test::TearDown();
    }

    // A fresh data folder: the settings, the last ID, the catalogue, and a floppy of two entries.
    void make_data(const std::string& catalog) {
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data / "floppy" / "GAMES");
        write_file(data / "floppy" / "README", "fifteen bytes!\n");
        write_file(data / "SET-UP.DAT", "\"A:\",\"C:\",\"DISKS\"\r\n");
        write_file(data / "GETDRIVE.DAT", "A:\r\n");
        write_file(data / "ID.DAT", "CD\r\n");
        write_file(data / "DESCRIPT.DAT", "SECOND\r\n");
        write_file(data / "CATALOG.DAT", catalog);
    }

    // Runs the operation in a child killed at its k-th system call (0: never); true when the
    // kill came, false when the operation ran to its end first.
    template <typename F> bool run_killed_at(long k, F operation, std::string_view keys) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::filesystem::current_path(data);
            start_headless();
            install_trap(shell::disk_error_trap);
            state::g = {};
            state::g.floppy_drive = "A:";
            type_keys(keys);
            if (k > 0) kill_at_system_call(system_calls_made() + k);
            int status = test_support::run_to_end(operation);
            ::_exit(status == -1 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the operation did not end";
        return false;
    }

    // What the next start of QUORBIN does first, in the data folder.
    void start_again() {
        std::filesystem::current_path(data);
        start_headless();
        state::g = {};
        shell::start_up();
        install_trap(test_support::record_error);
        std::filesystem::current_path(dir);
    }

    // Every data file is empty or ends with a whole line.
    void expect_whole_files() {
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (entry.path().extension() != ".DAT") continue;
            std::string bytes = file_bytes(entry.path());
            EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << entry.path().filename();
        }
    }

    std::filesystem::path data;
};

} // namespace

// The catalogue afterwards is the old one, or the old one with the new disk's whole block at its
// end: an add cut short is undone by the next start, never left with part of its lines.
// DESCRIPT.DAT and ID.DAT change with the block, together.
TEST_F(crash_test, an_add_killed_at_any_step_keeps_every_line) {
    const std::string before = block_ab + block_cd;
    const std::string keys = " XY\rnew disk\r    ";
    make_data(before);
    ASSERT_FALSE(run_killed_at(0, maintenance::add_records, keys));
    std::string whole = file_bytes(data / "CATALOG.DAT");
    ASSERT_TRUE(whole.starts_with(before));
    std::vector<std::string> block = lines_of(whole.substr(before.size()));
    ASSERT_EQ(block.size(), 3u) << "the header line, README and GAMES";
    ASSERT_EQ(block[0], "XY. A:\\ ----------------------> NEW DISK");

    int runs = 0, kills = 0;
    std::vector<std::size_t> block_lines_seen;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k));
        make_data(before);
        bool killed = run_killed_at(k, maintenance::add_records, keys);
        ++runs;
        kills += killed;
        start_again();
        std::string catalog = file_bytes(data / "CATALOG.DAT");
        ASSERT_TRUE(catalog.starts_with(before)) << catalog;
        std::vector<std::string> added = lines_of(catalog.substr(before.size()));
        ASSERT_LE(added.size(), block.size()) << catalog;
        for (std::size_t n = 0; n < added.size(); ++n) EXPECT_EQ(added[n], block[n]);
        std::string id = file_bytes(data / "ID.DAT");
        std::string description = file_bytes(data / "DESCRIPT.DAT");
        bool added_whole = added.size() == block.size();
        EXPECT_EQ(id, added_whole ? "XY\r\n" : "CD\r\n");
        EXPECT_EQ(description, added_whole ? "NEW DISK\r\n" : "SECOND\r\n");
        EXPECT_FALSE(std::filesystem::exists(data / "QUORBIN.JNL"));
        if (block_lines_seen.empty() || block_lines_seen.back() != added.size())
            block_lines_seen.push_back(added.size());
        expect_whole_files();
        if (!killed) {
            EXPECT_EQ(added.size(), block.size());
            break;
        }
    }
    EXPECT_EQ(block_lines_seen, (std::vector<std::size_t>{0, 3}))
        << "killed before the add's change is carried out, and after";
    std::printf("add: %d runs, %d killed\n", runs, kills);
}

// The catalogue afterwards is the old one or the new one. Deleting the only disk and being
// killed between DEL and REN leaves no CATALOG.DAT and an empty TEMP.DAT: no line is lost, and
// a missing catalogue reads as an empty one.
TEST_F(crash_test, a_delete_killed_at_any_step_keeps_every_line) {
    struct {
        std::string before;
        std::string after;
    } cases[] = {
        {block_ab + block_cd + late_ab, block_cd}, // a disk whose lines are scattered
        {block_ab, ""},                            // the only disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        int runs = 0, kills = 0;
        bool between_commands = false;
        for (long k = 1;; ++k) {
            SCOPED_TRACE("killed at system call " + std::to_string(k));
            make_data(c.before);
            bool killed = run_killed_at(k, maintenance::delete_records, "AB\r");
            ++runs;
            kills += killed;
            bool deleted = !std::filesystem::exists(data / "CATALOG.DAT");
            start_again();
            between_commands |= deleted;
            bool missing = !std::filesystem::exists(data / "CATALOG.DAT");
            std::string catalog = file_bytes(data / "CATALOG.DAT");
            EXPECT_TRUE(catalog == c.before || catalog == c.after) << catalog;
            if (missing) {
                EXPECT_TRUE(c.after.empty());
                EXPECT_EQ(file_bytes(data / "TEMP.DAT"), "");
            }
            expect_whole_files();
            if (!killed) {
                EXPECT_EQ(catalog, c.after);
                EXPECT_FALSE(std::filesystem::exists(data / "TEMP.DAT"));
                break;
            }
        }
        EXPECT_TRUE(between_commands) << "one kill fell between DEL and REN";
        std::printf("delete: %d runs, %d killed\n", runs, kills);
    }
}
