// The records of the reading commands as plain text, CSV or JSON (see reading.h), written as
// they come: each goes straight into the output's buffer, its text turned from code page 437
// into UTF-8 and escaped in one pass, and nothing but that buffer is kept.
#include "commands/commands.h"
#include "commands/reading.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace commands {

namespace {

void append_csv(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// One character of a JSON string at `out`: the quote, the backslash and control codes escaped.
// Returns the end.
char* put_json_char(char* out, char c) {
    auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
        *out++ = '\\';
        *out++ = c;
    } else if (code < 0x20) {
        constexpr char hex[] = "0123456789abcdef";
        std::memcpy(out, "\\u00", 4);
        out[4] = hex[code >> 4];
        out[5] = hex[code & 15];
        out += 6;
    } else {
        *out++ = c;
    }
    return out;
}

// A JSON string of UTF-8 text: only the quote, the backslash and control codes need escapes; a
// serializer per field would cost more than the rest of the export.
void append_json_text(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        char escaped[6];
        out.append(escaped, put_json_char(escaped, c));
    }
    out += '"';
}

// What the UTF-8 form of a code asks of CSV and JSON: a single byte that makes a CSV field
// quoted, or one that a JSON string escapes.
constexpr std::uint8_t csv_quoted = 1, json_escaped = 2;

std::array<std::uint8_t, 256> make_escape_table() {
    std::array<std::uint8_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const utf8_sequence& s = cp437_utf8()[code];
        if (s.size != 1) continue;
        std::string_view c(s.bytes, 1);
        if (c.find_first_of(",\"\r\n") != std::string_view::npos) table[code] |= csv_quoted;
        if (c[0] == '"' || c[0] == '\\' || static_cast<unsigned char>(c[0]) < 0x20) table[code] |= json_escaped;
    }
    return table;
}

const std::array<std::uint8_t, 256>& escapes() {
    static const std::array<std::uint8_t, 256> table = make_escape_table();
    return table;
}

// The first byte of the text whose UTF-8 form has the flag, or the text's end.
const char* first_with(std::string_view cp437, std::uint8_t flag) {
    const auto& table = escapes();
    const char* p = cp437.data();
    const char* e = p + cp437.size();
    while (p < e && !(table[static_cast<unsigned char>(*p)] & flag)) ++p;
    return p;
}

// The single byte that a code's UTF-8 form is (a code that has an escape flag).
char single_byte(char code) { return cp437_utf8()[static_cast<unsigned char>(code)].bytes[0]; }

// Whether a spreadsheet would take a cell of the text for a formula: it opens with "=", "+", "-"
// or "@" (each its own byte in code page 437 and in UTF-8).
bool reads_as_formula(std::string_view cp437) {
    return !cp437.empty() && std::string_view("=+-@").find(cp437.front()) != std::string_view::npos;
}

// The field at `out` as CSV writes it, quoted when it must be, and with `safe` a "'" in front of
// a text that reads as a formula; returns the end.
char* put_csv_field(char* out, std::string_view cp437, bool safe) {
    const char* special = first_with(cp437, csv_quoted);
    const char* e = cp437.data() + cp437.size();
    bool guard = safe && reads_as_formula(cp437);
    if (special == e) {
        if (guard) *out++ = '\'';
        return put_cp437(out, cp437);
    }
    *out++ = '"';
    if (guard) *out++ = '\'';
    out = put_cp437(out, cp437.substr(0, static_cast<std::size_t>(special - cp437.data())));
    for (const char* p = special; p < e; ++p) {
        out = put_cp437(out, {p, 1});
        if ((escapes()[static_cast<unsigned char>(*p)] & csv_quoted) && single_byte(*p) == '"') *out++ = '"';
    }
    *out++ = '"';
    return out;
}

char* put_json_field(char* out, std::string_view cp437) {
    *out++ = '"';
    const char* e = cp437.data() + cp437.size();
    for (const char* p = cp437.data(); p < e;) {
        const char* special = first_with({p, static_cast<std::size_t>(e - p)}, json_escaped);
        out = put_cp437(out, {p, static_cast<std::size_t>(special - p)});
        if (special == e) break;
        out = put_json_char(out, single_byte(*special));
        p = special + 1;
    }
    *out++ = '"';
    return out;
}

char* put_bytes(char* out, std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

char* put_number(char* out, std::uint64_t number) {
    return std::to_chars(out, out + 20, number).ptr; // 20 digits at most
}

// A text already UTF-8 at `out` as the form writes it: quoted for CSV when it must be (with
// `safe`, a "'" in front of a formula), a JSON string, or as it is; returns the end.
char* put_utf8_field(char* out, output_form form, std::string_view utf8, bool safe) {
    if (form == output_form::text) return put_bytes(out, utf8);
    if (form != output_form::csv) {
        *out++ = '"';
        for (char c : utf8) out = put_json_char(out, c);
        *out++ = '"';
        return out;
    }
    bool quoted = utf8.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quoted) *out++ = '"';
    if (safe && reads_as_formula(utf8)) *out++ = '\'';
    for (char c : utf8) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    if (quoted) *out++ = '"';
    return out;
}

