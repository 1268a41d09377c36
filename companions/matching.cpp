// Which records of the catalogue a search text matches.
//
// A record is a disk header line ("AB. A:\ ----------------------> DESCRIPTION"), a file line
// ("AB. A:\NAME.EXT      SIZE"), or anything else a hand-edited catalogue may hold, which
// matches only a label. The fast part of a search is find_needle: every record that can match
// holds the needle, so the scan looks closely only at records where the needle turns up.
//
// A record longer than the scan's buffer goes through a record_probe instead, in the pieces the
// scan reads: whether it matches depends on a few places near its start (the label, the 31st
// character, the first "\" and what follows it), kept as they pass, and on its description,
// which the probe searches as it streams past, carrying over a piece's width of text from one
// read to the next.
#include "companions/companions.h"

#include "companions/scan_passes.h"
#include "store/store.h"

#include <algorithm>
#include <cstring>

namespace companions {

namespace {

constexpr std::string_view arrow = " ---------------------->"; // after the "\" of a header line
constexpr std::size_t name_places = 12;
// A file line of the deep scan has at most this much after its "\": a path of 33 names of 12
// places at most (32 levels of folders), the two blanks and the size.
constexpr std::size_t deep_text_places = 512;

// The text with every letter in upper case; for a label, a to z alone.
std::string upper_text(std::string_view text, bool label) {
    std::string out(text);
    for (char& c : out) c = label ? upper_byte(c) : upper_letter(c);
    return out;
}

bool is_wildcard(char c) { return c == '*' || c == '?'; }

// The first place of a needle of the search (upper case) in [p, e), letters compared without
// case, or e: through the fast pass unless the search holds a letter above 127 with another case.
const char* find_folded(const search& s, const char* p, const char* e, std::string_view needle) {
    const scan_pass_set& passes = active_scan_passes();
    return (s.high_letters ? passes.find_needle_folded(p, e, needle)
                           : passes.find_needle_marked(p, e, needle, true))
        .at;
}

// Whether the text holds the search's folded text, letters compared without case.
bool holds_folded(const search& s, std::string_view text) {
    if (s.folded.empty()) return true;
    const char* e = text.data() + text.size();
    return find_folded(s, text.data(), e, s.folded) != e;
}

// The longest run of the pattern without wildcards: every text it matches holds that run.
std::string longest_literal(std::string_view pattern) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= pattern.size(); ++k) {
        if (k < pattern.size() && !is_wildcard(pattern[k])) continue;
        if (k - start > best.size()) best = pattern.substr(start, k - start);
        start = k + 1;
    }
    return std::string(best);
}

