// The DAT reader: both formats, what each hands on, what it refuses and where, and the rule that
// matches hashes.
#include "known/known.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What a DAT gave: its name and each rom as "game|name|size|crc|md5|sha1" (hashes in lowercase
// hex, "" when not known), or the problem as "line N: what".
struct read_outcome {
    std::string name;
    std::vector<std::string> roms;
    std::string problem;
};

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    char digits[3];
    for (std::size_t k = 0; k < n; ++k) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[k]);
        text += digits;
    }
    return text;
}

std::string rom_text(const known::rom& r) {
    char crc[9] = "";
    if (r.h.crc32) std::snprintf(crc, sizeof crc, "%08x", *r.h.crc32);
    return std::string(r.game) + "|" + std::string(r.name) + "|" +
           (r.h.size ? std::to_string(*r.h.size) : "") + "|" + crc + "|" +
           (r.h.md5 ? hex(r.h.md5->data(), 16) : "") + "|" + (r.h.sha1 ? hex(r.h.sha1->data(), 20) : "");
}

read_outcome read_bytes(std::string_view bytes) {
    read_outcome out;
    known::dat_input in;
    in.bytes = bytes;
    known::dat_problem problem;
    if (!known::read_dat(in, out.name, [&](const known::rom& r) { out.roms.push_back(rom_text(r)); }, problem))
        out.problem = "line " + std::to_string(problem.line) + ": " + problem.what;
    return out;
}

const std::string sha1_a = "0123456789abcdef0123456789abcdef01234567";
const std::string md5_a = "00112233445566778899aabbccddeeff";

std::string nested(std::string_view open, std::string_view close, int depth) {
    std::string text;
    for (int k = 0; k < depth; ++k) text += open;
    for (int k = 0; k < depth; ++k) text += close;
    return text;
}

// U+FFFD n times: what n bytes that break UTF-8 become.
std::string replacements(int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += "\xEF\xBF\xBD";
    return text;
}

struct dat_case {
    const char* what;
    std::string input;
    std::string name;               // the header's name
    std::vector<std::string> roms;  // as rom_text gives them
    std::string problem;            // "" when it reads; else the start of "line N: what"
};

