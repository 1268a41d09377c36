// quorbin export: Python's own csv and json modules read back every field, and the catalogue
// streams through in the memory of a line.
#include "tests/commands/reading_support.h"

#include <nlohmann/json.hpp>
#include <sys/resource.h>

namespace {

using commands_test::data_folder;

// Commas and quotes in a description and a name, bytes above 127 and below 32, a "%" size, an
// empty description, a description of blanks and a file line that ends in no size.
const std::string awkward = "AB. A:\\ ----------------------> \"QUOTED\", AND, COMMAS \x81\xe1\xdb\r\n"
                            "AB. A:\\A,B\"C.TXT        4096\r\n"
                            "AB. A:\\\x8e\x99\x01.DAT     %123456789\r\n"
                            "CD. A:\\ ---------------------->\r\n"
                            "CD. A:\\EMPTY.TXT           0\r\n"
                            "EF. B:\\ ---------------------->   LEADING\r\n"
                            "EF. B:\\NOSIZE\r\n";

// What each record must read back as: id, drive, description, name, size (null: none).
const nlohmann::json expected = nlohmann::json::parse(R"([
    ["AB", "A:", "\"QUOTED\", AND, COMMAS \u00fc\u00df\u2588", "A,B\"C.TXT", 4096],
    ["AB", "A:", "\"QUOTED\", AND, COMMAS \u00fc\u00df\u2588", "\u00c4\u00d6\u263a.DAT", 123456789],
    ["CD", "A:", "", "EMPTY.TXT", 0],
    ["EF", "B:", "  LEADING", "NOSIZE", null]
])");

// Reads the three forms with the standard library and prints each as one JSON array of rows.
constexpr const char* reader = R"(
import csv, json, sys
def row(r): return [r["id"], r["drive"], r["description"], r["name"], r["size"]]
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f, strict=True))
for r in rows: r["size"] = int(r["size"]) if r["size"] else None
print(json.dumps([row(r) for r in rows]))
with open(sys.argv[2], encoding="utf-8") as f:
    print(json.dumps([row(r) for r in json.load(f)]))
with open(sys.argv[3], encoding="utf-8") as f:
    print(json.dumps([row(json.loads(line)) for line in f]))
)";

TEST(export_records, python_reads_back_every_field_of_each_form) {
    data_folder folder("export");
    folder.write("CATALOG.DAT", awkward);
    folder.write("reader.py", reader);
    for (std::string form : {"--csv", "--json", "--jsonl"}) {
        auto result = folder.run({"export", form});
        ASSERT_EQ(result.status, 0) << result.err;
        folder.write("out" + form, result.out);
    }
    std::string command = "cd " + commands_test::single_quoted(folder.path) +
                          " && python3 reader.py out--csv out--json out--jsonl > read.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> lines = commands_test::output_lines(commands_test::read_whole(folder / "read.txt"));
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(nlohmann::json::parse(line), expected);
    auto text = folder.run({"export"});
    EXPECT_EQ(commands_test::output_lines(text.out)[2],
              "CD\tA:\t\tEMPTY.TXT\t0\tfile\t" + commands_test::no_details_tsv());
}

// The most memory any child of this test has held, in bytes.
std::uintmax_t children_peak() {
    struct rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<std::uintmax_t>(usage.ru_maxrss) * 1024;
}

// A catalogue of 12 MB goes through each form in the memory that one of 100 KB takes, give or
// take a few megabytes: nothing of it is kept but the line at hand.
TEST(export_records, streams_a_large_catalogue_in_little_memory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
    data_folder folder("export-large");
    std::string block = "AB. A:\\ ----------------------> A DISK OF MANY FILES\r\n";
    for (int k = 0; k < 2000; ++k) block += "AB. A:\\FILE" + std::to_string(10000 + k) + ".TXT      12345\r\n";
    auto export_all = [&](std::size_t bytes) {
        {
            std::ofstream out(folder / "CATALOG.DAT", std::ios::binary);
            for (std::size_t size = 0; size < bytes; size += block.size()) out << block;
        }
        for (std::string form : {"--csv", "--jsonl", "--json"}) {
            std::string command = "cd " + commands_test::single_quoted(folder.path) + " && " +
                                  commands_test::single_quoted(QUORBIN_PROGRAM) + " export " + form + " > out";
            ASSERT_EQ(std::system(command.c_str()), 0) << form;
            EXPECT_GT(std::filesystem::file_size(folder / "out"), std::filesystem::file_size(folder / "CATALOG.DAT"));
        }
    };
    export_all(100 << 10);
    std::uintmax_t small = children_peak();
    export_all(12 << 20);
    EXPECT_LT(children_peak(), small + (4 << 20));
}

// With both side files beside it, a catalogue of 12 MB goes through each reader in the memory that
// one of 100 KB takes, give or take a few megabytes, and every detail recorded is shown: the
// side files are read alongside it, a line at a time, in the disks' order.
TEST(export_records, streams_the_side_files_in_little_memory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
    data_folder folder("export-large-details");
    store::entry_details entry{.date = "2024-01-02 03:04:05", .attributes = "A", .crc32 = "0123abcd",
                               .sha1 = std::string(40, 'f'), .damaged = false, .long_name = "A long name.txt"};
    store::disk_details disk;
    disk.source = "/images/pile.img";
    // Disks of 500 file lines; every other one with its details recorded.
    auto write_files = [&](std::size_t disks, std::size_t& recorded) {
        std::ofstream catalog(folder / "CATALOG.DAT", std::ios::binary), disk_file(folder / "DISKINFO.DAT", std::ios::binary),
            entry_file(folder / "FILEINFO.DAT", std::ios::binary);
        recorded = 0;
        for (std::size_t d = 0; d < disks; ++d) {
            std::string id{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[d / 26], static_cast<char>('A' + d % 26)};
            std::string header = store::disk_header_line(id, "A:", "DISK " + std::to_string(d));
            catalog << header << "\r\n";
            if (d % 2 == 0) disk_file << store::disk_details_line(header, disk) << "\r\n";
            for (int k = 0; k < 500; ++k) {
                std::string key = id + ". A:\\F" + std::to_string(10000 + k) + ".TXT";
                catalog << key << "      12345\r\n";
                if (d % 2 == 0) {
                    entry_file << store::entry_details_line(key, entry) << "\r\n";
                    ++recorded;
                }
            }
        }
    };
    auto run_all = [&](std::size_t disks) {
        std::size_t recorded = 0;
        write_files(disks, recorded);
        for (std::string command : {"export --jsonl", "find F1 --jsonl", "show AA --jsonl", "list --jsonl"}) {
            std::string run = "cd " + commands_test::single_quoted(folder.path) + " && " +
                              commands_test::single_quoted(QUORBIN_PROGRAM) + " " + command + " > out";
            ASSERT_EQ(std::system(run.c_str()), 0) << command;
            if (command.starts_with("export")) { // a line at a time: this process forks the next
                std::size_t shown = 0;
                std::ifstream out(folder / "out");
                for (std::string line; std::getline(out, line);)
                    shown += line.find("\"crc32\":\"0123abcd\"") != std::string::npos;
                EXPECT_EQ(shown, recorded);
            }
        }
    };
    run_all(8);
    std::uintmax_t small = children_peak();
    run_all(840);
    EXPECT_GT(std::filesystem::file_size(folder / "CATALOG.DAT"), 12u << 20);
    EXPECT_LT(children_peak(), small + (4 << 20));
}

} // namespace
