// The headless console of the tests: keys from a script, a virtual clock, and the screen, the
// sounds, the printer and standard output kept in memory to be read back.
#include "console/console.h"

namespace console {

headless_state headless;

void start_headless() {
    headless = {};
    start_console("QUORBIN", device_kind::headless);
}

void type_keys(std::string_view text, double at_ms) {
    for (char c : text) type_key({static_cast<std::uint8_t>(c), 0}, at_ms);
}

void type_key(key k, double at_ms) { headless.script.push_back({k, at_ms}); }

std::string screen_text(int row) {
    std::string text;
    for (const cell& c : g.cells[row - 1]) text += static_cast<char>(c.ch == 0 ? ' ' : c.ch);
    return text;
}

std::string screen_utf8(int row) {
    std::string text;
    for (const cell& c : g.cells[row - 1]) append_utf8(text, cp437_to_unicode(c.ch));
    return text;
}

std::uint8_t cell_attr(int row, int col) { return g.cells[row - 1][col - 1].attr; }

} // namespace console
