// Keys, tones, the printer, commands and the error ending, on the headless console.
#include "tests/console/support.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using test_support::file_bytes;
using test_support::write_file;

using namespace console;
using test_support::trapped;

namespace {

// Drives the console's devices through the headless back end and checks what they leave behind:
// printer bytes, recorded sounds, started commands, screen text and error numbers. Errors normally
// go to the trap, which notes their numbers in trapped; the tests of the untrapped ending remove
// the trap and run the failing code inside run_to_end, which hands back the exit status. Tests of
// a real printer file, FIFO or command first turn capture_printer off, and their output is
// complete only after close_all_files or end_printout. Environment variables and armed system-call
// failures belong to the whole process, so a test that sets QUORBIN_PRINTER or COMSPEC unsets it
// before it ends. Relative file names land in the fixture's temporary folder, dir.
class devices_test : public test_support::temp_dir_test {};
} // namespace

// An empty string means that no key is waiting. An extended key comes back as two characters, a
// NUL and then its scan code.
TEST_F(devices_test, poll_key_returns_characters_and_extended_keys) {
    EXPECT_EQ(poll_key(), "");
    type_keys("A\r");
    type_key({0, scan::up});
    EXPECT_EQ(poll_key(), "A");
    EXPECT_EQ(poll_key(), "\r");
    // The expected string is built from a character list because a plain literal would end at its
    // leading NUL. 72 is the scan code of the up arrow.
    EXPECT_EQ(poll_key(), std::string({'\0', 72}));
    EXPECT_EQ(poll_key(), "");
}

// Lengths count in ticks of 1/18.2 second, and each sound starts where the one before it ends.
// After two one-tick tones the third starts at 2000 / 18.2, about 109.9 ms, and the bell after
// three at about 164.8 ms. Frequency 0 is a valid silence that still takes its tick.
TEST_F(devices_test, tones_queue_without_gaps_and_check_their_range) {
    tone(850, 1);
    tone(0, 1);
    tone(850, 1);
    ASSERT_EQ(headless.sounds.size(), 3u);
    EXPECT_EQ(headless.sounds[1].frequency, 0);
    EXPECT_NEAR(headless.sounds[2].start_ms, 2000 / 18.2, 1e-6);
    bell();
    EXPECT_TRUE(headless.sounds[3].is_bell);
    EXPECT_NEAR(headless.sounds[3].start_ms, 3000 / 18.2, 1e-6) << "after the last tone ended";
    // 37 is the lowest audible frequency accepted: 36 and 1 each raise error 5, while 37 raises
    // nothing, which leaves exactly two entries in trapped.
    tone(36, 1);
    tone(1, 1);
    tone(37, 1);
    EXPECT_EQ(trapped, (std::vector<int>{5, 5}));
}

// The printer ends the line by itself as soon as column 80 is filled. So 80 characters with a line
// end of their own leave an empty line behind them, and 81 put the last one on a line alone.
TEST_F(devices_test, printer_width_fit_rule_and_line_ends) {
    printer_line({std::string(80, 'a')}, true);
    printer_line({std::string(81, 'b')}, true);
    // 70 and 12 characters make 82, past the width, so the second item moves whole to a new line
    // instead of being split at column 80.
    printer_line({std::string(70, 'c'), "0123456789AB"}, true);
    // Zones are 14 columns wide: x fills one and 13 spaces follow. The number brings a space in
    // the sign's place and one after it, and without a line end the next call goes on in the same
    // line.
    printer_line({"x", next_zone, 5}, false);
    printer_line({"y"}, true);
    EXPECT_EQ(headless.printer, std::string(80, 'a') + "\r\n\r\n" + std::string(80, 'b') +
                                    "\r\nb\r\n" + std::string(70, 'c') + "\r\n0123456789AB\r\n" +
                                    "x" + std::string(13, ' ') + " 5 y\r\n");
}

