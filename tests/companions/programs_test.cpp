// The real LOCATE and PRINT programs, run in a temporary folder with standard output to a file
// and the printer a file (QUORBIN_PRINTER).
#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the real LOCATE and PRINT programs as child processes and compares everything they leave
// behind: standard output, standard error, exit status and the printer file. Each test writes
// CATALOG.DAT (and LONGNAME.DAT for the long names) into the fixture's temporary folder, calls
// run(), and compares the outcome and read(printer) with text built by hand. PRINT adds to the end
// of the printer file, so a loop that prints more than once removes that file before each case. A
// status of -1 stands for a child that did not exit by itself, such as one ended by a signal.
struct outcome {
    std::string out, err;
    int status = -1;
};

// Three disks chosen so that the texts below tell matches from header lines. README is a file on
// AA and on AB and also stands in AB's label, so searching it gives three matches, one of them a
// header line. The last header has 32 characters before its label, and 48 more make exactly 80,
// the width at which the printer breaks a line.
const std::string catalogue =
    "AA. A:\\ ----------------------> SYSTEM DISK\r\n"
    "AA. A:\\README            4096\r\n"
    "AA. A:\\COMMAND.COM      32767\r\n"
    "AB. A:\\ ----------------------> README FILES\r\n"
    "AB. A:\\README.TXT         100\r\n"
    "AB. A:\\NOTES.TXT          200\r\n"
    "AC. A:\\ ----------------------> " + std::string(48, 'L') + "\r\n" // an 80-character line
    "AC. A:\\GAMES                0\r\n";

class programs_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/quorbin-companions-XXXXXX";
        dir = mkdtemp(pattern);
        printer = dir / "printer.out";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with its argument (no shell between), in the folder.
    // With file_limit, no file the program writes may grow past that many bytes.
    outcome run(const char* program, std::vector<std::string> args, const std::string& printer_setting = "",
                rlim_t file_limit = RLIM_INFINITY, const std::string& print_job = "-") {
        fs::path out = dir / ".stdout", err = dir / ".stderr";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the program
            rlimit limit{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            setenv("QUORBIN_PRINTER", printer_setting.empty() ? printer.c_str() : printer_setting.c_str(), 1);
            if (print_job != "-") setenv("QUORBIN_PRINT_JOB", print_job.c_str(), 1);
            FILE* o = fopen(out.c_str(), "w");
            FILE* e = fopen(err.c_str(), "w");
            dup2(fileno(o), 1);
            dup2(fileno(e), 2);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        outcome result{read(out), read(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        fs::remove(out);
        fs::remove(err);
        return result;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_catalogue(const std::string& bytes) { std::ofstream(dir / "CATALOG.DAT", std::ios::binary) << bytes; }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // The lock file is the data folder's own, made by the first program that locks it.
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "QUORBIN.LCK") names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir, printer;
};

// The count is of matches, not of printed lines. "*.TXT" prints three lines, but AB's header line
// is there only as a heading, so the count is 2. "AB." prints the same three lines and counts 3,
// because there the header line is a match itself. "LLLL" prints an 80-character line, which gets
// one CR LF for the full width and another for its end.
TEST_F(programs_test, print_sends_each_disks_matches_under_its_header_line) {
    write_catalogue(catalogue);
    struct test_case {
        const char* text;
        std::string printed;
        const char* count;
    };
    const test_case cases[] = {
        {"README",
         "AA. A:\\ ----------------------> SYSTEM DISK\r\nAA. A:\\README            4096\r\n"
         "AB. A:\\ ----------------------> README FILES\r\nAB. A:\\README.TXT         100\r\n",
         "      3 RECORD(S) SENT TO THE PRINTER\r\n"},
        {"AB.",
         "AB. A:\\ ----------------------> README FILES\r\nAB. A:\\README.TXT         100\r\n"
         "AB. A:\\NOTES.TXT          200\r\n",
         "      3 RECORD(S) SENT TO THE PRINTER\r\n"},
        {"*.TXT",
         "AB. A:\\ ----------------------> README FILES\r\nAB. A:\\README.TXT         100\r\n"
         "AB. A:\\NOTES.TXT          200\r\n",
         "      2 RECORD(S) SENT TO THE PRINTER\r\n"},
        {"LLLL", "AC. A:\\ ----------------------> " + std::string(48, 'L') + "\r\n\r\n",
         "      1 RECORD(S) SENT TO THE PRINTER\r\n"},
        {"XYZ", "", "      0 RECORD(S) SENT TO THE PRINTER\r\n"},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.text);
        // PRINT would otherwise add this case's lines to those of the case before. Removing a file
        // that is not there is no error, which covers the first round.
        fs::remove(printer);
        outcome o = run(PRINT_PROGRAM, {c.text});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.count);
        EXPECT_EQ(read(printer), c.printed);
    }
}

