// The catalogue and its side files change together: a delete whose DEL or REN fails says what
// it did, and a change that a program left behind (QUORBIN.JNL) is finished or undone by the
// next program that uses the folder.
#include "tests/commands/writing_support.h"

#include "commands/commands.h"
#include "shell/shell.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace commands_test;
using test_support::file_bytes;
using test_support::write_file;

namespace {

class transaction_test : public writing_test {
  protected:
    std::string long_names() const {
        return fs::exists(data / "LONGNAME.DAT") ? file_bytes(data / "LONGNAME.DAT") : "";
    }
    // Two disks, XY with a long name (the deep scan), OT without.
    void add_two_disks() {
        make_image(root / "one.img", {{"A/", ""}, {"A/Long Name One.txt", "one"}});
        make_image(root / "other.img", {{"PLAIN.TXT", "other"}});
        ASSERT_EQ(on_data({"add", "XY", "deep", "--drive", "one.img", "--tree"}).status, 0);
        ASSERT_EQ(on_data({"add", "OT", "other", "--drive", "other.img"}).status, 0);
        ASSERT_NE(long_names(), "");
    }
};

// An interpreter that fails DEL or REN when told to, and runs the real one otherwise.
std::string failing_interpreter(const fs::path& folder) {
    fs::path script = folder / "failing-command";
    write_file(script, "#!/bin/sh\n"
                       "case \"$2\" in\n"
                       "DEL*) [ -n \"$FAIL_DEL\" ] && { echo 'Access denied'; exit 1; } ;;\n"
                       "REN*) [ -n \"$FAIL_REN\" ] && { echo 'Access denied'; exit 1; } ;;\n"
                       "esac\n"
                       "exec '" +
                           interpreter_program() + "' \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    return script.string();
}

} // namespace

// A DEL that fails leaves the disk, its long names and the catalogue as they were, and the
// delete says it failed; a REN that fails after the DEL is made good by the program's own rename,
// and the disk is gone with its long names.
TEST_F(transaction_test, a_delete_whose_del_or_ren_fails_says_what_it_did) {
    add_two_disks();
    const std::string catalog_before = catalog(), names_before = long_names();
    std::string comspec = "COMSPEC=" + failing_interpreter(root);

    run_result del = on_data({"delete", "XY"}, {comspec, "FAIL_DEL=1"});
    EXPECT_EQ(del.status, 2) << del.err;
    EXPECT_NE(del.err.find("XY is still in the catalogue"), std::string::npos) << del.err;
    EXPECT_EQ(catalog(), catalog_before);
    EXPECT_EQ(long_names(), names_before);
    EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
    EXPECT_EQ(file_bytes(data / "TEMP.DAT"), "") << "as a delete that found no disk leaves it";

    run_result ren = on_data({"delete", "XY"}, {comspec, "FAIL_REN=1"});
    EXPECT_EQ(ren.status, 0) << ren.err;
    EXPECT_EQ(catalog().find("XY. "), std::string::npos) << catalog();
    EXPECT_NE(catalog().find("OT. "), std::string::npos);
    EXPECT_EQ(long_names(), "");
    EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
    EXPECT_FALSE(fs::exists(data / "TEMP.DAT"));
}

// Journals as a program stopped at each stage leaves them: one written before every new version
// was (OPEN) is undone, appended files cut back and side files removed; one that says every new
// version is written (DONE) is carried out, whatever renames were made already. A journal that is
// not whole, or names a file that no change has, is left, with everything else, and the error
// said.
TEST_F(transaction_test, a_change_left_behind_is_finished_or_undone_by_the_next_program) {
    const std::string old_block =
        "AB. A:\\ ----------------------> FIRST\r\nAB. A:\\A.TXT            1\r\n";
    const std::string new_block =
        "XY. A:\\ ----------------------> NEW\r\nXY. A:\\B.TXT            2\r\n";
    const std::string old_name = "AB. A:\\A.TXT,\"a long a.txt\"\r\n";
    const std::string old_disk = "AB. A:\\ ----------------------> FIRST,\"/a.img\"\r\n";
    const std::string new_disk = "XY. A:\\ ----------------------> NEW,\"/b.img, a copy\"\r\n";
    const std::string old_entry = "AB. A:\\A.TXT,\"1990-01-01 00:00:00\"\r\n";
    const std::string new_entry = "XY. A:\\B.TXT,\"1991-01-01 00:00:00\"\r\n";
    const std::string size = std::to_string(old_block.size());
    struct journal_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // what the stopped program left
        std::vector<std::pair<std::string, std::string>> after; // "" for a file that is not there
        int status;
    } cases[] = {
        {"an add stopped during its file lines",
         {{"CATALOG.DAT", old_block + new_block.substr(0, 40)},
          {"ID.NEW", "XY\r\n"},
          {"DESCRIPT.NEW", "NEW\r\n"},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nAPPEND CATALOG.DAT " + size +
                              "\r\nAPPEND LONGNAME.DAT -\r\nSIDE DESCRIPT.NEW DESCRIPT.DAT\r\n"
                              "SIDE ID.NEW ID.DAT\r\nEND\r\n"},
          {"LONGNAME.DAT", "XY. A:\\B.TXT,\"b\"\r\n"}},
         {{"CATALOG.DAT", old_block},
          {"ID.DAT", "AB\r\n"},
          {"DESCRIPT.DAT", "FIRST\r\n"},
          {"ID.NEW", ""},
          {"DESCRIPT.NEW", ""},
          {"LONGNAME.DAT", ""}},
         0},
        {"an add stopped after its first rename",
         {{"CATALOG.DAT", old_block + new_block},
          {"ID.NEW", "XY\r\n"},
          {"DESCRIPT.DAT", "NEW\r\n"},
          {"QUORBIN.JNL",
           "QUORBIN.JNL 1\r\nDONE\r\nAPPEND CATALOG.DAT " + size +
               "\r\nSIDE DESCRIPT.NEW DESCRIPT.DAT\r\nSIDE ID.NEW ID.DAT\r\nEND\r\n"}},
         {{"CATALOG.DAT", old_block + new_block},
          {"ID.DAT", "XY\r\n"},
          {"DESCRIPT.DAT", "NEW\r\n"},
          {"ID.NEW", ""}},
         0},
        {"a delete stopped between DEL and REN",
         {{"TEMP.DAT", new_block},
          {"LONGNAME.NEW", ""},
          {"LONGNAME.DAT", old_name},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nDONE\r\nSIDE TEMP.DAT CATALOG.DAT EMPTY\r\n"
                          "SIDE LONGNAME.NEW LONGNAME.DAT\r\nEND\r\n"}},
         {{"CATALOG.DAT", new_block}, {"LONGNAME.DAT", ""}, {"TEMP.DAT", ""}, {"LONGNAME.NEW", ""}},
         0},
        {"an add stopped during its details",
         {{"CATALOG.DAT", old_block + new_block},
          {"DISKINFO.DAT", old_disk + new_disk.substr(0, 30)},
          {"FILEINFO.DAT", old_entry},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nAPPEND CATALOG.DAT " + size +
                              "\r\nAPPEND DISKINFO.DAT " + std::to_string(old_disk.size()) +
                              "\r\nAPPEND FILEINFO.DAT " + std::to_string(old_entry.size()) +
                              "\r\nEND\r\n"}},
         {{"CATALOG.DAT", old_block}, {"DISKINFO.DAT", old_disk}, {"FILEINFO.DAT", old_entry}},
         0},
        {"a rescan stopped after its catalogue's rename",
         {{"CATALOG.DAT", new_block},
          {"DISKINFO.NEW", new_disk},
          {"DISKINFO.DAT", old_disk},
          {"FILEINFO.NEW", new_entry},
          {"FILEINFO.DAT", old_entry},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nDONE\r\nSIDE TEMP.DAT CATALOG.DAT\r\n"
                          "SIDE DISKINFO.NEW DISKINFO.DAT\r\nSIDE FILEINFO.NEW FILEINFO.DAT\r\n"
                          "END\r\n"}},
         {{"CATALOG.DAT", new_block},
          {"DISKINFO.DAT", new_disk},
          {"FILEINFO.DAT", new_entry},
          {"DISKINFO.NEW", ""},
          {"FILEINFO.NEW", ""}},
         0},
        {"a delete stopped while it wrote TEMP.DAT",
         {{"CATALOG.DAT", old_block},
          {"TEMP.DAT", new_block.substr(0, 20)},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nSIDE TEMP.DAT CATALOG.DAT EMPTY\r\nEND\r\n"}},
         {{"CATALOG.DAT", old_block}, {"TEMP.DAT", "\x01"}},
         0},
        {"a journal that names a file outside the change",
         {{"CATALOG.DAT", old_block}, {"PRINTER.TXT", "printed\r\n"},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nAPPEND PRINTER.TXT 0\r\nEND\r\n"}},
         {{"CATALOG.DAT", old_block}, {"PRINTER.TXT", "printed\r\n"}},
         2},
        {"a journal that is not whole",
         {{"CATALOG.DAT", old_block + new_block},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nAPPEND CATA"}},
         {{"CATALOG.DAT", old_block + new_block},
          {"QUORBIN.JNL", "QUORBIN.JNL 1\r\nOPEN\r\nAPPEND CATA"}},
         2},
    };
    for (const journal_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"CATALOG.DAT", "TEMP.DAT", "LONGNAME.DAT", "LONGNAME.NEW",
                                 "ID.NEW", "DESCRIPT.NEW", "QUORBIN.JNL", "DISKINFO.DAT",
                                 "DISKINFO.NEW", "FILEINFO.DAT", "FILEINFO.NEW"})
            fs::remove(data / name);
        write_file(data / "ID.DAT", "AB\r\n");
        write_file(data / "DESCRIPT.DAT", "FIRST\r\n");
        for (const auto& [name, bytes] : c.files) write_file(data / name, bytes);
        run_result checked = on_data({"check"});
        EXPECT_EQ(checked.status, c.status) << checked.out << checked.err;
        EXPECT_NE(checked.err.find("QUORBIN.JNL"), std::string::npos) << checked.err;
        for (const auto& [name, bytes] : c.after) {
            SCOPED_TRACE(name);
            if (bytes == "\x01") {
                EXPECT_EQ(file_bytes(data / name), "") << "emptied";
            } else if (bytes.empty()) {
                EXPECT_TRUE(!fs::exists(data / name) || file_bytes(data / name).empty());
                if (name.ends_with(".NEW")) {
                    EXPECT_FALSE(fs::exists(data / name));
                }
            } else {
                EXPECT_EQ(file_bytes(data / name), bytes);
            }
        }
        if (c.status == 0) {
            EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
        }
    }
}