// The destination is read from the environment when the printer is opened, so a changed
// QUORBIN_PRINTER counts only after close_all_files. An open that fails is tried again by the next
// line, which is why two lost lines give two errors 68. With the variable unset the bytes go to
// PRINTER.TXT.
TEST_F(devices_test, printer_file_and_unavailable_printer) {
    headless.capture_printer = false;
    setenv("QUORBIN_PRINTER", "out.prn", 1);
    printer_line({"one"}, true);
    close_all_files();
    printer_line({"two"}, true);
    EXPECT_EQ(file_bytes("out.prn"), "one\r\ntwo\r\n") << "opened for appending";
    close_all_files();
    setenv("QUORBIN_PRINTER", "no-such-folder/out.prn", 1);
    printer_line({"lost"}, true);
    printer_line({"lost"}, true);
    EXPECT_EQ(trapped, (std::vector<int>{68, 68})) << "once per line";
    unsetenv("QUORBIN_PRINTER");
    close_all_files();
    printer_line({"default"}, true);
    close_all_files();
    EXPECT_EQ(file_bytes("PRINTER.TXT"), "default\r\n");
}

// A leading bar makes the rest of QUORBIN_PRINTER a shell command that gets the printout on its
// standard input. The file can be read right after the close because the close waits for the
// command to end.
TEST_F(devices_test, printer_command_gets_the_bytes) {
    headless.capture_printer = false;
    setenv("QUORBIN_PRINTER", "|cat > piped.prn", 1);
    printer_line({"via a pipe"}, true);
    close_all_files();
    unsetenv("QUORBIN_PRINTER");
    EXPECT_EQ(file_bytes("piped.prn"), "via a pipe\r\n");
}

// A printer command runs once for each printout, on every byte of it, and has ended when the
// printout ends: a held printout lasts across closings of the printer; outside one, a printout
// runs from an opening of the printer to its close. The spools are removed.
TEST_F(devices_test, a_printer_command_makes_one_job_of_each_printout) {
    headless.capture_printer = false;
    std::filesystem::create_directory("spool");
    // Points the temporary folder at an empty one of the test's own, so that a spool left behind
    // would show in the is_empty check at the end.
    setenv("TMPDIR", (dir / "spool").c_str(), 1);
    setenv("QUORBIN_PRINTER", test_support::recording_printer("JOBS.REC").c_str(), 1);
    begin_printout();
    printer_line({"head"}, true);
    // Inside a held printout this close must not run the command; the lines before and after it
    // end up in one job.
    close_all_files();
    printer_line({std::string(81, 'r')}, true);
    EXPECT_TRUE(test_support::recorded_jobs("JOBS.REC").empty()) << "nothing before its end";
    end_printout();
    // Outside a held printout the same close does end the job, so this line becomes the second one
    // recorded.
    printer_line({"alone"}, true);
    close_all_files();
    // A program that ends inside a printout drops it.
    begin_printout();
    printer_line({"dropped"}, true);
    EXPECT_EQ(test_support::run_to_end([] { end_program(0); }), 0);
    unsetenv("QUORBIN_PRINTER");
    unsetenv("TMPDIR");
    EXPECT_EQ(test_support::recorded_jobs("JOBS.REC"),
              (std::vector<std::string>{"head\r\n" + std::string(80, 'r') + "\r\nr\r\n",
                                        "alone\r\n"}));
    // This also covers the dropped printout: its spool has to go although its command was not run.
    EXPECT_TRUE(std::filesystem::is_empty("spool"));
    EXPECT_TRUE(trapped.empty());
}

