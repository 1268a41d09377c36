// Taking a command line apart. The line is first cut into pieces: words (quotes processed),
// runs of blanks outside quotes, and redirections. The name is the first word; the tail is
// made of the pieces after the name, where a redirection and the blanks on both sides of it
// leave a single blank when words stand on both sides, and nothing otherwise.
#include "interpreter/interpreter.h"

namespace interpreter {

namespace {

enum class piece_kind { word, blanks, redirect };

struct piece {
    piece_kind kind = piece_kind::word;
    std::string text; // the word, or the blanks as written
    redirection target;
};

// True for the characters that separate words.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// True for the signs of redirection and of the pipe.
bool is_sign(char c) {
    return c == '<' || c == '>' || c == '|';
}

// Reads one word from `at`: up to a blank or sign outside quotes, quotes removed and "" inside
// quotes kept as one quote. `quoted` tells whether it held a quoted stretch (perhaps empty).
std::string read_word(std::string_view line, std::size_t& at, bool& quoted) {
    std::string word;
    bool in_quotes = false;
    quoted = false;
    for (; at < line.size(); ++at) {
        char c = line[at];
        if (in_quotes) {
            if (c != '"')
                word += c;
            else if (at + 1 < line.size() && line[at + 1] == '"')
                word += line[++at];
            else
                in_quotes = false;
        } else if (c == '"') {
            in_quotes = quoted = true;
        } else if (is_blank(c) || is_sign(c)) {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

// Reads a redirection from `at` (on its sign): the kind and the file name after optional blanks.
bool read_redirect(std::string_view line, std::size_t& at, redirection& target) {
    if (line[at] == '<') {
        target.kind = redirect_kind::input;
        ++at;
    } else if (line.substr(at, 2) == ">>") {
        target.kind = redirect_kind::append;
        at += 2;
    } else {
        target.kind = redirect_kind::output;
        ++at;
    }
    while (at < line.size() && is_blank(line[at])) ++at;
    bool quoted = false;
    target.path = read_word(line, at, quoted);
    return !target.path.empty();
}

// Cuts the line into pieces; sets `error` and stops at a pipe or a redirection with no name.
std::vector<piece> cut_pieces(std::string_view line, parse_error& error) {
    std::vector<piece> pieces;
    std::size_t at = 0;
    while (at < line.size() && error == parse_error::none) {
        piece next;
        if (is_blank(line[at])) {
            next.kind = piece_kind::blanks;
            while (at < line.size() && is_blank(line[at])) next.text += line[at++];
        } else if (line[at] == '|') {
            error = parse_error::pipe;
        } else if (is_sign(line[at])) {
            next.kind = piece_kind::redirect;
            if (!read_redirect(line, at, next.target)) error = parse_error::missing_file_name;
        } else {
            bool quoted = false;
            next.text = read_word(line, at, quoted);
        }
        pieces.push_back(std::move(next));
    }
    return pieces;
}

// The tail from the pieces after the name: blanks next to a redirection shrink to one blank
// between two words and vanish elsewhere.
std::string join_tail(const std::vector<piece>& pieces, std::size_t from) {
    std::string tail;
    bool soft = false; // a redirection stands between the last word and the next
    bool any_word = false;
    std::string pending; // blanks written since the last word
    for (std::size_t i = from; i < pieces.size(); ++i) {
        const piece& p = pieces[i];
        if (p.kind == piece_kind::redirect)
            soft = true;
        else if (p.kind == piece_kind::blanks)
            pending += p.text;
        else {
            tail += soft ? (any_word ? " " : "") : pending;
            any_word = true;
            tail += p.text;
            pending.clear();
            soft = false;
        }
    }
    if (!soft) tail += pending;
    return tail;
}

} // namespace

command parse_command(std::string_view line) {
    command cmd;
    std::vector<piece> pieces = cut_pieces(line, cmd.error);
    std::size_t i = 0;
    for (; i < pieces.size(); ++i) {
        if (pieces[i].kind == piece_kind::redirect) cmd.redirections.push_back(pieces[i].target);
        if (pieces[i].kind == piece_kind::word) break;
    }
    if (i == pieces.size()) return cmd;
    cmd.name = pieces[i++].text;
    while (i < pieces.size() && pieces[i].kind != piece_kind::word) {
        if (pieces[i].kind == piece_kind::redirect) cmd.redirections.push_back(pieces[i].target);
        ++i;
    }
    cmd.tail = join_tail(pieces, i);
    for (; i < pieces.size(); ++i) {
        if (pieces[i].kind == piece_kind::word) cmd.words.push_back(pieces[i].text);
        if (pieces[i].kind == piece_kind::redirect) cmd.redirections.push_back(pieces[i].target);
    }
    cmd.has_tail = !cmd.words.empty();
    return cmd;
}

std::string quote_argument(std::string_view text) {
    bool plain = !text.empty();
    for (char c : text)
        if (is_blank(c) || is_sign(c) || c == '"') plain = false;
    if (plain) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace interpreter
