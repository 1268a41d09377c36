// What a search text matches, record by record, and the one-pass scan of a whole catalogue
// checked against a plain reading of the same bytes.
#include "companions/companions.h"
#include "companions/scan_passes.h"
#include "tests/console/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace companions;
using console::vector_level;
using test_support::level_name;

namespace {

const std::string header_ab = "AB. A:\\ ----------------------> GAMES AND UTILITIES";
const std::string readme_ab = "AB. A:\\README            4096";
const std::string command_ab = "AB. A:\\COMMAND.COM      32767";
const std::string games_ab = "AB. A:\\GAMES                0";
// Lines of a disk added with the deep scan: a path longer than 12 places, one that is not.
const std::string chess_ab = "AB. A:\\GAMES\\CHESS.COM      1234";
const std::string deep_ab = "AB. A:\\A\\B\\C\\DEEP.TXT         0";
const std::string short_path_ab = "AB. A:\\A\\B.TXT            5";
// Names and a description with letters above 127.
const std::string cafe_ab = "AB. A:\\CAF\x90ME~1.TXT      12";
const std::string smorgas_ab = "AB. A:\\SM\x99RG\x8F~1.DOC     5";
const std::string pairs_ab = "AB. A:\\\x80\x9a\x8e\x92\xa5\xe4\xe8.TXT  7";
const std::string header_accents_ab = "AB. A:\\ ----------------------> Cr\x8A" "me br\x81l\x82" "e";

TEST(matching, search_texts_against_records) {
    struct test_case {
        std::string text;
        std::string record;
        bool matches;
    };
    const test_case cases[] = {
        // a label: the opening of every line of one disk, header included
        {"AB.", header_ab, true},
        {"AB.", readme_ab, true},
        {"ab.", readme_ab, true},
        {"AC.", readme_ab, false},
        {"AB.", "AB", false},                // shorter than the label
        {"B. ", readme_ab, false},           // not the label form: a plain text
        // plain text: inside the entry name, without case
        {"README", readme_ab, true},
        {"readme", readme_ab, true},
        {"EAD", readme_ab, true},
        {"COM", command_ab, true},
        {"4096", readme_ab, false},          // the size is not the name
        {"A:\\", readme_ab, false},
        {"README ", readme_ab, false},       // blanks are taken literally
        // plain text in a description, not in the rest of a header line
        {"GAMES", header_ab, true},
        {"and util", header_ab, true},
        {"----", header_ab, false},
        {"GAMES", games_ab, true},
        // wildcards: the whole entry name, or any part of a description
        {"README.*", readme_ab, true},       // a name without an extension
        {"*.COM", command_ab, true},
        {"*.COM", readme_ab, false},
        {"C?MMAND.COM", command_ab, true},
        {"COMMAND.C?", command_ab, false},   // ? is one character, not none
        {"*ME", readme_ab, true},
        {"RE*", readme_ab, true},
        {"*", games_ab, true},
        {"GAM?S", header_ab, true},
        {"*UTIL*", header_ab, true},
        {"?*XYZ", header_ab, false},
        // records that are neither kind of line match only a label
        {"UTILITIES", "UTILITIES", false},
        {"X", "", false},
        {"", readme_ab, false},
        // a deep entry's name is its whole path: plain text anywhere in it, a pattern its last
        // name, whatever the path's length
        {"chess", chess_ab, true},
        {"CHESS.COM", chess_ab, true},
        {"GAMES\\CHESS", chess_ab, true},
        {"S\\C", chess_ab, true},
        {"*.COM", chess_ab, true},
        {"CHESS.*", chess_ab, true},
        {"GAMES*", chess_ab, false},
        {"G*.COM", chess_ab, false},
        {"1234", chess_ab, false},
        {"DEEP.TXT", deep_ab, true},
        {"B\\C\\DEEP", deep_ab, true},
        {"D??P.TXT", deep_ab, true},
        {"B.*", short_path_ab, true},
        {"A\\B", short_path_ab, true},
        {"A*", short_path_ab, false},
        // a name of 12 places runs on only as a path, and only up to the gap before the size
        {"X.TXT", "AB. A:\\ABCDEFGH.TXTX.TXT  1", false},
        {"CHESS.COM", "AB. A:\\GAMES\\CHESS.COM 1234", false},
        {"CHESS.COM", "AB. A:\\GAMES\\CHESS.COM", false},
        // a header line with a drive that is not two characters long
        {"GAMES", "AB. :\\ ----------------------> GAMES", true},
        {"README", "AB. :\\README            4096", true},
        // the letters of code page 437 that it has in both cases fold like a to z, in names,
        // patterns, descriptions and long paths; the others, and the two cases of different
        // letters, stay apart
        {"caf\x82", cafe_ab, true},                     // é finds É
        {"CAF\x90", cafe_ab, true},
        {"caf\x82*.txt", cafe_ab, true},
        {"*\x82me~1.txt", cafe_ab, true},               // a star and a tail
        {"?AF\x82ME~1.*", cafe_ab, true},
        {"caf\x92", cafe_ab, false},                    // Æ is not É, though a bit apart
        {"caf\x80", cafe_ab, false},                    // nor is Ç
        {"sm\x94rg\x86~", smorgas_ab, true},            // ö Ö, å Å
        {"\x87\x81\x84\x91\xa4", pairs_ab, true},      // ç ü ä æ ñ against Ç Ü Ä Æ Ñ
        {"\x80\x9a\x8e\x92\xa5", pairs_ab, true},
        {"\xe5\xed", pairs_ab, true},                   // σ φ against Σ Φ
        {"cr\x8a" "me", header_accents_ab, true},           // è has no capital: it folds to itself
        {"br\x81l\x82" "e", header_accents_ab, true},
        {"CR\x8a*", header_accents_ab, true},
        {"\x85", header_accents_ab, false},              // à is not A
        {"\x98", "AB. A:\\\x98.TXT             1", true}, // ÿ has no capital, so only itself
        {"Y", "AB. A:\\\x98.TXT             1", false},
        {"games\\caf\x82", "AB. A:\\GAMES\\CAF\x90.COM      1", true},
        // a label folds a to z alone: é and É open the lines of two disks
        {"a\x82.", "A\x82. A:\\README            1", true},
        {"A\x82.", "A\x90. A:\\README            1", false},
        {"A\x90.", "A\x82. A:\\README            1", false},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\", record \"" + c.record + "\"");
        EXPECT_EQ(record_matches(make_search(c.text), c.record), c.matches);
    }
}