// The printer of a program takes a job from its environment only as a spool handed over open:
// QUORBIN_PRINT_JOB naming a file (the catalogue) leaves that file alone, and the printout is a
// job of its own; a spool handed over gets the bytes and no job is run for it here.
TEST_F(devices_test, a_printer_command_prints_into_a_held_job_only_through_its_spool) {
    headless.capture_printer = false;
    const std::string catalogue = "AB. A:\\ ----------------------> GAMES\r\n";
    test_support::write_file("CATALOG.DAT", catalogue);
    setenv("QUORBIN_PRINTER", test_support::recording_printer("JOBS.REC").c_str(), 1);
    // The name is tried both absolute and relative, since either could reach the catalogue if the
    // variable were taken as a path.
    for (std::string forged : {(dir / "CATALOG.DAT").string(), std::string("CATALOG.DAT")}) {
        SCOPED_TRACE(forged);
        // The recording is cleared so that each round has to show exactly one job of its own.
        std::filesystem::remove("JOBS.REC");
        setenv(print_job_variable, forged.c_str(), 1);
        printer_line({"line"}, true);
        close_all_files();
        EXPECT_EQ(test_support::file_bytes("CATALOG.DAT"), catalogue);
        EXPECT_EQ(test_support::recorded_jobs("JOBS.REC"), std::vector<std::string>{"line\r\n"});
    }
    std::filesystem::remove("JOBS.REC");
    // The spool already holds the heading, so the final bytes show that the line is appended to it
    // and overwrites nothing.
    test_support::handed_spool held(dir, "HEAD\r\n");
    setenv(print_job_variable, held.handle.c_str(), 1);
    printer_line({"line"}, true);
    close_all_files();
    unsetenv(print_job_variable);
    unsetenv("QUORBIN_PRINTER");
    EXPECT_EQ(held.bytes(), "HEAD\r\nline\r\n");
    EXPECT_FALSE(std::filesystem::exists("JOBS.REC"));
    EXPECT_TRUE(trapped.empty());
}

// The trap handler is given only an error number, so the notes it gathers are kept at file scope;
// the loop below clears them for each case.
std::vector<std::string> failure_notes;

// The note has to be read here, while the error is being handled: once the handler has returned,
// printer_failure_note is empty again.
void record_error_and_note(int number) {
    test_support::record_error(number);
    failure_notes.emplace_back(printer_failure_note());
}

