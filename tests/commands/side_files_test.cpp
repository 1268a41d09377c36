// DISKINFO.DAT and FILEINFO.DAT beside the catalogue: every writer (add, add-images, rescan,
// delete, keys A and B) leaves them in step with it, a failed step keeps nothing of its change,
// and a rescan without --drive scans the source that DISKINFO.DAT records.
#include "tests/commands/writing_support.h"

#include "maintenance/maintenance.h"
#include "shell/shell.h"
#include "store/store.h"

#include <ctime>
#include <functional>
#include <set>
#include <sys/stat.h>

using namespace commands_test;
using test_support::file_bytes;
using test_support::lines_of;
using test_support::write_file;

namespace {

// The real interpreter, which runs the real TALLYDIR, and then removes the details the scan
// handed over: a scan that wrote none.
std::string interpreter_without_details(const fs::path& folder) {
    fs::path script = folder / "command-without-details";
    const std::string run = "'" + interpreter_program() + "' \"$@\"\n";
    write_file(script,
               "#!/bin/sh\n" + run +
                   "status=$?\n"
                   "[ \"$2\" = 'TALLYDIR > DOS-CK1.DAT' ] && rm -f DS-DISK.DAT DS-FILE.DAT\n"
                   "exit $status\n");
    ::chmod(script.c_str(), 0755);
    return script.string();
}

// The key of a side file's line: its first field.
std::string key_of(std::string_view line) {
    return std::string(line.substr(0, line.find(',')));
}

class side_files_test : public writing_test {
  protected:
    void SetUp() override {
        writing_test::SetUp();
        comspec = interpreter_program();
        make_image(root / "one.img", {{"README.TXT", "fifteen bytes!\n"}, {"GAMES/", ""}});
        make_image(root / "two.img", {{"A.TXT", "a"}, {"B.TXT", "bb"}, {"C.TXT", "ccc"}});
        make_image(root / "three.img", {{"NOTES.DOC", "notes"}});
    }
    // A command on the data folder, its scans run by `comspec`.
    run_result run(std::vector<std::string> args, std::vector<std::string> settings = {}) {
        settings.push_back("COMSPEC=" + comspec);
        return on_data(std::move(args), settings);
    }
    // Key A or key B of the menus on the headless console in the data folder, the keys typed
    // ahead; the floppy drive holds `image`.
    void by_menu(void (*operation)(), const fs::path& image, std::string_view keys) {
        fs::path old = fs::current_path();
        fs::current_path(data);
        setenv("QUORBIN_DRIVE_A", image.c_str(), 1);
        setenv("COMSPEC", comspec.c_str(), 1);
        console::start_headless();
        console::install_trap(shell::disk_error_trap);
        state::g = {};
        state::read_settings();
        console::type_keys(keys);
        EXPECT_EQ(test_support::run_to_end(operation), -1) << "the menu waited for a key";
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        fs::current_path(old);
    }
    std::vector<std::string> lines(std::string_view name) const {
        return fs::exists(data / name) ? lines_of(file_bytes(data / name))
                                       : std::vector<std::string>{};
    }
    // The side file's line of the disk, "" when it has none.
    std::string line_of(std::string_view name, std::string_view id) const {
        for (const std::string& line : lines(name))
            if (line.starts_with(id)) return line;
        return {};
    }
    std::string added_of(std::string_view id) const {
        std::string line = line_of("DISKINFO.DAT", id);
        std::string_view header;
        store::disk_details details;
        return store::parse_disk_details_line(line, header, details) ? details.added : "";
    }
    // The side files hold the keys of the catalogue's lines of the disks in `detailed`, in the
    // catalogue's order, and nothing else; check finds nothing.
    void expect_in_step(const std::set<std::string>& detailed) {
        std::vector<std::string> headers, entries;
        for (const std::string& line : lines_of(catalog())) {
            if (!detailed.contains(line.substr(0, 2))) continue;
            if (store::parse_disk_header(line)) {
                headers.push_back(line);
            } else if (auto file = store::parse_file_line(line)) {
                entries.push_back(line.substr(0, line.find('\\') + 1) + std::string(file->name));
            }
        }
        std::vector<std::string> disk_keys, entry_keys;
        for (const std::string& line : lines("DISKINFO.DAT")) disk_keys.push_back(key_of(line));
        for (const std::string& line : lines("FILEINFO.DAT")) entry_keys.push_back(key_of(line));
        EXPECT_EQ(disk_keys, headers);
        EXPECT_EQ(entry_keys, entries);
        run_result checked = on_data({"check"});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    }
    // The disk's lines hold what its scan handed over (DS-DISK.DAT, DS-FILE.DAT), whole, with
    // the time it was catalogued.
    void expect_as_scanned(std::string_view id) {
        std::string line = line_of("DISKINFO.DAT", id), scan = lines("DS-DISK.DAT").at(0);
        std::string_view header;
        store::disk_details recorded, scanned;
        ASSERT_TRUE(store::parse_disk_details_line(line, header, recorded));
        ASSERT_TRUE(store::parse_scan_disk_line(scan, scanned));
        scanned.added = recorded.added;
        EXPECT_EQ(line, store::disk_details_line(header, scanned));
        std::vector<std::string> expected, got;
        for (const std::string& line : lines("DS-FILE.DAT"))
            expected.push_back(std::string(id) + ". A:\\" + line);
        for (const std::string& line : lines("FILEINFO.DAT"))
            if (line.starts_with(id)) got.push_back(line);
        EXPECT_EQ(got, expected);
    }

