// Disk IDs and descriptions from the command line: UTF-8 turned into code page 437 and held to
// the rules the entry screens of key A hold them to.
#include "commands/commands.h"
#include "commands/reading.h"
#include "commands/writing.h"

#include "console/console.h"
#include "maintenance/maintenance.h"

#include <algorithm>

namespace commands {

namespace {

constexpr std::size_t longest_description = console::max_entry_length;

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool holds_control(std::string_view text) { return std::any_of(text.begin(), text.end(), is_control); }

// The text as input_line gives it back: no blanks or tabs in front, no blanks after.
std::string_view trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The code-page-437 bytes of the text; false after a message naming the first character that
// has none, or the first byte that is not UTF-8.
bool in_cp437(std::string_view utf8, std::string_view what, std::string_view command,
              std::string& bytes, int& status) {
    std::string problem = cp437_problem(utf8);
    if (problem.empty()) {
        std::size_t missing = 0;
        bytes = console::utf8_to_cp437(utf8, '?', missing);
        return true;
    }
    // Text that is not UTF-8 is not shown: its bytes could be anything.
    bool shown = !problem.starts_with("is not");
    report(std::string(command) + ": the " + std::string(what) +
           (shown ? " \"" + std::string(utf8) + "\" " : " ") + problem);
    status = status_error;
    return false;
}

std::string refused(std::string_view command, std::string_view utf8, std::string_view reason,
                    int& status) {
    report(std::string(command) + ": \"" + std::string(utf8) + "\" is refused: " + std::string(reason));
    status = status_not_done;
    return {};
}

} // namespace

std::string disk_id_argument(std::string_view utf8, std::string_view command, int& status) {
    std::string id;
    if (!in_cp437(utf8, "disk ID", command, id, status)) return {};
    if (id.size() != 2) return refused(command, utf8, "a disk ID is 2 characters long", status);
    if (!maintenance::is_storable_id(id))
        return refused(command, utf8, "a disk ID holds no comma or control character and "
                                      "starts with no blank or double quote",
                       status);
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return id;
}

std::string description_argument(std::string_view utf8, std::string_view command, int& status) {
    std::string bytes;
    if (!in_cp437(utf8, "description", command, bytes, status)) return {};
    std::string description(trimmed(bytes));
    if (description.empty()) return refused(command, utf8, "the description is empty", status);
    if (description.size() > longest_description)
        return refused(command, utf8, "a description is at most 255 characters long", status);
    if (!maintenance::is_storable_description(description) || holds_control(description))
        return refused(command, utf8, "a description holds no comma or control character and "
                                      "starts with no double quote",
                       status);
    return description;
}

std::string fit_description(std::string_view utf8) {
    std::size_t missing = 0;
    std::string bytes = console::utf8_to_cp437(utf8, '_', missing);
    std::replace_if(bytes.begin(), bytes.end(), [](char c) { return c == ',' || is_control(c); }, '_');
    std::string description(trimmed(bytes));
    if (!description.empty() && description[0] == '"') description[0] = '_';
    description = std::string(trimmed(std::string_view(description).substr(0, longest_description)));
    return description.empty() ? "_" : description;
}

} // namespace commands
