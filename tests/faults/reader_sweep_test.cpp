// Readers during a writer: `quorbin find`, `list` and `export`, LOCATE and PRINT run alone, in
// loops, while a sequence of adds, rescans and deletes changes the catalogue. The library slows
// both: the writer before each changing call, the readers before each open and read of a data
// file, so that they meet half-way. Every output must be one that a reader gives on one of the
// states the writer passes through, each taken from a clean run of the same sequence.
#include "tests/faults/sweep_support.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

using namespace fault_sweep;

namespace {

// The writer's steps, each done with its own state left behind.
const std::vector<std::vector<std::string>> writer_steps = {
    {"add", "--tree", "XA", "READ ONE", "--drive", "floppy1.img"},
    {"add", "XB", "READ TWO", "--drive", "floppy2.img"},
    {"delete", "AB"},
    {"rescan", "--tree", "XB", "--drive", "floppy1.img"},
    {"delete", "XA"},
    {"add", "--tree", "XC", "READ THREE", "--drive", "floppy2.img"},
    {"delete", "XB"},
};

// A reader: its program, its arguments, and whether it runs in the data folder (the companions
// read the catalogue in the folder they start in) with a printer file.
struct reader {
    const char* name;
    std::vector<std::string> args;
    bool in_data_folder;
};

const reader readers[] = {
    {"find", {QUORBIN_PROGRAM, "-C", "data", "find", "readme"}, false},
    {"list", {QUORBIN_PROGRAM, "-C", "data", "list"}, false},
    {"export", {QUORBIN_PROGRAM, "-C", "data", "export"}, false},
    {"locate", {LOCATE_PROGRAM, "readme"}, true},
    {"print", {PRINT_PROGRAM, "chess"}, true},
};

// How fast each side goes in one round: the writer's stall at each changing call and the
// readers' at each open and read, in microseconds.
struct round_pace {
    int writer_us, reader_us;
};
const round_pace rounds[] = {{4000, 300}, {1500, 1500}, {300, 3000}};

// An output on one line, its line ends shown as "|", cut at 240 bytes.
std::string one_line(std::string text) {
    std::string line;
    for (char ch : text) {
        if (ch == '\r') continue;
        line += ch == '\n' ? '|' : ch;
    }
    return line.size() > 240 ? line.substr(0, 240) + "..." : line;
}

class reader_sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-readers-XXXXXX";
        root = mkdtemp(pattern);
        make_image(root / "floppy1.img", {{"README.TXT", "fifteen bytes!\n"},
                                          {"GAMES/", ""},
                                          {"GAMES/Chess Master.com", std::string(3000, 'c')},
                                          {"NOTES.DOC", "notes"}});
        make_image(root / "floppy2.img", {{"README.TXT", "a longer readme than before\n"},
                                          {"DOCS/", ""},
                                          {"DOCS/Another long name.txt", "another"},
                                          {"CHESS.TXT", "rules"}});
        base = root / "base";
        fs::create_directories(base);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"init"},
                 {"add", "AA", "FIRST", "--drive", "floppy1.img"},
                 {"add", "--tree", "AB", "SECOND", "--drive", "floppy1.img"}})
            ASSERT_EQ(write(base, args, {}).status, 0);
    }
    void TearDown() override { fs::remove_all(root); }

    // A writer's step in `work`, whose data folder is `work`/data; the images are the root's.
    run_result write(const fs::path& work, std::vector<std::string> args, const std::vector<std::string>& settings) {
        args.insert(args.begin(), {QUORBIN_PROGRAM, "-C", "data"});
        for (std::string& a : args)
            if (a.ends_with(".img")) a = (root / a).string();
        return run_tree(work, args, settings, work / "writer-scratch");
    }

    // What the reader gives on the data folder of `work`: its status, its output and, for
    // PRINT, what it printed. `scratch` is the caller's own.
    std::string read(const reader& r, const fs::path& work, const std::vector<std::string>& settings,
                     const fs::path& scratch) {
        fs::path printer = scratch / "printer";
        fs::remove(printer);
        std::vector<std::string> with = settings;
        with.push_back("QUORBIN_PRINTER=" + printer.string());
        run_result got = run_tree(r.in_data_folder ? work / "data" : work, r.args, with, scratch);
        if (got.timed_out) return "(hung)";
        return std::to_string(got.status) + "\n" + got.out + "\n--printed--\n" + bytes_of(printer).value_or("");
    }

    fs::path root, base;
};

} // namespace

TEST_F(reader_sweep, every_output_is_of_a_state_that_existed) {
    // The outputs of each reader on each state of the writer's clean run.
    std::vector<std::set<std::string>> valid(std::size(readers));
    fs::path clean = root / "clean";
    copy_folder(base / "data", clean / "data");
    for (std::size_t step = 0;; ++step) {
        for (std::size_t r = 0; r < std::size(readers); ++r)
            valid[r].insert(read(readers[r], clean, {}, root / "clean-scratch"));
        if (step == writer_steps.size()) break;
        run_result done = write(clean, writer_steps[step], {});
        ASSERT_EQ(done.status, 0) << step << " " << writer_steps[step][0] << ": " << done.err << done.out;
    }
    file_set last = catalogue_files(clean / "data");

    int reads = 0;
    std::vector<std::string> failures;
    std::vector<int> failed_by_reader(std::size(readers));
    for (const round_pace& pace : rounds) {
        fs::path work = root / "work";
        copy_folder(base / "data", work / "data");
        std::atomic<bool> writing{true};
        std::mutex results;
        std::vector<std::thread> threads;
        for (std::size_t r = 0; r < std::size(readers); ++r) {
            threads.emplace_back([&, r] {
                fs::path scratch = root / ("reader-" + std::to_string(r));
                plan_file plan(root / ("reader-plan-" + std::to_string(r)));
                plan.plan->read_stall_us = pace.reader_us;
                std::vector<std::string> settings = fault_settings(plan, work / "data");
                while (writing) {
                    std::string got = read(readers[r], work, settings, scratch);
                    std::lock_guard<std::mutex> hold(results);
                    ++reads;
                    if (valid[r].contains(got)) continue;
                    ++failed_by_reader[r];
                    failures.push_back(std::string("  ") + readers[r].name + " (writer " +
                                       std::to_string(pace.writer_us) + " us, reader " +
                                       std::to_string(pace.reader_us) + " us): " + one_line(got));
                }
            });
        }
        plan_file plan(root / "writer-plan");
        plan.plan->stall_us = pace.writer_us;
        for (const auto& step : writer_steps) {
            run_result done = write(work, step, fault_settings(plan, work / "data"));
            EXPECT_EQ(done.status, 0) << step[0] << ": " << done.err;
        }
        writing = false;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(catalogue_files(work / "data"), last) << "the writer's steps ended as in the clean run";
    }
    std::string by_reader;
    for (std::size_t r = 0; r < std::size(readers); ++r)
        by_reader += (r ? ", " : "") + std::string(readers[r].name) + " " + std::to_string(failed_by_reader[r]);
    std::printf("reader sweep: %d reads, %zu not of a state that existed (%s)\n", reads, failures.size(),
                by_reader.c_str());
    for (std::size_t n = 0; n < failures.size() && n < 12; ++n) std::printf("%s\n", failures[n].c_str());
    EXPECT_GT(reads, static_cast<int>(std::size(readers) * std::size(rounds))) << "the readers ran in loops";
    if (strict_sweeps()) {
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << reads << " reads were of no state";
    }
}
