// Placeholders until these commands are built.
#include "commands/commands.h"

namespace commands {

int run_find(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_list(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_show(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_export(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_check(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

} // namespace commands
