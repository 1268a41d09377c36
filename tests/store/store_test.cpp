// The data files' lines and layouts, byte for byte.
#include "scanner/scanner.h"
#include "store/store.h"
#include "tests/console/support.h"
#include "tests/store/replaced_files.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <random>
#include <sstream>

using test_support::file_bytes;
using test_support::replaced_file;
using test_support::replaced_files;

namespace {
class store_files : public test_support::temp_dir_test {};

// The fields of the bytes as the add's first pass reads DOS-CK1.DAT: read_field until the end.
std::vector<std::string> listing_fields(std::string_view bytes) {
    test_support::write_file(store::listing_file, bytes);
    std::vector<std::string> fields;
    console::open_file(store::listing_file, 1, console::file_mode::input);
    for (std::string field; !console::at_eof(1);) {
        console::read_field(1, field);
        fields.push_back(field);
    }
    console::close_file(1);
    return fields;
}

} // namespace

TEST(store_lines, header_and_file_lines) {
    std::string header = store::disk_header_line("AB", "A:", "GAMES AND UTILITIES");
    EXPECT_EQ(header, "AB. A:\\ ----------------------> GAMES AND UTILITIES");
    EXPECT_EQ(header.size(), 51u);
    EXPECT_EQ(header[30], '>');
    // The listing text as the add reads it back: the name in 12 places, then the picture.
    struct {
        std::string name;
        int size;
        std::string line;
    } files[] = {
        {"COMMAND.COM", 32767, "AB. A:\\COMMAND.COM" + std::string(6, ' ') + "32767"},
        {"README", 4096, "AB. A:\\README" + std::string(12, ' ') + "4096"},
        {"GAMES", 0, "AB. A:\\GAMES" + std::string(16, ' ') + "0"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string listing = f.name + std::string(12 - f.name.size(), ' ') +
                              console::format_using("  ########", f.size);
        EXPECT_EQ(store::file_line("AB", "A:", listing), f.line);
        EXPECT_EQ(f.line.size(), 29u);
    }
}

TEST(store_lines, belonging_and_the_disk_test) {
    std::string header = store::disk_header_line("AB", "A:", "X");
    struct {
        std::string line;
        bool header;
        bool of_ab;
    } cases[] = {
        {header, true, true},
        {"AB. A:\\README            4096", false, true},
        {"AB. A:\\BIG.DAT     %123456789", false, true}, // a "%" size reaches column 31 with a digit
        {store::disk_header_line("ab", "A:", "X"), true, false},
        {store::disk_header_line("CD", ":", "X"), false, false}, // a one-character drive shifts ">"
        {"A", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(store::is_disk_header(c.line), c.header);
        EXPECT_EQ(store::belongs_to_disk(c.line, "AB"), c.of_ab);
    }
}

// The readers take a line apart one way: each field is a part of the line; the "%" form of a
// size is read, a drive of another length still shows a header by its arrow, and a line that
// ends in no size has none.
TEST(store_lines, header_and_file_lines_taken_apart) {
    struct {
        std::string line;
        bool header, file;
        std::string id, drive, text; // text: the description or the name
        std::optional<std::uint64_t> size;
    } cases[] = {
        {store::disk_header_line("AB", "A:", "GAMES, OLD"), true, false, "AB", "A:", "GAMES, OLD", {}},
        {"AB. A:\\ ---------------------->", true, false, "AB", "A:", "", {}}, // read back trimmed
        {store::disk_header_line("CD", ":", " TWO"), true, false, "CD", ":", " TWO", {}},
        {store::disk_header_line("EF", "B12:", "X"), true, false, "EF", "B12:", "X", {}},
        {"AB. A:\\README            4096", false, true, "AB", "A:", "README", 4096},
        {"AB. A:\\GAMES                0", false, true, "AB", "A:", "GAMES", 0},
        {"AB. A:\\BIG.DAT     %123456789", false, true, "AB", "A:", "BIG.DAT", 123456789},
        {"AB. A:\\GAMES\\CHESS.EXE  12345", false, true, "AB", "A:", "GAMES\\CHESS.EXE", 12345},
        {"AB. A:\\FILE1", false, true, "AB", "A:", "FILE1", {}},
        {"AB. A:\\ODD%12", false, true, "AB", "A:", "ODD%12", {}},
        {"ABA:\\X.TXT  1", false, true, "AB", "A:", "X.TXT", 1},
        {"AB. JUNK", false, false, "", "", "", {}},
        {"", false, false, "", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto header = store::parse_disk_header(c.line);
        auto file = store::parse_file_line(c.line);
        ASSERT_EQ(header.has_value(), c.header);
        ASSERT_EQ(file.has_value(), c.file);
        if (header) {
            EXPECT_EQ(header->id, c.id);
            EXPECT_EQ(header->drive, c.drive);
            EXPECT_EQ(header->description, c.text);
        }
        if (file) {
            EXPECT_EQ(file->id, c.id);
            EXPECT_EQ(file->drive, c.drive);
            EXPECT_EQ(file->name, c.text);
            EXPECT_EQ(file->size, c.size);
        }
    }
}

// Every line that TALLYDIR's formatter can write passes the add's check once the field reader
// has taken it back, whatever its name (0 to 12 places, leading blanks, odd bytes) and its size
// (the "%" form too); the lines of TALLYDIR's run-time error report and foreign text do not.
TEST_F(store_files, the_listing_check_takes_every_listing_line_and_nothing_else) {
    std::mt19937_64 random(1986);
    constexpr std::string_view name_bytes = " AZ09.~$%&#!'()-@^_`{}\x80\x90\xE5\xFF";
    constexpr std::uint64_t sizes[] = {0, 7, 99999999, 100000000, 4294967295, 5368709121, 1ull << 53};
    std::string listing;
    std::vector<std::string> lines;
    for (int k = 0; k < 4000; ++k) {
        std::size_t length = random() % 13, blanks = random() % (length + 1);
        scanner::directory_entry entry{std::string(blanks, ' '), 0};
        while (entry.name.size() < length) entry.name += name_bytes[random() % name_bytes.size()];
        entry.name.resize(12, ' ');
        entry.size = static_cast<std::int64_t>(k % 2 ? sizes[random() % std::size(sizes)] : random() % 1000000000);
        lines.push_back(scanner::listing_line(entry));
        listing += lines.back() + "\r\n";
    }
    std::vector<std::string> fields = listing_fields(listing);
    ASSERT_EQ(fields.size(), lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_TRUE(store::is_listing_text(fields[k])) << "[" << lines[k] << "] read as [" << fields[k] << "]";

    // What a scan that stopped leaves in DOS-CK1.DAT: the report of every error, as TALLYDIR
    // writes it with no trap; and other programs' text.
    std::string refused = "Bad command or file name\r\nREADME  4096\r\nREADME" + std::string(10, ' ') +
                          "4096 bytes\r\nREADME      %12345\r\n      007\r\n";
    for (int number = 1; number < 256; ++number) {
        console::start_headless();
        console::g.program_name = "TALLYDIR";
        console::g.redirected = true;
        test_support::run_to_end([&] { console::raise_error(number); });
        refused += console::headless.stdout_bytes;
    }
    test_support::start_trapped();
    for (const std::string& field : listing_fields(refused)) EXPECT_FALSE(store::is_listing_text(field)) << field;
}

// A deep listing's lines, as the field reader gives them back, pass only the deep check; the
// root check stays as strict as before. A listing cut by a limit ends in a line that neither
// check takes.
TEST_F(store_files, the_deep_check_takes_paths_and_the_root_check_does_not) {
    auto line = [](std::string_view name, long long size) {
        std::string text = "  " + std::string(name);
        if (text.size() < 14) text.resize(14, ' ');
        return text + console::format_using("  ########", static_cast<double>(size)) + "\r\n";
    };
    struct {
        std::string line;
        bool root, tree;
    } cases[] = {
        {line("README", 4096), true, true},
        {line("GAMES\\CHESS.COM", 1234), false, true},
        {line("A\\B\\C\\DEEP.TXT", 0), false, true},
        {line("A\\B.TXT", 5), true, true}, // a short path fills the 12 places like a name
        {line("GAMES\\BIG.DAT", 123456789), false, true},
        {line("ABCDEFGH.TXT\\ABCDEFGH.TXT", 1), false, true},
        {line("ABCDEFGHIJKLM\\X.TXT", 1), false, false},        // a name of 13 places
        {line("GAMESANDTOOLS", 1), false, false},                // 13 places, no folder
        {line("GAMES\\\\CHESS.COM", 1), false, false},           // an empty name between
        {line("GAMES\\CHESS.COM\\", 1), false, false},
        {line("GAMES \\ CHESS.COM", 1), false, false},           // blanks at a name's ends
        {line("GAMES\\CH\x01SS.COM", 1), false, false},
        {"  GAMES\\CHESS.COM   " + std::string(4, ' ') + "1234\r\n", false, false}, // three blanks
        {"  GAMES\\CHESS.COM  1234\r\n", false, false},          // the size not in 8 places
        {"  GAMES\\CHESS.COM  %12345\r\n", false, false},
        {"Listing cut: more than 32 levels of folders\r\n", false, false},
        {"Listing cut: more than 1000000 entries\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> fields = listing_fields(c.line);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(store::is_listing_text(fields[0]), c.root);
        EXPECT_EQ(store::is_tree_listing_text(fields[0]), c.tree);
    }
    EXPECT_EQ(store::listing_name("GAMES\\CHESS.COM     1234"), "GAMES\\CHESS.COM");
    EXPECT_EQ(store::listing_name("README      %123456789"), "README");
    EXPECT_EQ(store::listing_name("README      4096 bytes"), "");
    EXPECT_EQ(store::listing_name("FILE 1"), "");
    // Texts that are all size, or no size at all, over random bytes: the name is what comes
    // before the last run of digits (and a '%' just before it) when two blanks end it.
    std::mt19937 random(9);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 12, ' ');
        for (char& c : text) c = " 0%9A\\\x80"[random() % 7];
        std::string_view t = text;
        std::size_t size_at = t.find_last_not_of("0123456789") + 1;
        std::string_view expected;
        if (size_at != t.size()) {
            if (size_at > 0 && t[size_at - 1] == '%') --size_at;
            std::string_view head = t.substr(0, size_at);
            std::size_t last = head.find_last_not_of(' ');
            if (head.ends_with("  ") && last != std::string_view::npos) expected = head.substr(0, last + 1);
        }
        ASSERT_EQ(store::listing_name(text), expected) << "text \"" << text << "\"";
    }
}

TEST(store_lines, the_deep_scan_is_on_only_for_tree) {
    for (const char* value : {"tree", "TREE", "tree ", "", "root"}) {
        SCOPED_TRACE(value);
        ::setenv("QUORBIN_SCAN", value, 1);
        EXPECT_EQ(store::tree_scan_on(), std::string_view(value) == "tree");
    }
    ::unsetenv("QUORBIN_SCAN");
    EXPECT_FALSE(store::tree_scan_on());
}

TEST_F(store_files, one_line_files_byte_for_byte) {
    store::write_settings("A:", "C:", "DISKS");
    EXPECT_EQ(file_bytes(store::setup_file), "\"A:\",\"C:\",\"DISKS\"\r\n");
    store::write_floppy_drive("A:");
    EXPECT_EQ(file_bytes(store::getdrive_file), "A:\r\n");
    store::write_last_id("AB");
    EXPECT_EQ(file_bytes(store::id_file), "AB\r\n");
    store::write_description("");
    EXPECT_EQ(file_bytes(store::description_file), "\r\n");
    struct {
        int count;
        float total;
        std::string bytes;
    } totals[] = {
        {2, 32768, " 2 " + std::string(11, ' ') + " 32768 \r\n"},
        {0, 0, " 0 " + std::string(11, ' ') + " 0 \r\n"},
        {120, 16777216, " 120 " + std::string(9, ' ') + " 1.677722E+07 \r\n"},
    };
    for (const auto& t : totals) {
        SCOPED_TRACE(t.bytes);
        store::write_scan_totals(t.count, t.total);
        EXPECT_EQ(file_bytes(store::scan_totals_file), t.bytes);
        float count = -1, total = -1;
        store::read_scan_totals(count, total);
        EXPECT_EQ(count, t.count);
        EXPECT_EQ(total, t.total == 16777216 ? 16777220.0f : t.total) << "seven digits read back";
    }
    EXPECT_TRUE(test_support::trapped.empty());
}

TEST_F(store_files, missing_files_keep_what_the_reader_had) {
    std::string id = "XY", description = "old";
    float count = 3, total = 7;
    store::read_last_id(id);
    store::read_description(description);
    store::read_scan_totals(count, total);
    EXPECT_EQ(id, "XY");
    EXPECT_EQ(description, "old");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 7);
    EXPECT_EQ(test_support::trapped, (std::vector<int>{53, 52, 53, 52, 53, 52}))
        << "the open, then the one read of each file";
    std::ofstream("DS-INFO.DAT", std::ios::binary) << " 5 ";
    test_support::trapped.clear();
    store::read_scan_totals(count, total);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(total, 7) << "a read that fails after the count leaves the old total";
    EXPECT_EQ(test_support::trapped, std::vector<int>{62});
}

// A side file's lines as its rewrite reads them: whole, up to CR LF, a CR or an LF alone, with
// commas and quotes inside; the last one without its line end too; nothing after a byte 26. A
// CR LF split between two reads of 64 KiB is one line end.
TEST_F(store_files, whole_lines_are_read_as_they_stand) {
    const std::string long_line(65535, 'x');
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "AB. A:\\A,\"x, \"\"y\"\r\nCD,\"\"\r\n", {"AB. A:\\A,\"x, \"\"y\"", "CD,\"\""}},
        {"LF or CR alone", "A\nB\rC\r\n\r\nD", {"A", "B", "C", "", "D"}},
        {"a byte 26", "A\r\nB\x1a" "C\r\n", {"A", "B"}},
        {"a byte 26 at a line's start", "A\r\n\x1a" "B\r\n", {"A"}},
        {"empty", "", {}},
        {"CR LF across two reads", long_line + "\r\nNEXT\r\n", {long_line, "NEXT"}},
        {"a line across two reads", long_line + "yz\r\n", {long_line + "yz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file("FILEINFO.DAT", c.bytes);
        store::whole_lines file;
        ASSERT_TRUE(store::open_whole_lines(file, "fileinfo.dat")) << "found in any case";
        std::vector<std::string> lines;
        for (std::string line; store::read_whole_line(file, line);) lines.push_back(line);
        store::close_whole_lines(file);
        EXPECT_EQ(lines, c.lines);
        EXPECT_FALSE(file.failed);
    }
    std::string line;
    test_support::write_file("DISKINFO.DAT", test_support::disk_lines);
    EXPECT_TRUE(store::read_disk_line(store::disk_details_file, "CD", line));
    EXPECT_EQ(line + "\r\n", test_support::disk_lines.substr(test_support::disk_lines.find("CD. ")));
    EXPECT_FALSE(store::read_disk_line(store::disk_details_file, "XY", line));
    EXPECT_FALSE(store::read_disk_line(store::entry_details_file, "AB", line)) << "no such file";
    EXPECT_TRUE(test_support::trapped.empty());
    store::whole_lines missing;
    EXPECT_FALSE(store::open_whole_lines(missing, "NOFILE.DAT"));
    EXPECT_EQ(test_support::trapped, std::vector<int>{53});
}

namespace {


// The names in the current folder.
std::set<std::string> folder_names() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

void empty_the_folder() {
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
}

// The side file's first name: the file's name with NEW for its extension.
std::string first_side_name(std::string_view name) {
    return std::string(name.substr(0, name.find('.'))) + ".NEW";
}

} // namespace

// For every k the k-th system call of the save fails, once or from then on, with a full disk
// or a failing drive: the file then holds its old bytes or its new ones, never less. A failure
// shows two boxes at most (the failed step, and the next one on its channel). The save
// leaves nothing else behind, and what already had the side file's name (here a folder) stays.
TEST_F(store_files, a_failed_save_keeps_the_old_file) {
    std::vector<replaced_file> writers(std::begin(replaced_files), std::end(replaced_files));
    writers.insert(writers.end(), std::begin(test_support::keyed_files),
                   std::end(test_support::keyed_files));
    for (const replaced_file& f : writers) {
        for (bool side_name_taken : {false, true}) {
            for (int error : {ENOSPC, EIO}) {
                for (bool persist : {false, true}) {
                    for (int k = 1;; ++k) {
                        SCOPED_TRACE(testing::Message()
                                     << f.name << (side_name_taken ? ", side name taken" : "")
                                     << ", errno " << error << ", call " << k
                                     << (persist ? " and on" : " once"));
                        empty_the_folder();
                        test_support::write_file(f.name, f.before);
                        std::set<std::string> names{std::string(f.name)};
                        if (side_name_taken) {
                            std::filesystem::create_directory(first_side_name(f.name));
                            names.insert(first_side_name(f.name));
                        }
                        test_support::trapped.clear();
                        console::fail_system_call(k, error, persist);
                        long start = console::system_calls_made();
                        f.write();
                        bool reached = console::system_calls_made() - start >= k;
                        console::fail_system_call(0, 0);
                        std::string bytes = file_bytes(f.name);
                        EXPECT_TRUE(bytes == f.before || bytes == f.after) << bytes;
                        EXPECT_EQ(folder_names(), names);
                        if (!reached) {
                            EXPECT_EQ(bytes, f.after);
                            EXPECT_TRUE(test_support::trapped.empty());
                            break;
                        }
                        EXPECT_LE(test_support::trapped.size(), 2u);
                    }
                }
            }
        }
    }
}

// What already has a side file's name, in any case, is never touched: the save takes the next
// free name, and when all of them are taken it raises 67 and keeps the old file.
TEST_F(store_files, a_save_leaves_alone_what_holds_a_side_name) {
    std::vector<std::string> every_name{"SET-UP.NEW/"};
    for (int n = 1; n < 100; ++n)
        every_name.push_back("SET-UP.N" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    struct {
        const char* name;
        std::vector<std::string> taken; // files, except those ending in "/" (folders)
        std::vector<int> errors;
    } cases[] = {
        {"a folder", {"SET-UP.NEW/"}, {}},
        {"files", {"SET-UP.NEW", "SET-UP.N01"}, {}},
        {"another case", {"set-up.new"}, {}},
        {"every name", every_name, {67, 52}},
    };
    const replaced_file& f = replaced_files[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_the_folder();
        test_support::write_file(f.name, f.before);
        for (const std::string& name : c.taken) {
            if (name.ends_with('/')) std::filesystem::create_directory(name);
            else test_support::write_file(name, "not the save's");
        }
        std::set<std::string> names = folder_names();
        test_support::trapped.clear();
        f.write();
        EXPECT_EQ(test_support::trapped, c.errors);
        EXPECT_EQ(file_bytes(f.name), c.errors.empty() ? f.after : f.before);
        EXPECT_EQ(folder_names(), names);
        for (const std::string& name : c.taken) {
            if (!name.ends_with('/')) {
                EXPECT_EQ(file_bytes(name), "not the save's") << name;
            }
        }
    }
}

// Every save runs under the data folder's lock, so a plain file at a side name found while the
// lock is held was left by a save that was stopped: it is taken over, and such files never pile
// up to fill every name. A folder or a link at the name is still left alone.
TEST_F(store_files, under_the_lock_a_save_takes_over_a_side_file_left_behind) {
    const replaced_file& f = replaced_files[0];
    struct {
        const char* name;
        bool locked;
        std::vector<std::string> taken; // files, except those ending in "/" (folders)
        std::vector<int> errors;
    } cases[] = {
        {"every name a stale file", true, {}, {}},
        {"every name a file, not locked", false, {}, {67, 52}},
        {"a folder first", true, {"SET-UP.NEW/"}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_the_folder();
        test_support::write_file(f.name, f.before);
        if (c.taken.empty()) {
            c.taken.push_back("SET-UP.NEW");
            for (int n = 1; n < 100; ++n)
                c.taken.push_back("SET-UP.N" + std::string(n < 10 ? "0" : "") + std::to_string(n));
        }
        for (const std::string& name : c.taken) {
            if (name.ends_with('/')) std::filesystem::create_directory(name);
            else test_support::write_file(name, "left by a stopped save");
        }
        if (c.locked) {
            ASSERT_EQ(store::lock_data_folder(0), store::lock_result::taken);
        }
        test_support::trapped.clear();
        f.write();
        store::unlock_data_folder();
        EXPECT_EQ(test_support::trapped, c.errors);
        EXPECT_EQ(file_bytes(f.name), c.errors.empty() ? f.after : f.before);
        EXPECT_EQ(std::filesystem::is_directory("SET-UP.NEW"), c.taken.front() == "SET-UP.NEW/");
        if (c.locked) {
            EXPECT_FALSE(std::filesystem::is_regular_file("SET-UP.NEW")) << "taken over and put in place";
        }
    }
}

// Another holder makes the lock wait the time given (on the console's clock), then answer busy;
// once that one lets go it is taken at once, and others then wait for it until it is released.
TEST_F(store_files, the_lock_waits_for_another_holder) {
    int other = test_support::hold_flock(store::lock_file);
    ASSERT_GE(other, 0);
    double start = console::clock_ms();
    EXPECT_EQ(store::lock_data_folder(10000), store::lock_result::busy);
    EXPECT_GE(console::clock_ms() - start, 10000);
    EXPECT_LT(console::clock_ms() - start, 10100);
    EXPECT_EQ(test_support::hold_flock(store::lock_file), -1) << "the other still holds it";
    ::close(other);
    start = console::clock_ms();
    EXPECT_EQ(store::lock_data_folder(10000), store::lock_result::taken);
    EXPECT_EQ(console::clock_ms(), start);
    EXPECT_EQ(test_support::hold_flock(store::lock_file), -1);
    store::unlock_data_folder();
    other = test_support::hold_flock(store::lock_file);
    EXPECT_GE(other, 0) << "released";
    ::close(other);
    EXPECT_TRUE(test_support::trapped.empty());
    EXPECT_EQ(store::lock_wait_ms(), 10000);
}

// The shared lock goes along with other readers but waits out a writer; while it is held no
// writer gets in. In a read-only folder with no lock file there is nothing to wait for.
TEST_F(store_files, the_shared_lock_waits_for_a_writer_only) {
    int reader = ::open(std::string(store::lock_file).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    double start = console::clock_ms();
    EXPECT_EQ(store::lock_data_folder(10000, store::lock_mode::shared), store::lock_result::taken);
    EXPECT_EQ(console::clock_ms(), start);
    ::close(reader);
    EXPECT_EQ(test_support::hold_flock(store::lock_file), -1) << "a writer waits for the reader";
    store::unlock_data_folder();

    int writer = test_support::hold_flock(store::lock_file);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(store::lock_data_folder(300, store::lock_mode::shared), store::lock_result::busy);
    EXPECT_GE(console::clock_ms() - start, 300);
    ::close(writer);

    // The second call makes the missing lock file.
    std::filesystem::remove(store::lock_file);
    for (int error : {EACCES, EROFS}) {
        SCOPED_TRACE(error);
        console::fail_system_call(2, error);
        EXPECT_EQ(store::lock_data_folder(0, store::lock_mode::shared), store::lock_result::taken);
        EXPECT_FALSE(store::holds_data_lock());
        console::fail_system_call(2, error);
        EXPECT_EQ(store::lock_data_folder(0),
                  error == EROFS ? store::lock_result::taken : store::lock_result::failed)
            << "a writer goes on only where nobody can write";
        EXPECT_FALSE(store::holds_data_lock());
        EXPECT_FALSE(std::filesystem::exists(store::lock_file));
    }
    console::fail_system_call(0, 0);
    store::unlock_data_folder();
}

// A lock file that cannot be opened or locked is one failure, raised once; nothing stays held.
TEST_F(store_files, a_lock_that_fails_is_raised_once) {
    struct {
        const char* name;
        int failing_call; // 1: the open, 2: its fstat, 3: the lock; 0: none
        int error;
        std::vector<int> raised;
    } cases[] = {
        {"a folder in its place", 0, 0, {75}},
        {"the open refused", 1, EACCES, {75}},
        {"a read-only disk", 1, EROFS, {70}},
        {"the lock fails", 3, EIO, {57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing_call == 0) std::filesystem::create_directory(store::lock_file);
        test_support::trapped.clear();
        console::fail_system_call(c.failing_call, c.error);
        EXPECT_EQ(store::lock_data_folder(10000), store::lock_result::failed);
        console::fail_system_call(0, 0);
        EXPECT_EQ(test_support::trapped, c.raised);
        std::filesystem::remove(store::lock_file);
        int other = test_support::hold_flock(store::lock_file);
        EXPECT_GE(other, 0);
        ::close(other);
    }
}

// The lock's descriptor is not handed to a program started while it is held: when the holder
// lets go, the lock is free although that program still runs.
TEST_F(store_files, a_program_started_under_the_lock_does_not_hold_it) {
    ASSERT_EQ(store::lock_data_folder(0), store::lock_result::taken);
    pid_t child = -1;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(argv),
                             environ),
              0);
    store::unlock_data_folder();
    int other = test_support::hold_flock(store::lock_file);
    EXPECT_GE(other, 0);
    ::close(other);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
