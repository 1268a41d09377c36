// The catalogue's line layouts and the tests that the readers make on them.
#include "store/store.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace store {

namespace {

constexpr std::string_view arrow = " ---------------------->"; // after a header line's "\"

std::string line_start(std::string_view id, std::string_view floppy_drive) {
    std::string line(id);
    line += ". ";
    line += floppy_drive;
    line += '\\';
    return line;
}

// The drive of a line whose first "\" stands at `slash`: after the ID and its ". ".
std::string_view drive_of(std::string_view line, std::size_t slash) {
    std::string_view front = line.substr(0, slash);
    front.remove_prefix(std::min<std::size_t>(2, front.size()));
    if (front.starts_with(". ")) front.remove_prefix(2);
    return front;
}

std::string_view id_of(std::string_view line) { return line.size() >= 2 ? line.substr(0, 2) : ""; }

} // namespace

std::string disk_header_line(std::string_view id, std::string_view floppy_drive,
                             std::string_view description) {
    return line_start(id, floppy_drive) + " ----------------------> " + std::string(description);
}

std::string file_line(std::string_view id, std::string_view floppy_drive, std::string_view listing_text) {
    return line_start(id, floppy_drive) + std::string(listing_text);
}

std::string long_name_line(std::string_view entry, std::string_view long_name) {
    std::string line(entry);
    line += ",\"";
    for (char c : long_name) line += static_cast<unsigned char>(c) < ' ' || c == '"' ? '?' : c;
    line += '"';
    return line;
}

bool belongs_to_disk(std::string_view line, std::string_view id) {
    return line.size() >= 2 && line.substr(0, 2) == id;
}

bool is_disk_header(std::string_view line) {
    std::string_view head = line.substr(0, 31);
    return !head.empty() && head.back() == '>';
}

std::optional<header_fields> parse_disk_header(std::string_view line) {
    std::size_t slash = line.find('\\');
    std::string_view description;
    if (slash != std::string_view::npos && line.substr(slash + 1).starts_with(arrow))
        description = line.substr(slash + 1 + arrow.size());
    else if (is_disk_header(line))
        description = line.substr(std::min<std::size_t>(31, line.size()));
    else
        return std::nullopt;
    if (description.starts_with(' ')) description.remove_prefix(1);
    std::string_view drive = slash == std::string_view::npos ? "" : drive_of(line, slash);
    return header_fields{id_of(line), drive, description};
}

std::optional<file_fields> parse_file_line(std::string_view line) {
    std::size_t slash = line.find('\\');
    if (slash == std::string_view::npos || parse_disk_header(line)) return std::nullopt;
    std::string_view listing = line.substr(slash + 1);
    file_fields fields{id_of(line), drive_of(line, slash), listing, std::nullopt};
    // The size: the digits at the end, after a blank or after a "%" that follows one.
    std::size_t first = listing.find_last_not_of("0123456789") + 1;
    std::size_t mark = first > 0 && listing[first - 1] == '%' ? first - 1 : first;
    if (first < listing.size() && mark > 0 && listing[mark - 1] == ' ') {
        std::uint64_t size = 0;
        std::string_view digits = listing.substr(first);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            fields.size = size;
            listing = listing.substr(0, mark);
        }
    }
    while (!listing.empty() && listing.back() == ' ') listing.remove_suffix(1);
    fields.name = listing;
    return fields;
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

std::string_view listing_name(std::string_view text) {
    // The digits at the end, a byte at a time: this runs for every file line a search finds.
    std::size_t size_at = text.size();
    while (size_at > 0 && text[size_at - 1] >= '0' && text[size_at - 1] <= '9') --size_at;
    if (size_at == text.size()) return {};
    if (size_at > 0 && text[size_at - 1] == '%') --size_at;
    std::string_view head = text.substr(0, size_at);
    if (!head.ends_with("  ")) return {};
    std::size_t last = head.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : head.substr(0, last + 1);
}

bool is_tree_listing_text(std::string_view text) {
    constexpr std::size_t name_places = 12;
    if (is_listing_text(text)) return true;
    std::string_view path = listing_name(text);
    if (path.size() <= name_places) return false;
    // The gap and the size read as they would after a name of 12 places: exactly two blanks.
    if (!is_listing_text(std::string(name_places, 'X') + std::string(text.substr(path.size()))))
        return false;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = std::min(path.find('\\', at), path.size());
        std::string_view part = path.substr(at, end - at);
        if (part.empty() || part.size() > name_places || part.front() == ' ' || part.back() == ' ')
            return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        at = end + 1;
    }
    return true;
}

bool tree_scan_on() { return scan_option_on("tree"); }

bool is_storable_drive(std::string_view drive) {
    return std::none_of(drive.begin(), drive.end(), [](char ch) {
        return ch == ',' || ch == '"' || static_cast<unsigned char>(ch) < ' ';
    });
}

} // namespace store
