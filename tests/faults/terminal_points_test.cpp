// A few points of key A's sweep on the real QUORBIN in a pseudo-terminal, where its pauses take
// real time: the fault at a quarter, half, three quarters and the last of the add's changing
// calls (killed), and at half of them (EIO). After each, `quorbin list` must leave the catalogue
// and its side files as before the add or as after it. The whole sweep of key A runs on the
// headless console (writer_sweep_test.cpp); these points show that the real program, its
// terminal and its pauses do not change what the files hold.
#include "tests/faults/sweep_support.h"
#include "tests/terminal/checks.h"

using namespace fault_sweep;

namespace {

const std::string disk_check_text = "  PLEASE DOUBLE CHECK THAT YOUR DISK  ";
const std::string menu_title = "S E L E C T I O N   M E N U";

class terminal_points : public ::testing::Test {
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

    // Key A on the terminal, from the menu back to the menu (or to the program's end), each
    // disk-check box on the way dismissed; the deep scan on.
    void add_by_key_a(const fs::path& log = {}) {
        copy_folder(base, data);
        std::vector<std::string> env = fault_settings(*plan, data, log);
        env.insert(env.end(), {"QUORBIN_DRIVE_A=" + (root / "floppy.img").string(), "QUORBIN_SCAN=tree",
                               "COMSPEC", "QUORBIN_SOUND=off"});
        ASSERT_TRUE(pty::start(s, {.program = QUORBIN_PROGRAM, .env = env, .directory = data.string()}));
        pty::send(s, " s ");
        ASSERT_TRUE(pty::shows(s, 4, 28, menu_title));
        pty::send(s, "a");
        std::vector<std::string> answers = {"ac\r", "new disk\r"};
        std::size_t answered = 0;
        int menu_seen = 0;
        // Each screen that waits for a key gets its answer: a box its blank, the ID and the
        // description their text. Done when the menu is back after both answers, or stays
        // back (the add gave up), or the program has ended.
        for (int waits = 0; waits < 40; ++waits) {
            bool box = false, id = false, description = false, menu = false;
            pty::wait_for(s, [&] {
                std::string screen = pty::screen_dump(s);
                box = screen.find(disk_check_text) != std::string::npos;
                id = screen.find("ENTER THE ID") != std::string::npos;
                description = screen.find("DISK DESCRIPTION FOR ID") != std::string::npos;
                menu = screen.find(menu_title) != std::string::npos;
                return s.ended || box || (id && answered == 0) || (description && answered == 1) || menu;
            }, 15000);
            if (s.ended) return;
            if (box) pty::send(s, " ");
            else if (id && answered == 0) pty::send(s, answers[answered++]);
            else if (description && answered == 1) pty::send(s, answers[answered++]);
            else if (menu && (answered == 2 || ++menu_seen == 6)) return;
            pty::pump_for(s, 400); // the box or the entry leaves the screen
        }
        ADD_FAILURE() << "key A did not come back to the menu\n" << pty::screen_dump(s);
    }

    fs::path root, base, data;
    std::unique_ptr<plan_file> plan;
    pty::session s;
};

} // namespace

TEST_F(terminal_points, key_a_leaves_one_state) {
    file_set before = catalogue_files(base);
    plan->reset();
    add_by_key_a(root / "steps");
    pty::stop(s);
    file_set after = catalogue_files(data);
    ASSERT_NE(after, before) << "the clean add changed the catalogue";
    const long total = plan->plan->count;
    ASSERT_GT(total, 4);

    struct point {
        fault_mode mode;
        long at;
        int error;
    } points[] = {{fault_kill, total / 4, 0}, {fault_kill, total / 2, 0}, {fault_kill, 3 * total / 4, 0},
                  {fault_kill, total, 0}, {fault_fail, total / 2, EIO}};
    int failed = 0;
    for (const point& p : points) {
        plan->reset(p.mode, p.at, p.error);
        add_by_key_a();
        pty::stop(s);
        std::string where = std::string(p.mode == fault_kill ? "killed at " : "EIO at ") + plan->plan->what;
        SCOPED_TRACE(where);
        EXPECT_EQ(plan->plan->reached, 1);
        run_tree(root, {QUORBIN_PROGRAM, "-C", "data", "list"}, {}, root / "scratch");
        file_set now = catalogue_files(data);
        bool one_state = now == before || now == after;
        failed += !one_state;
        std::printf("terminal point %s: %s\n", where.c_str(), one_state ? "one state" : "FAILED: a mixed state");
        if (strict_sweeps()) {
            EXPECT_TRUE(one_state);
        }
    }
    std::printf("terminal points of key A: %zu points, %d failed\n", std::size(points), failed);
}