// Whether a field's bytes are written as they are: digits, or a text in the output's form.
inline bool written_as_is(field_kind kind) {
    return kind == field_kind::digits || kind == field_kind::ready || kind == field_kind::rest;
}

// A field's value at `out` in the writer's form (after its separator, or its key); returns the
// end. Where a rest field is made, once for it; the records' own loops spell it out, which keeps them
// fast.
char* put_value(char* out, const record_writer& writer, const field& f) {
    switch (f.kind) {
    case field_kind::text:
        return writer.form == output_form::text  ? put_cp437(out, f.cp437)
               : writer.form == output_form::csv ? put_csv_field(out, f.cp437, writer.csv_safe)
                                                 : put_json_field(out, f.cp437);
    case field_kind::utf8:
        return put_utf8_field(out, writer.form, f.cp437, writer.csv_safe);
    case field_kind::digits:
    case field_kind::ready:
    case field_kind::rest:
        return put_bytes(out, f.cp437);
    case field_kind::number:
    case field_kind::left_out:
        break;
    }
    if (f.number) return put_number(out, *f.number);
    bool json = writer.form == output_form::json || writer.form == output_form::jsonl;
    return json ? put_bytes(out, "null") : out;
}

// The record as one JSON object at `out`, its keys the column names; a field left out has no
// member. Returns the end.
char* put_json(char* out, const record_writer& writer, std::span<const field> fields) {
    *out++ = '{';
    bool first = true;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].kind == field_kind::left_out) continue;
        if (!first) *out++ = ',';
        first = false;
        out = put_bytes(out, writer.keys[k]);
        if (fields[k].kind == field_kind::text)
            out = put_json_field(out, fields[k].cp437);
        else if (fields[k].kind == field_kind::utf8)
            out = put_utf8_field(out, writer.form, fields[k].cp437, false);
        else if (written_as_is(fields[k].kind))
            out = put_bytes(out, fields[k].cp437);
        else if (fields[k].number)
            out = put_number(out, *fields[k].number);
        else
            out = put_bytes(out, "null");
        if (fields[k].kind == field_kind::rest) break;
    }
    *out++ = '}';
    return out;
}

// The most bytes a record of these fields takes in any form: six for a byte of text (a JSON
// escape; UTF-8 takes three at most), a number's 20 digits, the key, separators and quotes.
std::size_t most_bytes(const record_writer& writer, std::span<const field> fields) {
    std::size_t most = 8;
    for (std::size_t k = 0; k < fields.size(); ++k)
        most += 6 * fields[k].cp437.size() + (k < writer.keys.size() ? writer.keys[k].size() : 0) + 24;
    return most;
}

// Room for `most` more bytes after the rows waiting; a larger buffer only for a record longer
// than any before.
char* room_for(record_writer& writer, std::size_t most) {
    if (writer.rows_used + most > writer.rows_room) {
        std::size_t room = std::max(records_block + most, 2 * writer.rows_room);
        auto larger = std::make_unique_for_overwrite<char[]>(room);
        if (writer.rows_used > 0) std::memcpy(larger.get(), writer.rows.get(), writer.rows_used);
        writer.rows = std::move(larger);
        writer.rows_room = room;
    }
    return writer.rows.get() + writer.rows_used;
}

} // namespace

void add_form_options(CLI::App& app, output_options& options) {
    output_form& form = options.form;
    auto* json = app.add_flag_callback("--json", [&form] { form = output_form::json; },
                                       "one JSON document: an array of objects");
    auto* csv = app.add_flag_callback("--csv", [&form] { form = output_form::csv; },
                                      "CSV (RFC 4180) with a heading row");
    json->excludes(csv);
    auto* jsonl = app.add_flag_callback(
        "--jsonl", [&form] { form = output_form::jsonl; }, "JSON Lines: one object per line");
    jsonl->excludes(json)->excludes(csv);
    auto* header =
        app.add_flag("--header", options.header,
                     "a heading row of the field names before the tab-separated records");
    header->excludes(json)->excludes(jsonl);
    app.add_flag("--csv-safe", options.csv_safe,
                 "with --csv: a ' in front of every field that starts with =, +, - or @, so that a "
                 "spreadsheet shows it as text and never runs it as a formula")
        ->needs(csv);
}

void records_start(record_writer& writer, const output_options& options,
                   std::vector<std::string_view> columns) {
    records_start(writer, options.form, std::move(columns));
    writer.header = options.header;
    writer.csv_safe = options.csv_safe;
}

void records_start(record_writer& writer, output_form form, std::vector<std::string_view> columns) {
    writer.form = form;
    writer.columns = std::move(columns);
    writer.empty_rests.clear();
    writer.keys.clear();
    for (std::string_view column : writer.columns) {
        std::string key;
        append_json_text(key, column);
        writer.keys.push_back(key + ':');
    }
}