TEST(dat_reader, reads_both_formats_and_refuses_what_is_no_dat_at_its_line) {
    const std::string xml_head = "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                                 "\"http://www.logiqx.com/Dats/datafile.dtd\">\n";
    const dat_case cases[] = {
        {"Logiqx XML, its document type never fetched",
         xml_head + "<datafile>\n<header>\n<name>Pile</name>\n</header>\n"
                    "<game name=\"Disk A\"><description>d</description>"
                    "<rom name=\"a.img\" size=\"163840\" crc=\"0A0B0C0D\" md5=\"" + md5_a + "\" sha1=\"" + sha1_a + "\"/>"
                    "<rom name=\"b.img\" size=\"12\" crc=\"1\"/></game>\n</datafile>\n",
         "Pile",
         {"Disk A|a.img|163840|0a0b0c0d|" + md5_a + "|" + sha1_a, "Disk A|b.img|12|00000001||"},
         ""},
        {"entities, character references, CDATA and comments read as XML has them",
         "<datafile><header><name> <![CDATA[A <b> & C]]> &amp; D </name></header><!-- a comment -->"
         "<game name=\"Caf&#233; &amp; &lt;Co&gt; &#x263A;\"><!-- <rom name=\"no\"/> -->"
         "<rom name=\"x&quot;y\" sha1=\"" + sha1_a + "\"/></game></datafile>",
         "A <b> & C & D",
         {"Caf\xC3\xA9 & <Co> \xE2\x98\xBA|x\"y||||" + sha1_a},
         ""},
        {"machine under mame, roms at any depth below it, none outside a game, hashes in any case",
         "<mame><machine name=\"M\"><part><rom name=\"r\" size=\"1\" crc=\"FFFFFFFF\" sha1=\"" +
             std::string("0123456789ABCDEF0123456789ABCDEF01234567") + "\"/></part></machine>"
             "<rom name=\"stray\" sha1=\"" + sha1_a + "\"/></mame>",
         "",
         {"M|r|1|ffffffff||" + sha1_a},
         ""},
        {"hashes not of their form are not known",
         "<datafile><game name=\"G\"><rom name=\"r\" size=\"-1\" crc=\"123456789\" md5=\"00\" "
         "sha1=\"" + sha1_a.substr(0, 39) + "g\"/></game></datafile>",
         "",
         {"G|r||||"},
         ""},
        {"a tab and a line end in a name are blanks", "<datafile><game name=\"a&#9;b&#10;c\"><rom name=\"r\"/></game></datafile>",
         "", {"a b c|r||||"}, ""},
        {"an entity declared in the file", xml_head.substr(0, 22) + "<!DOCTYPE d [\n<!ENTITY x \"y\">\n]>\n<datafile>&x;</datafile>",
         "", {}, "line 3: declares the entity x"},
        {"an external entity", "<!DOCTYPE d [<!ENTITY x SYSTEM \"/etc/passwd\">]><datafile>&x;</datafile>", "", {},
         "line 1: declares the entity x"},
        {"a parameter entity", "<!DOCTYPE d [<!ENTITY % p SYSTEM \"http://example.invalid/x\"> %p;]><datafile/>", "", {},
         "line 1: declares the entity p"},
        {"billion laughs", "<!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><datafile>&b;</datafile>", "",
         {}, "line 1: declares the entity a"},
        {"XML that is not well-formed", "<datafile>\n<game name=\"G\">\n<rom name=\"r\">\n</game>\n</datafile>", "", {"G|r||||"},
         "line 4: mismatched tag"},
        {"XML cut short", "<datafile><game name=\"G\"><rom name=\"r\" sha1=\"" + sha1_a + "\"/>", "",
         {"G|r||||" + sha1_a}, "line 1: no element found"},
        {"another XML document", "<html><body/></html>", "", {}, "line 1: not a DAT: the document is <html>"},
        {"elements deeper than the limit", "<datafile>" + nested("<a>", "</a>", 80) + "</datafile>", "", {},
         "line 1: elements nest deeper than 64"},
        {"a tag longer than the limit", "<datafile><game name=\"" + std::string(2 << 20, 'x') + "\"/></datafile>", "",
         {}, "line 1: a tag, comment or declaration runs on past 1 MiB"},
        {"clrmamepro, quoted and bare tokens",
         "clrmamepro (\n\tname \"Pile text\"\n\tversion 1\n)\n\ngame (\n\tname \"Disk A\"\n\tdescription \"d (1)\"\n"
         "\trom ( name a.img size 163840 crc 0A0B0C0D md5 " + md5_a + " sha1 " + sha1_a + " flags verified )\n"
         "\trom(name \"b c.img\" size 12 crc 1)\n)\nmachine ( name M sample ( name s ) rom ( name r size 1 crc ffffffff ) )\n"
         "resource ( name R rom ( name q sha1 " + sha1_a + " ) )\nemulator ( name E )\n",
         "Pile text",
         {"Disk A|a.img|163840|0a0b0c0d|" + md5_a + "|" + sha1_a, "Disk A|b c.img|12|00000001||",
          "M|r|1|ffffffff||", "R|q||||" + sha1_a},
         ""},
        {"bytes that break UTF-8 in a name: each alone, a lead byte that none may be, overlong, a surrogate",
         "game ( name \"caf\xE9\" rom ( name \"\xC3\xA9\xFE\xBF\xBF\xC0\xAF\xED\xA0\x80\" ) )", "",
         {"caf\xEF\xBF\xBD|\xC3\xA9" + replacements(8) + "||||"}, ""},
        {"a byte-order mark before either format",
         "\xEF\xBB\xBFgame ( name G rom ( name r ) )", "", {"G|r||||"}, ""},
        {"a byte-order mark before XML", "\xEF\xBB\xBF<datafile><game name=\"G\"><rom name=\"r\"/></game></datafile>", "",
         {"G|r||||"}, ""},
        {"a block left open", "game (\n name G\n rom ( name r )\n", "", {"G|r||||"}, "line 4: the file ends inside a block"},
        {"a text without its closing quote", "game (\n name \"G\n)\n", "", {},
         "line 2: a text opened in line 2 has no closing quote"},
        {"a \")\" that closes nothing", "game ( name G )\n)\n", "", {}, "line 2: a \")\" closes no block"},
        {"a key without a value", "game ( name )", "", {}, "line 1: name has no value"},
        {"a word where a block should open", "hello world", "", {}, "line 1: expected \"(\" after hello"},
        {"a text at the top", "\"game\" ( )", "", {}, "line 1: expected the name of a block"},
        {"blocks deeper than the limit", nested("a ( ", ") ", 80), "", {}, "line 1: blocks nest deeper than 64"},
        {"binary bytes", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), "", {}, "line 1: holds the control byte 127"},
        {"a byte 0 in a text", std::string("game ( name \"a\0b\" )", 20), "", {}, "line 1: holds a byte 0"},
        {"empty", "", "", {}, "line 1: empty"},
        {"blanks alone", " \r\n\t\n", "", {}, "line 1: empty"},
    };
    for (const dat_case& c : cases) {
        SCOPED_TRACE(c.what);
        read_outcome out = read_bytes(c.input);
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.roms, c.roms);
        if (c.problem.empty()) EXPECT_EQ(out.problem, "");
        else EXPECT_EQ(out.problem.substr(0, c.problem.size()), c.problem) << out.problem;
    }
}

