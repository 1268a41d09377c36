// Every writer swept: for each N from 1 until the operation runs through without reaching it,
// the operation is run with a fault at its N-th changing call (the whole tree killed, or that
// call failed with EIO or ENOSPC); then the next command (`quorbin list`) is run, whose recovery
// must leave the catalogue and its side files all as before the operation or all as after it;
// then no journal may be left, `quorbin check` must find what it finds on that state when no
// fault came, and what the operation reported (its status, its summary) must be what the files
// hold.
//
// The states that may stand are those of clean runs from the same folder: before, after, and
// for add-images the states of the images it may have added alone. Each sweep prints how many
// points it tried and which failed, with the call the fault fell on.
#include "tests/faults/sweep_support.h"

#include <memory>

using namespace fault_sweep;

namespace {

// How an operation's report names the state it left.
enum class report_kind {
    by_status, // 0: done, the last state; 1 or 2: not done, the state before
    by_images, // add-images of floppy1 and floppy2: the images its output lines name
    none,      // a menu: nothing to read back
};

struct writer_case {
    const char* name;
    const char* base;                  // the data folder it starts from (see bases)
    bool menu;                         // args are KEY and KEYS of fault_menu
    std::vector<std::string> args;     // after "quorbin -C data", or fault_menu's
    std::vector<std::string> settings; // added to the environment
    report_kind report;
    std::vector<std::vector<std::string>> other; // more states that may stand: their clean runs
    bool scan_may_fail = false; // a menu add: the scan's own failure leaves the disk's header line
};

// The keys that dismiss the boxes a failed step shows, typed after each menu operation's own.
const std::string boxes = "      ";
const std::vector<std::string> tree = {"QUORBIN_SCAN=tree"};

// clang-format off
const writer_case writer_cases[] = {
    {"init", "none", false, {"init"}, {}, report_kind::by_status, {}},
    {"add", "plain", false, {"add", "AC", "THIRD", "--drive", "floppy1.img"}, {},
     report_kind::by_status, {}},
    {"add_tree", "mixed", false, {"add", "--tree", "AC", "THIRD", "--drive", "floppy1.img"}, {},
     report_kind::by_status, {}},
    {"add_images", "plain", false, {"add-images", "floppy1.img", "floppy2.img"}, {},
     report_kind::by_images, {{"add-images", "floppy1.img"}, {"add-images", "floppy2.img"}}},
    {"add_images_tree", "mixed", false, {"add-images", "--tree", "floppy1.img", "floppy2.img"}, {},
     report_kind::by_images,
     {{"add-images", "--tree", "floppy1.img"}, {"add-images", "--tree", "floppy2.img"}}},
    {"rescan", "mixed", false, {"rescan", "AA", "--drive", "floppy2.img"}, {},
     report_kind::by_status, {}},
    {"rescan_tree", "mixed", false, {"rescan", "--tree", "AB", "--drive", "floppy2.img"}, {},
     report_kind::by_status, {}},
    {"rescan_source", "mixed", false, {"rescan", "AB"}, {}, report_kind::by_status, {}},
    {"delete", "mixed", false, {"delete", "AA"}, {}, report_kind::by_status, {}},
    {"delete_tree", "mixed", false, {"delete", "AB"}, {}, report_kind::by_status, {}},
    {"key_a", "plain", true, {"A", " ac\rnew disk\r" + boxes}, {}, report_kind::none, {}, true},
    {"key_a_tree", "mixed", true, {"A", " ac\rnew disk\r" + boxes}, tree, report_kind::none, {},
     true},
    {"key_b", "plain", true, {"B", "AA\r" + boxes}, {}, report_kind::none, {}},
    {"key_b_tree", "mixed", true, {"B", "AB\r" + boxes}, {}, report_kind::none, {}},
    {"key_g", "plain", true, {"G", "1b\r2d\r3floppies\rx" + boxes}, {}, report_kind::none, {}},
};
// clang-format on

struct fault_kind {
    const char* name;
    fault_mode mode;
    int error;
};
const fault_kind fault_kinds[] = {
    {"kill", fault_kill, 0}, {"eio", fault_fail, EIO}, {"enospc", fault_fail, ENOSPC}};

// The sum of every sweep this process ran, printed at its end.
struct sweep_totals : ::testing::Environment {
    int sweeps = 0, points = 0, failed = 0;
    void TearDown() override {
        if (sweeps > 1)
            std::printf("writer sweeps: %d sweeps, %d points, %d failed\n", sweeps, points, failed);
    }
};
sweep_totals* totals =
    static_cast<sweep_totals*>(::testing::AddGlobalTestEnvironment(new sweep_totals));

// A state that may stand, from a clean run: the files, and what check says of them.
struct known_state {
    std::string name;
    file_set files;
    run_result check;
};

class writer_sweep : public ::testing::TestWithParam<std::tuple<int, int>> {
  protected:
    // The floppies and the data folders the cases start from, made once:
    //   none   no data folder yet
    //   plain  AA and AB added by the root scan: no LONGNAME.DAT
    //   mixed  AA by the root scan, AB by the deep scan (its long names in LONGNAME.DAT)
    // Each disk has its details in DISKINFO.DAT and FILEINFO.DAT, from its scan.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/quorbin-sweep-XXXXXX";
        root = mkdtemp(pattern);
        make_image(root / "floppy1.img", {{"README.TXT", "fifteen bytes!\n"},
                                          {"GAMES/", ""},
                                          {"GAMES/Chess Master.com", std::string(3000, 'c')},
                                          {"GAMES/Long Lost Adventure.exe", "lost"},
                                          {"NOTES.DOC", "notes"}});
        make_image(root / "floppy2.img", {{"README.TXT", "a longer readme than before\n"},
                                          {"DOCS/", ""},
                                          {"DOCS/Another long name.txt", "another"}});
        fs::create_directories(root / "bases" / "none");
        for (const char* base : {"plain", "mixed"}) {
            fs::path folder = root / "bases" / base;
            fs::create_directories(folder);
            // The floppies by their paths here, which the disks' details record as their
            // sources: a rescan without --drive scans them again.
            const std::string floppy1 = (root / "floppy1.img").string(),
                              floppy2 = (root / "floppy2.img").string();
            run_clean(folder, {"init"});
            run_clean(folder, {"add", "AA", "FIRST", "--drive", floppy1});
            if (std::string(base) == "plain")
                run_clean(folder, {"add", "AB", "SECOND", "--drive", floppy2});
            else
                run_clean(folder, {"add", "--tree", "AB", "SECOND", "--drive", floppy1});
            // Every operation then changes side files that hold lines.
            std::string details = bytes_of(folder / "DISKINFO.DAT").value_or("");
            ASSERT_TRUE(details.starts_with("AA. ") && details.find("\r\nAB. ") != std::string::npos)
                << details;
            ASSERT_NE(bytes_of(folder / "FILEINFO.DAT").value_or(""), "");
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // quorbin -C data with the arguments, in `work` (whose data folder is `work`/data).
    static run_result quorbin_in(const fs::path& work, std::vector<std::string> args,
                                 const std::vector<std::string>& settings = {}) {
        args.insert(args.begin(), {QUORBIN_PROGRAM, "-C", "data"});
        return run_tree(work, args, settings, work / "scratch");
    }
    // A step of a base folder's making, which must succeed.
    static void run_clean(const fs::path& base, const std::vector<std::string>& args) {
        fs::path work = root / "making";
        copy_folder(base, work / "data");
        for (const char* image : {"floppy1.img", "floppy2.img"})
            fs::copy(root / image, work / image);
        run_result made = quorbin_in(work, args);
        ASSERT_EQ(made.status, 0) << made.err;
        copy_folder(work / "data", base);
        fs::remove_all(work);
    }

    // A work folder holding the case's base as `data` and the floppies.
    void prepare(const writer_case& c) {
        fs::remove_all(work);
        fs::create_directories(work);
        if (std::string(c.base) != "none") copy_folder(root / "bases" / c.base, work / "data");
        for (const char* image : {"floppy1.img", "floppy2.img"})
            fs::copy(root / image, work / image);
    }

    // The operation of the case in the work folder, with the library and its plan.
    // With `no_floppy` the floppy drive holds an image that is not there: the scan fails.
    run_result run_operation(const writer_case& c, plan_file& plan, const fs::path& log = {},
                             bool no_floppy = false) {
        std::vector<std::string> settings = fault_settings(plan, work / "data", log);
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        if (!c.menu) return quorbin_in(work, c.args, settings);
        settings.push_back("QUORBIN_DRIVE_A=" +
                           (work / (no_floppy ? "no-floppy.img" : "floppy1.img")).string());
        settings.push_back(std::string("COMSPEC=") + COMMAND_PROGRAM);
        fs::create_directories(work / "data");
        return run_tree(work / "data", {FAULT_MENU, c.args[0], c.args[1]}, settings,
                        work / "scratch");
    }

    // The state that the run of `args` (quorbin's, or the case's own when empty) leaves, from
    // the base; and what check says of it.
    known_state clean_state(const writer_case& c, const std::string& name,
                            const std::vector<std::string>* args) {
        prepare(c);
        if (args) {
            run_result done = quorbin_in(work, *args, c.settings);
            EXPECT_EQ(done.status, 0) << name << ": " << done.err;
        } else if (name != "before") {
            plan_file plan(work / "plan");
            run_result done = run_operation(c, plan, work / "steps");
            EXPECT_EQ(done.status, 0) << name << ": " << done.err;
            steps.clear();
            std::istringstream text(bytes_of(work / "steps").value_or(""));
            for (std::string line; std::getline(text, line);) steps.push_back(line);
        }
        known_state state{name, catalogue_files(work / "data"), {}};
        quorbin_in(work, {"list"});
        state.check = quorbin_in(work, {"check"});
        return state;
    }

    // The state the report names, as an index of `states`; -1 when it names none (killed).
    static int claimed_state(const writer_case& c, const run_result& r) {
        if (r.status >= 128) return -1;
        switch (c.report) {
        case report_kind::by_status:
            return r.status == 0 ? 1 : 0;
        case report_kind::by_images: {
            // Its output has a line for each image added: both (after), the first alone, the
            // second alone, or none (before).
            bool first = r.out.find("floppy1.img") != std::string::npos;
            bool second = r.out.find("floppy2.img") != std::string::npos;
            return first && second ? 1 : first ? 2 : second ? 3 : 0;
        }
        case report_kind::none:
            return -1;
        }
        return -1;
    }

    // What is wrong at this point, or "" when nothing is.
    std::string judge(const writer_case& c, const run_result& r,
                      const std::vector<known_state>& states) {
        if (r.timed_out) return "the operation hung";
        quorbin_in(work, {"list"});
        if (fs::exists(work / "data" / journal_file))
            return "the next command left " + journal_file;
        file_set now = catalogue_files(work / "data");
        int found = -1;
        for (std::size_t s = 0; s < states.size() && found < 0; ++s)
            if (states[s].files == now) found = static_cast<int>(s);
        if (found < 0) {
            // Each file that some operation changed, and the states it is as.
            std::string text = "the files are as no state that stood:";
            for (const auto& [name, bytes] : now) {
                std::string as;
                bool everywhere = true;
                for (const known_state& s : states) {
                    bool same = s.files.at(name) == bytes;
                    everywhere &= same;
                    if (same) as += (as.empty() ? "" : "|") + s.name;
                }
                if (!everywhere)
                    text += " " + name + " " + (as.empty() ? "as none" : "as " + as) + ",";
            }
            text.pop_back();
            return text;
        }
        run_result check = quorbin_in(work, {"check"});
        const known_state& state = states[static_cast<std::size_t>(found)];
        if (check.status != state.check.status || check.out != state.check.out)
            return "the files are as " + state.name + ", but check says (" +
                   std::to_string(check.status) + ") " + check.out + check.err;
        int claimed = claimed_state(c, r);
        if (claimed >= 0 && claimed != found)
            return "status " + std::to_string(r.status) + " names the state " +
                   states[static_cast<std::size_t>(claimed)].name + ", the files are as " +
                   state.name + (r.err.empty() ? "" : ": " + r.err.substr(0, r.err.find('\n')));
        return "";
    }

    static inline fs::path root;
    fs::path work = root / ("work-" + std::to_string(::getpid()));
    std::vector<std::string> steps; // the clean run's changing calls, as the library logs them
};

} // namespace

TEST_P(writer_sweep, every_point_leaves_one_state) {
    const writer_case& c = writer_cases[std::get<0>(GetParam())];
    const fault_kind& kind = fault_kinds[std::get<1>(GetParam())];
    std::vector<known_state> states;
    states.push_back(clean_state(c, "before", nullptr));
    states.push_back(clean_state(c, "after", nullptr));
    ASSERT_FALSE(steps.empty()) << "the operation made no changing call";
    EXPECT_EQ(states[1].check.status, 0)
        << "a clean run leaves a clean catalogue: " << states[1].check.out;
    for (std::size_t n = 0; n < c.other.size(); ++n)
        states.push_back(
            clean_state(c, n == 0 ? "first image alone" : "second image alone", &c.other[n]));
    if (c.scan_may_fail) {
        // The scan that fails (its program cannot list the drive) leaves what an add of a disk
        // that did not scan leaves: the header line, ID.DAT and DESCRIPT.DAT naming the disk.
        prepare(c);
        plan_file clean(work / "plan");
        run_operation(c, clean, {}, true);
        known_state failed_scan{"the scan failed", catalogue_files(work / "data"), {}};
        quorbin_in(work, {"list"});
        failed_scan.check = quorbin_in(work, {"check"});
        states.push_back(failed_scan);
    }

    plan_file plan(root / ("plan-" + std::to_string(::getpid())));
    int points = 0;
    std::vector<std::string> failures;
    for (long n = 1;; ++n) {
        prepare(c);
        plan.reset(kind.mode, n, kind.error);
        run_result r = run_operation(c, plan);
        if (!plan.plan->reached) {
            EXPECT_EQ(catalogue_files(work / "data"), states[1].files)
                << "a clean run left another state";
            break;
        }
        ++points;
        std::string wrong = judge(c, r, states);
        if (!wrong.empty()) failures.push_back("  " + std::string(plan.plan->what) + ": " + wrong);
    }
    // Each failed point: the number of the call the fault fell on (killed before it, or that
    // call failed), the program and the call, then what is wrong.
    std::printf("writer sweep %s %s: %d points, %zu failed\n", c.name, kind.name, points,
                failures.size());
    for (const std::string& f : failures) std::printf("%s\n", f.c_str());
    ++totals->sweeps;
    totals->points += points;
    totals->failed += static_cast<int>(failures.size());
    EXPECT_EQ(static_cast<std::size_t>(points), steps.size()) << "each changing call was a point";
    if (strict_sweeps()) {
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points << " points failed";
    }
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    , writer_sweep,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(writer_cases))),
                       ::testing::Range(0, static_cast<int>(std::size(fault_kinds)))),
    [](const auto& info) {
        return std::string(writer_cases[std::get<0>(info.param)].name) + "_" +
               fault_kinds[std::get<1>(info.param)].name;
    });
