// The catalogue's line layouts and the tests that the readers make on them.
#include "store/store.h"

#include <algorithm>

namespace store {

namespace {

std::string line_start(std::string_view id, std::string_view floppy_drive) {
    std::string line(id);
    line += ". ";
    line += floppy_drive;
    line += '\\';
    return line;
}

} // namespace

std::string disk_header_line(std::string_view id, std::string_view floppy_drive,
                             std::string_view description) {
    return line_start(id, floppy_drive) + " ----------------------> " + std::string(description);
}

std::string file_line(std::string_view id, std::string_view floppy_drive, std::string_view listing_text) {
    return line_start(id, floppy_drive) + std::string(listing_text);
}

bool belongs_to_disk(std::string_view line, std::string_view id) {
    return line.size() >= 2 && line.substr(0, 2) == id;
}

bool is_disk_header(std::string_view line) {
    std::string_view head = line.substr(0, 31);
    return !head.empty() && head.back() == '>';
}

bool is_listing_text(std::string_view text) {
    if (text.size() < 22 || text[0] == ' ' || text.substr(12, 2) != "  ") return false;
    std::string_view size = text.substr(14);
    std::size_t first = size.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    size.remove_prefix(first);
    if (size[0] == '%') {
        if (first != 0) return false;
        size.remove_prefix(1);
    } else if (text.size() != 22) {
        return false;
    }
    return !size.empty() && size.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_storable_drive(std::string_view drive) {
    return std::none_of(drive.begin(), drive.end(), [](char ch) {
        return ch == ',' || ch == '"' || ch == ' ' || static_cast<unsigned char>(ch) < ' ';
    });
}

} // namespace store