// A document type that names a file of entity declarations is never read: its entity stays a
// reference that names nothing.
TEST(dat_reader, reads_no_document_type_from_outside) {
    char path[] = "/tmp/quorbin-dtd-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string dtd = "<!ENTITY e \"LEAKED\">\n";
    ASSERT_EQ(write(fd, dtd.data(), dtd.size()), static_cast<long>(dtd.size()));
    close(fd);
    read_outcome out = read_bytes("<!DOCTYPE datafile SYSTEM \"" + std::string(path) +
                                  "\"><datafile><game name=\"G\"><rom name=\"r\"/></game>"
                                  "<game name=\"&e;\"><rom name=\"&e;\"/></game></datafile>");
    unlink(path);
    EXPECT_EQ(out.roms, (std::vector<std::string>{"G|r||||", "|||||"})) << out.problem;
}

// A DAT much larger than one block, read from a file: every rom of every game comes, in order,
// in both formats; a line number past the first block is right.
TEST(dat_reader, streams_a_file_larger_than_its_buffer) {
    std::string xml = "<datafile><header><name>Big</name></header>\n";
    std::string text = "clrmamepro ( name Big )\n";
    std::vector<std::string> expected;
    for (int n = 0; n < 5000; ++n) {
        std::string game = "Game " + std::to_string(n), size = std::to_string(n);
        xml += "<game name=\"" + game + "\">\n<rom name=\"r\" size=\"" + size + "\"/>\n</game>\n";
        text += "game (\n name \"" + game + "\"\n rom ( name r size " + size + " )\n)\n";
        expected.push_back(game + "|r|" + size + "|||");
    }
    for (const auto& [what, bytes, lines] :
         {std::tuple{"xml", xml + "</datafile>\n", 3L * 5000 + 3}, std::tuple{"text", text, 4L * 5000 + 2}}) {
        SCOPED_TRACE(what);
        char path[] = "/tmp/quorbin-dat-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        ASSERT_GT(bytes.size(), 2 * known::read_block);
        lseek(fd, 0, SEEK_SET);
        known::dat_input in;
        in.fd = fd;
        std::vector<std::string> roms;
        std::string name;
        known::dat_problem problem;
        EXPECT_TRUE(known::read_dat(in, name, [&](const known::rom& r) { roms.push_back(rom_text(r)); }, problem))
            << problem.what;
        close(fd);
        EXPECT_EQ(name, "Big");
        EXPECT_EQ(roms, expected);
        // The same with a break at its end: the line is counted across the blocks.
        read_outcome broken = read_bytes(bytes + (std::string_view(what) == "xml" ? "<x>" : ")"));
        EXPECT_EQ(broken.problem.substr(0, 5 + std::to_string(lines).size()), "line " + std::to_string(lines))
            << broken.problem;
        unlink(path);
    }
}

known::hashes hashes_of(std::initializer_list<std::pair<const char*, std::string>> fields) {
    known::hashes h;
    for (const auto& [key, value] : fields) known::take_hash(h, key, value);
    return h;
}

