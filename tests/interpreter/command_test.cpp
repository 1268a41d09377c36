// The real interpreter, copied into a temporary tree laid out as it is installed:
//   ROOT/bin/                  the system's own programs (a stand-in tallydir)
//   ROOT/libexec/quorbin/      the interpreter and stand-ins for locate and print
//   ROOT/data/                 the current directory of every run
// The stand-ins write their command tail, or copy their input, so that a test sees exactly
// what reached the program.
#include "interpreter/interpreter.h"
#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct outcome {
    std::string out; // everything the interpreter and its program wrote on standard output
    int status = -1;
};

class command_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-command-XXXXXX";
        root = mkdtemp(pattern);
        data = root / "data";
        own = root / "libexec" / "quorbin";
        fs::create_directories(data);
        fs::create_directories(own);
        fs::create_directories(root / "bin");
        fs::copy_file(COMMAND_PROGRAM, own / "command");
        script(own / "locate", "{ printf '%s' \"$#\"; printf ':%s' \"$@\"; } > '" +
                                   (root / "tail.txt").string() + "'");
        script(own / "print", "cat");
        script(root / "bin" / "tallydir", "printf 'A. LISTING\\r\\n'");
    }
    void TearDown() override { fs::remove_all(root); }

    static void script(const fs::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    // Runs `command /C line` in the data folder with the extra environment settings.
    outcome run(const std::string& line, std::vector<std::pair<std::string, std::string>> env = {},
                std::vector<std::string> args = {}) {
        fs::path out = root / "stdout.txt";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(data.c_str()) != 0) _exit(127);
            setenv("PATH", "/usr/bin:/bin", 1);
            unsetenv("QUORBIN_PRINTER");
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            FILE* f = fopen(out.c_str(), "w");
            FILE* e = fopen((root / "stderr.txt").c_str(), "w");
            dup2(fileno(f), 1);
            dup2(fileno(e), 2);
            std::string program = (own / "command").string();
            if (args.empty()) args = {"/C", line};
            std::vector<char*> argv{program.data()};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {read(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> data_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, data, own;
};

// Bytes that a text-mode copy would change or stop at: NUL, Ctrl+Z, bare LF, CR LF, high bytes.
const std::string awkward_bytes = std::string("AB. A:\\X.COM\r\n\0\x1a\n\xff\xe5 end", 23);

TEST_F(command_test, del_deletes_one_file_and_reports_a_missing_one) {
    write(data / "CATALOG.DAT", "x");
    EXPECT_EQ(run("DEL CATALOG.DAT").out, "");
    EXPECT_FALSE(fs::exists(data / "CATALOG.DAT"));
    outcome missing = run("del CATALOG.DAT");
    EXPECT_EQ(missing.out, "File not found\r\n");
    EXPECT_EQ(missing.status, 1);
}

TEST_F(command_test, ren_renames_and_never_replaces) {
    write(data / "TEMP.DAT", "new");
    EXPECT_EQ(run("REN TEMP.DAT CATALOG.DAT").out, "");
    EXPECT_EQ(read(data / "CATALOG.DAT"), "new");
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));

    write(data / "TEMP.DAT", "other");
    EXPECT_EQ(run("ren TEMP.DAT CATALOG.DAT").out, "Duplicate file name or file not found\r\n");
    EXPECT_EQ(read(data / "CATALOG.DAT"), "new");
    EXPECT_EQ(read(data / "TEMP.DAT"), "other");

    EXPECT_EQ(run("REN MISSING.DAT X.DAT").out, "Duplicate file name or file not found\r\n");
    EXPECT_FALSE(fs::exists(data / "X.DAT"));
}

