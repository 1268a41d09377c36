// DOS names for the entries of a host directory. A host name (UTF-8) becomes upper case in code
// page 437, with "_" for each character that a DOS name cannot hold (a comma among them). A name
// that is then a DOS name of at most 8.3 characters stands as it is; any other gets a numbered
// alias, as FAT gives long names their short names: the base cut to 6 characters, "~" and the
// number, the extension cut to 3 (REPORT~1.TXT). From ~10 on the base is cut shorter, so that it
// stays within 8 characters (REPOR~10.TXT).
//
// The numbers are decided once for a whole folder, before its listing, so that no two entries
// share a name: the names that share a cut base and extension are numbered 1, 2, ... in the byte
// order of their host names (directory order changes as files come and go), and a number whose
// alias is the name of another entry is passed over. Of names that fit but differ only in case,
// the first in byte order keeps the name and the others get aliases.
//
// The folder is read once: its names are kept in one string, each ended by a NUL, and the
// listing takes them from there. Beside them, while the folder is listed: one record per name
// that gets an alias (its cut extension and base, its host name and its number), in the order
// the folder gave the names, with an index in the records' byte order; and the hashes of the
// fitting names that two names share. A fitting name costs 8 bytes more while the folder is
// read, and nothing afterwards. The listing meets the names in the order of the records, so it
// follows them one by one.
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace scanner {

namespace {

constexpr char32_t broken_utf8 = 0xFFFFFFFF;

// Capitals of U+00C0..U+00DE without accents, for letters whose capital code page 437 lacks.
constexpr std::string_view latin1_base_letters = "AAAAAA_CEEEEIIIIDNOOOOO_OUUUUY_";

// Characters a DOS name cannot hold, besides control codes and the delete character.
constexpr std::string_view forbidden_in_names = " \"*+,./:;<=>?[\\]|";

constexpr std::size_t alias_base = 6, max_base = 8, max_extension = 3;
constexpr std::uint32_t last_number = 9999999; // "~9999999" is all 8 places
constexpr std::uint32_t no_number = last_number + 1; // none was left: the name is not listed
constexpr char part_end = '\x01';              // between the parts of a record; no DOS name holds it

// A host name in DOS form.
struct dos_form {
    std::string base;      // before the last full stop, full stops dropped, not cut
    std::string extension; // after it, not cut
    bool fits = false;     // the name is a DOS name already (case aside): 8.3, nothing changed
};

// Decodes the UTF-8 character at `at` and moves past it; broken_utf8 for a byte that does not
// begin a well-formed character (the byte alone is taken).
char32_t next_utf8(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(at);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return lead < 0x80 ? lead : broken_utf8;
    }
    char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            ++at;
            return broken_utf8;
        }
        ch = ch << 6 | (byte(at + k) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool sound = ch >= least[length] && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
    at += sound ? length : 1;
    return sound ? ch : broken_utf8;
}

// One character of a host name as the byte of a DOS name: upper case in code page 437, "_" for
// what a DOS name cannot hold. `changed` is set unless the byte is the same letter (case aside).
char dos_char(char32_t ch, bool& changed) {
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    else if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) ch -= 0x20; // Latin-1 small to capital
    std::optional<std::uint8_t> code = ch == broken_utf8 ? std::nullopt : console::unicode_to_cp437(ch);
    if (!code && ch >= 0xC0 && ch <= 0xDE && latin1_base_letters[ch - 0xC0] != '_') {
        code = static_cast<std::uint8_t>(latin1_base_letters[ch - 0xC0]);
        changed = true;
    } else if (!code && ch == 0xFF) {
        code = 'Y'; // y with diaeresis, whose capital code page 437 lacks
        changed = true;
    }
    if (!code || *code < 0x20 || *code == 0x7F ||
        (*code < 0x80 && forbidden_in_names.find(static_cast<char>(*code)) != std::string_view::npos)) {
        changed = true;
        return '_';
    }
    return static_cast<char>(*code);
}