// É and é (0x90, 0x82) are one letter to both programs; E is another.
TEST_F(programs_test, print_and_locate_fold_the_letters_of_code_page_437) {
    const std::string header = "AE. A:\\ ----------------------> CAF\x90S\r\n", file = "AE. A:\\CAF\x90ME~1.TXT      12\r\n";
    write_catalogue(header + file + "AF. A:\\ ----------------------> OTHER\r\nAF. A:\\CAFE.TXT          3\r\n");
    for (const char* text : {"caf\x82", "CAF\x90", "c?f\x82*"}) {
        SCOPED_TRACE(text);
        fs::remove(printer);
        outcome o = run(PRINT_PROGRAM, {text});
        EXPECT_EQ(o.out, "      2 RECORD(S) SENT TO THE PRINTER\r\n");
        EXPECT_EQ(read(printer), header + file);
        EXPECT_EQ(run(LOCATE_PROGRAM, {text}).out, header + file);
    }
}

// The printer file is filled before the run, as if another program had printed a heading. The old
// bytes must still stand in front of the new ones, so PRINT has to open the file for appending.
TEST_F(programs_test, print_adds_to_what_the_printer_already_has) {
    write_catalogue(catalogue);
    std::ofstream(printer, std::ios::binary) << "    HEADER\r\n\r\n\r\n";
    EXPECT_EQ(run(PRINT_PROGRAM, {"COMMAND"}).status, 0);
    EXPECT_EQ(read(printer), "    HEADER\r\n\r\n\r\nAA. A:\\ ----------------------> SYSTEM DISK\r\n"
                             "AA. A:\\COMMAND.COM      32767\r\n");
}

TEST_F(programs_test, print_reports_a_missing_printer_or_catalogue_and_fails) {
    write_catalogue(catalogue);
    // The folder in this path does not exist, so the printer cannot be opened. PRINT still ends
    // with its count line, which must say 0.
    outcome o = run(PRINT_PROGRAM, {"README"}, (dir / "no-such-folder" / "lpt").string());
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "PRINTER NOT READY (Device unavailable)\r\n      0 RECORD(S) SENT TO THE PRINTER\r\n");

    fs::remove(dir / "CATALOG.DAT");
    o = run(PRINT_PROGRAM, {"README"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "CATALOG.DAT NOT FOUND - NOTHING SENT TO THE PRINTER\r\n");
    // With no catalogue PRINT has to stop before it touches the printer, so not even an empty file
    // may appear. Without any argument it returns 2, which keeps wrong usage apart from the 1 of a
    // missing catalogue.
    EXPECT_FALSE(fs::exists(printer));
    EXPECT_EQ(run(PRINT_PROGRAM, {}).status, 2);
}

// The count is of the records that went out: none to a device that takes nothing or to a printer
// command that fails, those before the failure to a printer that fails part-way.
TEST_F(programs_test, print_counts_only_the_records_that_went_out) {
    write_catalogue(catalogue);
    const std::string first_disk =
        "AA. A:\\ ----------------------> SYSTEM DISK\r\nAA. A:\\README            4096\r\n";
    const std::string all = first_disk + "AB. A:\\ ----------------------> README FILES\r\n"
                                         "AB. A:\\README.TXT         100\r\n";
    struct test_case {
        const char* what;
        std::string printer;
        rlim_t file_limit;
        int status;
        std::string out;
        std::string printed; // what printer.out holds
    };
    const std::string none = "      0 RECORD(S) SENT TO THE PRINTER\r\n";
    const test_case cases[] = {
        {"a device that is full", "/dev/full", RLIM_INFINITY, 1,
         "PRINTER NOT READY (Out of paper)\r\n" + none, ""},
        {"a command that fails", "|false", RLIM_INFINITY, 1,
         "PRINTER NOT READY (Device fault)\r\n"
         "THE PRINTER COMMAND ENDED WITH STATUS 1\r\n" + none, ""},
        {"a command that reads all and fails", "|cat > printer.out; echo 'lp: no queue' >&2; exit 2",
         RLIM_INFINITY, 1, "PRINTER NOT READY (Device fault)\r\nlp: no queue\r\n" + none, all},
        {"an empty command", "|", RLIM_INFINITY, 1,
         "PRINTER NOT READY (Device fault)\r\n"
         "THE PRINTER COMMAND IS EMPTY: IT CANNOT BE STARTED\r\n" + none, ""},
        {"a command that takes all", "|cat > printer.out", RLIM_INFINITY, 0,
         "      3 RECORD(S) SENT TO THE PRINTER\r\n", all},
        {"a file that fills up after the first disk", "", first_disk.size() + 10, 1,
         "PRINTER NOT READY (Device fault)\r\n      1 RECORD(S) SENT TO THE PRINTER\r\n",
         all.substr(0, first_disk.size() + 10)},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(printer);
        outcome o = run(PRINT_PROGRAM, {"README"}, c.printer, c.file_limit);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(read(printer), c.printed);
    }
}

