// What the tests of the writing commands share: a data folder made by `quorbin init` in a
// temporary folder, floppy images made by mtools, and the menus' key A run on the headless
// console in another folder, to compare with.
#pragma once

#include "tests/commands/run_program.h"
#include "tests/console/support.h"

#include "commands/commands.h"
#include "shell/shell.h"
#include "store/store.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace commands_test {

namespace fs = std::filesystem;

// The command interpreter beside the program under test, as an installed layout has it.
inline std::string interpreter_program() {
    return (fs::path(QUORBIN_PROGRAM).parent_path().parent_path() / "libexec/quorbin/command").string();
}

// A file of a floppy: its name (a long one gets its alias) and its bytes; a name ending in "/"
// is a folder.
using floppy_file = std::pair<std::string, std::string>;

// A 1.44 MB FAT12 image holding the files, made by mformat, mmd and mcopy.
inline void make_image(const fs::path& image, const std::vector<floppy_file>& files) {
    fs::path scratch = image.parent_path() / (image.filename().string() + ".file");
    std::string quoted = "'" + image.string() + "'";
    ASSERT_EQ(std::system(("mformat -C -f 1440 -i " + quoted + " ::").c_str()), 0);
    for (const auto& [name, bytes] : files) {
        if (name.ends_with("/")) {
            ASSERT_EQ(std::system(("mmd -i " + quoted + " '::" + name.substr(0, name.size() - 1) + "'").c_str()), 0);
            continue;
        }
        test_support::write_file(scratch, bytes);
        ASSERT_EQ(std::system(("mcopy -i " + quoted + " '" + scratch.string() + "' '::" + name + "'").c_str()), 0);
    }
    fs::remove(scratch);
}

// Bytes that no FAT reader takes for a volume.
inline void make_damaged_image(const fs::path& image, std::size_t size = 4096) {
    std::string bytes(size, '\0');
    for (std::size_t n = 0; n < size; ++n) bytes[n] = static_cast<char>((n * 7919 + 13) % 251);
    test_support::write_file(image, bytes);
}

// DISKINFO.DAT's bytes without the time each disk was catalogued; and the files of a data folder
// so: the same adds made at two times leave the same files but for that.
inline std::string without_added_times(const std::string& disk_details) {
    std::string bytes;
    for (const std::string& line : test_support::lines_of(disk_details)) {
        std::string_view header;
        store::disk_details disk;
        bool parsed = store::parse_disk_details_line(line, header, disk);
        disk.added.clear();
        bytes += (parsed ? store::disk_details_line(header, disk) : line) + "\r\n";
    }
    return bytes;
}

inline test_support::snapshot files_but_times(const fs::path& folder) {
    test_support::snapshot files = test_support::files_of(folder);
    auto details = files.find("DISKINFO.DAT");
    if (details != files.end()) details->second = without_added_times(details->second);
    return files;
}

// Every test in a temporary folder (the start folder of the program) with a data folder
// `data` in it made by quorbin init. QUORBIN_DRIVE_A is unset: A: holds no disk unless a test
// says so.
class writing_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-writing-XXXXXX";
        root = mkdtemp(pattern);
        data = root / "data";
        saved_drive = std::getenv("QUORBIN_DRIVE_A") ? std::getenv("QUORBIN_DRIVE_A") : "";
        unsetenv("QUORBIN_DRIVE_A");
        setenv("QUORBIN_TEST_LOCK_WAIT_MS", "300", 1);
        ASSERT_EQ(quorbin({"-C", "data", "init"}).status, 0);
    }
    void TearDown() override {
        unsetenv("QUORBIN_TEST_LOCK_WAIT_MS");
        if (!saved_drive.empty()) setenv("QUORBIN_DRIVE_A", saved_drive.c_str(), 1);
        fs::remove_all(root);
    }

    // quorbin run in the start folder.
    run_result quorbin(const std::vector<std::string>& args, const std::vector<std::string>& settings = {}) {
        return run_quorbin(root, args, settings);
    }
    // quorbin -C data COMMAND ARGUMENTS...
    run_result on_data(std::vector<std::string> args, const std::vector<std::string>& settings = {}) {
        args.insert(args.begin(), {"-C", "data"});
        return quorbin(args, settings);
    }
    std::string catalog() const { return test_support::file_bytes(data / "CATALOG.DAT"); }

    fs::path root, data;
    std::string saved_drive;
};

} // namespace commands_test

namespace commands_test {

// quorbin started in the folder with the arguments, its output thrown away; its pid. Many may
// run at once.
inline pid_t start_quorbin(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> text = args;
    std::vector<char*> argv{const_cast<char*>(QUORBIN_PROGRAM)};
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUORBIN_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of a program started by start_quorbin; 128 + the signal when it was killed.
inline int wait_quorbin(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The command of `args` run in a child in `data`, with `start` as the folder it was started in,
// killed through the console's seam at its k-th system call from now (the interpreter and
// TALLYDIR are started through it too); then the next start of the menus in `data`, which puts
// right what it left. The child's exit status, 128 + the signal when it was killed; -1 when it
// could not be waited for.
inline int run_killed_at_then_start(const fs::path& data, const fs::path& start,
                                    std::vector<std::string> args, long k) {
    pid_t pid = ::fork();
    if (pid == 0) {
        fs::current_path(data);
        commands::g = {};
        commands::g.start_dir = start.string();
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        console::kill_at_system_call(console::system_calls_made() + k);
        ::_exit(commands::run_command(static_cast<int>(args.size()), argv.data()));
    }
    int status = wait_quorbin(pid);
    fs::path old = fs::current_path();
    fs::current_path(data);
    console::start_headless();
    state::g = {};
    shell::start_up();
    fs::current_path(old);
    return status;
}

} // namespace commands_test