// A character of a long name in code page 437; "?" for what it cannot hold, a double quote
// and the codes below 32, whose glyphs would read as control codes.
char long_name_char(char32_t ch) {
    std::optional<std::uint8_t> code = ch == broken_utf8 ? std::nullopt : console::unicode_to_cp437(ch);
    return !code || *code < 0x20 || *code == '"' ? '?' : static_cast<char>(*code);
}

// What each ASCII byte becomes, taken once from the per-character rules above: host names are
// mostly ASCII, and a table look-up spares the decoding and the searches per byte.
struct ascii_forms {
    char dos[0x100];      // in a DOS name when it stays the same letter (case aside); 0 for a
                          // byte that changes the name (full stops among them) and from 0x80 on
    char long_name[0x80]; // in a long name
};

ascii_forms make_ascii_forms() {
    ascii_forms forms{};
    for (char32_t ch = 0; ch < 0x80; ++ch) {
        bool changed = false;
        char dos = dos_char(ch, changed);
        forms.dos[ch] = changed || ch == '.' ? '\0' : dos;
        forms.long_name[ch] = long_name_char(ch);
    }
    return forms;
}

const ascii_forms ascii_table = make_ascii_forms();

// Whether the ASCII table stands in for the per-character rules: at every level but the plain
// one, which the tests take as the reference.
bool ascii_shortcut() { return console::active_vector_level() != console::vector_level::plain; }

// The DOS form of the base name or the extension; full stops in it are dropped.
std::string dos_part(std::string_view text, bool& changed) {
    std::string part;
    part.reserve(text.size());
    bool shortcut = ascii_shortcut();
    for (std::size_t at = 0; at < text.size();) {
        char same = ascii_table.dos[static_cast<std::uint8_t>(text[at])];
        if (shortcut && same) {
            part += same;
            ++at;
            continue;
        }
        char32_t ch = next_utf8(text, at);
        if (ch == '.') {
            changed = true;
            continue;
        }
        part += dos_char(ch, changed);
    }
    return part;
}

// The part after the last full stop is the extension; a final full stop changes the name.
dos_form dos_form_of(std::string_view host_name) {
    std::size_t dot = host_name.rfind('.');
    std::string_view base_text = dot == std::string_view::npos ? host_name : host_name.substr(0, dot);
    std::string_view extension_text = dot == std::string_view::npos ? "" : host_name.substr(dot + 1);
    bool changed = dot != std::string_view::npos && extension_text.empty();
    dos_form form;
    form.base = dos_part(base_text, changed);
    form.extension = dos_part(extension_text, changed);
    if (form.base.empty()) {
        form.base.assign(1, '_');
        changed = true;
    }
    form.fits = !changed && form.base.size() <= max_base && form.extension.size() <= max_extension;
    return form;
}

// The DOS name of an ASCII host name that is a DOS name already (case aside), found in one pass
// over the table; nothing for any other name, which takes the per-character rules above.
std::optional<std::string> fitting_ascii_name(std::string_view host_name) {
    std::size_t size = host_name.size();
    if (size == 0 || size > max_base + 1 + max_extension || !ascii_shortcut()) return std::nullopt;
    char name[max_base + 1 + max_extension];
    std::size_t dot = std::string_view::npos;
    for (std::size_t k = 0; k < size; ++k) {
        char same = ascii_table.dos[static_cast<std::uint8_t>(host_name[k])];
        if (!same) {
            // Only the first full stop can stand; a second changes the name.
            if (host_name[k] != '.' || dot != std::string_view::npos) return std::nullopt;
            dot = k;
            same = '.';
        }
        name[k] = same;
    }
    std::size_t base = dot == std::string_view::npos ? size : dot;
    std::size_t extension = dot == std::string_view::npos ? 0 : size - dot - 1;
    bool fits = base >= 1 && base <= max_base && extension <= max_extension && (extension > 0 || base == size);
    return fits ? std::optional<std::string>(std::in_place, name, size) : std::nullopt;
}

// NAME.EXT, or NAME without an extension.
std::string with_extension(std::string name, std::string_view extension) {
    if (!extension.empty()) name.append(1, '.').append(extension);
    return name;
}

