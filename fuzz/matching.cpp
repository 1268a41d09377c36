// LOCATE and PRINT matching on arbitrary texts and records: nothing crashes, a record that
// matches always holds the search's needle (the scan skips records without it, so a match
// without it would be lost), find_needle finds the first place the needle stands, and a search
// without wildcards matches an entry name only when the name holds the text.
// The input is the search text, a byte 0, then the record.
#include "fuzz_support.h"

#include "companions/companions.h"
#include "companions/scan_passes.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// The upper case of a byte: a to z, and unless `ascii` (a label's folding) the letters above 127
// that code page 437 has in both cases.
char upper(char c, bool ascii = false) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (ascii) return c;
    const unsigned char pairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                      {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}};
    for (const auto& pair : pairs)
        if (static_cast<unsigned char>(c) == pair[0]) return static_cast<char>(pair[1]);
    return c;
}

// The first place of the needle in the text, found the slow way; npos when it is nowhere.
std::size_t slow_find(std::string_view text, std::string_view needle, bool fold, bool ascii = false) {
    if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        bool equal = true;
        for (std::size_t k = 0; k < needle.size() && equal; ++k)
            equal = (fold ? upper(text[at + k], ascii) : text[at + k]) == needle[k];
        if (equal) return at;
    }
    return std::string_view::npos;
}

// Checks find_needle against the slow way, both with and without case folding; folding asks
// for a needle in upper case, which a label's is not when it holds a lower-case letter above
// 127 (a label folds a to z alone). The fast pass, which the scan takes for a label, folds a to
// z alone whatever the needle.
void check_find(std::string_view text, std::string_view needle) {
    const char* e = text.data() + text.size();
    auto place = [&](std::size_t at) { return at == std::string_view::npos ? e : text.data() + at; };
    bool upper_case = true;
    for (char c : needle) upper_case = upper_case && upper(c) == c;
    for (bool fold : {false, true}) {
        if (fold && !upper_case) continue;
        const char* at = companions::find_needle(text.data(), e, needle, fold);
        require(at == place(slow_find(text, needle, fold)), "find_needle finds the first place of the needle");
    }
    const char* fast = companions::active_scan_passes().find_needle_marked(text.data(), e, needle, true).at;
    require(fast == place(slow_find(text, needle, true, true)), "the fast pass folds a to z");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    std::string_view text = input.substr(0, split), record = input.substr(split + 1);
    companions::search s = companions::make_search(text);
    bool matches = companions::record_matches(s, record);
    check_find(record, s.needle);
    bool label = s.kind == companions::search_kind::label;
    if (matches && !s.needle.empty())
        require(slow_find(record, s.needle, true, label) != std::string_view::npos,
                "a matching record holds the needle");
    if (matches) require(!text.empty(), "an empty text matches nothing");
    if (s.kind == companions::search_kind::plain && matches && !companions::is_header_record(record))
        require(slow_find(companions::entry_name(record), s.folded, true) != std::string_view::npos,
                "a plain search matches a name that holds it");
    std::string_view name = companions::entry_name(record);
    // 12 places, or a deep entry's path within the 512 characters after the "\".
    require(name.size() <= 12 || (name.size() <= 512 && name.find('\\') != std::string_view::npos),
            "an entry name has at most 12 places, unless it is a path");
    (void)companions::wildcard_match(s.folded, name);
    (void)companions::header_description(record);
    return 0;
}
