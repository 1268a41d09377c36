// The interpreter's command-line parser on arbitrary lines, and quoting: any line is taken
// apart without crashing (a redirection always names a file, the words are in the tail), and
// arguments quoted with quote_argument and joined behind a name come back as the same words.
// The input is a line, then, after a byte 0, arguments parted by byte 1.
#include "fuzz_support.h"

#include "interpreter/interpreter.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// The arguments of the input: the text after its first byte 0, cut at each byte 1.
std::vector<std::string> arguments_of(std::string_view text) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\1') continue;
        args.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    return args;
}

// Takes the line apart and checks what must hold of any line.
void check_any_line(std::string_view line) {
    interpreter::command cmd = interpreter::parse_command(line);
    if (cmd.error == interpreter::parse_error::none)
        for (const interpreter::redirection& r : cmd.redirections)
            require(!r.path.empty(), "a line that can run names a file in each redirection");
    require(cmd.has_tail == !cmd.words.empty(), "a tail when there are words");
    require(interpreter::same_word(cmd.name, cmd.name), "a word is the same as itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    check_any_line(input.substr(0, split));
    if (split == std::string_view::npos) return 0;
    std::vector<std::string> args = arguments_of(input.substr(split + 1));
    std::string line = "RUN";
    for (const std::string& arg : args) line += " " + interpreter::quote_argument(arg);
    interpreter::command cmd = interpreter::parse_command(line);
    require(cmd.error == interpreter::parse_error::none, "a quoted line parses");
    require(cmd.name == "RUN" && cmd.redirections.empty(), "the name stays, no redirection");
    require(cmd.words == args, "quoted arguments come back unchanged");
    if (args.size() == 1) require(cmd.tail == args[0], "one argument is the whole tail");
    return 0;
}