// Names are the DOS names the user typed: a file whose name differs only in case is that file.
TEST_F(command_test, file_names_ignore_case) {
    write(data / "catalog.dat", "old");
    write(data / "temp.dat", "new");
    EXPECT_EQ(run("REN TEMP.DAT CATALOG.DAT").out, "Duplicate file name or file not found\r\n");
    EXPECT_EQ(run("DEL CATALOG.DAT").out, "");
    EXPECT_EQ(run("REN TEMP.DAT CATALOG.DAT").out, "");
    EXPECT_EQ(data_files(), std::vector<std::string>{"CATALOG.DAT"});
    EXPECT_EQ(run("COPY Catalog.Dat COPY.DAT").out, "        1 file(s) copied\r\n");
    EXPECT_EQ(read(data / "COPY.DAT"), "new");
}

// Two files whose names differ from the one given only in case, and none that has it exactly:
// the name is refused, since either could be meant, and nothing is touched.
TEST_F(command_test, a_name_in_two_other_cases_is_refused) {
    for (const char* line : {"DEL CATALOG.DAT", "REN CATALOG.DAT X.DAT", "REN TEMP.DAT CATALOG.DAT",
                             "COPY CATALOG.DAT X.DAT", "COPY CATALOG.DAT LPT1"}) {
        SCOPED_TRACE(line);
        write(data / "catalog.dat", "AA KK");
        write(data / "Catalog.dat", "AA MM");
        write(data / "TEMP.DAT", "AA");
        outcome o = run(line);
        EXPECT_TRUE(o.out.starts_with("Bad file name\r\n")) << o.out;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(data_files(),
                  (std::vector<std::string>{"Catalog.dat", "TEMP.DAT", "catalog.dat"}));
        EXPECT_EQ(read(data / "catalog.dat") + read(data / "Catalog.dat"), "AA KKAA MM");
    }
}

// A read-only file (its mode bits: the tests may run as root, who could write it) is neither
// deleted nor renamed.
TEST_F(command_test, read_only_files_are_neither_deleted_nor_renamed) {
    write(data / "CATALOG.DAT", "old");
    fs::permissions(data / "CATALOG.DAT", fs::perms::owner_read | fs::perms::group_read);
    for (const char* line : {"DEL CATALOG.DAT", "REN CATALOG.DAT X.DAT"}) {
        SCOPED_TRACE(line);
        outcome o = run(line);
        EXPECT_EQ(o.out, "Access denied\r\n");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(data_files(), std::vector<std::string>{"CATALOG.DAT"});
    }
}

// A catalogue kept elsewhere through a symbolic link is replaced where it lies, beside the old
// file, by the DEL and REN that replace it; the link stays. The link may be relative, and the
// file may lie on another file system than the data folder.
TEST_F(command_test, a_catalogue_that_is_a_link_is_replaced_where_it_points) {
    struct stat shm {};
    struct stat here {};
    bool other_fs = ::stat("/dev/shm", &shm) == 0 && ::stat(root.c_str(), &here) == 0 &&
                    shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0;
    fs::path shm_folder = fs::path("/dev/shm") / root.filename();
    struct link_case {
        fs::path file; // where the catalogue lies
        fs::path link; // what the link says
    };
    std::vector<link_case> cases = {{root / "kept" / "cat.dat", root / "kept" / "cat.dat"},
                                    {root / "kept" / "cat.dat", "../kept/cat.dat"}};
    if (other_fs) cases.push_back({shm_folder / "cat.dat", shm_folder / "cat.dat"});
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_directories(c.file.parent_path());
        write(c.file, "old");
        fs::create_symlink(c.link, data / "CATALOG.DAT");
        write(data / "TEMP.DAT", "new");
        EXPECT_EQ(run("REN TEMP.DAT CATALOG.DAT").out, "Duplicate file name or file not found\r\n");
        EXPECT_EQ(run("DEL CATALOG.DAT").out, "");
        EXPECT_EQ(run("REN TEMP.DAT CATALOG.DAT").out, "");
        EXPECT_TRUE(fs::is_symlink(data / "CATALOG.DAT"));
        EXPECT_EQ(read(c.file), "new");
        EXPECT_EQ(data_files(), std::vector<std::string>{"CATALOG.DAT"});
        EXPECT_EQ(std::distance(fs::directory_iterator(c.file.parent_path()), {}), 1)
            << "nothing left beside the catalogue";
        fs::remove(data / "CATALOG.DAT");
        fs::remove_all(c.file.parent_path());
    }
}