TEST(matching, the_kind_of_a_search_and_its_needle) {
    EXPECT_EQ(make_search("AB.").kind, search_kind::label);
    EXPECT_EQ(make_search("A*.").kind, search_kind::label); // the label form comes first
    EXPECT_EQ(make_search("read.me").kind, search_kind::plain);
    EXPECT_EQ(make_search("read.me").needle, "READ.ME");
    search pattern = make_search("*.tx?");
    EXPECT_EQ(pattern.kind, search_kind::wildcard);
    EXPECT_EQ(pattern.needle, ".TX");
    EXPECT_EQ(make_search("*").needle, "");
    // Only a text with a letter above 127 that has another case leaves the fast path.
    EXPECT_FALSE(make_search("readme").high_letters);
    EXPECT_FALSE(make_search("\x85\xc9").high_letters); // à and a box corner: no other case
    search accented = make_search("caf\x82");
    EXPECT_TRUE(accented.high_letters);
    EXPECT_EQ(accented.needle, "CAF\x90");
    search label = make_search("a\x82.");
    EXPECT_EQ(label.folded, "A\x82.");
    EXPECT_FALSE(label.high_letters);
}

// At every vector level, the needle search finds the first place a plain search finds, with
// the last '>' before it; the record edges (with the record's last '>', its first "\" and
// whether it holds more than one) and the first NUL or 26 are those found byte by byte. Texts
// run over several blocks, so that every offset of a block and its tail are met.
// Each byte's upper case, written out apart from the code under test: a to z, and the letters
// above 127 that code page 437 has in both cases.
char reference_upper(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
        {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}};
    for (auto [lower, upper] : pairs)
        if (static_cast<unsigned char>(c) == lower) return static_cast<char>(upper);
    return c;
}

