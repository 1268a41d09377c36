// Print-list items as the characters they write. The writers (the screen, the channels, the
// printer) apply their own line rules around these texts; tab and zone items depend on the
// writer's column and are handled there, with zone_blanks for the 14-column zones.
#include "console/console.h"

namespace console {

namespace {

constexpr int zone_width = 14;

} // namespace

// The characters of a text, number or picture item; "" for tab and zone items. Never fails.
std::string item_text(const print_item& item) {
    switch (item.kind) {
    case item_kind::text:
        return std::string(item.text);
    case item_kind::integer:
        return number_text(item.integer) + " ";
    case item_kind::real:
        return number_text(item.real) + " ";
    case item_kind::picture:
        return format_using(item.text, item.real);
    case item_kind::tab:
    case item_kind::zone:
        break;
    }
    return {};
}

// Blanks from `column` printed characters to the start of the next zone (1 to 14). Never fails.
int zone_blanks(int column) {
    // A negative column cannot come from a writer; treat it like the start of a zone.
    int into_zone = column > 0 ? column % zone_width : 0;
    return zone_width - into_zone;
}

} // namespace console