    std::string comspec;
};

} // namespace

// A table of writers run one after the other on one catalogue; after each the side files match
// the catalogue, and the disk just scanned has what its scan handed over. A disk added has the
// time of its add (key A's from the menu's clock) and keeps it through a rescan.
TEST_F(side_files_test, every_writer_keeps_them_in_step_with_the_catalogue) {
    const fs::path one = root / "one.img", three = root / "three.img";
    std::map<std::string, std::string> first_added;
    struct step {
        const char* what;
        std::function<void()> run;
        std::set<std::string> detailed;
        std::string scanned; // the disk whose lines are its scan's; "" for none
        bool menu = false;
    } steps[] = {
        {"add",
         [&] {
             EXPECT_EQ(run({"add", "AA", "first", "--drive", "one.img"}).status, 0);
         },
         {"AA"},
         "AA"},
        {"add-images",
         [&] {
             EXPECT_EQ(run({"add-images", "--from", "AB", "two.img", "three.img"}).status, 0);
         },
         {"AA", "AB", "AC"},
         "AC"},
        {"key A",
         [&] { by_menu(maintenance::add_records, one, " ad\rby key a\r"); },
         {"AA", "AB", "AC", "AD"},
         "AD",
         true},
        {"rescan --drive",
         [&] {
             EXPECT_EQ(run({"rescan", "AB", "--drive", "one.img"}).status, 0);
         },
         {"AA", "AB", "AC", "AD"},
         "AB"},
        {"delete",
         [&] {
             EXPECT_EQ(run({"delete", "AA"}).status, 0);
         },
         {"AB", "AC", "AD"},
         ""},
        {"key B",
         [&] { by_menu(maintenance::delete_records, one, "AD\r"); },
         {"AB", "AC"},
         "",
         true},
        {"rescan from its source",
         [&] {
             make_image(three, {{"NOTES.DOC", "notes"}, {"LATER.TXT", "added since"}});
             run_result r = run({"rescan", "AC"});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(r.err, "quorbin: rescan: AC is scanned from its recorded source " +
                                  three.string() + "\n");
         },
         {"AB", "AC"},
         "AC"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        std::string before = now_text();
        s.run();
        std::string after = now_text();
        expect_in_step(s.detailed);
        if (!s.scanned.empty()) {
            expect_as_scanned(s.scanned);
            std::string added = added_of(s.scanned);
            if (s.menu) {
                EXPECT_TRUE(added.starts_with("1990-03-07 00:")) << added;
            } else if (!first_added.contains(s.scanned)) {
                EXPECT_TRUE(added >= before && added <= after) << added;
            }
        }
        for (const std::string& id : s.detailed) {
            if (!first_added.contains(id)) first_added[id] = added_of(id);
            EXPECT_EQ(added_of(id), first_added[id]) << id << " keeps the time of its add";
        }
    }
    EXPECT_NE(line_of("DISKINFO.DAT", "AB").find("\"" + one.string() + "\""), std::string::npos)
        << "the source of the rescan";
    EXPECT_NE(line_of("FILEINFO.DAT", "AC. A:\\LATER.TXT"), "");
}

// A step of the change that fails (a side file its owner may not write) keeps nothing of it:
// the catalogue and every side file stay as they were, and the command says so.
TEST_F(side_files_test, a_failed_step_keeps_nothing) {
    ASSERT_EQ(run({"add", "AA", "first", "--drive", "one.img"}).status, 0);
    ASSERT_EQ(run({"add", "AB", "second", "--drive", "two.img"}).status, 0);
    const std::vector<std::string> kept = {"CATALOG.DAT",  "DISKINFO.DAT", "FILEINFO.DAT",
                                           "LONGNAME.DAT", "ID.DAT",       "DESCRIPT.DAT"};
    auto files = [&] {
        std::vector<std::string> bytes;
        for (const std::string& name : kept)
            bytes.push_back(fs::exists(data / name) ? file_bytes(data / name) : "-");
        return bytes;
    };
    struct row {
        std::vector<std::string> args;
        const char* read_only;
        std::string message;
    } rows[] = {
        {{"add", "AC", "third", "--drive", "three.img"}, "FILEINFO.DAT", "nothing was added"},
        {{"add", "AC", "third", "--drive", "three.img"}, "DISKINFO.DAT", "nothing was added"},
        {{"add-images", "three.img"}, "FILEINFO.DAT", "0 of 1 image added"},
        {{"rescan", "AA", "--drive", "three.img"}, "DISKINFO.DAT", "the catalogue is as it was"},
        {{"rescan", "AB"}, "FILEINFO.DAT", "the catalogue is as it was"},
        {{"delete", "AA"}, "FILEINFO.DAT", "AA is still in the catalogue"},
        {{"delete", "AB"}, "DISKINFO.DAT", "AB is still in the catalogue"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " with " + r.read_only + " read-only");
        std::vector<std::string> before = files();
        fs::permissions(data / r.read_only, fs::perms::owner_read | fs::perms::group_read);
        run_result result = run(r.args);
        fs::permissions(data / r.read_only, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(files(), before);
        EXPECT_FALSE(fs::exists(data / "QUORBIN.JNL"));
    }
    expect_in_step({"AA", "AB"});
}

// Without --drive a rescan takes the source DISKINFO.DAT records, when it is the line of the
// disk's header line; a source that is gone changes nothing (status 1, named); a disk with no
// recorded source, or a line of another header, is rescanned from the floppy drive's setting,
// and --drive goes before any of them.
TEST_F(side_files_test, a_rescan_without_drive_takes_the_recorded_source) {
    const fs::path two = root / "two.img", moved = root / "moved.img";
    const std::string floppy = "QUORBIN_DRIVE_A=" + (root / "three.img").string();
    ASSERT_EQ(run({"add", "AA", "first", "--drive", "two.img"}).status, 0);
    const std::string header = lines_of(catalog()).at(0);
    auto first_files = [&] { return lines_of(catalog()).at(1); };

    fs::rename(two, moved);
    std::string catalogue = catalog(), details = file_bytes(data / "DISKINFO.DAT");
    run_result gone = run({"rescan", "AA"}, {floppy});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err,
              "quorbin: rescan: the recorded source of AA is gone, nothing was changed: " +
                  two.string() + ": No such file or directory\n");
    EXPECT_EQ(catalog(), catalogue);
    EXPECT_EQ(file_bytes(data / "DISKINFO.DAT"), details);

    run_result given = run({"rescan", "AA", "--drive", "moved.img"}, {floppy});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.err, "");
    EXPECT_EQ(first_files(), "AA. A:\\A.TXT                1");
    EXPECT_NE(line_of("DISKINFO.DAT", "AA").find(moved.string()), std::string::npos);
    run_result again = run({"rescan", "AA"}, {floppy});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("from its recorded source " + moved.string()), std::string::npos);

    struct row {
        const char* what;
        std::string disk_line; // DISKINFO.DAT's line for AA
    } rows[] = {
        {"no line of the disk", ""},
        {"a line of another header line",
         "AA. A:\\ ----------------------> OTHER,\"" + moved.string() + "\""},
        {"no source recorded", header + ",\"\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(data / "DISKINFO.DAT", r.disk_line.empty() ? "" : r.disk_line + "\r\n");
        run_result from_floppy = run({"rescan", "AA"}, {floppy});
        EXPECT_EQ(from_floppy.status, 0) << from_floppy.err;
        EXPECT_EQ(from_floppy.err, "");
        EXPECT_EQ(first_files(), "AA. A:\\NOTES.DOC            5")
            << "the disk in the floppy drive";
        expect_in_step({"AA"});
    }
}

