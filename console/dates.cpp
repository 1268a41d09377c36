// Today's date from the device's calendar, as the programs print and store it.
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

} // namespace console