// quorbin add --tree killed (SIGKILL) at each of its system calls, then the menus started: the
// catalogue, LONGNAME.DAT, ID.DAT, DESCRIPT.DAT and the details are all as before the add or all
// as after it.
TEST_F(transaction_test, an_add_killed_at_any_system_call_keeps_all_of_its_files_or_none) {
    make_image(root / "one.img", {{"A/", ""}, {"A/Long Name One.txt", "one"}, {"B.TXT", "bb"}});
    make_image(root / "first.img", {{"First Long.txt", "1"}});
    ASSERT_EQ(on_data({"add", "AB", "first", "--drive", "first.img", "--tree"}).status, 0);
    auto state = [&] {
        return std::vector<std::string>{catalog(),
                                        long_names(),
                                        file_bytes(data / "ID.DAT"),
                                        file_bytes(data / "DESCRIPT.DAT"),
                                        without_added_times(file_bytes(data / "DISKINFO.DAT")),
                                        file_bytes(data / "FILEINFO.DAT")};
    };
    const std::vector<std::string> before = state();
    fs::path saved = root / "saved";
    fs::copy(data, saved, fs::copy_options::recursive);
    ASSERT_EQ(on_data({"add", "XY", "deep", "--drive", "one.img", "--tree"}).status, 0);
    const std::vector<std::string> after = state();
    ASSERT_NE(after[1].find("XY. A:\\A\\LONGNA~1.TXT"), std::string::npos) << after[1];
    int kills = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k));
        fs::remove_all(data);
        fs::copy(saved, data, fs::copy_options::recursive);
        int status = run_killed_at_then_start(
            data, root, {"add", "XY", "deep", "--drive", "one.img", "--tree"}, k);
        ASSERT_NE(status, -1);
        bool killed = status == 128 + SIGKILL;
        kills += killed;
        std::vector<std::string> now = state();
        EXPECT_TRUE(now == before || now == after) << now[0] << now[1];
        EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
        EXPECT_FALSE(fs::exists(data / "ID.NEW"));
        if (!killed) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(now, after);
            break;
        }
    }
    EXPECT_GT(kills, 20);
}
