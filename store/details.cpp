// The details of disks and entries that the catalogue's own lines cannot hold, in two side
// files beside it, and the scan's two files that hand them over.
//
// DISKINFO.DAT holds one line per disk: its header line as the catalogue has it, then the
// disk's details. FILEINFO.DAT holds one line per catalogued entry: the file line's text up to
// the end of its path ("AB. A:\GAMES\CHESS.COM"), as LONGNAME.DAT names it, then the entry's
// details. Both keep the catalogue's order of disks and, within a disk, its order of lines, and
// no line stands without its catalogue line: they change in the catalogue's transactions.
// DS-DISK.DAT and DS-FILE.DAT are TALLYDIR's: the same details of the disk just scanned, without
// the catalogue's keys (DS-FILE.DAT's lines begin with the listed path instead).
//
// Every line is fields separated by commas, CR LF at the end, code page 437. A text field
// stands in double quotes, and a double quote or a byte below 32 in it is written as "?", so
// that it reads back whole; a number is digits, a hash lowercase hexadecimal, a flag 0 or 1. A
// field that is not known is empty. A reader takes the fields it knows and ignores any after
// them, so that a later version may add fields at the end.
#include "store/store.h"

#include <charconv>
#include <cstdlib>

namespace store {

namespace {

void put_text(std::string& line, std::string_view text) {
    line += ",\"";
    for (char c : text) line += c == '"' || static_cast<unsigned char>(c) < ' ' ? '?' : c;
    line += '"';
}

void put_plain(std::string& line, std::string_view text) {
    line += ',';
    line += text;
}

void put_number(std::string& line, const std::optional<std::uint64_t>& number) {
    line += ',';
    if (number) line += std::to_string(*number);
}

void put_flag(std::string& line, bool flag) { line += flag ? ",1" : ",0"; }

std::optional<std::uint64_t> number_of(std::string_view text) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The details of a disk after the key, in their order; `added` only in DISKINFO.DAT.
void put_disk_fields(std::string& line, const disk_details& d, bool with_added) {
    put_text(line, d.source);
    put_number(line, d.image_size);
    put_number(line, d.volume_size);
    put_text(line, d.format);
    put_text(line, d.label);
    put_text(line, d.serial);
    put_number(line, d.free);
    for (const std::string* hash : {&d.crc32, &d.md5, &d.sha1, &d.file_crc32, &d.file_md5, &d.file_sha1})
        put_plain(line, *hash);
    if (with_added) put_text(line, d.added);
    put_flag(line, d.damaged);
    put_flag(line, d.trimmed);
}

bool take_disk_fields(const std::vector<std::string_view>& f, std::size_t at, disk_details& d,
                      bool with_added) {
    if (f.size() < at + (with_added ? 16 : 15)) return false;
    d.source = f[at++];
    d.image_size = number_of(f[at++]);
    d.volume_size = number_of(f[at++]);
    d.format = f[at++];
    d.label = f[at++];
    d.serial = f[at++];
    d.free = number_of(f[at++]);
    for (std::string* hash : {&d.crc32, &d.md5, &d.sha1, &d.file_crc32, &d.file_md5, &d.file_sha1})
        *hash = f[at++];
    if (with_added) d.added = f[at++];
    d.damaged = f[at++] == "1";
    d.trimmed = f[at++] == "1";
    return true;
}

void put_entry_fields(std::string& line, const entry_details& e) {
    put_text(line, e.date);
    put_text(line, e.attributes);
    put_plain(line, e.crc32);
    put_plain(line, e.sha1);
    put_flag(line, e.damaged);
    put_text(line, e.long_name);
}

bool take_entry_fields(const std::vector<std::string_view>& f, entry_details& e) {
    if (f.size() < 7) return false;
    e.date = f[1];
    e.attributes = f[2];
    e.crc32 = f[3];
    e.sha1 = f[4];
    e.damaged = f[5] == "1";
    e.long_name = f[6];
    return true;
}

} // namespace

std::vector<std::string_view> detail_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    for (;;) {
        std::size_t end;
        std::string_view field;
        if (at < line.size() && line[at] == '"') {
            std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) close = line.size();
            field = line.substr(at + 1, close - at - 1);
            end = line.find(',', std::min(close, line.size()));
        } else {
            end = line.find(',', at);
            field = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        }
        fields.push_back(field);
        if (end == std::string_view::npos) return fields;
        at = end + 1;
    }
}

std::string disk_details_line(std::string_view header, const disk_details& details) {
    std::string line(header);
    put_disk_fields(line, details, true);
    return line;
}

std::string scan_disk_line(const disk_details& details) {
    std::string line;
    put_disk_fields(line, details, false);
    return line.substr(1); // no key: the line opens with the source
}

std::string entry_details_line(std::string_view entry, const entry_details& details) {
    std::string line(entry);
    put_entry_fields(line, details);
    return line;
}

bool parse_disk_details_line(std::string_view line, std::string_view& header, disk_details& details) {
    std::vector<std::string_view> f = detail_fields(line);
    header = f[0];
    return !header.empty() && take_disk_fields(f, 1, details, true);
}

bool parse_scan_disk_line(std::string_view line, disk_details& details) {
    return take_disk_fields(detail_fields(line), 0, details, false);
}

bool parse_entry_details_line(std::string_view line, std::string_view& key, entry_details& details) {
    std::vector<std::string_view> f = detail_fields(line);
    key = f[0];
    return !key.empty() && take_entry_fields(f, details);
}

bool scan_option_on(std::string_view option) {
    const char* value = std::getenv("QUORBIN_SCAN");
    if (value == nullptr) return false;
    for (std::string_view rest = value; !rest.empty();) {
        std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace store
