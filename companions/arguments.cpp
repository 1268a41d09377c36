// The companions' command line: `NAME TEXT` or `NAME -- TEXT`, the text one argument, or
// `NAME --help` and `NAME --version` alone. QUORBIN's interpreter always puts "--" before the
// text, so that a search for "-V" or "--HELP" is a search and never an option.
#include "companions/companions.h"

#include <cstdio>
#include <string>

namespace companions {

namespace {

// The usage lines, with plain line ends: they are read in a terminal, not by QUORBIN.
void print_usage(std::FILE* to, std::string_view name) {
    std::string text = "Usage: " + std::string(name) + " [--] TEXT\n       " + std::string(name) +
                       " --help | --version\n";
    std::fputs(text.c_str(), to);
}

// The usage, what the program does and what its text may be.
void print_help(std::string_view name, std::string_view does) {
    print_usage(stdout, name);
    std::string text = std::string(1, '\n').append(does) +
                       "\n\nTEXT is a part of a file's name or of a disk's description (letters\n"
                       "in either case), a pattern with * and ? for a whole file name, such as\n"
                       "*.TXT, or a disk's label such as AB. for all of that disk's lines. The\n"
                       "catalogue is CATALOG.DAT in the current directory. Put -- before a text\n"
                       "that begins with -.\n";
    std::fputs(text.c_str(), stdout);
}

} // namespace

arguments read_arguments(int argc, char** argv) {
    std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") return {.what = request::help, .text = {}};
    if (argc == 2 && first == "--version") return {.what = request::version, .text = {}};
    if (argc == 3 && first == "--") return {.what = request::search, .text = argv[2]};
    if (argc == 2 && first.size() > 1 && first[0] == '-' && first != "--")
        return {.what = request::unknown_option, .text = first};
    if (argc == 2 && first != "--") return {.what = request::search, .text = first};
    return {.what = request::search, .text = {}};
}

std::optional<int> answer_arguments(const arguments& a, std::string_view name,
                                    std::string_view does) {
    if (a.what == request::help) {
        print_help(name, does);
        return 0;
    }
    if (a.what == request::version) {
        std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), QUORBIN_VERSION);
        return 0;
    }
    if (a.what == request::unknown_option) {
        std::fprintf(stderr, "%.*s: unknown option %.*s\n", static_cast<int>(name.size()),
                     name.data(), static_cast<int>(a.text.size()), a.text.data());
        print_usage(stderr, name);
        return 2;
    }
    return std::nullopt;
}

} // namespace companions