// PRINT prints into the job of the program that started it only when that job is handed over as
// an inherited spool; a QUORBIN_PRINT_JOB that names a file, the catalogue say, is ignored, and
// PRINT makes a job of its own.
TEST_F(programs_test, print_appends_to_a_held_job_only_through_the_spool_handed_over) {
    write_catalogue(catalogue);
    const std::string found =
        "AA. A:\\ ----------------------> SYSTEM DISK\r\nAA. A:\\COMMAND.COM      32767\r\n";
    const std::string printer_command = "|cat >> printer.out";
    test_support::handed_spool held(dir, "    HEADER\r\n\r\n\r\n");
    outcome o = run(PRINT_PROGRAM, {"COMMAND"}, printer_command, RLIM_INFINITY, held.handle);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(held.bytes(), "    HEADER\r\n\r\n\r\n" + found);
    EXPECT_FALSE(fs::exists(printer)) << "the holder of the job runs the command";
    for (std::string forged : {(dir / "CATALOG.DAT").string(), std::string("CATALOG.DAT"), std::string("0:0:0")}) {
        SCOPED_TRACE(forged);
        fs::remove(printer);
        o = run(PRINT_PROGRAM, {"COMMAND"}, printer_command, RLIM_INFINITY, forged);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "      1 RECORD(S) SENT TO THE PRINTER\r\n");
        EXPECT_EQ(read(printer), found);
        EXPECT_EQ(read(dir / "CATALOG.DAT"), catalogue);
    }
}

