// What the readers see: the catalogue and LONGNAME.DAT as they both were when the reader opened
// them, whatever a writer does before the reader gets to read them; and a delete left half done
// is finished before anything is read. Each reader is run as a program: find, list, show and
// export, LOCATE and PRINT.
#include "tests/commands/reading_support.h"

#include "tests/console/support.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using commands_test::data_folder;
using commands_test::read_whole;
using commands_test::single_quoted;
namespace fs = std::filesystem;

std::string file_line(const std::string& id, const std::string& name, const std::string& size) {
    std::string listing = name.size() > 12 ? name + "  " + size
                                           : name + std::string(12 - name.size(), ' ') + "  " +
                                                 std::string(8 - size.size(), ' ') + size;
    return store::file_line(id, "A:", listing) + "\r\n";
}

std::string header_line(const std::string& id, const std::string& description) {
    return store::disk_header_line(id, "A:", description) + "\r\n";
}

const std::string catalogue = header_line("AB", "GAMES") + file_line("AB", "GAMES", "0") +
                              file_line("AB", "GAMES\\CHESSM~1.COM", "1234") +
                              header_line("CD", "WORK") + file_line("CD", "CHESS.TXT", "12");
const std::string long_names = "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n";

// An add of disk EF as it goes out: its header line, its file lines, then its long name.
const std::string added_block = header_line("EF", "MORE CHESS") + file_line("EF", "CHESS", "0") +
                                file_line("EF", "CHESS\\OPENINGS.DAT", "5000");
const std::string added_long_name = "EF. A:\\CHESS\\OPENINGS.DAT,\"Chess openings.dat\"\r\n";

// A rescan of AB and a delete of CD as they go out: each file's new version put in place by a
// rename.
const std::string replaced_catalogue = header_line("AB", "GAMES") + file_line("AB", "GAMES", "0") +
                                       file_line("AB", "GAMES\\CHESSM~1.COM", "999");
const std::string replaced_long_names = "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Champion.com\"\r\n";

struct reader {
    const char* name;
    std::string program;           // "" for quorbin
    std::vector<std::string> args; // "{disk}" stands for the disk that the change touches
};

fs::path companion(const char* name) {
    return fs::path(LOCATE_PROGRAM).parent_path() / name;
}

const std::vector<reader> readers = {
    {"find", "", {"find", "chess"}},
    {"list", "", {"list"}},
    {"show", "", {"show", "{disk}"}},
    {"export", "", {"export", "--csv"}},
    {"LOCATE", companion("locate"), {"chess"}},
    {"PRINT", companion("print"), {"chess"}},
};

// Runs the reader in the folder, with the settings before it; what it wrote on standard output,
// and what PRINT sent to the printer.
std::string run_reader(const data_folder& folder, const reader& r, const std::string& disk,
                       const std::string& settings = "") {
    fs::path out = folder.path.string() + ".out", printer = folder.path.string() + ".printer";
    std::string command = "cd " + single_quoted(folder.path) +
                          " && QUORBIN_PRINTER=" + single_quoted(printer) + " " + settings + " " +
                          single_quoted(r.program.empty() ? QUORBIN_PROGRAM : r.program);
    for (const std::string& a : r.args) {
        command += " ";
        command += single_quoted(a == "{disk}" ? disk : a);
    }
    if (std::system((command + " > " + single_quoted(out) + " 2>&1").c_str()) == -1)
        ADD_FAILURE() << "no shell could be started for: " << command;
    std::string bytes = read_whole(out) + read_whole(printer);
    fs::remove(out);
    fs::remove(printer);
    return bytes;
}

void put_state(const data_folder& folder) {
    folder.write("CATALOG.DAT", catalogue);
    folder.write("LONGNAME.DAT", long_names);
}

void append_an_add(const data_folder& folder) {
    std::ofstream(folder / "CATALOG.DAT", std::ios::binary | std::ios::app) << added_block;
    std::ofstream(folder / "LONGNAME.DAT", std::ios::binary | std::ios::app) << added_long_name;
}