// The alias with the number: the base cut so that it and "~number" fill at most 8 places.
std::string alias_name(std::string_view base, std::string_view extension, std::uint32_t number) {
    std::string digits = std::to_string(number);
    std::string name(base.substr(0, std::min(alias_base, max_base - 1 - digits.size())));
    name += '~';
    name += digits;
    return with_extension(std::move(name), extension.substr(0, max_extension));
}

std::uint64_t name_hash(std::string_view dos_name) { return std::hash<std::string_view>{}(dos_name); }

// The record of a name that gets an alias: cut extension, cut base, then the host name, a NUL,
// and 4 bytes for the number. Records of one group (the same cut base and extension) sort
// together, in the byte order of the host names (strcmp compares unsigned bytes), and the
// groups whose bases share a beginning lie side by side.
std::string record_key(const dos_form& form, std::string_view host_name) {
    std::string key(std::string_view(form.extension).substr(0, max_extension));
    key += part_end;
    key += std::string_view(form.base).substr(0, alias_base);
    key += part_end;
    key += host_name;
    return key;
}

constexpr std::size_t number_bytes = 4;

const char* record_at(const alias_table& table, std::size_t k) { return table.records.c_str() + table.starts[k]; }

// The group part of a record: up to and with the second part_end.
std::string_view group_of(std::string_view record) {
    return record.substr(0, record.find(part_end, record.find(part_end) + 1) + 1);
}

std::uint32_t number_of(const char* record) {
    std::uint32_t number = 0;
    std::memcpy(&number, record + std::strlen(record) + 1, number_bytes);
    return number;
}

void set_number(alias_table& table, std::size_t k, std::uint32_t number) {
    char* record = table.records.data() + table.starts[k];
    std::memcpy(record + std::strlen(record) + 1, &number, number_bytes);
}

// The alias of a numbered record; nothing when no number was left for it.
std::optional<std::string> alias_of(const char* record) {
    std::uint32_t number = number_of(record);
    if (number == no_number) return std::nullopt;
    std::string_view group = group_of(record);
    std::size_t extension_end = group.find(part_end);
    return alias_name(group.substr(extension_end + 1, group.size() - extension_end - 2),
                      group.substr(0, extension_end), number);
}

// Adds the record of a name; one that would not fit the 32-bit places is left out (the name is
// then not listed). Never fails.
void add_record(alias_table& table, const dos_form& form, std::string_view host_name) {
    std::string key = record_key(form, host_name);
    if (table.records.size() + key.size() + 1 + number_bytes >= std::numeric_limits<std::uint32_t>::max()) return;
    table.starts.push_back(static_cast<std::uint32_t>(table.records.size()));
    table.records += key;
    table.records.append(1 + number_bytes, '\0');
}

// The names of a folder being read once: what the numbering needs of them.
struct folder_names {
    alias_table& table;
    std::unordered_set<std::string> taken_aliases; // fitting names in the form of an alias
    std::vector<std::uint64_t> fitting;            // hashes of the fitting names
};

// Reads the folder once into the table's list of names: each name that may be listed (not
// hidden, nothing that is surely neither a file nor a directory) and a NUL. False after raising
// an error of the read.
bool read_names(DIR* dir, alias_table& table) {
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir);
        if (!d) break;
        bool special = d->d_type == DT_FIFO || d->d_type == DT_SOCK || d->d_type == DT_CHR || d->d_type == DT_BLK;
        if (d->d_name[0] != '.' && !special) table.names.append(d->d_name).append(1, '\0');
    }
    int error = errno;
    if (error != 0) console::raise_error(console::error_from_errno(error, console::err_device_io));
    return error == 0;
}

// Calls `take` for each name of the list, in the folder's order.
template <typename F> void for_each_name(const alias_table& table, F take) {
    std::string_view names = table.names;
    for (std::size_t at = 0; at < names.size();) {
        std::size_t end = names.find('\0', at);
        take(names.substr(at, end - at));
        at = end + 1;
    }
}

