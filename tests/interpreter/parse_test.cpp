// The parser: names, command tails, words, redirections and quoting, as tables of lines.
#include "interpreter/interpreter.h"

#include <gtest/gtest.h>

namespace {

using interpreter::parse_command;
using interpreter::parse_error;
using interpreter::quote_argument;
using interpreter::redirect_kind;

// One line and what parse_command must make of it. Rows that expect an error are compared on
// `error` alone, so their empty tail, words and redirections promise nothing.
struct parse_case {
    std::string line;
    std::string name;
    std::string tail;
    // An empty quoted argument counts as a word: `LOCATE ""` gives one empty word, while a line
    // without arguments gives none.
    std::vector<std::string> words;
    std::vector<std::pair<redirect_kind, std::string>> redirections;
    parse_error error = parse_error::none;
};

TEST(parse_command, lines_as_they_are_taken_apart) {
    const auto out = redirect_kind::output, app = redirect_kind::append, in = redirect_kind::input;
    const parse_case cases[] = {
        {"TALLYDIR > DOS-CK1.DAT", "TALLYDIR", "", {}, {{out, "DOS-CK1.DAT"}}},
        {"TALLYDIR>DOS-CK1.DAT", "TALLYDIR", "", {}, {{out, "DOS-CK1.DAT"}}},
        {"tallydir >> log.txt < in.txt", "tallydir", "", {}, {{app, "log.txt"}, {in, "in.txt"}}},
        {"> OUT.TXT LOCATE AB.", "LOCATE", "AB.", {"AB."}, {{out, "OUT.TXT"}}},
        {"LOCATE A>X B", "LOCATE", "A B", {"A", "B"}, {{out, "X"}}},
        {"LOCATE A  >  X", "LOCATE", "A", {"A"}, {{out, "X"}}},
        {"  DEL   CATALOG.DAT", "DEL", "CATALOG.DAT", {"CATALOG.DAT"}, {}},
        {"LOCATE AB  CD  ", "LOCATE", "AB  CD  ", {"AB", "CD"}, {}},
        {"REN TEMP.DAT CATALOG.DAT",
         "REN",
         "TEMP.DAT CATALOG.DAT",
         {"TEMP.DAT", "CATALOG.DAT"},
         {}},
        {"LOCATE & ; $", "LOCATE", "& ; $", {"&", ";", "$"}, {}},
        {"LOCATE \"A > B | C < D\"", "LOCATE", "A > B | C < D", {"A > B | C < D"}, {}},
        {"LOCATE \"SAY \"\"HI\"\"\"", "LOCATE", "SAY \"HI\"", {"SAY \"HI\""}, {}},
        {"COPY \"MY FILE.DAT\" LPT1", "COPY", "MY FILE.DAT LPT1", {"MY FILE.DAT", "LPT1"}, {}},
        {"LOCATE X > \"A B.TXT\"", "LOCATE", "X", {"X"}, {{out, "A B.TXT"}}},
        {"LOCATE \"open <", "LOCATE", "open <", {"open <"}, {}},
        {"LOCATE \"\"", "LOCATE", "", {""}, {}},
        {"", "", "", {}, {}},
        {"LOCATE A | MORE", "LOCATE", "", {}, {}, parse_error::pipe},
        {"LOCATE A >", "LOCATE", "", {}, {}, parse_error::missing_file_name},
        {"LOCATE A < \"\"", "LOCATE", "", {}, {}, parse_error::missing_file_name},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        interpreter::command cmd = parse_command(c.line);
        EXPECT_EQ(cmd.error, c.error);
        if (c.error != parse_error::none) continue;
        EXPECT_EQ(cmd.name, c.name);
        EXPECT_EQ(cmd.tail, c.tail);
        EXPECT_EQ(cmd.words, c.words);
        // has_tail tells an empty argument from no argument. The tail is "" both for `LOCATE ""`
        // and for `TALLYDIR > DOS-CK1.DAT`, but it is true for the first and false for the second.
        EXPECT_EQ(cmd.has_tail, !c.words.empty());
        std::vector<std::pair<redirect_kind, std::string>> got;
        // Copied into pairs so that the lists compare whole and in typed order: `>> log.txt <
        // in.txt` must give the append first, then the input.
        for (const auto& r : cmd.redirections) got.emplace_back(r.kind, r.path);
        EXPECT_EQ(got, c.redirections);
    }
}

// Whatever the user typed comes back as the command tail, with nothing taken as a redirection;
// text with nothing special in it is left as it is, so plain command lines stay readable.
TEST(quote_argument, any_text_reaches_the_tail_unchanged) {
    // The texts cover what a parser could eat or misread: blanks at either end, the empty text,
    // single and doubled quotes, and redirection signs at the start or after a tab.
    const std::string texts[] = {"AB.",  "",       "A B",     "> < | & ; $ \"",
                                 "\"\"", "  lead", "trail  ", "a\"b",
                                 ">OUT", "\"",     "x\t<y"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        interpreter::command cmd = parse_command("LOCATE " + quote_argument(text));
        EXPECT_EQ(cmd.error, parse_error::none);
        EXPECT_EQ(cmd.tail, text);
        // The empty text must arrive as an argument too, so quote_argument cannot simply return it
        // as it is.
        EXPECT_TRUE(cmd.has_tail);
        EXPECT_TRUE(cmd.redirections.empty());
    }
    EXPECT_EQ(quote_argument("AB."), "AB.");
    // A quote inside is doubled and the whole is wrapped in quotes: A"B becomes "A""B", which
    // parses back to A"B.
    EXPECT_EQ(quote_argument("A\"B"), "\"A\"\"B\"");
}

} // namespace
