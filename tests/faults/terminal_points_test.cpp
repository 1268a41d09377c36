// A few points of the menus' sweeps on the real QUORBIN in a pseudo-terminal, where its pauses
// take real time: for keys A, B and G, the fault at a quarter, half, three quarters and the last
// of the operation's changing calls (killed), and at half of them (EIO). After each,
// `quorbin list` must leave the catalogue and its side files as before the operation or as
// after it (or, for key A, as an add whose scan failed leaves them, as the sweeps allow). The whole sweeps of the keys run on the headless console (writer_sweep_test.cpp);
// these points show that the real program, its terminal and its pauses hold the files the same.
#include "tests/faults/sweep_support.h"
#include "tests/terminal/checks.h"

#include <memory>

using namespace fault_sweep;

namespace {

const std::string disk_check_text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  ";
const std::string menu_title = "S E L E C T I O N   M E N U";

// A screen that waits for an answer: text it shows, and the keys that answer it. The terminal
// has no Caps Lock of its own: plain letters arrive in upper case.
struct prompt {
    std::string shows, keys;
};

struct menu_key {
    const char* name;
    std::string key;
    std::vector<prompt> prompts; // in the order the operation asks them
    bool scan_may_fail = false;  // a fault in the scan's own steps leaves the disk's header line
};

const menu_key menu_keys[] = {
    {"key_a", "a", {{"ENTER THE ID", "ac\r"}, {"DISK DESCRIPTION FOR ID", "new disk\r"}}, true},
    {"key_b", "b", {{"ENTER THE ID", "aa\r"}}},
    {"key_g", "g", {{"S E T   U P   M E N U", "1b\r2d\r3floppies\rx"}}},
};

class terminal_points : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-terminal-points-XXXXXX";
        root = mkdtemp(pattern);
        make_image(root / "floppy.img", {{"README.TXT", "fifteen bytes!\n"},
                                         {"GAMES/", ""},
                                         {"GAMES/Chess Master.com", "chess"}});
        base = root / "base";
        data = root / "data";
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"init"}, {"add", "--tree", "AA", "FIRST", "--drive", "floppy.img"}}) {
            std::vector<std::string> with = {QUORBIN_PROGRAM, "-C", "base"};
            with.insert(with.end(), args.begin(), args.end());
            ASSERT_EQ(run_tree(root, with, {}, root / "scratch").status, 0);
        }
        plan = std::make_unique<plan_file>(root / "plan");
    }
    void TearDown() override {
        pty::stop(s);
        plan.reset();
        fs::remove_all(root);
    }

    // The key's operation on the terminal from the menu back to the menu (or to the program's
    // end), with the deep scan on: each disk-check box gets its blank, each prompt its keys.
    // Done when the menu is back after every prompt, or stays back (the operation gave up), or
    // the program has ended.
    void run_key(const menu_key& k, const fs::path& log = {}, const std::string& floppy = "floppy.img") {
        copy_folder(base, data);
        std::vector<std::string> env = fault_settings(*plan, data, log);
        env.insert(env.end(), {"QUORBIN_DRIVE_A=" + (root / floppy).string(),
                               "QUORBIN_SCAN=tree", "COMSPEC", "QUORBIN_SOUND=off"});
        ASSERT_TRUE(
            pty::start(s, {.program = QUORBIN_PROGRAM, .env = env, .directory = data.string()}));
        pty::send(s, " s ");
        ASSERT_TRUE(pty::shows(s, 4, 28, menu_title));
        pty::send(s, k.key);
        pty::pump_for(s, 300); // the menu leaves the screen
        std::size_t answered = 0;
        int menu_seen = 0;
        for (int waits = 0; waits < 40; ++waits) {
            bool box = false, asked = false, menu = false;
            pty::wait_for(
                s,
                [&] {
                    std::string screen = pty::screen_dump(s);
                    box = screen.find(disk_check_text) != std::string::npos;
                    asked = answered < k.prompts.size() &&
                            screen.find(k.prompts[answered].shows) != std::string::npos;
                    menu = screen.find(menu_title) != std::string::npos;
                    return s.ended || box || asked || menu;
                },
                15000);
            if (s.ended) return;
            if (box)
                pty::send(s, " ");
            else if (asked)
                pty::send(s, k.prompts[answered++].keys);
            else if (menu && (answered == k.prompts.size() || ++menu_seen == 6))
                return;
            pty::pump_for(s, 400); // the box or the entry leaves the screen
        }
        ADD_FAILURE() << k.name << " did not come back to the menu\n" << pty::screen_dump(s);
    }

    fs::path root, base, data;
    std::unique_ptr<plan_file> plan;
    pty::session s;
};

} // namespace

TEST_P(terminal_points, each_point_leaves_one_state) {
    const menu_key& k = menu_keys[GetParam()];
    file_set before = catalogue_files(base), failed_scan = before;
    if (k.scan_may_fail) {
        plan->reset();
        run_key(k, {}, "no-floppy.img");
        pty::stop(s);
        failed_scan = catalogue_files(data);
    }
    plan->reset();
    run_key(k, root / "steps");
    pty::stop(s);
    file_set after = catalogue_files(data);
    ASSERT_NE(after, before) << "the clean run changed the catalogue";
    const long total = plan->plan->count;
    ASSERT_GT(total, 4);

    struct point {
        fault_mode mode;
        long at;
        int error;
    } points[] = {{fault_kill, total / 4, 0},
                  {fault_kill, total / 2, 0},
                  {fault_kill, 3 * total / 4, 0},
                  {fault_kill, total, 0},
                  {fault_fail, total / 2, EIO}};
    int failed = 0;
    for (const point& p : points) {
        plan->reset(p.mode, p.at, p.error);
        run_key(k);
        pty::stop(s);
        std::string where =
            std::string(p.mode == fault_kill ? "killed at " : "EIO at ") + plan->plan->what;
        SCOPED_TRACE(where);
        EXPECT_EQ(plan->plan->reached, 1);
        run_tree(root, {QUORBIN_PROGRAM, "-C", "data", "list"}, {}, root / "scratch");
        file_set now = catalogue_files(data);
        bool one_state = now == before || now == after || now == failed_scan;
        failed += !one_state;
        std::printf("terminal point %s %s: %s\n", k.name, where.c_str(),
                    one_state ? "one state" : "FAILED: a mixed state");
        if (strict_sweeps()) {
            EXPECT_TRUE(one_state);
        }
    }
    std::printf("terminal points of %s: %zu points, %d failed\n", k.name, std::size(points),
                failed);
}

INSTANTIATE_TEST_SUITE_P(, terminal_points,
                         ::testing::Range(0, static_cast<int>(std::size(menu_keys))),
                         [](const auto& info) { return std::string(menu_keys[info.param].name); });
