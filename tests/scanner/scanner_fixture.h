// The fixture of the TALLYDIR tests: a temporary folder per test, the real program run in it
// with only the drive settings given, its standard output kept in a file; and small helpers
// to make, patch and read images.
#pragma once

#include "scanner/scanner.h"

#include "console/console.h"
#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace scanner_fixture {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Overwrites bytes of a file at an offset.
inline void patch(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(bytes[at + k]);
    return v;
}

// The listing line TALLYDIR writes for a name and a size of at most 8 digits.
inline std::string listing_line(std::string_view name, std::uint64_t size) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-12.*s  %8llu\r\n", static_cast<int>(name.size()), name.data(),
                  static_cast<unsigned long long>(size));
    return line;
}

// DS-INFO.DAT for a count and a total as the print list writes them.
inline std::string ds_info(int count, float total) {
    std::string line = console::number_text(count) + " ";
    line += std::string(static_cast<std::size_t>(console::zone_blanks(static_cast<int>(line.size()))), ' ');
    return line + console::number_text(total) + " \r\n";
}

// What a shell command prints; the test fails when it fails.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

inline void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

inline std::string quoted(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

struct run_result {
    std::string out; // standard output
    int status = -1;
};

class scanner_test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("MTOOLS_SKIP_CHECK", "1", 1); }

    void SetUp() override {
        char pattern[] = "/tmp/tallydir-test-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(work());
        write_file(work() / "DS-INFO.DAT", "OLD\r\n");
        ASSERT_EQ(std::system("command -v mdir mformat mkfs.fat >/dev/null"), 0)
            << "mtools and dosfstools are needed (scripts/test installs them)";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path work() const { return root / "work"; } // the current directory of the run
    std::string ds_info_file() const { return read_file(work() / "DS-INFO.DAT"); }

    // Runs TALLYDIR in the work folder with GETDRIVE.DAT holding `drive_line` and only the
    // drive settings given; its standard output goes to a file outside every drive.
    run_result run(std::string_view drive_line, const std::vector<std::string>& settings,
                   const std::vector<std::string>& args = {}) {
        write_file(work() / "GETDRIVE.DAT", std::string(drive_line) + "\r\n");
        return run_as_is(settings, args);
    }

    // The settings of the scan's kind are left out of the inherited environment too, and `args`
    // follow the program's name.
    run_result run_as_is(const std::vector<std::string>& settings, const std::vector<std::string>& args = {}) {
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QUORBIN_DRIVE_", 14) != 0 && std::strncmp(*e, "QUORBIN_SCAN=", 13) != 0 &&
                std::strncmp(*e, "QUORBIN_SCAN_THREADS=", 21) != 0 && std::strncmp(*e, "QUORBIN_TEST_SCAN_", 18) != 0)
                env.push_back(*e);
        for (const std::string& s : settings) env.push_back(const_cast<char*>(s.c_str()));
        env.push_back(nullptr);
        std::string out_path = (root / "stdout.txt").string(), cwd = work().string();
        std::string program = program_to_run();
        std::vector<char*> argv = {const_cast<char*>(TALLYDIR_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(in, 0) < 0) ::_exit(126);
            if (unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(126);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::alarm(60); // a scan that hangs is ended, and fails the test
            ::execve(program.c_str(), argv.data(), env.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {read_file(out_path), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // Runs TALLYDIR in the work folder on its current directory (C:, unset) with its standard
    // output on a full disk and the settings given ("NAME=value"); its exit status, -1 when it
    // did not exit.
    int run_to_full_disk(const std::vector<std::string>& settings = {}) {
        std::string cwd = work().string();
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open("/dev/full", O_WRONLY);
            if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::unsetenv("QUORBIN_DRIVE_C");
            ::unsetenv("QUORBIN_SCAN");
            for (const std::string& s : settings) ::putenv(const_cast<char*>(s.c_str()));
            char* argv[] = {const_cast<char*>(TALLYDIR_PATH), nullptr};
            ::execv(TALLYDIR_PATH, argv);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Files of the given sizes in a staging folder, for mcopy.
    fs::path stage(const std::vector<std::pair<std::string, std::size_t>>& files) {
        fs::path dir = root / "stage";
        fs::create_directories(dir);
        for (const auto& [name, size] : files) write_file(dir / name, std::string(size, 'x'));
        return dir;
    }

    // Puts every kind of root entry on an image: a deleted slot before live ones, names with and
    // without extension, a full 8.3 name, a long name, a subdirectory, hidden, system, read-only
    // and archive files, and enough files that the root of a FAT32 volume spans several clusters.
    void populate(const fs::path& image) {
        std::vector<std::pair<std::string, std::size_t>> files = {
            {"DEL.ME", 10},      {"README", 5},     {"ABCDEFGH.TXT", 1000}, {"COMMAND.COM", 32767},
            {"Long File Name.text", 20}, {"HIDDEN.SYS", 7}, {"SYSTEM.BIN", 9}, {"RO.TXT", 11},
            {"ARC.TXT", 13}};
        for (int k = 1; k <= 30; ++k) {
            std::string name = "F";
            name += std::to_string(k);
            name += ".DAT";
            files.push_back({name, k * 10u});
        }
        fs::path s = stage(files);
        std::string i = " -i " + quoted(image);
        shell("cd " + quoted(s) + " && mcopy" + i + " DEL.ME README ABCDEFGH.TXT COMMAND.COM 'Long File Name.text' ::" +
              " && mmd" + i + " ::GAMES && mcopy" + i + " HIDDEN.SYS SYSTEM.BIN RO.TXT ARC.TXT ::" +
              " && mattrib" + i + " +h ::HIDDEN.SYS && mattrib" + i + " +s ::SYSTEM.BIN" +
              " && mattrib" + i + " +r ::RO.TXT && mattrib" + i + " -a ::ARC.TXT && mattrib" + i + " +a ::ARC.TXT" +
              " && mattrib" + i + " -a ::README && mcopy" + i + " F*.DAT :: && mdel" + i + " ::DEL.ME");
    }

    // The program a run starts. Nobody may not be able to reach the build's copy (a checkout
    // in a folder only its owner may enter), so a run as nobody starts a copy in the test's own
    // folder, which the test opens to everyone.
    std::string program_to_run() {
        if (!unprivileged || ::geteuid() != 0) return TALLYDIR_PATH;
        fs::path copy = root / "program" / "tallydir";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::copy_file(TALLYDIR_PATH, copy);
            fs::permissions(copy.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        return copy.string();
    }

    fs::path root;
    bool unprivileged = false; // runs are made as nobody when the tests run as root, so that
                               // permissions hold; they start a copy of the program (above)
};

} // namespace scanner_fixture