// Glob matching with one point of return for the last "*": linear in practice, never
// exponential. What follows the last "*" can only match the end of the text, as many
// characters as it has: that is tried first, and settles most names (*.TXT) at once.
bool glob(std::string_view pattern, std::string_view text) {
    if (std::size_t last_star = pattern.rfind('*'); last_star != std::string_view::npos) {
        std::string_view tail = pattern.substr(last_star + 1);
        if (tail.size() > text.size()) return false;
        std::string_view end = text.substr(text.size() - tail.size());
        for (std::size_t k = 0; k < tail.size(); ++k)
            if (tail[k] != '?' && tail[k] != upper_letter(end[k])) return false;
        pattern.remove_suffix(tail.size());
        text.remove_suffix(tail.size());
        if (pattern.size() == 1) return true; // the last "*" alone is left: it takes the rest
    }
    std::size_t p = 0, t = 0, star = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upper_letter(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_t = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A to z alone: é and É are two disk IDs, each with its own lines.
bool label_matches(const search& s, std::string_view record) {
    return record.size() >= s.folded.size() && equal_upper(record.data(), s.folded);
}

// The entry name of a file line, and where its last name starts in it: past its last "\", or
// at 0 when it holds none.
struct entry {
    std::string_view name;
    std::size_t last = 0;
};

// Whether the entry name of a file line matches a search that is not a label: plain text
// anywhere in its path, a pattern its last name.
bool name_matches(const search& s, const entry& e) {
    if (e.name.empty()) return false;
    if (s.kind == search_kind::plain) return holds_folded(s, e.name);
    std::string_view name = e.name.substr(e.last);
    if (s.star_tail) {
        std::size_t tail = s.folded.size() - 1;
        if (name.size() < tail) return false;
        const char* end = name.data() + name.size() - tail;
        std::string_view wanted = std::string_view(s.folded).substr(1);
        return s.high_letters ? equal_folded(end, wanted) : equal_upper(end, wanted);
    }
    return wildcard_match(s.folded, name);
}

// The entry name in the text after a file line's first "\" (`whole`: the text up to the
// record's end, its trailing blanks gone): the path before the gap and the size, when that
// holds a folder and is longer than the 12 places of a name; otherwise the 12 places without
// their padding. A line without a folder in it is therefore read as it always was. The text is
// searched once for a "\", and most often holds none; not at all when `folders` is false (the
// caller knows that it holds none).
entry entry_after_slash(std::string_view rest, bool whole, bool folders = true) {
    std::string_view name = rest.substr(0, name_places);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!folders) return {name, 0};
    if (!whole || rest.size() > deep_text_places) return {name, name.rfind('\\') + 1};
    const void* folder = std::memchr(rest.data(), '\\', rest.size());
    if (folder == nullptr) return {name, 0};
    std::string_view path = store::listing_name(rest);
    if (path.size() > name_places && static_cast<const char*>(folder) < path.data() + path.size())
        return {path, path.rfind('\\') + 1};
    return {name, name.rfind('\\') + 1};
}

// The place of the record's first "\", or npos: most often its sixth character, which a loop
// reaches sooner than a call of memchr.
std::size_t first_slash(std::string_view record) {
    for (std::size_t k = 0; k < record.size(); ++k)
        if (record[k] == '\\') return k;
    return std::string_view::npos;
}

// Whether the record, its first "\" at `slash`, is a disk header line; its description then,
// the text after the arrow (or after the 31st place) without its leading blanks.
bool header_parts(std::string_view record, std::size_t slash, std::string_view& description) {
    std::string_view rest;
    if (slash != std::string_view::npos && record.substr(slash + 1).starts_with(arrow))
        rest = record.substr(slash + 1 + arrow.size());
    else if (store::is_disk_header(record))
        rest = record.size() > 31 ? record.substr(31) : std::string_view();
    else
        return false;
    std::size_t first = rest.find_first_not_of(' ');
    description = first == std::string_view::npos ? std::string_view() : rest.substr(first);
    return true;
}

// Whether a file line matches by the long name of its entry.
bool long_name_hit(const search& s, std::string_view record, std::string_view name) {
    const search::long_name* entry = long_name_entry(s, record, name);
    return entry != nullptr && entry->matches;
}

constexpr std::int64_t header_column = 31; // the ">" of a disk header line stands here
constexpr std::size_t after_slash_size = deep_text_places + 1;

// Whether the text begins with the piece: "?" stands for any one character, letters without
// case.
bool piece_fits(std::string_view text, std::string_view piece) {
    for (std::size_t k = 0; k < piece.size(); ++k)
        if (piece[k] != '?' && piece[k] != upper_letter(text[k])) return false;
    return true;
}

// The first place in the text where the piece of the search fits, or npos.
std::size_t find_piece(const search& s, std::string_view text, std::string_view piece) {
    if (piece.find('?') == std::string_view::npos) {
        const char* e = text.data() + text.size();
        const char* hit = find_folded(s, text.data(), e, piece);
        return hit == e ? std::string_view::npos : static_cast<std::size_t>(hit - text.data());
    }
    for (std::size_t k = 0; k + piece.size() <= text.size(); ++k)
        if (piece_fits(text.substr(k), piece)) return k;
    return std::string_view::npos;
}

// Takes the text at a place of the record into the finder, from where its own text starts.
void finder_take(const record_probe& probe, piece_finder& f, std::string_view text,
                 std::int64_t at) {
    auto size = static_cast<std::int64_t>(text.size());
    if (f.from < 0 || f.found_end >= 0 || at + size <= f.from) return;
    if (at < f.from) {
        text.remove_prefix(static_cast<std::size_t>(f.from - at));
        at = f.from;
    }
    if (!f.started) {
        std::size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) return;
        text.remove_prefix(first);
        at += static_cast<std::int64_t>(first);
        f.started = true;
    }
    while (f.next < probe.pieces.size()) {
        const std::string& piece = probe.pieces[f.next];
        // A fit may begin in the window (fewer characters than the piece has) and end here.
        std::string joined = f.window + std::string(text.substr(0, piece.size() - 1));
        std::int64_t start = 0;
        if (std::size_t hit = find_piece(*probe.s, joined, piece); hit != std::string_view::npos)
            start =
                at - static_cast<std::int64_t>(f.window.size()) + static_cast<std::int64_t>(hit);
        else if (hit = find_piece(*probe.s, text, piece); hit != std::string_view::npos)
            start = at + static_cast<std::int64_t>(hit);
        else {
            // Keep the last characters of window and text, as many as a fit could begin in.
            std::size_t keep = piece.size() - 1;
            if (text.size() >= keep)
                f.window = text.substr(text.size() - keep);
            else
                f.window = joined.substr(joined.size() - std::min(joined.size(), keep));
            return;
        }
        std::int64_t end = start + static_cast<std::int64_t>(piece.size());
        f.window.clear();
        if (++f.next == probe.pieces.size()) {
            f.found_end = end;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(end - at));
        at = end;
    }
}

} // namespace

