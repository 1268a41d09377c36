// What the console tests share: a fresh headless console, a trap that records error numbers,
// a temporary current directory, and the pieces of hand-made FAT images.
#pragma once

#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <sys/file.h>

namespace test_support {

// The name QUORBIN_SIMD gives a vector level, for traces.
inline const char* level_name(console::vector_level level) {
    using console::vector_level;
    return level == vector_level::plain ? "plain" : level == vector_level::sse2 ? "sse2" : "avx2";
}

// Puts back the vector level in use when it was made.
struct vector_level_kept {
    console::vector_level chosen = console::active_vector_level();
    ~vector_level_kept() { console::set_vector_level(chosen); }
};

inline std::vector<int> trapped;

inline void record_error(int number) { trapped.push_back(number); }

// The bytes of a file; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file of the folder (not in its sub-folders) but `left_out`, and its bytes.
using snapshot = std::map<std::string, std::string>;

inline snapshot files_of(const std::filesystem::path& folder,
                         const std::filesystem::path& left_out = {}) {
    snapshot files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path() != left_out)
            files[entry.path().filename().string()] = file_bytes(entry.path());
    return files;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes an exclusive flock on the file (made if missing) as another program would, without
// waiting; its descriptor (close it to let go), or -1 when another holds the lock.
inline int hold_flock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lines of the bytes cut at each CR LF; a last line without one is kept as it is, so that a
// cut line shows up as a line of its own.
inline std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(bytes.substr(at, end - at));
    if (at < bytes.size()) lines.push_back(bytes.substr(at));
    return lines;
}

// Types the text as a terminal that cannot tell Caps Lock from Shift sends it: its letters are
// of unknown case. With that terminal's Caps Lock on, a plain "a" comes as "A".
inline void type_from_plain_terminal(std::string_view text) {
    for (char c : text) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        console::type_key({static_cast<std::uint8_t>(c), 0, letter});
    }
}

// A number as 4 bytes, little-endian, as FAT volumes keep it.
inline std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A 32-byte FAT directory slot: the 11 name bytes (padded with blanks), the attribute and the size.
inline std::string fat_slot(std::string_view name11, std::uint8_t attributes, std::uint32_t size) {
    std::string s(name11);
    s.resize(11, ' ');
    s += static_cast<char>(attributes);
    s += std::string(16, '\0') + le32(size);
    return s;
}

// A printer command that records each job it is given in the file: the job's bytes, then a mark.
inline constexpr std::string_view job_end = "<END OF JOB>\n";
inline std::string recording_printer(const std::filesystem::path& record) {
    return "|{ cat; printf '<END OF JOB>\\n'; } >> '" + record.string() + "'";
}

// The jobs that the recording printer was given, in order.
inline std::vector<std::string> recorded_jobs(const std::filesystem::path& record) {
    std::vector<std::string> jobs;
    std::string bytes = file_bytes(record);
    for (std::size_t at = 0, end; (end = bytes.find(job_end, at)) != std::string::npos;
         at = end + job_end.size())
        jobs.push_back(bytes.substr(at, end - at));
    return jobs;
}

// A spool as a program that holds a printout hands it to the commands it starts: a file that
// has lost its name, open for reading and writing and inherited by children, holding `bytes`.
struct handed_spool {
    int fd = -1;
    std::string handle; // what QUORBIN_PRINT_JOB says of it
    handed_spool(const std::filesystem::path& folder, std::string_view bytes) {
        std::string path = (folder / "spool-XXXXXX").string();
        fd = ::mkstemp(path.data());
        ::unlink(path.c_str());
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {}
        handle = console::print_job_handle(fd);
    }
    ~handed_spool() { ::close(fd); }
    handed_spool(const handed_spool&) = delete;
    handed_spool& operator=(const handed_spool&) = delete;
    // Everything it holds now.
    std::string bytes() const {
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(all.size()))) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
};

// A headless console with the recording trap installed.
inline void start_trapped() {
    console::start_headless();
    trapped.clear();
    console::install_trap(record_error);
}

// Runs `body` until it ends the program; returns the exit status, or -1 if it returned.
template <typename F> int run_to_end(F body) {
    try {
        body();
    } catch (const console::program_ended& e) {
        return e.status;
    }
    return -1;
}

// Every test in a new empty folder that is the current directory while it runs.
class temp_dir_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-test-XXXXXX";
        dir = mkdtemp(pattern);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        console::fail_system_call(0, 0); // no fault left planned by an earlier test
        start_trapped();
    }
    void TearDown() override {
        console::fail_system_call(0, 0);
        console::reset_console(console::device_kind::headless);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir, old;
};

} // namespace test_support