// The first reading: a record for each name that needs an alias, a hash for each that fits.
void take_name(folder_names& names, std::string_view host_name) {
    if (std::optional<std::string> name = fitting_ascii_name(host_name)) {
        names.fitting.push_back(name_hash(*name));
        if (name->substr(0, name->find('.')).find('~') != std::string::npos) names.taken_aliases.insert(*name);
        return;
    }
    dos_form form = dos_form_of(host_name);
    if (!form.fits) {
        add_record(names.table, form, host_name);
        return;
    }
    std::string name = with_extension(form.base, form.extension);
    names.fitting.push_back(name_hash(name));
    if (form.base.find('~') != std::string::npos) names.taken_aliases.insert(name);
}

// The hashes that two fitting names share, sorted; the list of hashes is freed.
std::vector<std::uint64_t> shared_hashes(std::vector<std::uint64_t>& fitting) {
    std::sort(fitting.begin(), fitting.end());
    std::vector<std::uint64_t> shared;
    for (std::size_t k = 1; k < fitting.size(); ++k)
        if (fitting[k] == fitting[k - 1] && (shared.empty() || shared.back() != fitting[k])) shared.push_back(fitting[k]);
    std::vector<std::uint64_t>().swap(fitting);
    return shared;
}

bool is_clash(const alias_table& table, std::string_view dos_name) {
    return !table.clashes.empty() && std::binary_search(table.clashes.begin(), table.clashes.end(), name_hash(dos_name));
}

// A second pass over the names, only when fitting names may clash: of the names that share a
// DOS name, all but the first in byte order get a record.
void record_clashes(folder_names& names) {
    std::vector<std::pair<std::string, std::string>> clashing; // DOS name, host name
    for_each_name(names.table, [&](std::string_view host_name) {
        dos_form form = dos_form_of(host_name);
        std::string name = with_extension(form.base, form.extension);
        if (form.fits && is_clash(names.table, name)) clashing.emplace_back(name, host_name);
    });
    std::sort(clashing.begin(), clashing.end());
    for (std::size_t k = 1; k < clashing.size(); ++k)
        if (clashing[k].first == clashing[k - 1].first)
            add_record(names.table, dos_form_of(clashing[k].second), clashing[k].second);
}

// Whether an alias of an earlier group already has the number. Only from ~10 on can groups
// meet: their bases, cut shorter, may then be the same, and such groups lie just before this
// one. `group_starts` holds where each group begins, this one last.
bool earlier_group_has(const alias_table& table, const std::vector<std::uint32_t>& group_starts,
                       std::string_view group, std::uint32_t number) {
    if (number < 10) return false;
    std::size_t places = max_base - 1 - std::to_string(number).size();
    std::size_t extension_end = group.find(part_end) + 1;
    if (group.size() - extension_end - 1 < places) return false; // a base too short to be cut
    std::string_view shared = group.substr(0, extension_end + places);
    for (std::size_t g = group_starts.size() - 1; g-- > 0;) {
        if (!std::string_view(record_at(table, group_starts[g])).starts_with(shared)) return false;
        // A group's numbers rise from record to record.
        auto first = table.starts.begin() + group_starts[g], last = table.starts.begin() + group_starts[g + 1];
        auto at = std::lower_bound(first, last, number, [&](std::uint32_t start, std::uint32_t n) {
            return number_of(table.records.c_str() + start) < n;
        });
        if (at != last && number_of(table.records.c_str() + *at) == number) return true;
    }
    return false;
}

// Sorts the index and numbers the records, group by group, passing over numbers whose alias is
// taken.
void number_records(folder_names& names) {
    alias_table& table = names.table;
    const char* records = table.records.c_str();
    std::sort(table.starts.begin(), table.starts.end(),
              [&](std::uint32_t a, std::uint32_t b) { return std::strcmp(records + a, records + b) < 0; });
    std::vector<std::uint32_t> group_starts;
    for (std::size_t k = 0; k < table.starts.size();) {
        std::string_view group = group_of(record_at(table, k));
        std::size_t end = k;
        while (end < table.starts.size() && std::string_view(record_at(table, end)).starts_with(group)) ++end;
        group_starts.push_back(static_cast<std::uint32_t>(k));
        std::string_view extension = group.substr(0, group.find(part_end));
        std::string_view base = group.substr(extension.size() + 1, group.size() - extension.size() - 2);
        std::uint32_t next = 1;
        for (; k < end; ++k) {
            while (next <= last_number &&
                   ((!names.taken_aliases.empty() && names.taken_aliases.contains(alias_name(base, extension, next))) ||
                    earlier_group_has(table, group_starts, group, next)))
                ++next;
            set_number(table, k, next <= last_number ? next++ : no_number);
        }
    }
}