// A printer command that exits with a status other than 0 or is killed raises error 25 once for
// the printout, with the first line of its standard error (or what became of it) as the note.
TEST_F(devices_test, a_printer_command_that_fails_raises_25_once_with_its_message) {
    headless.capture_printer = false;
    install_trap(record_error_and_note);
    // The notes cover three sources: the exit status when the command wrote nothing, the first
    // line of what it wrote, and the signal that killed it. Unprintable bytes become question
    // marks, so an ESC or a tab in the message cannot act on the screen: ESC [2J turns into ?[2J.
    const struct {
        const char* printer;
        std::string note;
    } cases[] = {
        {"|exit 1", "THE PRINTER COMMAND ENDED WITH STATUS 1"},
        {"|cat >/dev/null; echo 'lp: No default destination' >&2; echo more >&2; exit 1",
         "lp: No default destination"},
        {"|printf 'bad\\033[2J\\tbyte\\n' >&2; exit 3", "bad?[2J?byte"},
        {"|kill -KILL $$", "THE PRINTER COMMAND WAS KILLED BY SIGNAL 9"},
        {"|no-such-printer-command", "/bin/sh: 1: no-such-printer-command: not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        trapped.clear();
        failure_notes.clear();
        setenv("QUORBIN_PRINTER", c.printer, 1);
        // The printout spans two lines with a close between them, so an error raised for each line
        // or each closing would show up as more than one 25.
        begin_printout();
        printer_line({"one"}, true);
        close_all_files();
        printer_line({"two"}, true);
        end_printout();
        EXPECT_EQ(trapped, std::vector<int>{25});
        EXPECT_EQ(failure_notes, std::vector<std::string>{c.note});
        EXPECT_EQ(printer_failure_note(), "") << "the note lasts as long as its error";
    }
    unsetenv("QUORBIN_PRINTER");
}

TEST_F(devices_test, run_command_through_comspec) {
    std::ofstream("fake-interpreter") << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > args.txt\n";
    chmod("fake-interpreter", 0755);
    setenv("COMSPEC", (dir / "fake-interpreter").c_str(), 1);
    run_command("TALLYDIR > DOS-CK1.DAT");
    EXPECT_EQ(file_bytes("args.txt"), "/C|TALLYDIR > DOS-CK1.DAT");
    // 124 characters is the longest command line accepted. One more raises error 5 before anything
    // starts, so commands stays at the two earlier entries.
    run_command(std::string(124, 'x'));
    EXPECT_TRUE(trapped.empty());
    run_command(std::string(125, 'x'));
    EXPECT_EQ(trapped, std::vector<int>{5});
    EXPECT_EQ(headless.commands.size(), 2u) << "the long line started nothing";
    unsetenv("COMSPEC");
}

// A COMSPEC that is not an absolute path to a program is passed over: a relative one would be
// looked up in the data folder, where any file may lie.
TEST_F(devices_test, comspec_counts_only_as_an_absolute_path_to_a_program) {
    // COMSPEC is cleared first so that this call gives the fallback path which the rejected values
    // are compared with.
    unsetenv("COMSPEC");
    const std::string bundled = interpreter_path();
    // The marker's path is absolute, so the scripts create it in the same place whatever folder
    // they run in.
    const std::filesystem::path marker = dir / "ran.txt";
    write_file("evil", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    chmod("evil", 0755);
    // The same script as evil but without the execute permission, so that only the permission can
    // decide between the two.
    write_file("plain", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::create_directory("folder");
    struct test_case {
        const char* name;
        std::string value;
        bool used;
    };
    const test_case cases[] = {
        {"a bare name", "evil", false},
        {"a relative path", "./evil", false},
        {"a relative path through a folder", "folder/../evil", false},
        {"a folder", (dir / "folder").string(), false},
        {"a file that is not executable", (dir / "plain").string(), false},
        {"empty", "", false},
        {"an absolute path to a program", (dir / "evil").string(), true},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("COMSPEC", c.value.c_str(), 1);
        EXPECT_EQ(interpreter_path(), c.used ? c.value : bundled);
        // The file to delete does not exist, so the command changes nothing when the bundled
        // interpreter runs it. The marker then tells whether the script ran instead.
        run_command("DEL NONE.DAT > NUL");
        EXPECT_EQ(std::filesystem::exists(marker), c.used);
        std::filesystem::remove(marker);
    }
    unsetenv("COMSPEC");
    EXPECT_TRUE(trapped.empty());
}

// Two different failures: a path that names nothing is passed over by interpreter_path, while a
// file with execute permission passes that check and fails only when the system tries to start it.
// The second is the one that raises error 5.
TEST_F(devices_test, interpreter_that_cannot_start_raises_5) {
    setenv("COMSPEC", "/no/such/interpreter", 1);
    EXPECT_NE(interpreter_path(), "/no/such/interpreter") << "COMSPEC must name an executable";
    std::ofstream("not-a-program") << "\x7f" "garbage";
    chmod("not-a-program", 0755);
    setenv("COMSPEC", (dir / "not-a-program").c_str(), 1);
    run_command("DEL X");
    unsetenv("COMSPEC");
    EXPECT_EQ(trapped, std::vector<int>{5});
}

TEST_F(devices_test, untrapped_error_reports_and_waits_for_a_key) {
    install_trap(nullptr);
    g.program_name = "TALLYDIR";
    // The report starts on a new line, so from row 10 it lands on row 11 and the prompt on row 13.
    locate(10, 1);
    // The q arrives before the wait for a key begins and is discarded with the rest of the typed
    // keys; the later z is what ends the program.
    type_keys("q", 100);
    type_keys("z", 1000);
    int status = test_support::run_to_end([] { raise_error(err_file_not_found); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(screen_text(11).substr(0, 34), "File not found in module TALLYDIR ");
    EXPECT_EQ(screen_text(11).substr(34, 11), "at address ");
    EXPECT_EQ(screen_text(13).substr(0, 31), "Hit any key to return to system");
    EXPECT_EQ(poll_key(), "") << "the key typed before the wait was thrown away, z ended it";
}

// With redirected output the report goes to standard output and no key is typed here, so a wait
// would have nothing to end it. The console is started again after the flag is set, so that it
// starts with its output redirected.
TEST_F(devices_test, untrapped_error_with_redirected_output_does_not_wait) {
    headless.stdout_redirected = true;
    start_console("TALLYDIR", device_kind::headless);
    int status = test_support::run_to_end([] { raise_error(err_disk_not_ready); });
    EXPECT_EQ(status, 1);
    // Only the first 42 characters are compared, up to the middle of the word address, which
    // leaves out the address itself.
    EXPECT_EQ(headless.stdout_bytes.substr(0, 42), "\r\nDisk not ready in module TALLYDIR at add");
    EXPECT_EQ(headless.stdout_bytes.substr(headless.stdout_bytes.size() - 2), "\r\n");
}

// The untrapped report opens with these texts, so a changed word here also changes what a failing
// program prints.
TEST(error_table, every_number_has_its_text) {
    struct {
        int number;
        const char* text;
    } table[] = {{5, "Illegal function call"}, {7, "Out of memory"}, {24, "Device timeout"},
                 {25, "Device fault"}, {27, "Out of paper"}, {52, "Bad file name or number"},
                 {53, "File not found"}, {54, "Bad file mode"}, {55, "File already open"},
                 {57, "Device I/O error"}, {61, "Disk full"}, {62, "Input past end of file"},
                 {64, "Bad file name"}, {67, "Too many files"}, {68, "Device unavailable"},
                 {70, "Permission denied"}, {71, "Disk not ready"}, {72, "Disk-media error"},
                 {75, "Path/File access error"}, {76, "Path not found"}};
    for (const auto& e : table) EXPECT_EQ(error_text(e.number), e.text);
}

TEST_F(devices_test, disk_full_without_a_trap_reports_once) {
    install_trap(nullptr);
    headless.stdout_redirected = true;
    start_console("TALLYDIR", device_kind::headless);
    int status = test_support::run_to_end([] {
        // The file is opened before the failure is armed, so the open succeeds and the first
        // system call after it is the one that finds the disk full.
        open_file("OUT.DAT", 1, file_mode::output);
        fail_system_call(1, ENOSPC, true);
        // 10000 lines of 25 bytes, line ends included, make 250000 bytes, enough to push buffered
        // output to the disk before the loop is over.
        for (int k = 0; k < 10000; ++k) write_line(1, {"A LINE OF THE CATALOGUE"});
    });
    fail_system_call(0, 0);
    EXPECT_EQ(status, 1);
    std::string report = "\r\nDisk full in module TALLYDIR at address ";
    EXPECT_EQ(headless.stdout_bytes.substr(0, report.size()), report);
    // The search starts past the report's own Disk full, which begins at offset 2, so it finds
    // only a second report, such as one raised while the ending closes the file.
    EXPECT_EQ(headless.stdout_bytes.find("Disk full", 5), std::string::npos) << headless.stdout_bytes;
}

// Each call prints 85 characters as 80 and 5 with two line ends, 89 bytes, so 5000 calls make
// 445000 bytes. Part of that must be in the file before the close and all of it afterwards.
TEST_F(devices_test, printer_batch_mode_sends_the_same_bytes_a_block_at_a_time) {
    headless.capture_printer = false;
    setenv("QUORBIN_PRINTER", "batch.prn", 1);
    printer_batch(true);
    for (int k = 0; k < 5000; ++k) printer_line({std::string(85, 'x')}, true);
    long size_before_close = static_cast<long>(std::filesystem::file_size("batch.prn"));
    EXPECT_GT(size_before_close, 0) << "full blocks went out";
    close_all_files();
    std::string line = std::string(80, 'x') + "\r\n" + std::string(5, 'x') + "\r\n";
    EXPECT_EQ(std::filesystem::file_size("batch.prn"), 5000 * line.size());
    printer_line({"tail"}, true);
    // The printer is already open and the short line is still held in memory, so the next system
    // call is the one that sends it. Its failure shows at the close, as error 25.
    fail_system_call(1, EIO);
    close_all_files();
    fail_system_call(0, 0);
    unsetenv("QUORBIN_PRINTER");
    printer_batch(false);
    EXPECT_EQ(trapped, std::vector<int>{25}) << "the kept bytes could not be sent";
}

// A printer device or FIFO that takes no byte for the printer's timeout (shortened here) gives
// error 24, whether no reader has opened it or its reader takes nothing; one whose reader keeps
// reading gets every byte, however long. A printer command has no timeout.
TEST_F(devices_test, a_printer_that_takes_nothing_times_out) {
    headless.capture_printer = false;
    setenv("QUORBIN_TEST_PRINTER_TIMEOUT_MS", "200", 1);
    const std::string page(100000, 'p'); // more than a pipe holds
    // The page is 1250 full lines of 80, each followed by an automatic line end, which makes
    // 102500 bytes. That includes the last line, although the call asks for no line end.
    std::string printed;
    for (std::size_t at = 0; at < page.size(); at += 80) printed += page.substr(at, 80) + "\r\n";
    mkfifo("LPT.FIFO", 0644);
    struct printer_case {
        const char* what;
        const char* printer;
        std::function<std::thread()> reader; // started before printing, joined after
        std::vector<int> errors;
        std::string received;
    };
    // Shared with the second case, whose reader function stores its descriptor here for the loop
    // to close.
    int idle_reader = -1;
    const printer_case cases[] = {
        {"a FIFO that no reader opens", "LPT.FIFO", [] { return std::thread(); }, {24}, ""},
        {"a FIFO whose reader takes nothing",
         "LPT.FIFO",
         [&] {
             // With O_NONBLOCK this open returns at once without a writer. A blocking one would
             // wait for the printer to open the FIFO, which happens only later on this same
             // thread.
             idle_reader = open("LPT.FIFO", O_RDONLY | O_NONBLOCK);
             return std::thread();
         },
         {24},
         ""},
        {"a FIFO whose reader is slow",
         "LPT.FIFO",
         [] {
             // This reader needs a thread of its own, because it reads until the writer closes the
             // FIFO. Its 100 ms delay stays below the 200 ms timeout.
             return std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 std::ofstream("READ.PRN") << file_bytes("LPT.FIFO");
             });
         },
         {},
         printed},
        {"a command that reads late",
         "|sleep 1; cat > READ.PRN",
         [] { return std::thread(); },
         {},
         printed},
    };
    for (const printer_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a case that should receive nothing would find the file of an earlier one; a
        // missing file reads as empty.
        std::filesystem::remove("READ.PRN");
        setenv("QUORBIN_PRINTER", c.printer, 1);
        trapped.clear();
        std::thread reader = c.reader();
        auto start = std::chrono::steady_clock::now();
        printer_line({page}, false);
        close_all_files();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The join comes after close_all_files because the reader finishes only when the printer
        // has closed its end of the FIFO.
        if (reader.joinable()) reader.join();
        // An idle reader left open would still count as a reader of the FIFO in the next case.
        if (idle_reader >= 0) close(idle_reader);
        idle_reader = -1;
        EXPECT_EQ(trapped, c.errors);
        EXPECT_EQ(file_bytes("READ.PRN"), c.received);
        // The upper bound catches a printer that hangs, and leaves room for the command that
        // sleeps for a second, five times the timeout.
        EXPECT_LT(seconds, 5.0);
        if (!c.errors.empty()) {
            EXPECT_GE(seconds, 0.2) << "timed out early";
        }
    }
    unsetenv("QUORBIN_PRINTER");
    unsetenv("QUORBIN_TEST_PRINTER_TIMEOUT_MS");
}

// The printer's usual path, which appends each call's bytes where they are kept, gives the same
// bytes, errors and byte counts as the plain path, which builds them a character at a time: for
// random mixes of awkward calls (lines of every length about the width, tabs, CR and LF inside,
// CP437 bytes, numbers, pictures and zones past the line's end), to a file and to a command's
// job, in batch mode and out of it, with a system call failing part-way.
TEST_F(devices_test, printer_paths_give_the_same_bytes) {
    headless.capture_printer = false;
    const std::string s79(79, 'a'), s80(80, 'b'), s81(81, 'c'), s160(160, 'd'), s170(170, 'e');
    const std::string s70(70, 'f');
    const std::function<void()> calls[] = {
        [] { printer_line({""}, true); },
        [] { printer_line({""}, false); },
        [&] { printer_line({s79}, true); },
        [&] { printer_line({s79}, false); },
        [] { printer_line({"AB. A:\\README.TXT    60156527"}, true); },
        [&] { printer_line({s80}, true); },
        [&] { printer_line({s81}, false); },
        [&] { printer_line({s160}, true); },
        [&] { printer_line({s170}, false); },
        [&] { printer_line({s70, "0123456789AB"}, true); },
        [] { printer_line({"A\tB\tC"}, false); },
        [] { printer_line({"x", put_tab(20), "y"}, true); },
        [] { printer_line({"\xB0\xB1\xB2 \xC9\xCD\xBB \x80\xFF"}, false); },
        [] { printer_line({"CR\rLF\nCRLF\r\n"}, false); },
        [] { printer_line({std::string_view("NUL\0NUL", 7), "\x1A"}, true); },
        [] { printer_line({12345, next_zone, -2.5f, "text"}, true); },
        [] { printer_line({next_zone, next_zone, next_zone, next_zone, next_zone, next_zone}, false); },
        [] { printer_line({using_picture("###.##", 3.14159f), "after", 7}, false); },
    };
    struct printer_run {
        std::string printed;
        std::vector<int> errors;
        long long given = 0, taken = 0;
    };
    // Prints 5000 calls picked by the seed and returns all that can be observed. Two runs with the
    // same seed make the same calls, so plain is the only difference between the runs compared.
    auto run = [&](const char* printer, bool batch, bool plain, int failing_call, unsigned seed) {
        // Both destinations append, so bytes left by the run before would be counted into this
        // one.
        std::filesystem::remove("OUT.PRN");
        setenv("QUORBIN_PRINTER", printer, 1);
        printer_batch(batch);
        printer_plain_path(plain);
        trapped.clear();
        // The generator's sequence is fixed by the C++ standard and the remainder picks the call,
        // so a failing seed gives the same calls on another machine.
        std::mt19937 pick(seed);
        // Armed before the first call, so that opening the printer counts as system call 1; 0 arms
        // nothing.
        fail_system_call(failing_call, EIO);
        for (int k = 0; k < 5000; ++k) calls[pick() % std::size(calls)]();
        close_all_files();
        // Disarmed before the output is read back, so that the failure cannot hit the test's own
        // file access or the next run.
        fail_system_call(0, 0);
        printer_run result{file_bytes("OUT.PRN"), trapped, printer_bytes_given(),
                           printer_bytes_taken()};
        printer_batch(false);
        printer_plain_path(false);
        return result;
    };
    // Two destinations, two modes, five failure points and two seeds make 40 combinations, each
    // printed once by either path.
    for (const char* printer : {"OUT.PRN", "|cat >> OUT.PRN"})
        for (bool batch : {false, true})
            // Batch mode makes a system call a block: the open, the blocks, the close, the job.
            for (int failing_call : batch ? std::vector{0, 1, 2, 3, 4} : std::vector{0, 1, 2, 40, 900})
                for (unsigned seed : {1u, 2u}) {
                    SCOPED_TRACE(std::string(printer) + (batch ? ", batch" : "") +
                                 ", failing call " + std::to_string(failing_call) + ", seed " +
                                 std::to_string(seed));
                    printer_run plain = run(printer, batch, true, failing_call, seed);
                    printer_run usual = run(printer, batch, false, failing_call, seed);
                    EXPECT_GT(plain.printed.size(), 150000u) << "most of it went out";
                    // Proves that the armed failure was reached: a number beyond the last system
                    // call would leave no error and test nothing.
                    EXPECT_EQ(plain.errors.empty(), failing_call == 0);
                    // Compared inside EXPECT_TRUE so that a mismatch does not dump two printouts
                    // of over 150000 bytes into the log.
                    EXPECT_TRUE(usual.printed == plain.printed) << "the bytes differ";
                    EXPECT_EQ(usual.errors, plain.errors);
                    EXPECT_EQ(usual.given, plain.given);
                    EXPECT_EQ(usual.taken, plain.taken);
                }
    unsetenv("QUORBIN_PRINTER");
}
