// The records of the reading commands as plain text, CSV or JSON (see reading.h), written as
// they come: nothing but the record at hand is kept.
#include "commands/commands.h"
#include "commands/reading.h"

#include <CLI/CLI.hpp>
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

// A JSON string. The text is UTF-8 already (code page 437 turned into it), so only the quote,
// the backslash and control codes need escapes; a serializer per field would cost more than the
// rest of the export.
void append_json_text(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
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
    out += '"';
}

// The record as one JSON object, its keys the column names.
void append_json(std::string& out, const record_writer& writer, std::span<const field> fields) {
    out += '{';
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out += ',';
        append_json_text(out, writer.columns[k]);
        out += ':';
        if (fields[k].is_text)
            append_json_text(out, fields[k].text);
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

field text_field(std::string_view cp437) { return {from_cp437(cp437), std::nullopt, true}; }

field number_field(std::optional<std::uint64_t> number) { return {{}, number, false}; }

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
    std::string& row = writer.row;
    row.clear();
    if (writer.form == output_form::json || writer.form == output_form::jsonl) {
        if (writer.form == output_form::json) row += writer.any ? ",\n" : "\n";
        append_json(row, writer, fields);
        if (writer.form == output_form::jsonl) row += '\n';
    } else {
        bool csv = writer.form == output_form::csv;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k > 0) row += csv ? ',' : '\t';
            if (!fields[k].is_text) {
                if (fields[k].number) append_number(row, *fields[k].number);
            } else if (csv) {
                append_csv(row, fields[k].text);
            } else {
                row += fields[k].text;
            }
        }
        row += csv ? "\r\n" : "\n";
    }
    companions::out_write(writer.out, row);
    writer.any = true;
}

int records_end(record_writer& writer) {
    begin(writer);
    if (writer.form == output_form::json) companions::out_write(writer.out, writer.any ? "\n]\n" : "]\n");
    companions::out_flush(writer.out);
    if (!writer.out.failed) return status_done;
    report("standard output: cannot write the records");
    return status_error;
}

} // namespace commands
