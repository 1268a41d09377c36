// What every command shares: parsing its arguments, the paths it is given, its messages.
#include "commands/commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace commands {

command_state g;

int parse_arguments(CLI::App& app, int argc, char** argv) {
    std::string name = std::string("quorbin ") + argv[0];
    app.name(name);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return status_done;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
        std::fputs(CLI::Formatter().make_usage(&app, name).c_str(), stderr);
        std::fprintf(stderr, "Try '%s --help' for more.\n", name.c_str());
        return status_error;
    }
    return -1;
}

std::string from_start_dir(std::string_view path) {
    if (path.empty() || path.front() == '/' || g.start_dir.empty()) return std::string(path);
    return g.start_dir + "/" + std::string(path);
}

void report(std::string_view message) {
    std::fprintf(stderr, "quorbin: %.*s\n", static_cast<int>(message.size()), message.data());
}

} // namespace commands