TEST(matching, the_scan_passes_agree_with_a_plain_search_at_every_level) {
    test_support::vector_level_kept kept;
    std::mt19937 random(11);
    // Letters above 127 in both cases, among them pairs a bit apart (É 0x90 and Æ 0x92, Ç 0x80
    // and É), and high bytes without another case (à 0x85, a box corner 0xC1).
    const std::string alphabet = std::string("abAB.r\x81\xc1 \r\n,>>\x1a\\\\", 17) + '\0' +
                                 "\x82\x90\x92\x80\x87\x9a\xe4\xe5\xe8\xed\x85";
    // Needles of a to z alone take the fast pass; the others the pass that folds every pair.
    const std::string ascii_needles = "AB.R\xc1>", high_needles = "AB.\xc1\x90\x92\x80\x9a\xe4\xe8\x85";
    std::size_t high_rounds = 0;
    for (int round = 0; round < 9000; ++round) {
        std::string text(random() % 150, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const std::string& letters = round % 3 == 0 ? ascii_needles : high_needles;
        std::string needle(1 + random() % 8, ' ');
        for (char& c : needle) c = letters[random() % letters.size()];
        high_rounds += make_search(needle).high_letters;
        // Near misses: the needle planted with one byte changed (its first, middle or last, the
        // ones a wide pass tests before comparing in full), or planted as it is, or with each
        // of its letters in either case.
        if (round % 2 == 0 && text.size() >= needle.size()) {
            std::string planted = needle;
            std::size_t spots[] = {0, needle.size() / 2, needle.size() - 1, random() % needle.size()};
            if (round % 4 == 0) planted[spots[random() % 4]] = alphabet[random() % alphabet.size()];
            if (round % 8 == 2)
                for (char& c : planted)
                    for (char lower : alphabet)
                        if (reference_upper(lower) == c && lower != c && random() % 2) c = lower;
            text.replace(random() % (text.size() - needle.size() + 1), needle.size(), planted);
        }
        std::size_t expected = text.size();
        for (std::size_t k = 0; k + needle.size() <= text.size() && expected == text.size(); ++k) {
            bool same = true;
            for (std::size_t j = 0; j < needle.size(); ++j) same = same && reference_upper(text[k + j]) == needle[j];
            if (same) expected = k;
        }
        std::size_t mark = text.rfind('>', expected == 0 ? std::string::npos : expected - 1);
        if (expected == 0) mark = std::string::npos;
        std::size_t at = text.empty() ? 0 : random() % text.size();
        std::size_t start = text.find_last_of(std::string("\r\n,"), at == 0 ? std::string::npos : at - 1);
        start = at == 0 || start == std::string::npos ? 0 : start + 1;
        std::size_t end = std::min(text.find_first_of("\r\n,", at), text.size());
        std::size_t odd = std::min(text.find_first_of(std::string("\x1a\0", 2), at), text.size());
        std::size_t last_mark = std::string::npos;
        int slashes = 0;
        for (std::size_t k = start; k < end; ++k) {
            if (text[k] == '>') last_mark = k;
            slashes += text[k] == '\\';
        }
        const char* p = text.data();
        const char* e = p + text.size();
        for (vector_level level : console::vector_levels_available()) {
            console::set_vector_level(level);
            SCOPED_TRACE(level_name(level));
            needle_hit hit = find_needle_marked(p, e, needle, true);
            ASSERT_EQ(static_cast<std::size_t>(hit.at - p), expected) << "text " << text << " needle " << needle;
            ASSERT_EQ(find_needle(p, e, needle, true), hit.at);
            if (!holds_high_letter(needle)) { // the fast pass, as the scan calls it
                ASSERT_EQ(active_scan_passes().find_needle_marked(p, e, needle, true).at, hit.at);
            }
            ASSERT_EQ(active_scan_passes().find_needle_folded(p, e, needle).at, hit.at);
            ASSERT_EQ(hit.mark ? static_cast<std::size_t>(hit.mark - p) : std::string::npos, mark) << text;
            ASSERT_EQ(static_cast<std::size_t>(record_start_in(p, p + at) - p), start) << text << " at " << at;
            ASSERT_EQ(static_cast<std::size_t>(record_end_in(p + at, e) - p), end) << text << " at " << at;
            ASSERT_EQ(static_cast<std::size_t>(first_nul_or_end(p + at, e) - p), odd) << text << " at " << at;
            record_span span = record_span_in(p, p + at, e);
            ASSERT_EQ(span.first, p + start) << text << " at " << at;
            ASSERT_EQ(span.last, p + end) << text << " at " << at;
            ASSERT_EQ(span.mark ? static_cast<std::size_t>(span.mark - p) : std::string::npos, last_mark) << text;
            ASSERT_EQ(span.folders, slashes > 1) << text << " at " << at;
            std::size_t slash = text.find('\\', start);
            ASSERT_EQ(span.slash ? static_cast<std::size_t>(span.slash - p) : std::string::npos,
                      slash < end ? slash : std::string::npos) << text << " at " << at;
        }
    }
    EXPECT_GT(high_rounds, 3000u) << "needles with a letter above 127 came up";
}

// The wildcard rules written the plainest way: each "*" tried at every length.
bool reference_glob(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*')
        return reference_glob(pattern.substr(1), text) ||
               (!text.empty() && reference_glob(pattern, text.substr(1)));
    if (text.empty()) return false;
    char c = reference_upper(text[0]);
    return (pattern[0] == '?' || pattern[0] == c) && reference_glob(pattern.substr(1), text.substr(1));
}

// Random patterns and names over a few characters, so that stars, tails longer than the name,
// near misses at the end and a final ".*" all come up, answered as the plain rules answer.
TEST(matching, wildcards_match_as_the_plain_rules_say) {
    std::mt19937 random(3);
    for (int round = 0; round < 20000; ++round) {
        std::string pattern(random() % 7, ' '), name(random() % 9, ' ');
        for (char& c : pattern) c = "AB.*?*\x90\x92"[random() % 8];
        for (char& c : name) c = "ABab.\x82\x90\x92"[random() % 8];
        if (round % 5 == 0) pattern += ".*";
        bool expected = reference_glob(pattern, name) ||
                        (pattern.ends_with(".*") && name.find('.') == std::string::npos &&
                         reference_glob(pattern.substr(0, pattern.size() - 2), name));
        ASSERT_EQ(wildcard_match(pattern, name), expected) << "pattern " << pattern << " name " << name;
    }
}

// A pattern of a "*" and plain characters settles by the end of the name alone: file lines of
// random names (paths among them, names shorter than the tail, letters in either case) match it
// exactly when the general wildcard rules match their last name.
TEST(matching, a_star_and_a_plain_tail_match_as_the_wildcard_rules_say) {
    std::mt19937 random(17);
    for (int round = 0; round < 20000; ++round) {
        std::string pattern = "*", name(random() % 14, ' ');
        for (std::size_t k = random() % 5; k > 0; --k) pattern += "ABt.T\x82\x90"[random() % 7];
        for (char& c : name) c = "ABabtT.\\\\\x82\x90\x91"[random() % 12];
        std::string line = "AB. A:\\" + name;
        if (name.size() < 12) line.append(12 - name.size(), ' ');
        line += "  " + std::to_string(random() % 5000);
        search s = make_search(pattern);
        if (s.kind == search_kind::label) continue; // "*B." reads as a label
        ASSERT_TRUE(s.star_tail) << pattern;
        std::string_view entry = entry_name(line);
        bool expected = !entry.empty() && wildcard_match(s.folded, entry.substr(entry.rfind('\\') + 1));
        ASSERT_EQ(record_matches(s, line), expected) << "pattern " << pattern << " line " << line;
    }
    EXPECT_FALSE(make_search("*.T?T").star_tail);
    EXPECT_FALSE(make_search("R*.TXT").star_tail);
    EXPECT_FALSE(make_search("*.*").star_tail);
}

// A record as the field reader gives it: without its leading blanks and tabs and its trailing
// blanks.
std::string field_text(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A record fed to a probe in pieces of any size gets the answers that the whole record gets.
TEST(matching, a_probe_fed_in_pieces_answers_as_for_the_whole_record) {
    const std::string far(40, 'x');
    const std::string records[] = {
        header_ab,
        readme_ab,
        command_ab,
        games_ab,
        " \t " + readme_ab + "   ", // blanks around
        "AB. A:\\ ----------------------> " + far + " NEEDLE  ",
        "AB. A:\\ ---------------------->     ", // no description
        "AB. A:\\ ---------------------->",
        "AB. A:\\ ---------------------->   GAMES  AND",    // blanks before it
        "AB. A:\\ ----------------------> GAMES   ",        // and after it
        "AB. xxxxxxxxxxxxxxxxxxxxxxxxxx>" + far + " GAMES", // ">" as 31st character
        "AB. xxxxxxxxxxxxxxxxxxxxxxxxxx>GAMES",
        "A\\ ----------------------> GAM>ES",              // both: the arrow wins
        "AB. " + far + "\\ ----------------------> GAMES", // the arrow after far
        "AB. :\\ ----------------------> GAMES",           // the arrow earlier
        "AB. A:\\ ---------------------->" + far + "\\README   1",
        "AB. A:\\README.TXT" + far,
        "AB. A:\\READ ME      1",
        "ab. a:\\readme.txt   5",
        far + "\\README.DOC  1",
        "AB. A:\\GAMES",
        "AB. A:\\GAMES    ",
        chess_ab,
        deep_ab,
        short_path_ab,
        "  " + chess_ab + "  ",
        "AB. A:\\" + std::string(490, 'P') + "\\CHESS.COM  1", // a path as long as one can be
        "AB. A:\\" + std::string(510, 'P') + "\\CHESS.COM  1", // too long for a path
        "AB. A:\\GAMES\\CHESS.COM      %123456789",
        cafe_ab,
        header_accents_ab,
        "AB. A:\\ ----------------------> " + far + " caf\x82 CR\x8A" "ME  ",
        "X>",
        "\\",
        "AB",
        "",
    };
    const char* texts[] = {"AB.",   "ab.",        "README", "readme.*", "*.TXT", "GAMES",
                           "G?MES", "*",          "**",     "NEEDLE",   "x n",   "X",
                           " ",     "GAMES ",     "D ME",   "*ME",      "R?AD*", "A:\\",
                           "?",     "*X*X*GAMES", "AND*",   "*A?D",     "GAM",
                           "CHESS.COM", "*.COM", "S\\C", "PPP", "PPPPPPPPPPPPP",
                           "caf\x82", "CAF\x90*", "*\x82 cr*", "br\x81l?e", "\x82"};
    for (const std::string& record : records) {
        for (const char* text : texts) {
            SCOPED_TRACE("text \"" + std::string(text) + "\", record \"" + record + "\"");
            search s = make_search(text);
            std::string whole = field_text(record);
            for (std::size_t piece : {1, 2, 5, 31, 1000}) {
                SCOPED_TRACE(piece);
                record_probe probe;
                probe_start(probe, s);
                for (std::size_t at = 0; at < record.size(); at += piece)
                    probe_take(probe, std::string_view(record).substr(at, piece));
                EXPECT_EQ(probe_matches(probe), record_matches(s, whole));
                EXPECT_EQ(probe_is_header(probe), is_header_record(whole));
                EXPECT_EQ(probe_text(probe), whole);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The scan against a plain reading of the same bytes.

struct seen {
    std::string text, header;
    bool is_header = false, starts_group = false;
    friend bool operator==(const seen&, const seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const seen& s) {
    return out << "{" << s.text << " | " << s.header << " | " << s.is_header << s.starts_group << "}";
}

// The records as the field reader takes them, each with its offset, then the grouping rule:
// a match goes under the last header line before it when that header is of its disk.
std::vector<seen> plain_reading(const std::string& bytes, const search& s) {
    std::vector<seen> out;
    std::string header;
    std::int64_t header_at = -1, group_header = -2;
    std::string group_id;
    std::size_t end = std::min(bytes.find('\x1a'), bytes.size());
    for (std::size_t first = 0; first < end;) {
        std::size_t last = bytes.find_first_of("\r\n,", first);
        if (last == std::string::npos || last > end) last = end;
        std::string text(bytes, first, last - first);
        std::erase(text, '\0');
        text = field_text(std::move(text));
        if (is_header_record(text)) {
            header = text;
            header_at = static_cast<std::int64_t>(first);
        }
        if (record_matches(s, text)) {
            seen m{.text = text, .header = {}, .is_header = is_header_record(text), .starts_group = false};
            std::string id = text.substr(0, 2);
            bool under = header_at >= 0 && text.size() >= 2 && header.substr(0, 2) == id;
            std::int64_t key = under ? header_at : -1;
            m.header = under ? header : "";
            m.starts_group = out.empty() || key != group_header || id != group_id;
            group_header = key;
            group_id = id;
            out.push_back(m);
        }
        first = last + 1;
    }
    return out;
}

// A catalogue of `disks` blocks with the oddities a hand-edited file may have.
std::string odd_catalogue(int disks) {
    const char* names[] = {"README", "COMMAND.COM", "GAMES", "NOTES.TXT", "READ.ME", "AUTOEXEC.BAT",
                           "CAF\x90ME~1.TXT", "SM\x99RG.DOC"};
    const char* descriptions[] = {"GAMES AND UTILITIES", "LETTERS, 1989", "README FILES", "", "Caf\x82 cr\x8A" "me"};
    std::mt19937 random(5);
    std::string out;
    for (int d = 0; d < disks; ++d) {
        std::string id{static_cast<char>('A' + d % 26), static_cast<char>('A' + (d / 26) % 26)};
        const char* end = d % 17 == 3 ? "\n" : "\r\n"; // some blocks with LF alone
        if (d % 23 != 7) // some disks have no header line
            out += id + ". A:\\ ----------------------> " + descriptions[d % 5] + end;
        for (int f = 0, n = static_cast<int>(random() % 40); f < n; ++f) {
            std::string name = names[random() % 8];
            name.resize(12, ' ');
            if (d % 29 == 5 && f == 2) out += "  "; // leading blanks
            out += id + ". A:\\" + name + "  " + std::to_string(random() % 99999999) + end;
            if (d % 31 == 9 && f == 1) out += std::string("AB. A:\\RE\0ADME  1\r\n", 20) + "x\r\n";
        }
    }
    return out;
}

// A found record with its text and header whole: read again when the scan kept only their
// start.
seen whole(catalog_scan& scan, const found_record& f) {
    seen out{std::string(f.text), std::string(f.header), f.is_header, f.starts_group};
    auto read_again = [&](std::int64_t offset) {
        std::string text;
        EXPECT_TRUE(scan_copy_record(scan, offset, [&](std::string_view piece) { text += piece; }));
        return text;
    };
    if (f.cut) out.text = read_again(f.before.offset);
    if (f.header_cut) out.header = read_again(f.header_offset);
    return out;
}

std::vector<seen> scanned(const std::string& path, const search& s, std::vector<scan_point>* points = nullptr) {
    catalog_scan scan;
    EXPECT_TRUE(scan_open(scan, path));
    std::vector<seen> out;
    found_record f;
    for (scan_step step; (step = scan_next(scan, s, f)) != scan_step::ended;) {
        if (step != scan_step::found) continue;
        out.push_back(whole(scan, f));
        if (points) points->push_back(f.before);
    }
    EXPECT_FALSE(scan.failed);
    return out;
}

// The first match of a scan resumed at the point.
seen found_from(const std::string& path, const search& s, const scan_point& point) {
    catalog_scan scan;
    EXPECT_TRUE(scan_open(scan, path, point));
    found_record f;
    scan_step step;
    while ((step = scan_next(scan, s, f)) == scan_step::pending) {
    }
    EXPECT_EQ(step, scan_step::found);
    return step == scan_step::found ? whole(scan, f) : seen{};
}

class catalogue_scan : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbin-scan-XXXXXX";
        dir = mkdtemp(pattern);
        path = (dir / "CATALOG.DAT").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(catalogue_scan, finds_what_a_plain_reading_finds_across_buffers) {
    std::string bytes = odd_catalogue(12000); // well over two buffers
    ASSERT_GT(bytes.size(), 2 * scan_buffer_size);
    write(bytes);
    test_support::vector_level_kept kept;
    for (const char* text : {"README", "games", "AB.", "*.TXT", "R?AD*", "*", "1989", "ZZZZ", "caf\x82",
                             "sm\x94rg", "*\x82ME~1.*", "CR\x8A"}) {
        search s = make_search(text);
        std::vector<seen> expected = plain_reading(bytes, s);
        for (vector_level level : console::vector_levels_available()) {
            console::set_vector_level(level);
            SCOPED_TRACE(std::string(level_name(level)) + " " + text);
            std::vector<seen> got = scanned(path, s);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "match " << k;
        }
    }
}

// Catalogues strewn with the bytes that make a record differ from its raw bytes (NUL, lone CR
// and LF, commas, quotes, '>' in file lines and headers without their disk, a byte 26 near the
// end) are read as a plain reading reads them, at every vector level.
TEST_F(catalogue_scan, awkward_bytes_are_read_as_a_plain_reading_reads_them_at_every_level) {
    std::mt19937 random(23);
    const std::string odd[] = {std::string(1, '\0'), "\r", "\n", ",", "\"", ">", " -> ", "\t", "\\",
                               "AZ. A:\\ ----------------------> STRAY README", "\\DEEP\\README.TXT",
                               "AZ. A:\\GAMES\\SUB\\NOTES.TXT  12\r\n"};
    test_support::vector_level_kept kept;
    for (int round = 0; round < 4; ++round) {
        std::string bytes = odd_catalogue(round == 3 ? 6000 : 300 + round * 300); // the last over a buffer
        for (int k = 0, n = 200 + static_cast<int>(random() % 400); k < n; ++k)
            bytes.insert(random() % bytes.size(), odd[random() % std::size(odd)]);
        if (round % 2 == 1) bytes.insert(bytes.size() - random() % 5000, "\x1a");
        write(bytes);
        for (const char* text : {"README", "AB.", "*.TXT", "STRAY", "> S", "R?AD*", "caf\x82"}) {
            search s = make_search(text);
            std::vector<seen> expected = plain_reading(bytes, s);
            for (vector_level level : console::vector_levels_available()) {
                console::set_vector_level(level);
                SCOPED_TRACE(std::string(level_name(level)) + " " + text + " round " + std::to_string(round));
                std::vector<seen> got = scanned(path, s);
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "match " << k;
            }
        }
    }
}

TEST_F(catalogue_scan, a_scan_resumed_at_a_match_groups_it_as_the_first_pass_did) {
    write(odd_catalogue(3000));
    search s = make_search("READ");
    std::vector<scan_point> points;
    std::vector<seen> all = scanned(path, s, &points);
    ASSERT_GT(all.size(), 1000u);
    for (std::size_t k = 0; k < all.size(); k += 97) {
        SCOPED_TRACE(k);
        EXPECT_EQ(found_from(path, s, points[k]), all[k]);
    }
}

// Records longer than the buffer, or of about its length, are each one record: found by what
// lies anywhere in them, grouped like any other, and read whole again from their place, also
// by a scan resumed there. The records around them are found as well.
TEST_F(catalogue_scan, records_of_any_length_are_found_as_a_plain_reading_finds_them) {
    const std::size_t n = scan_buffer_size;
    auto header = [](std::string id, std::size_t size) {
        std::string line = id + ". A:\\ ----------------------> NEEDLE ";
        return line + std::string(size - line.size() - 7, 'D') + " NEEDLE";
    };
    std::string nul_inside = "AD. A:\\READ" + std::string(2, '\0') + "ME.TXT   " +
                             std::string(n, '1') + std::string(3, '\0') + "9";
    const std::string lines[] = {
        header("AA", n - 1),
        readme_ab,
        header("AB", n),
        "AB. A:\\README.TXT  " + std::string(n, '7'),
        header("AC", n + 1),
        std::string(n + 1, ' ') + "AC. A:\\GAMES    1",
        "AC. A:\\NOTES.TXT    2" + std::string(2 * n + 5, ' '),
        nul_inside,
        "AD. A:\\NOTES.TXT  3",
        std::string(n + 1, ' ') + header("AE", 60),
        "AE. A:\\README.TXT  5",
        header("AF", 2 * n + 5) + "\x1a" + "AF. A:\\NOTES.TXT  4",
    };
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    write(bytes);
    test_support::vector_level_kept kept;
    for (vector_level level : console::vector_levels_available())
    for (const char* text : {"NEEDLE", "README", "AB.", "*.TXT", "D NEEDLE", "*"}) {
        console::set_vector_level(level);
        SCOPED_TRACE(std::string(level_name(level)) + " " + text);
        search s = make_search(text);
        std::vector<seen> expected = plain_reading(bytes, s);
        std::vector<scan_point> points;
        std::vector<seen> got = scanned(path, s, &points);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(got[k] == expected[k])
                << got[k].text.size() << " " << expected[k].text.size();
            EXPECT_TRUE(found_from(path, s, points[k]) == expected[k]);
        }
    }
}

// The needle that picks the records to look at must be in every name "README.*" matches,
// README itself included.
TEST_F(catalogue_scan, a_final_dot_star_finds_a_name_without_an_extension) {
    write(header_ab + "\r\n" + readme_ab + "\r\nAB. A:\\README.TXT        34\r\n");
    std::vector<seen> got = scanned(path, make_search("readme.*"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, readme_ab);
}

TEST_F(catalogue_scan, stops_at_a_byte_26_and_takes_a_last_line_without_its_end) {
    write(header_ab + "\r\n" + readme_ab + "\r\n\x1a" + "AB. A:\\README2  1\r\n");
    EXPECT_EQ(scanned(path, make_search("README")).size(), 1u);
    write(header_ab + "\r\n" + readme_ab);
    std::vector<seen> got = scanned(path, make_search("AB."));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].text, readme_ab);
    write("");
    EXPECT_TRUE(scanned(path, make_search("AB.")).empty());
}

TEST_F(catalogue_scan, finds_the_catalogue_in_any_case) {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    EXPECT_EQ(find_catalog(), "");
    std::ofstream("catalog.dat") << "x";
    EXPECT_EQ(find_catalog(), "catalog.dat");
    std::ofstream("CATALOG.DAT") << "x";
    EXPECT_EQ(find_catalog(), "CATALOG.DAT");
    std::filesystem::current_path(old);
}

} // namespace
