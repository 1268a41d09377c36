// What every command shares: parsing its arguments, the paths it is given, its messages.
#include "commands/commands.h"

#include "store/store.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace commands {

command_state g;

int parse_arguments(CLI::App& app, int argc, char** argv) {
    std::string name = std::string("quorbin ") + argv[0];
    app.name(name);
    app.set_help_flag("-h,--help", "this help");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(command_help(app, help_width(1)).c_str(), stdout);
        return status_done;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(),
                     usage_problem(app, error, argc, argv).c_str());
        std::fputs(command_usage(app, help_width(2)).c_str(), stderr);
        std::fprintf(stderr, "Try '%s --help' for more.\n", name.c_str());
        return status_error;
    }
    return -1;
}

std::string from_start_dir(std::string_view path) {
    if (path.empty() || path.front() == '/' || g.start_dir.empty()) return std::string(path);
    return g.start_dir + "/" + std::string(path);
}

// The wait is measured here, in real time, between tries that do not wait: the headless
// console's clock, which the writing commands run on, stands still while nothing waits for a key.
store::lock_result take_data_lock(store::lock_mode mode) {
    constexpr auto retry = std::chrono::milliseconds(20);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double, std::milli>(store::lock_wait_ms());
    for (;;) {
        store::lock_result result = store::lock_data_folder(0, mode);
        if (result != store::lock_result::busy || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(retry);
    }
}

std::string no_catalog_here() {
    char* dir = getcwd(nullptr, 0);
    std::string folder = dir ? dir : ".";
    std::free(dir);
    return folder + " holds no catalogue (no " + std::string(store::catalog_file) +
           "): 'quorbin init' makes one there, and -C DIR or QUORBIN_DATA names the "
           "folder of another";
}

void report(std::string_view message) {
    std::fprintf(stderr, "quorbin: %.*s\n", static_cast<int>(message.size()), message.data());
}

} // namespace commands
