// Today's date and the time now from the device's calendar, as the programs print and store
// them.
#include "console/console.h"

#include <cstdio>

namespace console {

// The device's date as "MM-DD-YYYY". Never fails.
std::string today_text() {
    int year = 0, month = 0, day = 0;
    device_today(year, month, day);
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
    return text;
}

// "YYYY-MM-DD HH:MM:SS". Never fails.
std::string now_text() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    device_now(year, month, day, hour, minute, second);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

} // namespace console
