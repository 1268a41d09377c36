// Help and usage: the texts wrapped to the terminal's width (80 columns when the output is no
// terminal), a command's help made from its options, and the one line that names what is wrong
// with a command line that does not parse.
//
// A help is a few sections, each a heading and rows of a term (an argument, an option, a
// setting) and its text: the texts stand in one column beside the terms, wrapped at the width,
// and a term too wide for the column has its text on the lines below it.
#include "commands/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace commands {

namespace {

constexpr std::size_t plain_width = 80, narrowest = 40;
constexpr std::size_t term_indent = 2, widest_term = 22, gap = 2;

// The columns a text takes: one for each UTF-8 character.
std::size_t columns_of(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The words of the text appended as lines of at most `width` columns, the first going on from
// column `at` of the line already begun, the others indented by `indent`.
void append_wrapped(std::string& out, std::string_view text, std::size_t at, std::size_t indent,
                    std::size_t width) {
    bool first_word = true;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = std::min(text.find(' ', from), text.size());
        std::string_view word = text.substr(from, end - from);
        from = end + 1;
        if (word.empty()) continue;
        std::size_t need = columns_of(word) + (first_word ? 0 : 1);
        if (!first_word && at + need > width) {
            out += '\n';
            out.append(indent, ' ');
            at = indent;
            need -= 1;
        } else if (!first_word) {
            out += ' ';
        }
        out += word;
        at += need;
        first_word = false;
    }
    out += '\n';
}

// An option as its help names it: "-h, --help", "--drive PATH"; a positional by its name.
std::string option_term(const CLI::Option& option) {
    if (option.get_positional()) return option.get_name();
    std::string term;
    for (const std::string& name : option.get_snames()) term += (term.empty() ? "-" : ", -") + name;
    for (const std::string& name : option.get_lnames())
        term += (term.empty() ? "--" : ", --") + name;
    if (!option.get_type_name().empty()) term += " " + option.get_type_name();
    return term;
}

// An option as the usage line shows it: "[--drive PATH]", "ID", "IMAGE...".
std::string usage_term(const CLI::Option& option) {
    if (!option.get_positional()) {
        std::string name = option.get_lnames().empty() ? "-" + option.get_snames().front()
                                                       : "--" + option.get_lnames().front();
        if (!option.get_type_name().empty()) name += " " + option.get_type_name();
        return "[" + name + "]";
    }
    std::string name = option.get_name() + (option.get_items_expected_max() > 1 ? "..." : "");
    return option.get_required() ? name : "[" + name + "]";
}

// "a PATH", "an ID": what an option needs after it.
std::string with_article(std::string_view name) {
    bool vowel =
        !name.empty() && std::string_view("AEIOU").find(name.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(name);
}

// Where an argument stands on the command line; argc when it is not there.
int place_of(int argc, char** argv, const CLI::Option& option) {
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        if (arg == "--") break;
        arg = arg.substr(0, arg.find('='));
        for (const std::string& name : option.get_lnames())
            if (arg == "--" + name) return k;
        for (const std::string& name : option.get_snames())
            if (arg == "-" + name) return k;
    }
    return argc;
}

// Two options given together that the command takes only one of: "--json and --csv".
std::string excluded_pair(const CLI::App& app, int argc, char** argv) {
    for (const CLI::Option* option : app.get_options())
        for (const CLI::Option* other : option->get_excludes())
            if (option->count() > 0 && other->count() > 0) {
                bool first = place_of(argc, argv, *option) < place_of(argc, argv, *other);
                return option_term(first ? *option : *other) + " and " +
                       option_term(first ? *other : *option);
            }
    return {};
}

// The first option given without another that it needs: "--csv-safe needs --csv".
std::string missing_need(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        for (const CLI::Option* need : option->get_needs())
            if (option->count() > 0 && need->count() == 0)
                return option_term(*option) + " needs " + option_term(*need);
    return {};
}

// What is wrong with an argument that the command did not take: an option it does not know,
// one that belongs before the command, or an argument too many.
std::string extra_problem(const CLI::App& app, std::string_view extra, bool after_dashes) {
    bool has_arguments =
        !app.get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
    std::string command = app.get_name().substr(app.get_name().rfind(' ') + 1);
    if (!after_dashes && extra.size() > 1 && extra.front() == '-') {
        std::string name(extra.substr(0, extra.find('=')));
        if (name == "-C" || name == "-V" || name == "--version")
            return name + " goes before the command: quorbin " +
                   (name == "-C" ? "-C DIR " : name + " ") + command + " ...";
        return "unknown option " + name +
               (has_arguments ? " (put -- before an argument that starts with a dash)" : "");
    }
    if (!has_arguments) return command + " takes no arguments: " + std::string(extra);
    return "an argument too many: " + std::string(extra);
}

} // namespace

