// Placeholders until these commands are built.
#include "commands/commands.h"

namespace commands {

int run_init(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_add(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_add_images(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_rescan(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

int run_delete(int, char** argv) {
    report(std::string(argv[0]) + ": not built yet");
    return status_error;
}

} // namespace commands
