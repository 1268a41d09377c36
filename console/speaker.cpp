// The speaker: one tone at a time on the console's clock. A tone starts when the previous one
// has ended and plays on while the program goes on; a rest (frequency 0) takes its time too.
#include "console/console.h"

#include <cstdlib>

namespace console {

double clock_ms() { return device_clock_ms(); }

void wait_until(double ms) {
    if (device_clock_ms() < ms) device_sleep_until(ms);
}

double wait_setting_ms(const char* variable, double usual) {
    const char* text = std::getenv(variable);
    long ms = text ? std::strtol(text, nullptr, 10) : 0;
    return ms > 0 ? static_cast<double>(ms) : usual;
}

void tone(int frequency, float ticks) {
    if ((frequency >= 1 && frequency <= 36) || frequency < 0 || frequency > 32767 || !(ticks >= 0) ||
        ticks > 65535) {
        raise_error(err_illegal_function_call);
        return;
    }
    wait_until(g.speaker.tone_end_ms);
    device_sound(frequency, ticks);
    g.speaker.tone_end_ms = clock_ms() + ticks * 1000.0 / ticks_per_second;
}

void bell() {
    wait_until(g.speaker.tone_end_ms);
    device_bell();
}

} // namespace console