std::size_t help_width(int fd) {
    struct winsize size {};
    if (isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return plain_width;
    return std::max<std::size_t>(size.ws_col, narrowest);
}

std::string help_rows(std::span<const help_row> rows, std::size_t width) {
    std::size_t term_width = 0;
    for (const help_row& row : rows)
        if (std::size_t w = columns_of(row.term); w <= widest_term)
            term_width = std::max(term_width, w);
    std::size_t column = term_indent + term_width + gap;
    if (width < column + narrowest / 2) column = term_indent + 4; // a narrow terminal: texts below
    std::string out;
    for (const help_row& row : rows) {
        out.append(term_indent, ' ');
        out += row.term;
        std::size_t at = term_indent + columns_of(row.term);
        if (at + gap > column) {
            out += '\n';
            at = 0;
        }
        out.append(column - at, ' ');
        append_wrapped(out, row.text, column, column, width);
    }
    return out;
}

std::string help_paragraph(std::string_view text, std::size_t width) {
    std::string out;
    append_wrapped(out, text, 0, 0, width);
    return out;
}

std::string command_usage(const CLI::App& app, std::size_t width) {
    std::vector<std::string> terms;
    for (const CLI::Option* option : app.get_options())
        if (!option->get_positional() && option != app.get_help_ptr())
            terms.push_back(usage_term(*option));
    for (const CLI::Option* option : app.get_options())
        if (option->get_positional()) terms.push_back(usage_term(*option));
    // Each term whole on a line, the lines after the first under the first term.
    std::string out = "Usage: " + app.get_name();
    std::size_t indent = columns_of(out) + 1, at = indent - 1;
    for (const std::string& term : terms) {
        if (at > indent && at + 1 + columns_of(term) > width) {
            out += "\n" + std::string(indent - 1, ' ');
            at = indent - 1;
        }
        out += " " + term;
        at += 1 + columns_of(term);
    }
    return out + "\n";
}

std::string command_help(const CLI::App& app, std::size_t width) {
    std::string out =
        command_usage(app, width) + "\n" + help_paragraph(app.get_description(), width);
    for (bool positional : {true, false}) {
        std::vector<std::string> terms;
        std::vector<const CLI::Option*> options = app.get_options(
            [positional](const CLI::Option* o) { return o->get_positional() == positional; });
        for (const CLI::Option* option : options) terms.push_back(option_term(*option));
        std::vector<help_row> rows;
        for (std::size_t k = 0; k < options.size(); ++k)
            rows.push_back({terms[k], options[k]->get_description()});
        if (!rows.empty())
            out += std::string(positional ? "\nArguments:\n" : "\nOptions:\n") +
                   help_rows(rows, width);
    }
    return out;
}

std::string usage_problem(const CLI::App& app, const CLI::ParseError& error, int argc,
                          char** argv) {
    // An argument the command did not take comes first: it is most often why the others failed
    // (find -x: "-x" is no option, and no TEXT is left).
    bool after_dashes = false;
    for (const std::string& extra : app.remaining()) {
        if (extra == "--" && !after_dashes) {
            after_dashes = true;
            continue;
        }
        if (extra.size() > 1 && extra.front() == '-' && !after_dashes)
            return extra_problem(app, extra, false);
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error))
        for (const CLI::Option* option : app.get_options())
            if (option->get_required() && option->count() == 0)
                return "missing " + option_term(*option);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        std::string what = error.what();
        if (const CLI::Option* option = app.get_option_no_throw(what.substr(0, what.find(':'))))
            return option_term(*option).substr(0, option_term(*option).find(' ')) + " needs " +
                   with_article(option->get_type_name()) + " after it";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error))
        if (std::string pair = excluded_pair(app, argc, argv); !pair.empty())
            return pair + " cannot go together";
    if (dynamic_cast<const CLI::RequiresError*>(&error))
        if (std::string need = missing_need(app); !need.empty()) return need;
    after_dashes = false;
    for (const std::string& extra : app.remaining()) {
        if (extra == "--" && !after_dashes) {
            after_dashes = true;
            continue;
        }
        return extra_problem(app, extra, after_dashes);
    }
    std::string what = error.what();
    return what.substr(0, what.find('\n'));
}

} // namespace commands
