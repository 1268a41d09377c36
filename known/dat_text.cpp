// clrmamepro's text DATs: tokens read from a buffer refilled a block at a time, and the blocks
// they make read by a loop over a stack of what each open block is, never by recursion.
//
// Tokens: "(" and ")", a text in double quotes (which may hold blanks and line ends), and a
// bare word (anything up to a blank, a parenthesis or a double quote). A file that holds a
// control character other than a blank, tab or line end is no text DAT.
#include "known/known.h"

#include <cstring>
#include <memory>
#include <vector>

namespace known {

namespace {

struct text_input {
    dat_input* in = nullptr;
    std::string_view first;   // the bytes read already, handed out first
    bool first_taken = false;
    std::unique_ptr<char[]> buffer;
    std::string_view window;  // the bytes not looked at yet
    long line = 1;
    bool failed = false;      // a read failed
};

// The next byte, or -1 at the end.
int next_byte(text_input& t) {
    if (t.window.empty()) {
        if (!t.first_taken) {
            t.first_taken = true;
            t.window = t.first;
        } else if (!t.failed) {
            if (!t.buffer) t.buffer = std::make_unique_for_overwrite<char[]>(read_block);
            t.window = std::string_view(t.buffer.get(), input_take(*t.in, t.buffer.get(), read_block));
            t.failed = t.in->error != 0;
        }
        if (t.window.empty()) return -1;
    }
    auto c = static_cast<unsigned char>(t.window.front());
    t.window.remove_prefix(1);
    if (c == '\n') ++t.line;
    return c;
}

int peek_byte(text_input& t) {
    int c = next_byte(t);
    if (c < 0) return c;
    // Put it back: the window always holds the byte just taken.
    t.window = std::string_view(t.window.data() - 1, t.window.size() + 1);
    if (c == '\n') --t.line;
    return c;
}

enum class token_kind : std::uint8_t { open, close, word, text, end, bad };

struct token {
    token_kind kind = token_kind::end;
    std::string text;
    long line = 0;
};

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_control(int c) { return (c < 0x20 && !is_blank(c)) || c == 0x7F; }

// The next token; `bad` with the reason in `text`.
void next_token(text_input& t, token& k) {
    int c;
    while ((c = next_byte(t)) >= 0 && is_blank(c)) {}
    k.text.clear();
    k.line = t.line;
    if (c < 0) {
        k.kind = t.failed ? token_kind::bad : token_kind::end;
        if (t.failed) k.text = std::strerror(t.in->error);
        return;
    }
    auto bad = [&](std::string why) {
        k.kind = token_kind::bad;
        k.text = std::move(why);
    };
    if (is_control(c)) return bad("holds the control byte " + std::to_string(c) + ": not a text DAT");
    if (c == '(' || c == ')') {
        k.kind = c == '(' ? token_kind::open : token_kind::close;
        return;
    }
    if (c == '"') {
        k.kind = token_kind::text;
        while ((c = next_byte(t)) >= 0 && c != '"') {
            if (c == 0 || k.text.size() >= max_token)
                return bad(c == 0 ? "holds a byte 0: not a text DAT" : "a text longer than 1 MiB");
            k.text += static_cast<char>(c);
        }
        if (c < 0) return bad(t.failed ? std::strerror(t.in->error) : "a text opened in line " +
                                             std::to_string(k.line) + " has no closing quote");
        return;
    }
    k.kind = token_kind::word;
    k.text += static_cast<char>(c);
    while ((c = peek_byte(t)) >= 0 && !is_blank(c) && c != '(' && c != ')' && c != '"') {
        if (is_control(c)) return bad("holds the control byte " + std::to_string(c) + ": not a text DAT");
        if (k.text.size() >= max_token) return bad("a word longer than 1 MiB");
        k.text += static_cast<char>(next_byte(t));
    }
}

// What an open block is: the header, a set, a rom of a set, or anything else (read over).
enum class block_kind : std::uint8_t { header, game, rom, other };

struct text_state {
    std::vector<block_kind> open;
    std::string game, rom_name;
    rom current;
};

block_kind kind_of(const text_state& s, std::string_view word) {
    if (s.open.empty()) {
        if (word == "clrmamepro") return block_kind::header;
        if (word == "game" || word == "machine" || word == "resource") return block_kind::game;
    } else if (s.open.back() == block_kind::game && word == "rom") {
        return block_kind::rom;
    }
    return block_kind::other;
}

// A key and its value inside the innermost block.
void take_pair(text_state& s, std::string& name, std::string_view key, std::string_view value) {
    switch (s.open.back()) {
    case block_kind::header:
        if (key == "name") {
            name.clear();
            append_clean(name, value);
        }
        break;
    case block_kind::game:
        if (key == "name") {
            s.game.clear();
            append_clean(s.game, value);
        }
        break;
    case block_kind::rom:
        if (key == "name") {
            s.rom_name.clear();
            append_clean(s.rom_name, value);
        } else {
            take_hash(s.current.h, key, value);
        }
        break;
    case block_kind::other: break;
    }
}

} // namespace

bool read_text_dat(dat_input& in, std::string_view first, std::string& name,
                   const std::function<void(const rom&)>& take, dat_problem& problem) {
    text_input t;
    t.in = &in;
    t.first = first;
    if (first.starts_with("\xEF\xBB\xBF")) t.first.remove_prefix(3);
    text_state s;
    token key, value;
    auto refuse = [&](const token& at, std::string why) {
        problem = {at.line, std::move(why)};
        return false;
    };
    for (;;) {
        next_token(t, key);
        if (key.kind == token_kind::bad) return refuse(key, key.text);
        if (key.kind == token_kind::end) {
            if (!s.open.empty()) return refuse(key, "the file ends inside a block");
            return true;
        }
        if (key.kind == token_kind::close) {
            if (s.open.empty()) return refuse(key, "a \")\" closes no block");
            if (s.open.back() == block_kind::rom) {
                s.current.game = s.game;
                s.current.name = s.rom_name;
                take(s.current);
            }
            s.open.pop_back();
            continue;
        }
        if (key.kind != token_kind::word)
            return refuse(key, s.open.empty() ? "expected the name of a block, such as game"
                                              : "expected a key, such as name");
        next_token(t, value);
        if (value.kind == token_kind::bad) return refuse(value, value.text);
        if (value.kind == token_kind::open) {
            if (static_cast<int>(s.open.size()) >= max_depth)
                return refuse(value, "blocks nest deeper than " + std::to_string(max_depth));
            block_kind kind = kind_of(s, key.text);
            if (kind == block_kind::game) s.game.clear();
            if (kind == block_kind::rom) {
                s.rom_name.clear();
                s.current = {};
            }
            s.open.push_back(kind);
            continue;
        }
        if (s.open.empty()) return refuse(value, "expected \"(\" after " + key.text);
        if (value.kind != token_kind::word && value.kind != token_kind::text)
            return refuse(value, key.text + " has no value");
        take_pair(s, name, key.text, value.text);
    }
}

} // namespace known
