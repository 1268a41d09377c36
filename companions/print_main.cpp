// PRINT: prints the catalogue records that match its text, each disk's under its header line,
// and tells on standard output how many went to the printer.
//   print [--] TEXT    the text is the whole command tail, one argument
//   print --help | --version
#include "companions/companions.h"

#include "console/console.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    companions::arguments a = companions::read_arguments(argc, argv);
    if (auto status = companions::answer_arguments(
            a, "print", "Prints the catalogue's records that match TEXT, each under its disk."))
        return *status;
    if (a.text.empty()) {
        companions::say(1, "PRINT: give the text to look for, or a disk label such as AB.");
        return 2;
    }
    console::start_console("PRINT", console::device_kind::terminal);
    int status = 1;
    try {
        companions::catalog_files files;
        companions::open_catalog_files(files, false);
        companions::search s = companions::make_search(a.text);
        companions::take_long_names(s, files.long_names);
        status = companions::print_records(s, files);
    } catch (const console::program_ended& e) {
        status = e.status;
    }
    // QUORBIN draws its menu again as soon as a command ends: leave the message up long
    // enough to be read.
    if (::isatty(1)) std::this_thread::sleep_for(std::chrono::seconds(2));
    return status;
}
