// quorbin check: what a reader would trip over, one finding a line, and the lock it takes.
#include "tests/commands/reading_support.h"

#include "tests/console/support.h"

namespace {

using commands_test::data_folder;

const std::string ab = "AB. A:\\ ----------------------> GAMES\r\n";
const std::string ab_file = "AB. A:\\README.TXT        4096\r\n";
const std::string cd = "CD. A:\\ ----------------------> WORK\r\n";
const std::string cd_file = "CD. A:\\LETTER.TXT          12\r\n";

TEST(check, reports_each_fault_with_its_line) {
    data_folder folder("check");
    struct row {
        const char* name;
        std::string catalogue;
        std::string findings;
    } rows[] = {
        {"clean", ab + ab_file + cd + cd_file, ""},
        {"empty", "", ""},
        {"a line before the first header", cd_file + ab + ab_file,
         "CATALOG.DAT:1: belongs to no disk: no disk header line before it\n"},
        {"a line shorter than an ID", ab + "\r\n" + ab_file,
         "CATALOG.DAT:2: belongs to no disk: shorter than an ID\n"},
        {"an ID in two blocks", ab + ab_file + cd + cd_file + ab_file,
         "CATALOG.DAT:5: disk AB again, apart from its block at line 1\n"},
        {"LF, CR and nothing at the ends",
         ab + "AB. A:\\X.TXT     1\n" + "AB. A:\\Y.TXT     1\r" + "AB. A:\\Z.TXT     1",
         "CATALOG.DAT:2: ends in a LF alone, not CR LF\n"
         "CATALOG.DAT:3: ends in a CR alone, not CR LF\n"
         "CATALOG.DAT:4: no CR LF at the end of the last line\n"
         "CATALOG.DAT:4: disk AB: its add did not finish: its last file line stops part-way\n"},
        {"a byte 26 before the end", ab + ab_file + "\x1a" + cd + cd_file,
         "CATALOG.DAT:3: byte 26 at offset 70: the 69 bytes after it are never read\n"},
        {"a byte 26 last", ab + ab_file + "\x1a", ""},
        {"disks with no file lines (an empty floppy, a failed scan)",
         ab + cd + cd_file + "EF. A:\\ ---------------------->\r\n", ""},
        {"a block with no header line",
         ab + ab_file + cd_file + "CD. A:\\NOTES.TXT            7\r\n" + ab_file,
         "CATALOG.DAT:3: disk CD has no disk header line: its block opens with a file line\n"
         "CATALOG.DAT:5: disk AB again, apart from its block at line 1\n"},
        {"an add cut in the middle of a line", ab + ab_file + cd + "CD. A:\\LETT",
         "CATALOG.DAT:4: no CR LF at the end of the last line\n"
         "CATALOG.DAT:4: disk CD: its add did not finish: its last file line stops part-way\n"},
        {"an add cut between CR and LF", ab + ab_file + cd + "CD. A:\\LETTER.TXT          12\r",
         "CATALOG.DAT:4: ends in a CR alone, not CR LF\n"
         "CATALOG.DAT:4: disk CD: its add did not finish: its last file line stops part-way\n"},
        {"a next add cut in its ID", ab + ab_file + "C",
         "CATALOG.DAT:3: no CR LF at the end of the last line\n"
         "CATALOG.DAT:3: belongs to no disk: shorter than an ID\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        folder.write("CATALOG.DAT", r.catalogue);
        auto result = folder.run({"check"});
        EXPECT_EQ(result.out, r.findings);
        EXPECT_EQ(result.status, r.findings.empty() ? 0 : 1);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(commands_test::read_whole(folder / "CATALOG.DAT"), r.catalogue) << "check changes nothing";
    }
}

// The last disk's add against DOS-CK2.DAT, the file lines of the last scan, which the add writes
// before it appends them: fewer lines in the catalogue, the same as the scan's first ones, is an
// add that did not finish; every state that a finished add, an empty floppy, a failed scan, a
// delete or a rescan leaves is clean.
TEST(check, reports_a_last_add_that_did_not_finish) {
    data_folder folder("check-last-add");
    const std::string cd_notes = "CD. A:\\NOTES.TXT            7\r\n";
    struct row {
        const char* name;
        std::string catalogue, last_scan;
        std::string findings;
    } rows[] = {
        {"the add finished", ab + ab_file + cd + cd_file + cd_notes, cd_file + cd_notes, ""},
        {"part of its file lines", ab + ab_file + cd + cd_file, cd_file + cd_notes,
         "CATALOG.DAT:3: disk CD: its add did not finish: the catalogue holds 1 of the 2 file "
         "lines of its scan in DOS-CK2.DAT\n"},
        {"none of its file lines", ab + ab_file + cd, cd_file + cd_notes,
         "CATALOG.DAT:3: disk CD: its add did not finish: the catalogue holds 0 of the 2 file "
         "lines of its scan in DOS-CK2.DAT\n"},
        {"an empty floppy or a failed scan", ab + ab_file + cd, "", ""},
        {"the last disk deleted", ab + ab_file, cd_file + cd_notes, ""},
        {"another disk rescanned", ab + ab_file + cd + cd_file,
         ab_file + "AB. A:\\NEW.TXT              1\r\n", ""},
        {"a scan other than the block", ab + ab_file + cd + cd_file, cd_notes + cd_file, ""},
        {"no DOS-CK2.DAT", ab + ab_file + cd, "-", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        folder.write("CATALOG.DAT", r.catalogue);
        std::filesystem::remove(folder / "DOS-CK2.DAT");
        if (r.last_scan != "-") folder.write("DOS-CK2.DAT", r.last_scan);
        auto result = folder.run({"check"});
        EXPECT_EQ(result.out, r.findings);
        EXPECT_EQ(result.status, r.findings.empty() ? 0 : 1);
        EXPECT_EQ(result.err, "");
    }
}

// A line of DISKINFO.DAT or FILEINFO.DAT whose key is no line of the catalogue is a detail left
// without its disk or entry: reported with its line, whatever its fields hold (commas in quotes
// among them). Lines that have theirs, and files that are not there, are no finding.
TEST(check, reports_details_without_their_catalogue_line) {
    data_folder folder("check-details");
    const std::string catalogue = ab + ab_file + cd + cd_file;
    const std::string ab_info = "AB. A:\\ ----------------------> GAMES,\"/img/a, b.img\",1,2\r\n";
    const std::string readme_info = "AB. A:\\README.TXT,\"1999-01-01 00:00:00\",\"A\",,,0,\"a, b\"\r\n";
    const std::string letter_info = "CD. A:\\LETTER.TXT,\"\",\"\",,,0,\"\"\r\n";
    struct row {
        const char* name;
        std::string disks, entries; // "-": not there
        std::string findings;
    } rows[] = {
        {"in step", ab_info, readme_info + letter_info, ""},
        {"none there", "-", "-", ""},
        {"empty", "", "", ""},
        {"a disk deleted, its details left",
         ab_info + "EF. A:\\ ----------------------> GONE,\"/x\"\r\n", readme_info,
         "DISKINFO.DAT:2: EF. A:\\ ----------------------> GONE: no such disk header line in "
         "CATALOG.DAT\n"},
        {"a header line of another description", "AB. A:\\ ----------------------> GAME,\"\"\r\n", "-",
         "DISKINFO.DAT:1: AB. A:\\ ----------------------> GAME: no such disk header line in "
         "CATALOG.DAT\n"},
        {"an entry rescanned away", ab_info,
         readme_info + "AB. A:\\OLD.TXT,\"\"\r\n" + letter_info + "CD. A:\\LETTER,\"\"\r\n",
         "FILEINFO.DAT:2: AB. A:\\OLD.TXT: no such file line in CATALOG.DAT\n"
         "FILEINFO.DAT:4: CD. A:\\LETTER: no such file line in CATALOG.DAT\n"},
        {"a header line as an entry's key", "-", ab_info,
         "FILEINFO.DAT:1: AB. A:\\ ----------------------> GAMES: no such file line in CATALOG.DAT\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        folder.write("CATALOG.DAT", catalogue);
        for (const auto& [name, bytes] : {std::pair{"DISKINFO.DAT", r.disks}, {"FILEINFO.DAT", r.entries}}) {
            std::filesystem::remove(folder / name);
            if (bytes != "-") folder.write(name, bytes);
        }
        auto result = folder.run({"check"});
        EXPECT_EQ(result.out, r.findings);
        EXPECT_EQ(result.status, r.findings.empty() ? 0 : 1);
        EXPECT_EQ(result.err, "");
    }
}

// A delete cut short between its DEL and its REN left the catalogue in TEMP.DAT: check puts it
// back, says so, and checks it.
TEST(check, finishes_an_interrupted_replacement_first) {
    data_folder folder("check-replacement");
    folder.write("TEMP.DAT", ab + ab_file);
    auto result = folder.run({"check"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quorbin: TEMP.DAT: put back as CATALOG.DAT, its replacement having been cut short\n");
    EXPECT_EQ(commands_test::read_whole(folder / "CATALOG.DAT"), ab + ab_file);
    EXPECT_FALSE(std::filesystem::exists(folder / "TEMP.DAT"));
    std::filesystem::remove(folder / "CATALOG.DAT");
    auto missing = folder.run({"check"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "quorbin: " + folder.path.string() +
                  " holds no catalogue (no CATALOG.DAT): 'quorbin init' makes one there, and -C "
                  "DIR or QUORBIN_DATA names the folder of another\n");
}

// check takes the lock exclusive: a reader's shared hold keeps it waiting like a writer's.
TEST(check, waits_for_any_holder_of_the_lock) {
    data_folder folder("check-lock");
    folder.write("CATALOG.DAT", ab + ab_file);
    for (int operation : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(operation == LOCK_EX ? "a writer" : "a reader");
        int fd = ::open((folder / "QUORBIN.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(fd, operation), 0);
        auto result = folder.run({"check"}, {"QUORBIN_TEST_LOCK_WAIT_MS=200"});
        ::close(fd);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "quorbin: QUORBIN.LCK: catalogue busy\n");
    }
}

} // namespace
