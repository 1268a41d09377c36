// What every command shares: parsing its arguments, the paths it is given, its messages.
#include "commands/commands.h"

#include "store/store.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace commands {

// Turns a command's arguments into a go-ahead or a final status, resolves relative paths against
// the start folder in the shared g, and prints problems to standard error. The missing-catalogue
// text is only built here, for a caller to pass to report.
command_state g;

int parse_arguments(CLI::App& app, int argc, char** argv) {
    std::string name = std::string("quorbin ") + argv[0];
    app.name(name);
    app.set_help_flag("-h,--help", "this help");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must stay first or --help would end
        // as an error.
        std::fputs(command_help(app, help_width(1)).c_str(), stdout);
        return status_done;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(),
                     usage_problem(app, error, argc, argv).c_str());
        std::fputs(command_usage(app, help_width(2)).c_str(), stderr);
        std::fprintf(stderr, "Try '%s --help' for more.\n", name.c_str());
        return status_error;
    }
    // Not a status: the arguments parsed and the command goes on.
    return -1;
}

std::string from_start_dir(std::string_view path) {
    // An empty path stays empty; with start_dir "/a", "b" becomes "/a/b".
    if (path.empty() || path.front() == '/' || g.start_dir.empty()) return std::string(path);
    return g.start_dir + "/" + std::string(path);
}

std::string no_catalog_here() {
    // getcwd allocates the buffer, hence the free; on failure it is null and "." stands in.
    char* dir = getcwd(nullptr, 0);
    std::string folder = dir ? dir : ".";
    std::free(dir);
    return folder + " holds no catalogue (no " + std::string(store::catalog_file) +
           "): 'quorbin init' makes one there, and -C DIR or QUORBIN_DATA names the "
           "folder of another";
}

void report(std::string_view message) {
    // The length is passed because a string_view need not end in NUL.
    std::fprintf(stderr, "quorbin: %.*s\n", static_cast<int>(message.size()), message.data());
}

} // namespace commands