search make_search(std::string_view text) {
    bool label = text.size() == 3 && text[2] == '.';
    search s{.text = std::string(text),
             .folded = upper_text(text, label),
             .needle = {},
             .long_names = {}};
    s.high_letters = !label && holds_high_letter(s.folded);
    if (label) {
        s.kind = search_kind::label;
        s.needle = s.folded;
    } else if (text.find_first_of("*?") != std::string_view::npos) {
        s.kind = search_kind::wildcard;
        // A final ".*" also matches a name with no extension, which holds no ".": the needle
        // comes from the pattern without it, or the scan would skip those names.
        std::string_view body = s.folded;
        if (body.ends_with(".*")) body.remove_suffix(2);
        s.needle = longest_literal(body);
        s.star_tail = s.folded[0] == '*' && s.folded.find_first_of("*?", 1) == std::string::npos;
    } else {
        s.needle = s.folded;
    }
    return s;
}

bool is_header_record(std::string_view record) {
    if (store::is_disk_header(record)) return true;
    std::size_t slash = first_slash(record);
    return slash != std::string_view::npos && record.substr(slash + 1).starts_with(arrow);
}

std::string_view header_description(std::string_view record) {
    std::string_view description;
    header_parts(record, first_slash(record), description);
    return description;
}

std::string_view entry_name(std::string_view record) {
    std::size_t slash = first_slash(record);
    if (slash == std::string_view::npos) return {};
    return entry_after_slash(record.substr(slash + 1), true).name;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    if (glob(pattern, text)) return true;
    // README.* takes README too: a name without an extension has an empty one.
    return pattern.size() >= 2 && pattern.ends_with(".*") && text.find('.') == std::string_view::npos &&
           glob(pattern.substr(0, pattern.size() - 2), text);
}

bool record_matches(const search& s, std::string_view record, record_hints hints) {
    if (s.folded.empty()) return false;
    if (s.kind == search_kind::label) return label_matches(s, record);
    // The record's "\" is looked for once: the header test, the description and the name all
    // start from it.
    std::size_t slash = !hints.slash_known ? first_slash(record)
                        : hints.slash         ? static_cast<std::size_t>(hints.slash - record.data())
                                              : std::string_view::npos;
    if (std::string_view description; hints.mark && header_parts(record, slash, description)) {
        if (s.kind == search_kind::plain) return holds_folded(s, description);
        return glob("*" + s.folded + "*", description);
    }
    if (slash == std::string_view::npos) return false; // no name, so no long name either
    entry e = entry_after_slash(record.substr(slash + 1), true, hints.folders);
    return name_matches(s, e) || long_name_hit(s, record, e.name);
}