// "> FILE" writes FILE anew: a symbolic link there is replaced by the new file and the file it
// pointed at is left alone, and a FIFO there is refused rather than waited on.
TEST_F(command_test, output_redirection_never_writes_through_a_link) {
    write(root / "victim.txt", "victim");
    fs::create_symlink(root / "victim.txt", data / "DOS-CK1.DAT");
    EXPECT_EQ(run("TALLYDIR > DOS-CK1.DAT").out, "");
    EXPECT_FALSE(fs::is_symlink(data / "DOS-CK1.DAT"));
    EXPECT_EQ(read(data / "DOS-CK1.DAT"), "A. LISTING\r\n");
    EXPECT_EQ(read(root / "victim.txt"), "victim");
    fs::remove(data / "DOS-CK1.DAT");
    ::mkfifo((data / "DOS-CK1.DAT").c_str(), 0644);
    outcome o = run("TALLYDIR > DOS-CK1.DAT");
    EXPECT_EQ(o.out, "File creation error\r\n");
    EXPECT_EQ(o.status, 1);
}

TEST_F(command_test, copy_to_a_file_keeps_every_byte) {
    write(data / "CATALOG.DAT", awkward_bytes);
    write(data / "OLD.DAT", "a longer old content that must go");
    EXPECT_EQ(run("COPY CATALOG.DAT OLD.DAT").out, "        1 file(s) copied\r\n");
    EXPECT_EQ(read(data / "OLD.DAT"), awkward_bytes);

    EXPECT_EQ(run("COPY CATALOG.DAT CATALOG.DAT").out,
              "File cannot be copied onto itself\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(read(data / "CATALOG.DAT"), awkward_bytes);

    outcome missing = run("COPY NONE.DAT X.DAT");
    EXPECT_EQ(missing.out, "File not found\r\n        0 file(s) copied\r\n");
    EXPECT_FALSE(fs::exists(data / "X.DAT"));
}

// Every name of the printer appends the file to it unchanged.
TEST_F(command_test, copy_to_the_printer_appends_every_byte) {
    fs::path printer = root / "printer.out";
    write(printer, "HEADER\r\n");
    write(data / "CATALOG.DAT", awkward_bytes);
    std::string expected = "HEADER\r\n";
    for (const char* device : {"LPT1", "lpt1:", "PRN", "/b LPT1"}) {
        SCOPED_TRACE(device);
        outcome o = run(std::string("COPY CATALOG.DAT ") + device, {{"QUORBIN_PRINTER", printer}});
        EXPECT_EQ(o.out, "        1 file(s) copied\r\n");
        expected += awkward_bytes;
        EXPECT_EQ(read(printer), expected);
    }
    EXPECT_EQ(data_files(), std::vector<std::string>{"CATALOG.DAT"})
        << "no file named after the device";
}

TEST_F(command_test, copy_to_a_printer_command_gives_it_every_byte) {
    fs::path received = root / "piped.out";
    fs::path printer = root / "lp";
    script(printer, "cat > '" + received.string() + "'; echo noise; echo more >&2");
    write(data / "CATALOG.DAT", awkward_bytes);
    std::string piped = "|";
    piped += printer.string();
    outcome o = run("COPY CATALOG.DAT LPT1", {{"QUORBIN_PRINTER", piped}});
    EXPECT_EQ(o.out, "        1 file(s) copied\r\n") << "the command's own output is thrown away";
    EXPECT_EQ(read(received), awkward_bytes);
}

// A printer command that fails is a write fault, told with its own message.
TEST_F(command_test, copy_to_a_printer_command_that_fails_is_told) {
    write(data / "CATALOG.DAT", awkward_bytes);
    const std::string fault = "Write fault error writing device LPT1\r\n";
    const struct {
        const char* printer;
        std::string out;
    } cases[] = {
        {"|echo 'lp: No default destination' >&2; exit 1",
         fault + "lp: No default destination\r\n        0 file(s) copied\r\n"},
        {"|kill -TERM $$",
         fault + "THE PRINTER COMMAND WAS KILLED BY SIGNAL 15\r\n        0 file(s) copied\r\n"},
        {"|", fault + "THE PRINTER COMMAND IS EMPTY: IT CANNOT BE STARTED\r\n        0 file(s) copied\r\n"},
        {"|  ", fault + "THE PRINTER COMMAND IS EMPTY: IT CANNOT BE STARTED\r\n        0 file(s) copied\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        outcome o = run("COPY CATALOG.DAT LPT1", {{"QUORBIN_PRINTER", c.printer}});
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.status, 1);
    }
}

// Inside a printout that another program holds, the copy goes to the end of that job and the
// command is not run. The job is handed over only as an inherited descriptor of a spool, a file
// without a name: any other value of QUORBIN_PRINT_JOB is ignored, the file it names untouched,
// and the copy is a job of its own.
TEST_F(command_test, copy_into_a_held_job_only_through_the_descriptor_handed_over) {
    write(data / "CATALOG.DAT", awkward_bytes);
    fs::path received = root / "piped.out";
    const std::string printer = "|cat >> '" + received.string() + "'";
    test_support::handed_spool held(root, "HEADER\r\n");
    outcome o = run("COPY CATALOG.DAT LPT1", {{"QUORBIN_PRINTER", printer}, {"QUORBIN_PRINT_JOB", held.handle}});
    EXPECT_EQ(o.out, "        1 file(s) copied\r\n");
    EXPECT_EQ(held.bytes(), "HEADER\r\n" + awkward_bytes);
    EXPECT_FALSE(fs::exists(received)) << "the holder runs the command";

    fs::path victim = data / "VICTIM.DAT";
    write(victim, "KEEP\r\n");
    int named = ::open(victim.c_str(), O_RDWR); // inherited: a descriptor of a named file
    int read_only = ::open(("/proc/self/fd/" + std::to_string(held.fd)).c_str(), O_RDONLY);
    struct stat info {};
    ::fstat(held.fd, &info);
    auto handle = [](int fd, const struct stat& of) {
        return std::to_string(fd) + ":" + std::to_string(of.st_dev) + ":" + std::to_string(of.st_ino);
    };
    struct stat victim_info {};
    ::fstat(named, &victim_info);
    const struct {
        const char* what;
        std::string value;
    } forged[] = {
        {"a path to a data file", (data / "CATALOG.DAT").string()},
        {"a path to another file", victim.string()},
        {"a descriptor of a named file", handle(named, victim_info)},
        {"the spool open only for reading", handle(read_only, info)},
        {"another inode", handle(held.fd, victim_info)},
        {"a descriptor that is not open", handle(900, info)},
        {"a value with more after it", held.handle + ":1"},
        {"an empty value", ""},
    };
    for (const auto& f : forged) {
        SCOPED_TRACE(f.what);
        fs::remove(received);
        outcome forged_run = run("COPY CATALOG.DAT LPT1", {{"QUORBIN_PRINTER", printer}, {"QUORBIN_PRINT_JOB", f.value}});
        EXPECT_EQ(forged_run.out, "        1 file(s) copied\r\n");
        EXPECT_EQ(read(received), awkward_bytes) << "a job of its own";
        EXPECT_EQ(read(data / "CATALOG.DAT"), awkward_bytes);
        EXPECT_EQ(read(victim), "KEEP\r\n");
        EXPECT_EQ(held.bytes(), "HEADER\r\n" + awkward_bytes);
    }
    ::close(named);
    ::close(read_only);
}

// A printer FIFO that takes no byte for the printer's timeout (shortened here) is not ready:
// one that no reader opens, and one whose reader takes nothing of a file larger than the pipe
// holds. A FIFO as the file to copy is no file, and is not waited on either.
TEST_F(command_test, copy_to_a_printer_that_takes_nothing_is_not_ready) {
    fs::path fifo = root / "lpt.fifo";
    ::mkfifo(fifo.c_str(), 0644);
    write(data / "CATALOG.DAT", std::string(200000, 'c'));
    const std::vector<std::pair<std::string, std::string>> env = {
        {"QUORBIN_PRINTER", fifo.string()}, {"QUORBIN_TEST_PRINTER_TIMEOUT_MS", "200"}};
    const std::string not_ready =
        "Not ready error writing device LPT1\r\n        0 file(s) copied\r\n";
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader that takes nothing" : "no reader");
        int fd = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        outcome o = run("COPY CATALOG.DAT LPT1", env);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(o.out, not_ready);
        EXPECT_EQ(o.status, 1);
    }
    fs::remove(data / "CATALOG.DAT");
    ::mkfifo((data / "CATALOG.DAT").c_str(), 0644);
    EXPECT_EQ(run("COPY CATALOG.DAT LPT1", env).out,
              "File not found\r\n        0 file(s) copied\r\n");
}

