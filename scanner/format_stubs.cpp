// Readers of image formats that this build does not have yet: each says so, and the image is
// then a media error. A reader that lands removes its block below.
#include "scanner/scanner.h"

namespace scanner {

namespace {

bool not_built(std::string& why) {
    why = "not built yet";
    return false;
}

} // namespace


// ---- hfe.cpp -------------------------------------------------------------------------------
bool decode_hfe(const std::uint8_t*, std::size_t, decoded_image&, std::string& why) { return not_built(why); }
// ---- end of hfe.cpp ------------------------------------------------------------------------

} // namespace scanner
