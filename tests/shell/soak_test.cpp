// A long run of adds and deletes on one catalogue, on the headless console with the real command
// interpreter and TALLYDIR, each step checked against a model of what the catalogue must hold.
// The floppy is a folder whose few files change before every add. QUORBIN_SOAK_STEPS sets the
// number of steps (2,000 unless set).
#include "maintenance/maintenance.h"
#include "shell/shell.h"
#include "store/store.h"
#include "tests/console/support.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <random>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#ifdef SOAK_UNDER_ASAN
// The sanitizer's own count of heap bytes in use (its allocator interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using test_support::file_bytes;
using test_support::lines_of;
using test_support::write_file;

namespace fs = std::filesystem;

namespace {

// One disk of the model: its ID and the lines it holds in the catalogue.
struct disk_block {
    std::string id;
    std::string lines;
};

// The catalogue the model holds: the blocks in the order they were added.
std::string catalogue_of(const std::vector<disk_block>& blocks) {
    std::string bytes;
    for (const disk_block& b : blocks) bytes += b.lines;
    return bytes;
}

// A listing line as TALLYDIR writes it, without its two leading blanks: the name in 12
// places, two blanks, the size in 8.
std::string listed(std::string name, std::uintmax_t size) {
    std::string digits = std::to_string(size);
    name.resize(12, ' ');
    return name + "  " + std::string(8 - digits.size(), ' ') + digits;
}

long soak_steps() {
    const char* text = std::getenv("QUORBIN_SOAK_STEPS");
    long steps = 2000;
    if (text) std::from_chars(text, text + std::strlen(text), steps);
    return steps;
}

// The peak resident size in kB. Under AddressSanitizer, whose quarantine keeps freed blocks
// and so makes the peak grow with every allocation, the heap blocks still in use instead.
long memory_kb() {
#ifdef SOAK_UNDER_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

class soak_test : public test_support::temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        state::g = {};
        state::g.floppy_drive = "A:";
        write_file("GETDRIVE.DAT", "A:\r\n");
        write_file("ID.DAT", "ZZ\r\n");
        setenv("QUORBIN_DRIVE_A", (dir / "floppy").c_str(), 1);
        setenv("COMSPEC", COMMAND_PROGRAM, 1);
    }
    void TearDown() override {
        unsetenv("QUORBIN_DRIVE_A");
        unsetenv("COMSPEC");
        temp_dir_test::TearDown();
    }

    // A new floppy of up to three small files, perhaps a folder too; its listing lines, sorted.
    std::vector<std::string> new_floppy() {
        fs::remove_all("floppy");
        fs::create_directory("floppy");
        std::vector<std::string> listing;
        int files = static_cast<int>(rng() % 4);
        for (int k = 0; k < files; ++k) {
            std::string name = "F";
            name += std::to_string(k);
            name += ".TXT";
            std::size_t size = rng() % 300;
            write_file(fs::path("floppy") / name, std::string(size, 'x'));
            listing.push_back(listed(name, size));
        }
        if (rng() % 3 == 0) {
            fs::create_directory("floppy/SUB");
            listing.push_back(listed("SUB", 0));
        }
        std::sort(listing.begin(), listing.end());
        return listing;
    }

    // Types the keys and runs the operation; false when it waited for keys the script lacked.
    template <typename F> bool run(F operation, std::string_view keys) {
        console::start_headless();
        // A trap that takes no key: the probe's box each add shows needs no key typed.
        console::install_trap(test_support::record_error);
        console::type_keys(keys);
        return test_support::run_to_end(operation) == -1;
    }

    // Adds disk `id`: the model gains the block of what TALLYDIR listed, which must be the
    // floppy's files; an ID the catalogue holds is refused, and the model stays.
    testing::AssertionResult add_disk(const std::string& id, std::vector<disk_block>& model) {
        bool present = std::any_of(model.begin(), model.end(),
                                   [&](const disk_block& b) { return b.id == id; });
        std::vector<std::string> expected = new_floppy();
        std::string description = "disk " + std::to_string(rng() % 1000);
        std::string keys = id + "\r" + (present ? "\r" : description + "\r");
        for (char& c : keys) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!run(maintenance::add_records, keys)) return testing::AssertionFailure() << "stuck";
        if (present) return testing::AssertionSuccess();
        std::string upper = description;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        disk_block block{id, id + ". A:\\ ----------------------> " + upper + "\r\n"};
        std::vector<std::string> listing;
        for (const std::string& line : lines_of(file_bytes("DOS-CK1.DAT"))) {
            listing.push_back(line.substr(2));
            block.lines += store::file_line(id, "A:", line.substr(2)) + "\r\n";
        }
        std::sort(listing.begin(), listing.end());
        if (listing != expected)
            return testing::AssertionFailure() << "listing\n" << file_bytes("DOS-CK1.DAT");
        model.push_back(block);
        if (file_bytes("ID.DAT") != id + "\r\n")
            return testing::AssertionFailure() << "ID.DAT " << file_bytes("ID.DAT");
        return testing::AssertionSuccess();
    }

    // Deletes disk `id` (present or not) from the catalogue and from the model.
    testing::AssertionResult delete_disk(const std::string& id, std::vector<disk_block>& model) {
        std::string keys = id + "\r";
        for (char& c : keys) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!run(maintenance::delete_records, keys)) return testing::AssertionFailure() << "stuck";
        std::erase_if(model, [&](const disk_block& b) { return b.id == id; });
        return testing::AssertionSuccess();
    }

    std::minstd_rand rng{20240611};
};

} // namespace

// Random adds and deletes of IDs drawn from a few letters, so that duplicates and deletes of
// missing IDs come often; after every step the catalogue is the model's, byte for byte, and the
// peak memory at the end is the peak after the first tenth.
TEST_F(soak_test, adds_and_deletes_keep_the_catalogue_as_the_model_holds_it) {
    const long steps = soak_steps();
    std::vector<disk_block> model;
    long peak_early = 0, adds = 0, deletes = 0;
    for (long step = 1; step <= steps; ++step) {
        std::string id = {static_cast<char>('A' + rng() % 6), static_cast<char>('A' + rng() % 6)};
        bool adding = rng() % 2 == 0;
        SCOPED_TRACE("step " + std::to_string(step) + (adding ? ": add " : ": delete ") + id);
        ASSERT_TRUE(adding ? add_disk(id, model) : delete_disk(id, model));
        (adding ? adds : deletes)++;
        ASSERT_EQ(file_bytes(store::catalog_file), catalogue_of(model));
        if (step == std::max(1L, steps / 10)) peak_early = memory_kb();
    }
    long peak_late = memory_kb();
    std::printf("%ld steps (%ld adds, %ld deletes, %zu disks at the end); memory %ld kB early, %ld "
                "kB at the end\n",
                steps, adds, deletes, model.size(), peak_early, peak_late);
    EXPECT_LE(peak_late, peak_early + peak_early / 10 + 2048);
}