// The strongest hash both sides know decides; a stronger one that differs is no match.
TEST(hash_matching, the_strongest_hash_both_know_decides) {
    const std::string sha1_b = "f" + sha1_a.substr(1), md5_b = "f" + md5_a.substr(1);
    const struct {
        const char* what;
        known::hashes a, b;
        known::match_kind kind;
    } cases[] = {
        {"sha1 alike, the rest differing", hashes_of({{"sha1", sha1_a}, {"md5", md5_a}}),
         hashes_of({{"sha1", sha1_a}, {"md5", md5_b}}), known::match_kind::sha1},
        {"sha1 in either case", hashes_of({{"sha1", sha1_a}}),
         hashes_of({{"sha1", "0123456789ABCDEF0123456789ABCDEF01234567"}}), known::match_kind::sha1},
        {"sha1 differing, md5 alike", hashes_of({{"sha1", sha1_a}, {"md5", md5_a}}),
         hashes_of({{"sha1", sha1_b}, {"md5", md5_a}}), known::match_kind::none},
        {"md5 where one has no sha1", hashes_of({{"sha1", sha1_a}, {"md5", md5_a}}), hashes_of({{"md5", md5_a}}),
         known::match_kind::md5},
        {"md5 differing, crc and size alike",
         hashes_of({{"md5", md5_a}, {"crc", "1234abcd"}, {"size", "10"}}),
         hashes_of({{"md5", md5_b}, {"crc", "1234abcd"}, {"size", "10"}}), known::match_kind::none},
        {"crc and size", hashes_of({{"sha1", sha1_a}, {"crc", "1234ABCD"}, {"size", "10"}}),
         hashes_of({{"crc", "1234abcd"}, {"size", "10"}}), known::match_kind::crc32},
        {"crc alike, sizes not", hashes_of({{"crc", "1234abcd"}, {"size", "10"}}),
         hashes_of({{"crc", "1234abcd"}, {"size", "11"}}), known::match_kind::none},
        {"crc without a size", hashes_of({{"crc", "1234abcd"}}), hashes_of({{"crc", "1234abcd"}, {"size", "10"}}),
         known::match_kind::none},
        {"nothing known", known::hashes{}, known::hashes{}, known::match_kind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(known::compare(c.a, c.b), c.kind);
        EXPECT_EQ(known::compare(c.b, c.a), c.kind);
    }
    // A disk: the set that matches better; the sectors on a tie.
    known::disk_hashes disk{hashes_of({{"crc", "1234abcd"}, {"size", "10"}, {"sha1", sha1_a}}),
                            hashes_of({{"crc", "1234abcd"}, {"size", "10"}, {"sha1", sha1_b}})};
    known::disk_match m = known::match_disk(hashes_of({{"sha1", sha1_b}}), disk);
    EXPECT_EQ(m.kind, known::match_kind::sha1);
    EXPECT_TRUE(m.file);
    m = known::match_disk(hashes_of({{"crc", "1234abcd"}, {"size", "10"}}), disk);
    EXPECT_EQ(m.kind, known::match_kind::crc32);
    EXPECT_FALSE(m.file);
}

// The index finds every item that shares a hash, each once, and the best game of a DAT index
// is the strongest match, the first added among equals.
TEST(hash_matching, index_finds_candidates_and_the_best_game) {
    std::string dat = "game ( name CrcOnly rom ( name r crc 1234abcd size 10 ) )\n"
                      "game ( name Sha rom ( name r sha1 " + sha1_a + " ) )\n"
                      "game ( name ShaAgain rom ( name r sha1 " + sha1_a + " ) )\n";
    known::dat_index dats;
    known::dat_input in;
    in.bytes = dat;
    known::dat_problem problem;
    ASSERT_TRUE(known::index_dat(dats, in, problem)) << problem.what;
    known::disk_hashes disk{hashes_of({{"crc", "1234abcd"}, {"size", "10"}}), hashes_of({{"sha1", sha1_a}})};
    EXPECT_EQ(known::best_game(dats, disk).value_or("none"), "Sha");
    disk.file = {};
    EXPECT_EQ(known::best_game(dats, disk).value_or("none"), "CrcOnly");
    disk.sectors.size = 11;
    EXPECT_EQ(known::best_game(dats, disk).value_or("none"), "none");

    known::hash_index index;
    known::index_add(index, 3, hashes_of({{"sha1", sha1_a}, {"crc", "1"}}));
    known::index_add(index, 1, hashes_of({{"md5", md5_a}, {"crc", "1"}}));
    known::index_add(index, 2, hashes_of({{"crc", "2"}}));
    known::index_finish(index);
    std::vector<std::uint32_t> found;
    known::index_candidates(index, hashes_of({{"sha1", sha1_a}, {"md5", md5_a}, {"crc", "1"}}), found);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 3}));
    known::index_candidates(index, hashes_of({{"crc", "3"}}), found);
    EXPECT_TRUE(found.empty());
}

} // namespace
