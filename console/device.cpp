// The seam between the console model and the machine: each call goes to the headless console
// of the tests or to the real terminal.
#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Standard output of a real device is gathered here, so that a listing of many short lines goes
// out in a few writes. It is sent when it grows large, at every refresh (and so when the program
// ends), before a command is started, and at exit.
constexpr std::size_t stdout_buffer_size = 64 * 1024;
char stdout_buffer[stdout_buffer_size];
std::size_t stdout_pending = 0;
bool stdout_flush_at_exit = false;

int stdout_error = 0;         // errno of the first write to standard output that failed
bool stdout_error_told = false; // that failure has been raised

// Writes all the bytes to standard output. After a write has failed (a full disk under the
// redirection) nothing more is written, so that the output ends where it broke.
void write_stdout_now(const char* data, std::size_t size) {
    while (size > 0 && stdout_error == 0) {
        ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stdout_error = n < 0 ? errno : EIO;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Sends what is gathered for standard output. Never fails.
void flush_stdout() {
    std::size_t pending = stdout_pending;
    stdout_pending = 0;
    write_stdout_now(stdout_buffer, pending);
}

// Raises the failure of a write to standard output, once: a listing cut short must not pass for
// a whole one.
void raise_stdout_error() {
    if (stdout_error == 0 || stdout_error_told) return;
    stdout_error_told = true;
    raise_error(error_from_errno(stdout_error, err_device_io));
}

} // namespace

void device_refresh() {
    if (is_headless()) return;
    flush_stdout();
    terminal_refresh();
    sound_poll(); // the audio device fed, a speaker tone ended on time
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
        terminal_wait_input(-1); // until a key, a signal, or what the clock has due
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
    sound_play(frequency, ticks);
}

void device_bell() {
    if (is_headless()) {
        headless.sounds.push_back({0, 0, headless.clock_ms, true});
        return;
    }
    sound_bell();
}

void device_caps_lock_notice() {
    if (is_headless()) {
        ++headless.caps_lock_notices;
        return;
    }
    terminal_caps_lock_notice();
}

void device_today(int& year, int& month, int& day) {
    int hour = 0, minute = 0, second = 0;
    device_now(year, month, day, hour, minute, second);
}

void device_now(int& year, int& month, int& day, int& hour, int& minute, int& second) {
    if (is_headless() && !headless.host_calendar) {
        year = headless.year;
        month = headless.month;
        day = headless.day;
        // The time of day is the virtual clock's, from midnight.
        long long seconds = static_cast<long long>(headless.clock_ms / 1000) % 86400;
        hour = static_cast<int>(seconds / 3600);
        minute = static_cast<int>(seconds / 60 % 60);
        second = static_cast<int>(seconds % 60);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
}

void device_release() {
    if (is_headless()) return;
    flush_stdout(); // what was written goes before what the command writes
    terminal_release();
}

void device_reclaim() {
    if (!is_headless()) terminal_reclaim();
}

void device_command_settled() {
    if (!is_headless()) terminal_command_settled();
}

void device_write_stdout(std::string_view bytes) {
    if (is_headless()) {
        headless.stdout_bytes += bytes;
        return;
    }
    if (!stdout_flush_at_exit) {
        stdout_flush_at_exit = true;
        std::atexit(flush_stdout);
    }
    if (bytes.size() > stdout_buffer_size - stdout_pending) flush_stdout();
    if (bytes.size() >= stdout_buffer_size) {
        write_stdout_now(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(stdout_buffer + stdout_pending, bytes.data(), bytes.size());
    stdout_pending += bytes.size();
    raise_stdout_error();
}

void device_flush_stdout() {
    if (is_headless()) return;
    flush_stdout();
    raise_stdout_error();
}

bool device_stdout_failed() { return stdout_error != 0; }

bool device_stdin_redirected() {
    return is_headless() ? headless.stdin_redirected : !::isatty(0);
}

} // namespace console
