// Readers during a writer: `quorbin find`, `list` and `export`, LOCATE and PRINT run alone, while
// a sequence of adds, rescans and deletes changes the catalogue. Every output must be one that
// the reader gives on a state the writer passes through, each taken from a clean run of the
// same sequence.
//
// Two sweeps: the writer held still just before each of its changing calls in turn while every
// reader runs once (the output must be that of the state before the step or after it); and the
// readers in loops during the whole sequence, the library slowing both sides (the writer before
// each changing call, the readers before each open and read of a data file), at a few paces.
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

// The text with each time of the form YYYY-MM-DD HH:MM:SS as "(time)": the records show when
// each disk was catalogued, which differs between the clean run and the swept one by the clock
// alone. (The entries' own dates, the same in every state, go with them.)
std::string without_times(const std::string& text) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    auto is_time = [&](std::size_t at) {
        if (at + shape.size() > text.size()) return false;
        for (std::size_t k = 0; k < shape.size(); ++k) {
            char ch = text[at + k];
            if (shape[k] == 'd' ? ch < '0' || ch > '9' : ch != shape[k]) return false;
        }
        return true;
    };
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (is_time(at)) {
            out += "(time)";
            at += shape.size();
        } else {
            out += text[at++];
        }
    }
    return out;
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
    run_result write(const fs::path& work, std::vector<std::string> args,
                     const std::vector<std::string>& settings) {
        args.insert(args.begin(), {QUORBIN_PROGRAM, "-C", "data"});
        for (std::string& a : args)
            if (a.ends_with(".img")) a = (root / a).string();
        return run_tree(work, args, settings, work / "writer-scratch");
    }

    // What the reader gives on the data folder of `work`: its status, its output and, for
    // PRINT, what it printed. `scratch` is the caller's own.
    std::string read(const reader& r, const fs::path& work,
                     const std::vector<std::string>& settings, const fs::path& scratch) {
        fs::path printer = scratch / "printer";
        fs::remove(printer);
        std::vector<std::string> with = settings;
        with.push_back("QUORBIN_PRINTER=" + printer.string());
        run_result got = run_tree(r.in_data_folder ? work / "data" : work, r.args, with, scratch);
        if (got.timed_out) return "(hung)";
        return std::to_string(got.status) + "\n" + without_times(got.out) + "\n--printed--\n" +
               bytes_of(printer).value_or("");
    }

    // The clean run of the writer's steps: the data folder before each step and after the
    // last (states/0, states/1, ...), and each reader's output on each state.
    void run_clean_sequence() {
        fs::path clean = root / "clean";
        copy_folder(base / "data", clean / "data");
        for (std::size_t step = 0;; ++step) {
            copy_folder(clean / "data", root / "states" / std::to_string(step));
            outputs.emplace_back();
            for (const reader& r : readers)
                outputs.back().push_back(read(r, clean, {}, root / "clean-scratch"));
            if (step == writer_steps.size()) break;
            run_result done = write(clean, writer_steps[step], {});
            ASSERT_EQ(done.status, 0) << writer_steps[step][0] << ": " << done.err << done.out;
        }
    }

    // The summary line of a sweep, with the count of wrong outputs of each reader.
    static void print_summary(const char* sweep, int points, int reads,
                              const std::vector<int>& failed_by_reader,
                              const std::vector<std::string>& failures) {
        std::string by_reader;
        for (std::size_t r = 0; r < std::size(readers); ++r)
            by_reader += (r ? ", " : "") + std::string(readers[r].name) + " " +
                         std::to_string(failed_by_reader[r]);
        std::printf("reader sweep, %s: %d points, %d reads, %zu not of a state that existed (%s)\n",
                    sweep, points, reads, failures.size(), by_reader.c_str());
        for (std::size_t n = 0; n < failures.size() && n < 12; ++n)
            std::printf("%s\n", failures[n].c_str());
    }

    fs::path root, base;
    std::vector<std::vector<std::string>> outputs; // [state][reader]
};

} // namespace

// The writer stands still just before its N-th changing call, for every N of every step, while
// each reader runs once; then it goes on.
TEST_F(reader_sweep, a_writer_held_at_each_step_shows_the_state_before_or_after) {
    run_clean_sequence();
    int points = 0, reads = 0;
    std::vector<std::string> failures;
    std::vector<int> failed_by_reader(std::size(readers));
    fs::path work = root / "work";
    plan_file plan(root / "writer-plan");
    for (std::size_t step = 0; step < writer_steps.size(); ++step) {
        for (long n = 1;; ++n) {
            copy_folder(root / "states" / std::to_string(step), work / "data");
            plan.reset(fault_hold, n);
            std::atomic<bool> written{false};
            std::thread writer([&] {
                run_result done =
                    write(work, writer_steps[step], fault_settings(plan, work / "data"));
                EXPECT_EQ(done.status, 0) << writer_steps[step][0] << ": " << done.err;
                written = true;
            });
            while (!written && !__atomic_load_n(&plan.plan->reached, __ATOMIC_SEQ_CST))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!plan.plan->reached) {
                writer.join();
                break;
            }
            ++points;
            std::vector<std::string> got(std::size(readers));
            std::vector<std::thread> threads;
            for (std::size_t r = 0; r < std::size(readers); ++r)
                threads.emplace_back([&, r] {
                    got[r] = read(readers[r], work, {}, root / ("reader-" + std::to_string(r)));
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            __atomic_store_n(&plan.plan->released, 1, __ATOMIC_SEQ_CST);
            for (std::thread& t : threads) t.join();
            writer.join();
            for (std::size_t r = 0; r < std::size(readers); ++r) {
                ++reads;
                if (got[r] == outputs[step][r] || got[r] == outputs[step + 1][r]) continue;
                ++failed_by_reader[r];
                failures.push_back("  " + std::string(readers[r].name) + " during " +
                                   writer_steps[step][0] + " " +
                                   writer_steps[step][writer_steps[step].size() > 3 ? 2 : 1] +
                                   ", held at " + plan.plan->what + ": " + one_line(got[r]));
            }
        }
    }
    print_summary("held writer", points, reads, failed_by_reader, failures);
    EXPECT_GT(points, static_cast<int>(writer_steps.size())) << "each step was held at each call";
    if (strict_sweeps()) {
        EXPECT_TRUE(failures.empty())
            << failures.size() << " of " << reads << " reads were of no state";
    }
}

// The readers in loops for the whole sequence, at a few paces of both sides.
TEST_F(reader_sweep, readers_in_loops_see_only_states_that_existed) {
    run_clean_sequence();
    std::vector<std::set<std::string>> valid(std::size(readers));
    for (const auto& on_state : outputs)
        for (std::size_t r = 0; r < std::size(readers); ++r) valid[r].insert(on_state[r]);
    file_set last = catalogue_files(root / "clean" / "data");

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
        EXPECT_EQ(catalogue_files(work / "data"), last)
            << "the writer's steps ended as in the clean run";
    }
    print_summary("readers in loops", static_cast<int>(std::size(rounds)), reads, failed_by_reader,
                  failures);
    EXPECT_GT(reads, static_cast<int>(std::size(readers) * std::size(rounds)))
        << "the readers ran in loops";
    if (strict_sweeps()) {
        EXPECT_TRUE(failures.empty())
            << failures.size() << " of " << reads << " reads were of no state";
    }
}
