// The records of the reading commands as plain text, CSV or JSON (see reading.h), written as
// they come: each goes straight into the output's buffer, its text turned from code page 437
// into UTF-8 and escaped in one pass, and nothing but that buffer is kept.
#include "commands/commands.h"
#include "commands/reading.h"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>

namespace commands {

namespace {

void append_number(std::string& out, std::uint64_t number) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    (void)error;
    out.append(digits, end);
}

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

// One character of a JSON string: the quote, the backslash and control codes escaped.
void append_json_char(std::string& out, char c) {
    auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
    } else if (code < 0x20) {
        constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[code >> 4];
        out += hex[code & 15];
    } else {
        out += c;
    }
}

// A JSON string of UTF-8 text: only the quote, the backslash and control codes need escapes; a
// serializer per field would cost more than the rest of the export.
void append_json_text(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) append_json_char(out, c);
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

void append_csv_field(std::string& out, std::string_view cp437) {
    const char* special = first_with(cp437, csv_quoted);
    if (special == cp437.data() + cp437.size()) {
        append_cp437(out, cp437);
        return;
    }
    out += '"';
    append_cp437(out, cp437.substr(0, static_cast<std::size_t>(special - cp437.data())));
    for (const char* p = special; p < cp437.data() + cp437.size(); ++p) {
        append_cp437(out, {p, 1});
        if ((escapes()[static_cast<unsigned char>(*p)] & csv_quoted) && single_byte(*p) == '"') out += '"';
    }
    out += '"';
}

void append_json_field(std::string& out, std::string_view cp437) {
    out += '"';
    const char* e = cp437.data() + cp437.size();
    for (const char* p = cp437.data(); p < e;) {
        const char* special = first_with({p, static_cast<std::size_t>(e - p)}, json_escaped);
        append_cp437(out, {p, static_cast<std::size_t>(special - p)});
        if (special == e) break;
        append_json_char(out, single_byte(*special));
        p = special + 1;
    }
    out += '"';
}

// The record as one JSON object, its keys the column names; a field left out has no member.
void append_json(std::string& out, const record_writer& writer, std::span<const field> fields) {
    out += '{';
    bool first = true;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].kind == field_kind::left_out) continue;
        if (!first) out += ',';
        first = false;
        append_json_text(out, writer.columns[k]);
        out += ':';
        if (fields[k].kind == field_kind::text)
            append_json_field(out, fields[k].cp437);
        else if (fields[k].kind == field_kind::digits)
            out += fields[k].cp437;
        else if (fields[k].number)
            append_number(out, *fields[k].number);
        else
            out += "null";
    }
    out += '}';
}

} // namespace

void add_form_options(CLI::App& app, output_form& form, bool with_jsonl) {
    auto* json = app.add_flag_callback("--json", [&form] { form = output_form::json; },
                                       "one JSON document: an array of objects");
    auto* csv = app.add_flag_callback("--csv", [&form] { form = output_form::csv; },
                                      "CSV (RFC 4180) with a heading row");
    json->excludes(csv);
    if (with_jsonl) {
        auto* jsonl = app.add_flag_callback("--jsonl", [&form] { form = output_form::jsonl; },
                                            "JSON Lines: one object per line");
        jsonl->excludes(json)->excludes(csv);
    }
}

void records_start(record_writer& writer, output_form form, std::vector<std::string_view> columns) {
    writer.form = form;
    writer.columns = std::move(columns);
}

namespace {

// The heading (CSV) or the opening (JSON), once, before the first record or the end.
void begin(record_writer& writer) {
    if (writer.begun) return;
    writer.begun = true;
    if (writer.form == output_form::csv) {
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

void record_write(record_writer& writer, std::span<const field> fields) {
    begin(writer);
    bool first = !writer.any;
    writer.any = true;
    if (writer.out.failed) return;
    std::string& row = writer.rows;
    if (writer.form == output_form::json || writer.form == output_form::jsonl) {
        if (writer.form == output_form::json) row += first ? "\n" : ",\n";
        append_json(row, writer, fields);
        if (writer.form == output_form::jsonl) row += '\n';
    } else {
        bool csv = writer.form == output_form::csv;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k > 0) row += csv ? ',' : '\t';
            if (fields[k].kind == field_kind::digits) {
                row += fields[k].cp437;
            } else if (fields[k].kind != field_kind::text) {
                if (fields[k].number) append_number(row, *fields[k].number);
            } else if (csv) {
                append_csv_field(row, fields[k].cp437);
            } else {
                append_cp437(row, fields[k].cp437);
            }
        }
        row += csv ? "\r\n" : "\n";
    }
    if (row.size() >= records_block) {
        companions::out_write(writer.out, row);
        row.clear();
    }
}

int records_end(record_writer& writer) {
    begin(writer);
    companions::out_write(writer.out, writer.rows);
    writer.rows.clear();
    if (writer.form == output_form::json) companions::out_write(writer.out, writer.any ? "\n]\n" : "]\n");
    companions::out_flush(writer.out);
    if (!writer.out.failed) return status_done;
    report("standard output: cannot write the records");
    return status_error;
}

} // namespace commands
