// What the console tests share: a fresh headless console, a trap that records error numbers,
// and a temporary current directory.
#pragma once

#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

inline std::vector<int> trapped;

inline void record_error(int number) { trapped.push_back(number); }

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
        start_trapped();
    }
    void TearDown() override {
        console::reset_console(console::device_kind::headless);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir, old;
};

} // namespace test_support