// The record of a host name, searched in the index; null when there is none.
const char* find_record(const alias_table& table, const std::string& key) {
    const char* records = table.records.c_str();
    auto at = std::lower_bound(table.starts.begin(), table.starts.end(), key.c_str(),
                               [&](std::uint32_t start, const char* k) { return std::strcmp(records + start, k) < 0; });
    bool found = at != table.starts.end() && std::strcmp(records + *at, key.c_str()) == 0;
    return found ? records + *at : nullptr;
}

} // namespace

std::string long_name_from_utf8(std::string_view name) {
    // Every character takes one byte or more of UTF-8, and becomes one byte.
    std::string out(name.size(), '\0');
    std::size_t length = 0;
    bool shortcut = ascii_shortcut();
    for (std::size_t at = 0; at < name.size();) {
        auto byte = static_cast<std::uint8_t>(name[at]);
        if (shortcut && byte < 0x80) {
            out[length++] = ascii_table.long_name[byte];
            ++at;
        } else {
            out[length++] = long_name_char(next_utf8(name, at));
        }
    }
    out.resize(length);
    return out;
}

// A surrogate without its partner is a character code page 437 cannot hold.
std::string long_name_from_utf16(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t k = 0; k < name.size(); ++k) {
        char32_t ch = name[k];
        bool high = ch >= 0xD800 && ch <= 0xDBFF, low = ch >= 0xDC00 && ch <= 0xDFFF;
        if (high && k + 1 < name.size() && name[k + 1] >= 0xDC00 && name[k + 1] <= 0xDFFF) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (name[++k] - 0xDC00);
        } else if (high || low) {
            ch = broken_utf8;
        }
        out += long_name_char(ch);
    }
    return out;
}

// Reads the folder's names once, keeps them for the listing and numbers the aliases; false after
// raising an error of the read.
bool read_aliases(DIR* dir, alias_table& table) {
    table = {};
    if (!read_names(dir, table)) return false;
    number_aliases(table);
    return true;
}

void number_aliases(alias_table& table) {
    folder_names names{table, {}, {}};
    for_each_name(table, [&](std::string_view host_name) { take_name(names, host_name); });
    table.clashes = shared_hashes(names.fitting);
    if (!table.clashes.empty()) record_clashes(names);
    number_records(names);
}

// The name to list for a host name of the folder whose aliases were read; nothing for a name
// that needs an alias and that the first reading did not see (it came later). Never fails.
std::optional<std::string> folder_dos_name(alias_table& table, std::string_view host_name) {
    // The record that the first reading made next, when this is its name.
    if (table.next_record < table.records.size()) {
        const char* record = table.records.c_str() + table.next_record;
        std::string_view group = group_of(record);
        if (std::string_view(record + group.size()) == host_name) {
            table.next_record += group.size() + host_name.size() + 1 + number_bytes;
            return alias_of(record);
        }
    }
    if (std::optional<std::string> name = fitting_ascii_name(host_name); name && !is_clash(table, *name)) return name;
    dos_form form = dos_form_of(host_name);
    std::string name = with_extension(form.base, form.extension);
    if (form.fits && !is_clash(table, name)) return name;
    const char* record = find_record(table, record_key(form, host_name));
    if (!record) return form.fits ? std::optional<std::string>(name) : std::nullopt;
    // The folder has changed since it was read: follow the records on from this one.
    table.next_record = static_cast<std::size_t>(record - table.records.c_str()) + std::strlen(record) + 1 + number_bytes;
    return alias_of(record);
}

// The DOS name of a host name on its own: as it is when it fits, else its first alias.
std::string dos_alias(std::string_view host_name) {
    dos_form form = dos_form_of(host_name);
    return form.fits ? with_extension(form.base, form.extension) : alias_name(form.base, form.extension, 1);
}

} // namespace scanner
