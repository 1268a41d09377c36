// Adds, rescans and deletes of many quorbin processes at once on one data folder, against a
// model of what the catalogue must then hold: every process waits its turn at the lock, and no
// line is lost, doubled or torn.
#include "tests/commands/writing_support.h"

#include <map>

using namespace commands_test;

namespace {

class concurrency_test : public writing_test {};

// The catalogue as blocks: each ID with its lines in order; false when an ID's lines do not
// stand together in one block.
bool blocks_of(const std::string& catalog, std::map<std::string, std::vector<std::string>>& blocks) {
    blocks.clear();
    std::string current;
    for (const std::string& line : test_support::lines_of(catalog)) {
        std::string id = line.substr(0, 2);
        if (id != current && blocks.contains(id)) return false;
        current = id;
        blocks[id].push_back(line);
    }
    return true;
}

std::vector<std::string> block(const std::string& id, const std::string& description,
                               const std::vector<std::string>& listing) {
    std::vector<std::string> lines = {id + ". A:\\ ----------------------> " + description};
    for (const std::string& entry : listing) lines.push_back(id + ". A:\\" + entry);
    return lines;
}

TEST_F(concurrency_test, many_writers_at_once_lose_and_double_nothing) {
    setenv("QUORBIN_TEST_LOCK_WAIT_MS", "60000", 1);
    make_image(root / "old.img", {{"OLD.TXT", "o"}});
    make_image(root / "new.img", {{"NEW.TXT", "twelve bytes"}, {"MORE.TXT", "mm"}});
    const std::vector<std::string> old_listing = {"OLD.TXT              1"};
    const std::vector<std::string> new_listing = {"NEW.TXT             12", "MORE.TXT             2"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::map<std::string, std::vector<std::string>> model;
        test_support::write_file(data / "CATALOG.DAT", "");
        for (std::string id : {"BA", "BB", "BC", "BD", "BE", "BF"}) {
            ASSERT_EQ(on_data({"add", id, "OLD " + id, "--drive", "old.img"}).status, 0);
            model[id] = block(id, "OLD " + id, old_listing);
        }
        std::vector<std::pair<pid_t, int>> runs; // each process and the status it must end with
        auto start = [&](std::vector<std::string> args, int status) {
            args.insert(args.begin(), {"-C", "data"});
            runs.emplace_back(start_quorbin(root, args), status);
        };
        for (std::string id : {"CA", "CB", "CC", "CD", "CE", "CF"}) {
            start({"add", id, "NEW " + id, "--drive", "new.img"}, 0);
            model[id] = block(id, "NEW " + id, new_listing);
        }
        for (std::string id : {"BA", "BB"}) {
            start({"rescan", id, "--drive", "new.img"}, 0);
            model[id] = block(id, "OLD " + id, new_listing);
        }
        for (std::string id : {"BC", "BD"}) {
            start({"delete", id}, 0);
            model.erase(id);
        }
        start({"add-images", "--from", "DA", "new.img", "new.img", "new.img"}, 0);
        for (std::string id : {"DA", "DB", "DC"}) model[id] = block(id, "new.img", new_listing);
        start({"add", "ZZ", "ONE", "--drive", "new.img"}, -1);
        start({"add", "ZZ", "ONE", "--drive", "new.img"}, -1);
        model["ZZ"] = block("ZZ", "ONE", new_listing);
        int zz_added = 0;
        for (auto [pid, expected] : runs) {
            ASSERT_GT(pid, 0);
            int status = wait_quorbin(pid);
            if (expected >= 0) EXPECT_EQ(status, expected);
            else zz_added += status == 0;
        }
        EXPECT_EQ(zz_added, 1) << "one of the two adds of ZZ, the other a duplicate";
        std::map<std::string, std::vector<std::string>> blocks;
        EXPECT_TRUE(blocks_of(catalog(), blocks)) << catalog();
        EXPECT_EQ(blocks, model);
    }
}

} // namespace
