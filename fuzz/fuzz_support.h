// What the fuzz targets share: a check that aborts (so the fuzzer keeps the input), a private
// working folder, and a trap that records error numbers instead of ending the program.
#pragma once

#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzz_support {

// Aborts with the message when the property does not hold.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline std::vector<int> trapped;

inline void record_error(int number) { trapped.push_back(number); }

inline std::string work_folder;
inline std::string input_path; // the one file a target writes, in the work folder

// Removes the input file and the work folder at exit.
inline void remove_work_folder() {
    if (work_folder.empty()) return;
    unlink(input_path.c_str());
    rmdir(work_folder.c_str());
}

// Makes a fresh folder under TMPDIR for the input file, removed at exit; aborts when it cannot.
// The current folder stays: the fuzzer reads its corpus paths from there.
inline void make_work_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorbin-fuzz-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "work folder created");
    work_folder = pattern;
    input_path = work_folder + "/FUZZ.DAT";
    std::atexit(remove_work_folder);
}

// Writes the bytes to the input file, replacing it; aborts when it cannot.
inline void write_input(std::string_view bytes) {
    std::FILE* f = std::fopen(input_path.c_str(), "wb");
    require(f != nullptr, "fuzz input file opened");
    require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "fuzz input written");
    require(std::fclose(f) == 0, "fuzz input closed");
}

} // namespace fuzz_support