namespace {

// The heading (CSV) or the opening (JSON), once, before the first record or the end.
void begin(record_writer& writer) {
    if (writer.begun) return;
    writer.begun = true;
    if (writer.form == output_form::text && writer.header) {
        std::string heading;
        for (std::size_t k = 0; k < writer.columns.size(); ++k) {
            if (k > 0) heading += '\t';
            heading += writer.columns[k];
        }
        heading += '\n';
        companions::out_write(writer.out, heading);
    } else if (writer.form == output_form::csv) {
        std::string heading;
        for (std::size_t k = 0; k < writer.columns.size(); ++k) {
            if (k > 0) heading += ',';
            append_csv(heading, writer.columns[k]);
        }
        heading += "\r\n";
        companions::out_write(writer.out, heading);
    } else if (writer.form == output_form::json) {
        companions::out_write(writer.out, "[");
    }
}

} // namespace

std::size_t field_form_room(std::string_view cp437) {
    return 6 * cp437.size() + 4;
} // as most_bytes has it

char* put_field_form(char* out, output_form form, std::string_view cp437, bool csv_safe) {
    return form == output_form::text  ? put_cp437(out, cp437)
           : form == output_form::csv ? put_csv_field(out, cp437, csv_safe)
                                      : put_json_field(out, cp437);
}

void append_field_form(std::string& out, output_form form, std::string_view cp437, bool csv_safe) {
    std::size_t used = out.size();
    out.resize(used + field_form_room(cp437));
    char* start = out.data() + used;
    out.resize(used +
               static_cast<std::size_t>(put_field_form(start, form, cp437, csv_safe) - start));
}

void record_write(record_writer& writer, std::span<const field> fields) {
    if (!writer.begun) begin(writer);
    bool first = !writer.any;
    writer.any = true;
    if (writer.out.failed) return;
    char* const start = room_for(writer, most_bytes(writer, fields));
    char* out = start;
    if (writer.form == output_form::json || writer.form == output_form::jsonl) {
        if (writer.form == output_form::json) out = put_bytes(out, first ? "\n" : ",\n");
        out = put_json(out, writer, fields);
        if (writer.form == output_form::jsonl) *out++ = '\n';
    } else {
        bool csv = writer.form == output_form::csv;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k > 0) *out++ = csv ? ',' : '\t';
            if (written_as_is(fields[k].kind)) {
                out = put_bytes(out, fields[k].cp437);
                if (fields[k].kind == field_kind::rest) break;
            } else if (fields[k].kind == field_kind::utf8) {
                out = put_utf8_field(out, writer.form, fields[k].cp437, writer.csv_safe);
            } else if (fields[k].kind != field_kind::text) {
                if (fields[k].number) out = put_number(out, *fields[k].number);
            } else if (csv) {
                out = put_csv_field(out, fields[k].cp437, writer.csv_safe);
            } else {
                out = put_cp437(out, fields[k].cp437);
            }
        }
        out = csv ? put_bytes(out, "\r\n") : put_bytes(out, "\n");
    }
    writer.rows_used += static_cast<std::size_t>(out - start);
    if (writer.rows_used >= records_block) {
        companions::out_write(writer.out, {writer.rows.get(), writer.rows_used});
        writer.rows_used = 0;
    }
}

std::string rest_form(const record_writer& writer, std::size_t from, std::span<const field> fields) {
    std::string rest;
    bool json = writer.form == output_form::json || writer.form == output_form::jsonl;
    for (std::size_t column = from; column < writer.columns.size(); ++column) {
        static constexpr field none = no_field();
        const field& f = column - from < fields.size() ? fields[column - from] : none;
        if (column > from) rest += json ? "," + writer.keys[column] : writer.form == output_form::csv ? "," : "\t";
        std::size_t used = rest.size();
        rest.resize(used + 6 * f.cp437.size() + 24);
        rest.resize(static_cast<std::size_t>(put_value(rest.data() + used, writer, f) - rest.data()));
    }
    return rest;
}

std::string_view empty_rest(record_writer& writer, std::size_t from) {
    if (writer.empty_rests.size() <= from) writer.empty_rests.resize(from + 1);
    if (!writer.empty_rests[from]) writer.empty_rests[from] = rest_form(writer, from);
    return *writer.empty_rests[from];
}

int records_end(record_writer& writer) {
    begin(writer);
    if (writer.rows_used > 0) companions::out_write(writer.out, {writer.rows.get(), writer.rows_used}); // none made: no buffer
    writer.rows_used = 0;
    if (writer.form == output_form::json) companions::out_write(writer.out, writer.any ? "\n]\n" : "]\n");
    companions::out_flush(writer.out);
    if (!writer.out.failed) return status_done;
    report("standard output: cannot write the records");
    return status_error;
}

} // namespace commands
