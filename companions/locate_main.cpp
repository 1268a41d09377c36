// LOCATE: shows the catalogue records that match its text. On a terminal, full-screen until Esc;
// with standard output a file or a pipe, the matching lines.
//   locate [--] TEXT           the text is the whole command tail, one argument
//   locate --help | --version
//   locate --first-page TEXT   times the viewer: draws the first page on a screen in memory,
//                              writes that screen on standard output and ends
#include "companions/companions.h"

#include "console/console.h"

#include <string_view>
#include <unistd.h>

namespace {

// The first page on the headless console, then its 25 rows as text.
int first_page(const companions::search& s, companions::catalog_files& files) {
    console::type_key({27, 0}); // taken at the first look at the keys: after the first page
    int status = 0;
    try {
        status = companions::show_records(s, files);
    } catch (const console::program_ended& e) {
        status = e.status;
    }
    for (int row = 1; row <= console::screen_rows; ++row)
        companions::say(1, console::screen_utf8(row));
    return status;
}

// Full-screen on the terminal, or the plain listing when there is no terminal to draw on.
int on_terminal(const companions::search& s, companions::catalog_files& files) {
    if (!console::terminal_start()) return companions::list_records(s, files);
    int status = 0;
    try {
        status = companions::show_records(s, files);
        console::set_color(7, 0);
        console::cls();
    } catch (const console::program_ended& e) {
        status = e.status;
    }
    console::terminal_stop();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    companions::catalog_files files;
    if (argc == 3 && std::string_view(argv[1]) == "--first-page") {
        console::start_headless();
        companions::open_catalog_files(files, true);
        companions::search s = companions::make_search(argv[2]);
        companions::take_long_names(s, files.long_names);
        return first_page(s, files);
    }
    companions::arguments a = companions::read_arguments(argc, argv);
    if (auto status = companions::answer_arguments(
            a, "locate", "Shows the catalogue's records that match TEXT, each under its disk."))
        return *status;
    if (a.text.empty()) {
        companions::say(2, "LOCATE: give the text to look for, or a disk label such as AB.");
        return 2;
    }
    bool terminal = ::isatty(1);
    if (terminal) console::start_console("LOCATE", console::device_kind::terminal);
    companions::open_catalog_files(files, terminal);
    companions::search s = companions::make_search(a.text);
    companions::take_long_names(s, files.long_names);
    return terminal ? on_terminal(s, files) : companions::list_records(s, files);
}