// Off a terminal LOCATE lists the matches alone. AA's header line is left out, unlike in PRINT,
// and AB's appears only because its label holds README. The 80-character line gets a single CR LF
// here, as the break at the paper's width belongs to the printer. Errors go to standard error, so
// the listing stays empty.
TEST_F(programs_test, locate_writes_the_matching_lines_when_output_is_not_a_terminal) {
    write_catalogue(catalogue);
    outcome o = run(LOCATE_PROGRAM, {"readme"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "AA. A:\\README            4096\r\nAB. A:\\ ----------------------> README FILES\r\n"
                     "AB. A:\\README.TXT         100\r\n");
    EXPECT_EQ(run(LOCATE_PROGRAM, {"AC."}).out,
              "AC. A:\\ ----------------------> " + std::string(48, 'L') + "\r\nAC. A:\\GAMES                0\r\n");

    fs::remove(dir / "CATALOG.DAT");
    o = run(LOCATE_PROGRAM, {"readme"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "CATALOG.DAT NOT FOUND\r\n");
}

// A catalogue of a root-only disk and a disk added with the deep scan, and the long names of
// the deep disk's entries.
const std::string mixed_catalogue =
    "AA. A:\\ ----------------------> ROOT DISK\r\n"
    "AA. A:\\COMMAND.COM      32767\r\n"
    "AA. A:\\CHESS.DOC          10\r\n"
    "AB. A:\\ ----------------------> DEEP DISK\r\n"
    "AB. A:\\README.TXT          15\r\n"
    "AB. A:\\GAMES                0\r\n"
    "AB. A:\\GAMES\\CHESS.COM      1234\r\n"
    "AB. A:\\GAMES\\CHESSM~1.COM       777\r\n"
    "AB. A:\\A\\B\\C\\DEEP.TXT         0\r\n"
    "AB. A:\\PHOTOS\\MYHOLI~1.JPG        99\r\n";
// Each line ties a DOS path, written with its disk as in the catalogue, to a long name in quotes.
// The second name has a comma in it, so the quotes and not the comma must mark where a name ends.
const std::string mixed_long_names = "AB. A:\\GAMES\\CHESSM~1.COM,\"Chess Master.com\"\r\n"
                                     "AB. A:\\PHOTOS\\MYHOLI~1.JPG,\"My Holiday, 1998.jpg\"\r\n";

// The details the command line records, long names of root entries among them: LOCATE and PRINT
// never read them, so that key C finds what it always found.
const std::string mixed_entry_details =
    "AA. A:\\COMMAND.COM,\"1993-01-01 06:00:00\",\"A\",,,0,\"My Holiday Command.com\"\r\n"
    "AA. A:\\CHESS.DOC,\"1993-01-01 06:00:00\",\"A\",,,0,\"Grand Master Notes.doc\"\r\n"
    "AB. A:\\GAMES\\CHESSM~1.COM,\"1993-01-01 06:00:00\",\"A\",,,0,\"Another Name.com\"\r\n";

// LOCATE's lines and PRINT's printout on the mixed catalogue, with and without LONGNAME.DAT:
// without it every output is what a root-only reading gives; with it long names match too and
// stand beside the DOS name of each match that has one. FILEINFO.DAT changes nothing.
TEST_F(programs_test, locate_and_print_on_deep_and_root_only_disks) {
    write_catalogue(mixed_catalogue);
    std::ofstream(dir / "FILEINFO.DAT", std::ios::binary) << mixed_entry_details;
    const std::string chess = "AB. A:\\GAMES\\CHESS.COM      1234\r\n",
                      master = "AB. A:\\GAMES\\CHESSM~1.COM       777",
                      photo = "AB. A:\\PHOTOS\\MYHOLI~1.JPG        99",
                      with_master = master + "  \"Chess Master.com\"\r\n",
                      with_photo = photo + "  \"My Holiday, 1998.jpg\"\r\n";
    struct test_case {
        const char* text;
        bool long_names;
        std::string found;
    };
    const test_case cases[] = {
        {"chess", false, "AA. A:\\CHESS.DOC          10\r\n" + chess + master + "\r\n"},
        {"chess", true, "AA. A:\\CHESS.DOC          10\r\n" + chess + with_master},
        {"CHESS.COM", true, chess},
        {"*.COM", true, "AA. A:\\COMMAND.COM      32767\r\n" + chess + with_master},
        {"DEEP.TXT", false, "AB. A:\\A\\B\\C\\DEEP.TXT         0\r\n"},
        {"b\\c", false, "AB. A:\\A\\B\\C\\DEEP.TXT         0\r\n"},
        {"holiday", false, ""},
        {"holiday", true, with_photo},
        {"master.COM", true, with_master},
        {"grand master", true, ""},
        {"grand master", false, ""},
        {"my*.jpg", true, with_photo},
        {"*.JPG", true, with_photo},
        {"1998", true, with_photo},
        {"AB.", true,
         "AB. A:\\ ----------------------> DEEP DISK\r\nAB. A:\\README.TXT          15\r\n"
         "AB. A:\\GAMES                0\r\n" + chess + with_master +
         "AB. A:\\A\\B\\C\\DEEP.TXT         0\r\n" + with_photo},
        {"AA.", true, mixed_catalogue.substr(0, mixed_catalogue.find("AB."))},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.long_names ? " with long names" : ""));
        fs::remove(dir / "LONGNAME.DAT");
        if (c.long_names) std::ofstream(dir / "LONGNAME.DAT", std::ios::binary) << mixed_long_names;
        outcome o = run(LOCATE_PROGRAM, {c.text});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.found);
        fs::remove(printer);
        o = run(PRINT_PROGRAM, {c.text});
        EXPECT_EQ(o.status, 0);
        // Each disk's matches under its header line, which a label's match holds itself.
        auto header_of = [&](const std::string& disk) {
            std::size_t at = mixed_catalogue.find(disk + ". A:\\ --");
            return mixed_catalogue.substr(at, mixed_catalogue.find("\r\n", at) + 2 - at);
        };
        std::string printed, last_disk;
        for (std::size_t at = 0, end; (end = c.found.find("\r\n", at)) != std::string::npos; at = end + 2) {
            std::string line = c.found.substr(at, end + 2 - at), disk = line.substr(0, 2);
            if (disk != last_disk && line != header_of(disk)) printed += header_of(disk);
            printed += line;
            last_disk = disk;
        }
        EXPECT_EQ(read(printer), printed);
    }
}

