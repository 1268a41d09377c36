// The seam between the console model and the machine: each call goes to the headless console
// of the tests or to the real terminal.
#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace console {

namespace {

bool is_headless() { return g.device == device_kind::headless; }

double steady_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A beep on a terminal without sound: one bell for a run of tones, not one per tone.
double last_terminal_bell_ms = -1e9;

} // namespace

void device_refresh() {
    if (!is_headless()) terminal_refresh();
}

void device_collect_keys() {
    if (is_headless()) {
        while (!headless.script.empty() && headless.script.front().at_ms <= headless.clock_ms) {
            push_key(headless.script.front().k);
            headless.script.pop_front();
        }
        return;
    }
    terminal_collect_keys();
}

void device_idle() {
    if (!is_headless()) {
        terminal_wait_input(20);
        return;
    }
    // The virtual clock runs on to the next scripted key; with none left the test forgot keys.
    if (headless.script.empty()) {
        headless.clock_ms += 10;
        headless.idle_ms += 10;
        if (headless.idle_ms > headless.idle_limit_ms) end_program(script_exhausted);
        return;
    }
    headless.idle_ms = 0;
    headless.clock_ms = std::max(headless.clock_ms + 1, headless.script.front().at_ms);
}

double device_clock_ms() { return is_headless() ? headless.clock_ms : steady_ms(); }

void device_sleep_until(double ms) {
    if (is_headless()) {
        headless.clock_ms = std::max(headless.clock_ms, ms);
        return;
    }
    for (double now = steady_ms(); now < ms; now = steady_ms()) {
        device_refresh();
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(ms - now, 50.0)));
    }
}

void device_sound(int frequency, double ticks) {
    if (is_headless()) {
        headless.sounds.push_back({frequency, ticks, headless.clock_ms, false});
        return;
    }
    double now = steady_ms();
    if (frequency > 0 && now - last_terminal_bell_ms > 500) {
        terminal_bell();
        last_terminal_bell_ms = now;
    }
}

void device_bell() {
    if (is_headless()) {
        headless.sounds.push_back({0, 0, headless.clock_ms, true});
        return;
    }
    terminal_bell();
    last_terminal_bell_ms = steady_ms();
}

void device_today(int& year, int& month, int& day) {
    if (is_headless()) {
        year = headless.year;
        month = headless.month;
        day = headless.day;
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

void device_release() {
    if (!is_headless()) terminal_release();
}

void device_reclaim() {
    if (!is_headless()) terminal_reclaim();
}

void device_write_stdout(std::string_view bytes) {
    if (is_headless()) {
        headless.stdout_bytes += bytes;
        return;
    }
    while (!bytes.empty()) {
        ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool device_stdin_redirected() {
    return is_headless() ? headless.stdin_redirected : !::isatty(0);
}

} // namespace console
