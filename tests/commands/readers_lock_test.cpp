// The readers and the data folder's lock: they wait while a writer holds it, so that none opens
// the catalogue in the moment between a delete's DEL and its REN, and give up after the wait.
#include "tests/commands/reading_support.h"

#include "tests/console/support.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using commands_test::data_folder;

const std::string before = "AB. A:\\ ----------------------> GAMES\r\nAB. A:\\README.TXT        4096\r\n"
                           "CD. A:\\ ----------------------> WORK\r\nCD. A:\\LETTER.TXT          12\r\n";
const std::string after = "CD. A:\\ ----------------------> WORK\r\nCD. A:\\LETTER.TXT          12\r\n";

const std::vector<std::vector<std::string>> readers = {
    {"find", "LETTER"}, {"list"}, {"show", "CD"}, {"export", "--csv"}};

// The test plays a delete of AB: with the lock held it makes TEMP.DAT, deletes the catalogue,
// waits, renames, lets go. Each reader started in that moment waits, then reads the new one.
TEST(readers_lock, a_reader_waits_out_a_delete_then_reads_the_new_catalogue) {
    data_folder folder("readers-lock");
    for (const auto& args : readers) {
        SCOPED_TRACE(args.front());
        folder.write("CATALOG.DAT", after);
        auto expected = folder.run(args);
        ASSERT_EQ(expected.status, 0);
        folder.write("CATALOG.DAT", before);
        int lock = test_support::hold_flock(folder / "QUORBIN.LCK");
        ASSERT_GE(lock, 0);
        folder.write("TEMP.DAT", after);
        std::filesystem::remove(folder / "CATALOG.DAT");
        auto start = std::chrono::steady_clock::now();
        auto reader = std::async(std::launch::async, [&] { return folder.run(args); });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::filesystem::rename(folder / "TEMP.DAT", folder / "CATALOG.DAT");
        ::close(lock);
        auto result = reader.get();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, expected.out);
    }
}

// A lock held all the wait long: status 1, "catalogue busy", nothing on standard output. A
// reader's hold keeps no other reader waiting.
TEST(readers_lock, a_reader_gives_up_after_the_wait_but_goes_along_with_readers) {
    data_folder folder("readers-busy");
    folder.write("CATALOG.DAT", before);
    int writer = test_support::hold_flock(folder / "QUORBIN.LCK");
    ASSERT_GE(writer, 0);
    for (const auto& args : readers) {
        SCOPED_TRACE(args.front());
        auto result = folder.run(args, {"QUORBIN_TEST_LOCK_WAIT_MS=200"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "quorbin: QUORBIN.LCK: catalogue busy\n");
    }
    ::close(writer);
    int reader = ::open((folder / "QUORBIN.LCK").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    for (const auto& args : readers) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(folder.run(args, {"QUORBIN_TEST_LOCK_WAIT_MS=200"}).status, 0);
    }
    ::close(reader);
}

} // namespace