// With no setting the printer is PRINTER.TXT, which cannot print itself.
TEST_F(command_test, default_printer_is_a_file_in_the_current_directory) {
    write(data / "CATALOG.DAT", "LINE\r\n");
    EXPECT_EQ(run("COPY CATALOG.DAT LPT1").out, "        1 file(s) copied\r\n");
    EXPECT_EQ(run("COPY CATALOG.DAT LPT1").out, "        1 file(s) copied\r\n");
    EXPECT_EQ(read(data / "PRINTER.TXT"), "LINE\r\nLINE\r\n");
    EXPECT_EQ(run("COPY PRINTER.TXT LPT1").out,
              "File cannot be copied onto itself\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(read(data / "PRINTER.TXT"), "LINE\r\nLINE\r\n");
}

TEST_F(command_test, redirections_reach_the_program) {
    write(data / "DOS-CK1.DAT", "stale lines from the last scan\r\n");
    EXPECT_EQ(run("TALLYDIR > DOS-CK1.DAT").out, "");
    EXPECT_EQ(read(data / "DOS-CK1.DAT"), "A. LISTING\r\n");
    run("tallydir.exe>>DOS-CK1.DAT");
    EXPECT_EQ(read(data / "DOS-CK1.DAT"), "A. LISTING\r\nA. LISTING\r\n");

    write(data / "IN.TXT", awkward_bytes);
    run("PRINT < IN.TXT > OUT.TXT");
    EXPECT_EQ(read(data / "OUT.TXT"), awkward_bytes);

    write(data / "CATALOG.DAT", "x");
    run("COPY CATALOG.DAT X.DAT > MSG.TXT");
    EXPECT_EQ(read(data / "MSG.TXT"), "        1 file(s) copied\r\n");
}

// An output file is emptied even when the program is missing, and the message stays out of it,
// so that the caller never reads an old listing, nor the message, as a new listing.
TEST_F(command_test, unknown_program_leaves_an_empty_output_file) {
    fs::remove(root / "bin" / "tallydir");
    write(data / "DOS-CK1.DAT", "stale\r\n");
    outcome o = run("TALLYDIR > DOS-CK1.DAT");
    EXPECT_EQ(o.out, "Bad command or file name\r\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(read(data / "DOS-CK1.DAT"), "");
    EXPECT_EQ(run("LOCATE X < NONE.TXT").out, "File not found\r\n");
    EXPECT_FALSE(fs::exists(root / "tail.txt"));
}

// The user's text, quoted, is the program's one argument, after "--" so that a text that looks
// like an option is none, and nothing in it is acted on.
TEST_F(command_test, quoted_user_text_reaches_the_program_unchanged) {
    const std::string texts[] = {"> < | & ; $ \"", "A  B ", "\">X.DAT", "AB.", "-V", "--HELP", "--"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        outcome o = run("LOCATE " + interpreter::quote_argument(text));
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(read(root / "tail.txt"), "2:--:" + text);
        EXPECT_TRUE(data_files().empty());
    }
    run("LOCATE");
    EXPECT_EQ(read(root / "tail.txt"), "0:") << "no tail, no argument";
}

TEST_F(command_test, programs_come_from_the_system_folders_first) {
    fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    script(elsewhere / "locate", "echo PATH-LOCATE > '" + (root / "wrong.txt").string() + "'");
    script(elsewhere / "helper", "printf 'helper %s' \"$1\"");
    std::string path = elsewhere.string() + ":/usr/bin:/bin";
    for (const char* name : {"LOCATE", "locate", "Locate.EXE", "LOCATE.COM"}) {
        SCOPED_TRACE(name);
        fs::remove(root / "tail.txt");
        run(std::string(name) + " X", {{"PATH", path}});
        EXPECT_EQ(read(root / "tail.txt"), "2:--:X");
    }
    EXPECT_FALSE(fs::exists(root / "wrong.txt"));
    EXPECT_EQ(run("HELPER a b", {{"PATH", path}}).out, "helper a b");
}

// Each of the system's programs runs only from where it is installed. One of the same name on
// PATH, or in the system's other folder, never runs in its place, not even when it is missing.
TEST_F(command_test, the_systems_programs_come_only_from_their_own_folders) {
    fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::path wrong = root / "wrong.txt";
    struct test_case {
        const char* line;
        fs::path installed;
        std::vector<fs::path> impostors;
    };
    const test_case cases[] = {
        {"LOCATE X", own / "locate", {root / "bin" / "locate", elsewhere / "locate"}},
        {"print.exe X", own / "print", {root / "bin" / "print", elsewhere / "print"}},
        {"TALLYDIR > DOS-CK1.DAT",
         root / "bin" / "tallydir",
         {own / "tallydir", elsewhere / "tallydir"}},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const fs::path& impostor : c.impostors)
            script(impostor, "echo \"$0\" >> '" + wrong.string() + "'");
        script(c.installed, "printf installed");
        std::string shown = run(c.line, {{"PATH", elsewhere.string()}}).out;
        EXPECT_EQ(shown + read(data / "DOS-CK1.DAT"), "installed");
        fs::remove(c.installed);
        EXPECT_EQ(run(c.line, {{"PATH", elsewhere.string()}}).out, "Bad command or file name\r\n");
    }
    EXPECT_FALSE(fs::exists(wrong)) << read(wrong);
}

// A program lying in the data folder is never run, whatever PATH says and however it is named.
TEST_F(command_test, nothing_runs_from_the_current_directory) {
    fs::remove(root / "bin" / "tallydir");
    fs::path marker = root / "ran.txt";
    script(data / "tallydir", "touch '" + marker.string() + "'");
    std::string path = std::string(".::") + data.string() + ":/usr/bin:/bin";
    for (const char* line :
         {"TALLYDIR", "./tallydir", "data/tallydir", "..\\data\\tallydir", "C:TALLYDIR"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line, {{"PATH", path}}).out, "Bad command or file name\r\n");
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(command_test, pipes_are_refused_and_nothing_runs) {
    outcome o = run("LOCATE A | B");
    EXPECT_EQ(o.out, "Bad command or file name\r\n");
    EXPECT_FALSE(fs::exists(root / "tail.txt"));
    EXPECT_TRUE(data_files().empty());
}

TEST_F(command_test, invocation) {
    write(data / "A.DAT", "x");
    EXPECT_EQ(run("", {}, {"/c", "REN", "A.DAT", "B.DAT"}).status, 0)
        << "several words are one line";
    EXPECT_TRUE(fs::exists(data / "B.DAT"));
    outcome usage = run("", {}, {"DEL", "B.DAT"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(read(root / "stderr.txt").find("usage"), std::string::npos);
    EXPECT_TRUE(fs::exists(data / "B.DAT"));
}

} // namespace
