// quorbin add: key A's rules and key A's bytes, and nothing left behind by a disk that does not
// scan or an ID or description that is refused.
#include "tests/commands/writing_support.h"

#include "maintenance/maintenance.h"
#include "shell/shell.h"

using namespace commands_test;
using test_support::file_bytes;
using test_support::files_of;

namespace {

class add_test : public writing_test {
  protected:
    // Key A of the menus in `folder`, on the headless console with the real interpreter and
    // TALLYDIR, the floppy in A: and the keys typed ahead.
    void add_by_key_a(const fs::path& folder, const fs::path& image, std::string_view keys) {
        fs::path old = fs::current_path();
        fs::current_path(folder);
        setenv("QUORBIN_DRIVE_A", image.c_str(), 1);
        setenv("COMSPEC", interpreter_program().c_str(), 1);
        console::start_headless();
        console::install_trap(shell::disk_error_trap);
        state::g = {};
        state::read_settings();
        console::type_keys(keys);
        EXPECT_EQ(test_support::run_to_end(maintenance::add_records), -1) << "key A waited for a key";
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        fs::current_path(old);
    }
};

// The same floppy added by key A and by the command leaves the same bytes in every file, but for
// the time each was catalogued.
TEST_F(add_test, leaves_the_bytes_key_a_leaves) {
    const std::vector<floppy_file> full = {
        {"README.TXT", "fifteen bytes!\n"}, {"GAMES/", ""}, {"NOEXT", std::string(70000, 'x')},
        {"ZERO.DAT", ""}};
    // Caps Lock is forced on, so plain letters come in upper case. A floppy with no entry shows
    // the disk-check box once in the second pass.
    const struct {
        const char* name;
        std::vector<floppy_file> files;
        std::string keys;
    } floppies[] = {{"full", full, " ab\rgames and tools\r"}, {"empty", {}, " ab\rgames and tools\r "}};
    for (const auto& [name, files, keys] : floppies) {
        SCOPED_TRACE(name);
        fs::path image = root / (std::string(name) + ".img"), menu = root / "menu";
        make_image(image, files);
        fs::remove_all(menu);
        ASSERT_EQ(quorbin({"-C", "menu", "init"}).status, 0);
        // One disk there already, so that the block is appended after another.
        ASSERT_EQ(quorbin({"-C", "menu", "add", "ZZ", "FIRST", "--drive", image.string()}).status, 0);
        fs::remove_all(data);
        fs::copy(menu, data);
        add_by_key_a(menu, image, keys);
        auto result = on_data({"add", "ab", "GAMES AND TOOLS", "--drive", image.filename().string()});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(files_but_times(data), files_but_times(menu));
        EXPECT_NE(catalog().find("AB. A:\\ ----------------------> GAMES AND TOOLS\r\n"), std::string::npos);
    }
}

// No disk, a damaged image, or a listing that is not one: status 1 with the reason, and every
// file but the scan's own (its listing, and the details it removes) as it was: no header line
// is kept.
TEST_F(add_test, a_disk_that_does_not_scan_adds_nothing) {
    fs::path good = root / "good.img", damaged = root / "damaged.img", fake = root / "fake-command";
    make_image(good, {{"A.TXT", "a"}});
    make_damaged_image(damaged);
    test_support::write_file(fake, "#!/bin/sh\nprintf 'NOT A LISTING\\r\\n' > DOS-CK1.DAT\n");
    fs::permissions(fake, fs::perms::owner_all);
    ASSERT_EQ(on_data({"add", "ZZ", "FIRST", "--drive", "good.img"}).status, 0);
    struct row {
        const char* what;
        std::vector<std::string> args, settings;
        std::string reason;
    } rows[] = {
        {"no disk", {"add", "AB", "X"}, {}, "Disk not ready"},
        {"damaged", {"add", "AB", "X", "--drive", "damaged.img"}, {}, "Disk-media error"},
        {"not a listing", {"add", "AB", "X", "--drive", "good.img"}, {"COMSPEC=" + fake.string()},
         "DOS-CK1.DAT holds no listing of TALLYDIR"},
    };
    auto kept_files = [&] {
        test_support::snapshot files = files_of(data, data / "DOS-CK1.DAT");
        files.erase("DS-DISK.DAT");
        files.erase("DS-FILE.DAT");
        return files;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::snapshot before = kept_files();
        auto result = on_data(r.args, r.settings);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("add: the scan of A:"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(r.reason), std::string::npos) << result.err;
        EXPECT_EQ(kept_files(), before);
    }
}

// Key A's rules for the ID and the description; each refusal leaves every file as it was.
TEST_F(add_test, refuses_what_key_a_refuses) {
    fs::path image = root / "good.img";
    make_image(image, {{"A.TXT", "a"}});
    ASSERT_EQ(on_data({"add", "AB", "FIRST", "--drive", "good.img"}).status, 0);
    struct row {
        std::string id, description;
        int status;
        std::string message;
    } rows[] = {
        {"ab", "again", 1, "ab is a duplicate ID"},
        {"A", "x", 1, "2 characters long"},
        {"ABC", "x", 1, "2 characters long"},
        {"A,", "x", 1, "no comma"},
        {"\"A", "x", 1, "no comma"},
        {" A", "x", 1, "starts with no blank"},
        {"A\x01", "x", 1, "control"},
        {"CD", "a, b", 1, "no comma"},
        {"CD", " \"quoted\"", 1, "double quote"},
        {"CD", "   ", 1, "empty"},
        {"CD", std::string(256, 'x'), 1, "at most 255"},
        {"CD", "tab\tinside", 1, "control"},
        {"CD", "smile \xF0\x9F\x98\x80", 2,
         "holds U+1F600 (\xF0\x9F\x98\x80), which code page 437 has not"},
        {"\xE2\x82\xAC"
         "A",
         "euro", 2,
         "the disk ID \"\xE2\x82\xAC"
         "A\" holds U+20AC (\xE2\x82\xAC), which code page 437 has not"},
        {"CD", "pause \xE2\x80\x8B", 2, "holds U+200B (\xE2\x80\x8B), which"},
        {"CD", "broken \xC3", 2,
         "add: the description is not UTF-8: byte 0xC3 at byte 8 starts no character\n"},
        {"CD", "\xC0\xAF overlong", 2, "add: the description is not UTF-8: byte 0xC0 at byte 1"},
    };
    test_support::snapshot before = files_of(data);
    for (const row& r : rows) {
        SCOPED_TRACE(r.id + " / " + r.description);
        auto result = on_data({"add", r.id, r.description, "--drive", "good.img"});
        EXPECT_EQ(result.status, r.status);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(files_of(data), before);
    }
}

// UTF-8 in, code page 437 in the files; blanks around the description dropped as the entry
// screen drops them; the longest description key A takes is stored whole.
TEST_F(add_test, stores_the_description_in_code_page_437) {
    fs::path image = root / "good.img";
    make_image(image, {});
    const std::string longest(255, 'L');
    struct row {
        std::string id, given, stored;
    } rows[] = {
        {"AB", "  Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 \xE2\x95\x94\xE2\x95\x90  ", "Caf\x82 d\x82j\x85 \xC9\xCD"},
        {"\xC3\x89" "1", "accented ID", "accented ID"},
        {"CD", longest, longest},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.given);
        auto result = on_data({"add", r.id, r.given, "--drive", "good.img"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(file_bytes(data / "DESCRIPT.DAT"), r.stored + "\r\n");
    }
    EXPECT_NE(catalog().find("\x90" "1. A:\\ ----------------------> accented ID\r\n"), std::string::npos);
}

// Another program holds the lock for longer than the wait: "catalogue busy", status 1, nothing
// written; once it lets go, the add goes through.
TEST_F(add_test, waits_for_the_lock_then_gives_up) {
    fs::path image = root / "good.img";
    make_image(image, {{"A.TXT", "a"}});
    int held = test_support::hold_flock(data / "QUORBIN.LCK");
    ASSERT_GE(held, 0);
    test_support::snapshot before = files_of(data);
    auto result = on_data({"add", "AB", "X", "--drive", "good.img"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("catalogue busy"), std::string::npos) << result.err;
    EXPECT_EQ(files_of(data), before);
    ::close(held);
    EXPECT_EQ(on_data({"add", "AB", "X", "--drive", "good.img"}).status, 0);
}

TEST_F(add_test, usage_errors_and_help) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out_start, err_piece;
    } rows[] = {
        {{"add"},
         2,
         "",
         "quorbin add: missing ID\nUsage: quorbin add [--drive PATH] [--tree] [--all] [--hash] ID DESCRIPTION\n"},
        {{"add", "AB"}, 2, "", "quorbin add: missing DESCRIPTION\n"},
        {{"add", "AB", "X", "--bogus"},
         2,
         "",
         "quorbin add: unknown option --bogus (put -- before"},
        {{"add", "AB", "X", "--drive"}, 2, "", "quorbin add: --drive needs a PATH after it\n"},
        {{"add", "AB", "X", "Y"}, 2, "", "quorbin add: an argument too many: Y\n"},
        {{"add", "AB", "X", "--drive", "no-such.img"}, 1, "", "no-such.img: No such file"},
        {{"add", "--help"},
         0,
         "Usage: quorbin add [--drive PATH] [--tree] [--all] [--hash] ID DESCRIPTION\n\nCatalogues the disk",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        auto result = on_data(r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out.rfind(r.out_start, 0), 0u) << result.out;
        EXPECT_NE(result.err.find(r.err_piece), std::string::npos) << result.err;
    }
    EXPECT_EQ(catalog(), "");
}

} // namespace