// A scan that hands over no details gives its disk no line in either file, as before they were
// kept; its rescan takes the old ones out.
TEST_F(side_files_test, a_scan_without_details_gives_no_lines) {
    ASSERT_EQ(run({"add", "AA", "first", "--drive", "one.img"}).status, 0);
    comspec = interpreter_without_details(root);
    ASSERT_EQ(run({"add", "AB", "second", "--drive", "two.img"}).status, 0);
    expect_in_step({"AA"});
    ASSERT_EQ(run({"rescan", "AA", "--drive", "three.img"}).status, 0);
    EXPECT_EQ(file_bytes(data / "DISKINFO.DAT"), "");
    EXPECT_EQ(file_bytes(data / "FILEINFO.DAT"), "");
    expect_in_step({});
}

// --tree, --all and --hash each add their word to QUORBIN_SCAN for the run, keeping the words
// already there and naming none twice.
TEST_F(side_files_test, the_scan_options_add_their_words_to_quorbin_scan) {
    fs::path noting = root / "noting-command";
    write_file(noting, "#!/bin/sh\necho \"$QUORBIN_SCAN\" >> '" + (root / "scan-words").string() +
                           "'\nexec '" + comspec + "' \"$@\"\n");
    ::chmod(noting.c_str(), 0755);
    struct row {
        std::vector<std::string> options;
        std::string setting; // QUORBIN_SCAN, "-" for none
        std::set<std::string> words;
    } rows[] = {
        {{"--all"}, "-", {"all"}},
        {{"--hash", "--tree"}, "-", {"hash", "tree"}},
        {{"--all", "--hash"}, "tree", {"tree", "all", "hash"}},
        {{"--all"}, "all", {"all"}},
        {{}, "archives", {"archives"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting);
        for (const char* command : {"add", "add-images", "rescan"}) {
            SCOPED_TRACE(command);
            fs::remove(root / "scan-words");
            std::vector<std::string> args = {command};
            if (std::string(command) == "add")
                args.insert(args.end(), {"XY", "x", "--drive", "one.img"});
            if (std::string(command) == "add-images") args.push_back("one.img");
            if (std::string(command) == "rescan")
                args.insert(args.end(), {"XY", "--drive", "one.img"});
            args.insert(args.end(), r.options.begin(), r.options.end());
            std::vector<std::string> settings = {"COMSPEC=" + noting.string()};
            settings.push_back(r.setting == "-" ? "QUORBIN_SCAN=" : "QUORBIN_SCAN=" + r.setting);
            on_data(args, settings);
            std::string noted = file_bytes(root / "scan-words");
            noted = noted.substr(0, noted.find('\n'));
            std::set<std::string> words;
            std::vector<std::string> list;
            for (std::size_t at = 0; at <= noted.size();) {
                std::size_t comma = std::min(noted.find(',', at), noted.size());
                list.push_back(noted.substr(at, comma - at));
                at = comma + 1;
            }
            words.insert(list.begin(), list.end());
            EXPECT_EQ(words, r.words) << noted;
            EXPECT_EQ(list.size(), words.size()) << noted;
        }
        on_data({"delete", "XY"});
        on_data({"delete", "AA"});
    }
}
