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
    constexpr std::size_t name_places = 12, size_places = 8;
    constexpr std::string_view digit_chars = "0123456789", gap = "  ";
    // A size too wide for its places is "%" and all its digits; it ends the text.
    std::size_t marker = text.rfind('%');
    std::string_view wide = marker == std::string_view::npos ? "" : text.substr(marker + 1);
    bool overflow = !wide.empty() && wide.find_first_not_of(digit_chars) == std::string_view::npos;
    std::string_view size = overflow ? wide : text.substr(text.size() - std::min(text.size(), size_places));
    std::string_view head = text.substr(0, text.size() - size.size() - (overflow ? 1 : 0));
    // The blanks that the reader dropped in front go back, so that the name has its 12 places.
    if (head.size() > name_places + gap.size()) return false;
    std::string front(name_places + gap.size() - head.size(), ' ');
    front += head;
    if (!front.ends_with(gap)) return false;
    for (char c : std::string_view(front).substr(0, name_places))
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    std::string_view digits = size.substr(std::min(size.find_first_not_of(' '), size.size()));
    if (digits.empty() || digits.find_first_not_of(digit_chars) != std::string_view::npos) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    return overflow ? digits.size() == size.size() && digits.size() > size_places : true;
}

bool is_storable_drive(std::string_view drive) {
    return std::none_of(drive.begin(), drive.end(), [](char ch) {
        return ch == ',' || ch == '"' || ch == ' ' || static_cast<unsigned char>(ch) < ' ';
    });
}

} // namespace store
