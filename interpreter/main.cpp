// The command interpreter: `command /C LINE` runs one command line and ends. The line is the
// rest of the arguments joined by blanks; "/Cline" with no blank is taken as well.
#include "interpreter/interpreter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first.size() < 2 || !interpreter::same_word(first.substr(0, 2), "/C")) {
        std::fputs("usage: command /C LINE\n", stderr);
        return 1;
    }
    std::string line = first.substr(2);
    for (int i = 2; i < argc; ++i) {
        if (!line.empty() || i > 2) line += ' ';
        line += argv[i];
    }
    return interpreter::run_line(line);
}
