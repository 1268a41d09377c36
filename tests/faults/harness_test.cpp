// The fault-injection library itself: it counts the data folder's file steps of every program
// of the tree and nothing outside the folder, and its kill and its failure fall on exactly the
// call they are planned for.
#include "tests/faults/sweep_support.h"

#include <memory>

using namespace fault_sweep;

namespace {

class harness_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-harness-XXXXXX";
        root = mkdtemp(pattern);
        data = root / "data";
        plan = std::make_unique<plan_file>(root / "plan");
    }
    void TearDown() override {
        plan.reset();
        fs::remove_all(root);
    }
    run_result quorbin(std::vector<std::string> args, std::vector<std::string> settings = {}) {
        args.insert(args.begin(), {QUORBIN_PROGRAM, "-C", "data"});
        std::vector<std::string> with = fault_settings(*plan, data, root / "log");
        with.insert(with.end(), settings.begin(), settings.end());
        return run_tree(root, args, with, root / "scratch");
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::istringstream text(bytes_of(root / "log").value_or(""));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        fs::remove(root / "log");
        return lines;
    }

    fs::path root, data;
    std::unique_ptr<plan_file> plan;
};

} // namespace

// Counting changes nothing, numbers the steps of every program in order, and names only files
// of the data folder: TALLYDIR's listing written through the interpreter's redirection counts,
// the image it reads and the terminal do not.
TEST_F(harness_test, counts_the_data_folders_steps_of_every_program) {
    ASSERT_EQ(quorbin({"init"}).status, 0);
    std::vector<std::string> init = log_lines();
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(plan->plan->count, static_cast<long>(init.size()));
    make_image(root / "floppy.img", {{"README.TXT", "fifteen bytes!\n"}});
    plan->reset();
    run_result added = quorbin({"add", "AB", "FIRST", "--drive", "floppy.img"});
    ASSERT_EQ(added.status, 0) << added.err;
    std::vector<std::string> add = log_lines();
    bool programs[3] = {};
    for (std::size_t n = 0; n < add.size(); ++n) {
        SCOPED_TRACE(add[n]);
        EXPECT_TRUE(add[n].starts_with(std::to_string(n + 1) + " ")) << "numbered in order";
        EXPECT_EQ(add[n].find("floppy.img"), std::string::npos);
        EXPECT_EQ(add[n].find("/dev/"), std::string::npos);
        programs[0] |= add[n].find(" quorbin ") != std::string::npos;
        programs[1] |= add[n].find(" command ") != std::string::npos;
        programs[2] |= add[n].find(" tallydir write DOS-CK1.DAT") != std::string::npos;
    }
    EXPECT_TRUE(programs[0] && programs[1] && programs[2]) << "QUORBIN, the interpreter, TALLYDIR";
}

// A kill at call N stops the whole tree there: the steps before it are made, none after. A
// failure at call N fails that call alone, and the program goes on.
TEST_F(harness_test, the_fault_falls_on_the_planned_call) {
    ASSERT_EQ(quorbin({"init"}).status, 0);
    std::vector<std::string> steps = log_lines();
    const long total = static_cast<long>(steps.size());
    for (long n : {1L, total / 2, total}) {
        SCOPED_TRACE("killed at " + steps[static_cast<std::size_t>(n - 1)]);
        fs::remove_all(data);
        plan->reset(fault_kill, n);
        EXPECT_EQ(quorbin({"init"}).status, 128 + SIGKILL);
        EXPECT_EQ(plan->plan->reached, 1);
        EXPECT_EQ(plan->plan->count, n);
        std::string what = plan->plan->what;
        EXPECT_EQ(what, steps[static_cast<std::size_t>(n - 1)]);
    }
    fs::remove_all(data);
    plan->reset(fault_count, total + 1);
    EXPECT_EQ(quorbin({"init"}).status, 0);
    EXPECT_EQ(plan->plan->reached, 0) << "the run made no call past its last";
    log_lines();

    // The first step of init that writes a file fails: init says so, and no later step is lost.
    long first_write = 0;
    for (std::size_t n = 0; n < steps.size() && !first_write; ++n)
        if (steps[n].find(" write ") != std::string::npos) first_write = static_cast<long>(n + 1);
    ASSERT_GT(first_write, 0);
    for (int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        fs::remove_all(data);
        plan->reset(fault_fail, first_write, error);
        run_result failed = quorbin({"init"});
        EXPECT_NE(failed.status, 0);
        EXPECT_NE(failed.err, "");
        EXPECT_EQ(plan->plan->reached, 1);
        EXPECT_GT(plan->plan->count, first_write) << "the program went on after the failure";
        log_lines();
    }
}

// A stall slows each step of the plan and changes nothing else.
TEST_F(harness_test, a_stall_slows_each_step) {
    plan->reset();
    plan->plan->stall_us = 20000;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(quorbin({"init"}).status, 0);
    auto taken = std::chrono::steady_clock::now() - start;
    EXPECT_GE(taken, std::chrono::microseconds(20000) * plan->plan->count);
    plan->reset();
    plan->plan->read_stall_us = 1000;
    ASSERT_EQ(quorbin({"list"}).status, 0);
    EXPECT_GT(plan->plan->reads, 0) << "the reader's opens and reads of the data files";
}

// A hold stops the tree just before the planned call until the driver lets it go on, and the
// run then ends as a clean one does.
TEST_F(harness_test, a_hold_waits_for_its_release) {
    ASSERT_EQ(quorbin({"init"}).status, 0);
    const long total = static_cast<long>(log_lines().size());
    fs::remove_all(data);
    plan->reset(fault_hold, total / 2);
    std::thread release([&] {
        while (!__atomic_load_n(&plan->plan->reached, __ATOMIC_SEQ_CST))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(__atomic_load_n(&plan->plan->count, __ATOMIC_SEQ_CST), total / 2)
            << "no step while held";
        __atomic_store_n(&plan->plan->released, 1, __ATOMIC_SEQ_CST);
    });
    EXPECT_EQ(quorbin({"init"}).status, 0);
    release.join();
    EXPECT_EQ(plan->plan->count, total);
}
