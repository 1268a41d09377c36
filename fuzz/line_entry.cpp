// input_line on arbitrary key sequences (byte 0 and the next byte make an extended key, any
// other byte is a character key): lines are read until the script runs out or Ctrl+C ends the
// program. No line is longer than the limit, the cursor stays on the screen, every line takes
// at least its Enter key, and the program ends only as a script's end or Ctrl+C ends it.
#include "fuzz_support.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// Whether the cursor stands on the screen (column 81 is the pending wrap).
bool cursor_on_screen() {
    return console::g.cursor_row >= 1 && console::g.cursor_row <= console::screen_rows &&
           console::g.cursor_col >= 1 && console::g.cursor_col <= console::screen_cols + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    console::start_headless();
    trapped.clear();
    console::install_trap(record_error);
    std::size_t keys = 0;
    for (std::size_t i = 0; i < size; ++i, ++keys) {
        if (data[i] == 0 && i + 1 < size)
            console::type_key({0, data[++i]});
        else
            console::type_key({data[i], 0});
    }
    std::size_t lines = 0;
    int status = -1;
    try {
        for (;;) {
            std::string line = console::input_line();
            require(line.size() <= static_cast<std::size_t>(console::max_entry_length),
                    "a line holds at most the entry limit");
            require(cursor_on_screen(), "the cursor stays on the screen");
            require(++lines <= keys, "each line takes at least one key");
        }
    } catch (const console::program_ended& e) {
        status = e.status;
    }
    require(status == console::script_exhausted || status == 1,
            "the program ends at the script's end or after Ctrl+C");
    require(cursor_on_screen(), "the cursor stays on the screen at the end");
    console::reset_console(console::device_kind::headless);
    return 0;
}