void replace_both(const data_folder& folder) {
    folder.write("CATALOG.NEW", replaced_catalogue);
    folder.write("LONGNAME.NEW", replaced_long_names);
    fs::rename(folder / "CATALOG.NEW", folder / "CATALOG.DAT");
    fs::rename(folder / "LONGNAME.NEW", folder / "LONGNAME.DAT");
}

// Each reader is held between its open and its first read while a writer, lock and all, appends
// a whole add or replaces both files: it shows the files as they were when it opened them, not
// the new lines, nor a new catalogue with old long names (or the reverse).
TEST(readers_state, a_reader_held_after_its_open_shows_the_files_as_they_were) {
    data_folder folder("readers-state");
    fs::path stall = folder.path.string() + ".stall";
    struct change {
        const char* name;
        void (*make)(const data_folder&);
        const char* disk;
    } changes[] = {{"an add appended", append_an_add, "EF"},
                   {"both files replaced", replace_both, "AB"}};
    for (const change& c : changes) {
        for (const reader& r : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            put_state(folder);
            std::string before = run_reader(folder, r, c.disk);
            c.make(folder);
            std::string after = run_reader(folder, r, c.disk);
            ASSERT_NE(before, after) << "the change shows in this reader's output";

            put_state(folder);
            fs::remove(stall);
            auto held = std::async(std::launch::async, [&] {
                return run_reader(folder, r, c.disk,
                                  "QUORBIN_TEST_READ_STALL=" + single_quoted(stall));
            });
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!fs::exists(stall) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(fs::exists(stall)) << "the reader reached its stall";
            int lock = test_support::hold_flock(folder / "QUORBIN.LCK");
            ASSERT_GE(lock, 0) << "the reader has let the lock go";
            c.make(folder);
            ::close(lock);
            fs::remove(stall);
            EXPECT_EQ(held.get(), before);
        }
    }
}

// A delete stopped between its DEL and its REN left the catalogue in TEMP.DAT alone: every reader
// puts it back first, and reads it.
TEST(readers_state, a_reader_finishes_a_delete_cut_short_before_it_reads) {
    data_folder folder("readers-cut-short");
    for (const reader& r : readers) {
        SCOPED_TRACE(r.name);
        put_state(folder);
        std::string whole = run_reader(folder, r, "AB");
        fs::rename(folder / "CATALOG.DAT", folder / "TEMP.DAT");
        EXPECT_EQ(run_reader(folder, r, "AB"), whole);
        EXPECT_EQ(read_whole(folder / "CATALOG.DAT"), catalogue);
        EXPECT_FALSE(fs::exists(folder / "TEMP.DAT"));
    }
}

// LOCATE and PRINT take the lock themselves: a writer that holds it all the wait long leaves them
// nothing to show, and one that is between a delete's DEL and its REN is waited out, its new
// catalogue then read.
TEST(readers_state, the_companions_wait_for_a_writer_and_give_up_after_the_wait) {
    data_folder folder("readers-companions-lock");
    const std::vector<std::pair<reader, std::string>> busy = {
        {readers[4], "CATALOG.DAT IS BUSY\r\n"},
        {readers[5], "CATALOG.DAT IS BUSY - NOTHING SENT TO THE PRINTER\r\n"}};
    for (const auto& [r, message] : busy) {
        SCOPED_TRACE(r.name);
        put_state(folder);
        folder.write("CATALOG.DAT", replaced_catalogue);
        std::string after = run_reader(folder, r, "AB");
        put_state(folder);
        int lock = test_support::hold_flock(folder / "QUORBIN.LCK");
        ASSERT_GE(lock, 0);
        EXPECT_EQ(run_reader(folder, r, "AB", "QUORBIN_TEST_LOCK_WAIT_MS=200"), message);
        folder.write("TEMP.DAT", replaced_catalogue);
        fs::remove(folder / "CATALOG.DAT");
        auto reading = std::async(std::launch::async, [&] { return run_reader(folder, r, "AB"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::rename(folder / "TEMP.DAT", folder / "CATALOG.DAT");
        ::close(lock);
        EXPECT_EQ(reading.get(), after);
    }
}

} // namespace