// The catalogue under a name in another case is found; two such names and no exact one are
// refused rather than guessed, as QUORBIN itself refuses them.
TEST_F(programs_test, the_catalogue_is_found_ignoring_case_but_never_guessed) {
    std::ofstream(dir / "catalog.dat", std::ios::binary) << catalogue;
    EXPECT_EQ(run(LOCATE_PROGRAM, {"COMMAND"}).out, "AA. A:\\COMMAND.COM      32767\r\n");
    // This second name needs a file system that tells upper from lower case. Neither name is
    // exactly CATALOG.DAT, so both programs must refuse, and PRINT must do so before it makes a
    // printer file.
    std::ofstream(dir / "Catalog.dat", std::ios::binary) << catalogue;
    outcome o = run(LOCATE_PROGRAM, {"COMMAND"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "CATALOG.DAT CANNOT BE OPENED\r\n");
    o = run(PRINT_PROGRAM, {"COMMAND"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "CATALOG.DAT CANNOT BE OPENED - NOTHING SENT TO THE PRINTER\r\n");
    EXPECT_FALSE(fs::exists(printer));
}

// How the printer lays out one line: a CR LF after every 80th character, then the line end.
std::string on_paper(const std::string& line) {
    std::string out;
    std::size_t at = 0;
    // The position never passes the end of the line, so the subtraction cannot wrap. A line of 200
    // characters gives pieces of 80, 80 and 40; one of exactly 80 leaves an empty rest, which
    // comes out as a blank line.
    for (; line.size() - at >= 80; at += 80) out += line.substr(at, 80) + "\r\n";
    return out + line.substr(at) + "\r\n";
}

// Lines many times longer than any buffer are found by what lies anywhere in them and come out
// whole, each with its CR LF; the records after them are found as well. A line that is long
// only for its blanks is the short line it holds.
TEST_F(programs_test, lines_of_any_length_are_found_and_written_whole) {
    const std::size_t long_run = (1 << 20) + 3; // longer than the buffer
    const std::string header =
        "AD. A:\\ ----------------------> " + std::string(long_run, 'D') + " NEEDLE";
    const std::string readme = "AD. A:\\README.DOC    " + std::string(long_run, '7');
    const std::string games = "AD. A:\\GAMES.BAT        9", notes = "AD. A:\\NOTES.BAT        8";
    const std::string last = "AD. A:\\LAST.TXT         1";
    // The blanks stand before GAMES.BAT and after NOTES.BAT, so both ends of a line are tried. The
    // expected lines below are without them. LAST.TXT follows to show that reading is back in step
    // after the long lines.
    write_catalogue(catalogue + header + "\r\n" + readme + "\r\n" + std::string(long_run, ' ') +
                    games + "\r\n" + notes + std::string(long_run, ' ') + "\r\n" + last + "\r\n");
    struct test_case {
        const char* text;
        std::vector<std::string> listed, printed;
    };
    const test_case cases[] = {
        {"NEEDLE", {header}, {header}},
        {"README.DOC", {readme}, {header, readme}},
        {"*.BAT", {games, notes}, {header, games, notes}},
        {"LAST", {last}, {header, last}},
        {"AD.", {header, readme, games, notes, last}, {header, readme, games, notes, last}},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string listed, printed;
        for (const std::string& line : c.listed) listed += line + "\r\n";
        for (const std::string& line : c.printed) printed += on_paper(line);
        outcome o = run(LOCATE_PROGRAM, {c.text});
        EXPECT_EQ(o.status, 0);
        // Comparing inside EXPECT_TRUE keeps a failure's message to two sizes instead of more than
        // a megabyte of text.
        EXPECT_TRUE(o.out == listed) << o.out.size() << " bytes listed, not " << listed.size();
        fs::remove(printer);
        o = run(PRINT_PROGRAM, {c.text});
        // The number comes from the listed lines, because a header line printed only as a heading
        // is not counted: "README.DOC" prints two records and reports 1.
        EXPECT_EQ(o.out, "      " + std::to_string(c.listed.size()) +
                             " RECORD(S) SENT TO THE PRINTER\r\n");
        std::string paper = read(printer);
        EXPECT_TRUE(paper == printed) << paper.size() << " bytes printed, not " << printed.size();
    }
}

// Signs a shell would act on are plain text: nothing is redirected, piped or run.
TEST_F(programs_test, a_text_with_shell_signs_is_taken_literally) {
    write_catalogue(catalogue + "AD. A:\\ ----------------------> A>B|C;&$ \"D\" E\r\n");
    // Taken before any program runs, so the list holds just the catalogue. The comparison at the
    // end then rules out out.txt and x, and also a printer.out, which a search without matches
    // must not create.
    std::vector<std::string> before = files();
    outcome o = run(LOCATE_PROGRAM, {"a>b|c;&$ \"d\" e"});
    EXPECT_EQ(o.out, "AD. A:\\ ----------------------> A>B|C;&$ \"D\" E\r\n");
    EXPECT_EQ(run(PRINT_PROGRAM, {"> out.txt; touch x"}).out, "      0 RECORD(S) SENT TO THE PRINTER\r\n");
    EXPECT_EQ(files(), before);
}

// --help and --version answer only as the sole argument; after "--" the argument is the text,
// one that looks like an option too; a lone unknown option is refused with the usage.
TEST_F(programs_test, options_only_before_the_end_of_options) {
    // The label holds every option text tried below, so each one can be found as plain text once
    // it follows "--". Searching for "--" must give this line alone, though the other header lines
    // have dashes in their arrows: the arrow is not part of what is searched.
    const std::string header = "AD. A:\\ ----------------------> --HELP -V --VERSION --\r\n";
    const std::string file = "AD. A:\\-V.TXT              5\r\n";
    write_catalogue(catalogue + header + file);
    struct test_case {
        std::vector<std::string> args;
        int status;
        std::string out_start, err_start; // NAME stands for the program's name
        std::string found;                // the records listed and printed
    };
    const test_case cases[] = {
        {{"--help"}, 0, "Usage: NAME [--] TEXT\n       NAME --help | --version\n", "", ""},
        {{"--version"}, 0, "NAME " QUORBIN_VERSION "\n", "", ""},
        {{"--", "--help"}, 0, "", "", header},
        {{"--", "--version"}, 0, "", "", header},
        {{"--", "-V"}, 0, "", "", header + file},
        {{"--", "--"}, 0, "", "", header},
        {{"--", "AD."}, 0, "", "", header + file},
        {{"-V"}, 2, "", "NAME: unknown option -V\nUsage: NAME [--] TEXT\n", ""},
        {{"--HELP"}, 2, "", "NAME: unknown option --HELP\n", ""},
        {{"--help", "x"}, 2, "", "", ""},
    };
    for (const char* program : {LOCATE_PROGRAM, PRINT_PROGRAM}) {
        const std::string name = fs::path(program).filename();
        auto named = [&](std::string text) {
            // Each search starts again from the front, so the loop ends only because no program's
            // own name contains NAME in capitals.
            for (std::size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
            return text;
        };
        for (const test_case& c : cases) {
            SCOPED_TRACE(name + " " + ::testing::PrintToString(c.args));
            fs::remove(printer);
            outcome o = run(program, c.args);
            EXPECT_EQ(o.status, c.status);
            // Only the start is compared, and an empty start fits any output. The case of "--help"
            // with a second argument is therefore judged by its status and by the absence of a
            // printer file.
            EXPECT_TRUE(o.err.starts_with(named(c.err_start))) << o.err;
            if (c.found.empty()) {
                EXPECT_TRUE(o.out.starts_with(named(c.out_start))) << o.out;
                EXPECT_FALSE(fs::exists(printer));
            } else if (name == "print") {
                // Each record ends in one line feed, so counting those counts the records. The
                // printout equals the list found because every such list begins with its disk's
                // header line, and PRINT has no heading to add.
                auto records = std::count(c.found.begin(), c.found.end(), '\n');
                EXPECT_EQ(o.out, "      " + std::to_string(records) + " RECORD(S) SENT TO THE PRINTER\r\n");
                EXPECT_EQ(read(printer), c.found);
            } else {
                EXPECT_EQ(o.out, c.found);
            }
        }
    }
}

} // namespace
