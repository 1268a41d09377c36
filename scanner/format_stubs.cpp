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

// ---- containers.cpp ------------------------------------------------------------------------
bool container_members(int, image_format, std::vector<std::string>&, std::string& why) { return not_built(why); }
bool decode_container(int, image_format, std::string_view, std::vector<std::uint8_t>&, std::string& why) {
    return not_built(why);
}
// ---- end of containers.cpp -----------------------------------------------------------------

// ---- imd.cpp -------------------------------------------------------------------------------
bool decode_imd(const std::uint8_t*, std::size_t, decoded_image&, std::string& why) { return not_built(why); }
// ---- end of imd.cpp ------------------------------------------------------------------------

// ---- copyqm.cpp ----------------------------------------------------------------------------
bool decode_copyqm(const std::uint8_t*, std::size_t, decoded_image&, std::string& why) { return not_built(why); }
// ---- end of copyqm.cpp ---------------------------------------------------------------------

// ---- teledisk.cpp --------------------------------------------------------------------------
bool decode_teledisk(const std::uint8_t*, std::size_t, decoded_image&, std::string& why) { return not_built(why); }
// ---- end of teledisk.cpp -------------------------------------------------------------------

} // namespace scanner
