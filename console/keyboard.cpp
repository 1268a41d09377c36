// The keyboard buffer: keys wait here in the order they were typed until a poll takes them.
// Caps Lock is applied as a key is taken: with it on, a letter typed without Shift arrives in
// upper case and one typed with Shift in lower case. A terminal that cannot tell Caps Lock from
// Shift applies its own Caps Lock before the forced one, so with it on plain letters arrive in
// lower case: the letters it sends are marked, for the menus and the line entry to notice.
#include "console/console.h"

namespace console {

namespace {

std::uint8_t apply_caps_lock(std::uint8_t ch) {
    if (!g.caps_lock) return ch;
    if (ch >= 'a' && ch <= 'z') return static_cast<std::uint8_t>(ch - 'a' + 'A');
    if (ch >= 'A' && ch <= 'Z') return static_cast<std::uint8_t>(ch - 'A' + 'a');
    return ch;
}

} // namespace

void push_key(key k) { g.keys.push_back(k); }

std::optional<key> take_key() {
    device_refresh();
    device_collect_keys();
    if (g.keys.empty()) return std::nullopt;
    key k = g.keys.front();
    g.keys.pop_front();
    k.ch = apply_caps_lock(k.ch);
    return k;
}

std::string poll_key() {
    std::optional<key> k = take_key();
    if (!k) {
        // Nothing waits: let the machine rest a moment so that polling loops do not spin.
        device_idle();
        return "";
    }
    return key_text(*k);
}

std::string key_text(key k) {
    if (k.ch != 0) return std::string(1, static_cast<char>(k.ch));
    return std::string{'\0', static_cast<char>(k.scan)};
}

bool came_inverted(key k) {
    return k.case_unknown && g.caps_lock && k.ch >= 'a' && k.ch <= 'z';
}

void tell_caps_lock_on() {
    if (g.caps_lock_told) return;
    g.caps_lock_told = true;
    device_caps_lock_notice();
}

key wait_key() {
    for (;;) {
        if (std::optional<key> k = take_key()) return *k;
        device_idle();
    }
}

void flush_keyboard() {
    device_collect_keys();
    g.keys.clear();
}

} // namespace console
