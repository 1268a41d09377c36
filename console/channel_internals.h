// What the files of the numbered channels share: channels.cpp (the table, opening and closing),
// field_reader.cpp (bytes and fields read), field_passes.cpp (the bulk passes over plain
// fields) and line_writer.cpp (whole lines written). The data model is described at the top of
// channels.cpp. Only those files include this one.
#pragma once

#include "console/console.h"

namespace console {

constexpr std::size_t buffer_size = 64 * 1024;
constexpr unsigned char end_mark = 26; // Ctrl+Z: reading stops in front of it

constexpr int end_of_data = -1; // peek_byte: nothing more to read
constexpr int read_failed = -2; // peek_byte: the read failed and its error was raised

// ---------------------------------------------------------------------------------------------
// The channel table (channels.cpp).

inline bool channel_in_range(int number) {
    return number >= 1 && number <= max_channels;
}

// The open channel with that number; null after raising 52.
channel* open_channel(int number);

// Raises 52 or 54 for a channel that cannot be read; null.
[[gnu::noinline]] channel* refuse_reading(int number);

// The open input channel with that number; null after raising 52 or 54. Inline: every field
// read passes here twice (at_eof, then read_field).
inline channel* reading_channel(int number) {
    if (channel_in_range(number)) {
        channel& c = g.channels[number];
        if (c.open && c.mode == file_mode::input) return &c;
    }
    return refuse_reading(number);
}

// The open output or append channel with that number; null after raising 52 or 54.
channel* writing_channel(int number);

// ---------------------------------------------------------------------------------------------
// Reading (field_reader.cpp).

// peek_byte when the buffer is empty or starts with a NUL or a byte 26.
[[gnu::noinline]] int peek_byte_slowly(channel& c);

// The next byte without taking it, NUL bytes dropped; end_of_data at the end or in front of
// a byte 26; read_failed after raising the read's error. Once `ended` is set the buffer is
// empty or starts with the byte 26, so the quick test below never reads past the end.
inline int peek_byte(channel& c) {
    if (c.begin < c.end) {
        unsigned char b = static_cast<unsigned char>(c.buffer[c.begin]);
        if (b != 0 && b != end_mark) return b;
    }
    return peek_byte_slowly(c);
}

// The next field of an input channel, as read_field takes it.
void take_field(channel& c, std::string& target);

// ---------------------------------------------------------------------------------------------
// Writing (line_writer.cpp).

// Writes the pending lines; they stay pending when that fails. Returns 0 or the error number.
int try_flush(channel& c);

// Adds whole lines (CR LF included) as they stand; raises a failed write's error, and then none
// of them is added.
void add_line(channel& c, std::string_view line);

} // namespace console