void probe_start(record_probe& probe, const search& s) {
    probe = {};
    probe.s = &s;
    std::string_view rest = s.folded;
    while (!rest.empty()) {
        std::size_t star = rest.find('*');
        if (star != 0) probe.pieces.emplace_back(rest.substr(0, star));
        rest = star == std::string_view::npos ? std::string_view() : rest.substr(star + 1);
    }
}

void probe_take(record_probe& probe, std::string_view bytes) {
    if (probe.length == 0)
        bytes.remove_prefix(std::min(bytes.size(), bytes.find_first_not_of(" \t")));
    if (bytes.empty()) return;
    std::int64_t at = probe.length; // the place of bytes[0] in the record
    auto size = static_cast<std::int64_t>(bytes.size());
    probe.length += size;
    std::size_t last = bytes.find_last_not_of(' ');
    if (last != std::string_view::npos) probe.trimmed = at + static_cast<std::int64_t>(last) + 1;
    if (probe.head.size() < record_head_size)
        probe.head.append(bytes.substr(0, record_head_size - probe.head.size()));
    if (probe.slash < 0) {
        std::size_t slash = bytes.find('\\');
        if (slash != std::string_view::npos) probe.slash = at + static_cast<std::int64_t>(slash);
    }
    std::int64_t wanted = probe.slash + 1 + static_cast<std::int64_t>(probe.after_slash.size());
    if (probe.slash >= 0 && probe.after_slash.size() < after_slash_size && wanted < at + size) {
        probe.after_slash.append(bytes.substr(static_cast<std::size_t>(wanted - at),
                                              after_slash_size - probe.after_slash.size()));
        if (probe.after_arrow.from < 0 && probe.after_slash.starts_with(arrow))
            probe.after_arrow.from = probe.slash + 1 + static_cast<std::int64_t>(arrow.size());
    }
    if (at < header_column && header_column <= at + size &&
        bytes[static_cast<std::size_t>(header_column - 1 - at)] == '>')
        probe.after_column.from = header_column;
    finder_take(probe, probe.after_arrow, bytes, at);
    finder_take(probe, probe.after_column, bytes, at);
}

bool probe_is_header(const record_probe& probe) {
    return probe.after_arrow.from >= 0 || store::is_disk_header(probe_text(probe));
}

bool probe_matches(const record_probe& probe) {
    const search& s = *probe.s;
    if (s.folded.empty()) return false;
    if (s.kind == search_kind::label) return label_matches(s, probe_text(probe));
    if (probe_is_header(probe)) {
        // The arrow's description comes first, as in header_description.
        const piece_finder& f =
            probe.after_arrow.from >= 0 ? probe.after_arrow : probe.after_column;
        if (probe.pieces.empty()) return true;
        return f.found_end >= 0 && f.found_end <= probe.trimmed;
    }
    if (probe.slash < 0) return false;
    auto rest = static_cast<std::size_t>(probe.trimmed - probe.slash - 1);
    std::string_view after = std::string_view(probe.after_slash).substr(0, rest);
    entry e = entry_after_slash(after, after.size() == rest);
    std::string_view name = e.name;
    if (name_matches(s, e)) return true;
    // The entry can be looked up only when the head holds it.
    std::size_t at = static_cast<std::size_t>(probe.slash) + 1;
    return at + name.size() <= probe.head.size() &&
           long_name_hit(s, probe.head, std::string_view(probe.head).substr(at, name.size()));
}

std::string_view probe_text(const record_probe& probe) {
    return std::string_view(probe.head).substr(0, static_cast<std::size_t>(probe.trimmed));
}

const char* find_needle(const char* p, const char* e, std::string_view needle, bool fold) {
    return find_needle_marked(p, e, needle, fold).at;
}

} // namespace companions
