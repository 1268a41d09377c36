// The sectors that a track image's decoder found, laid out as a raw image keeps them: track by
// track (cylinder, then head), and within a track by sector number, from the lowest number found
// on any track. A floppy's tracks hold the same sectors, so the grid is the same for each; what
// a track lacks stays a hole, marked unavailable, and the FAT reader fails only if it reads one.
#include "scanner/scanner.h"

#include <algorithm>
#include <map>

namespace scanner {

bool lay_out_sectors(std::vector<found_sector>& sectors, decoded_image& out, std::string& why) {
    out = {};
    if (sectors.empty()) {
        why = "no sector was found";
        return false;
    }
    // The sector size of the image: the one most sectors have.
    std::map<std::uint32_t, std::size_t> sizes;
    unsigned cylinders = 0, heads = 0, lowest = 255, highest = 0;
    for (const found_sector& s : sectors) {
        ++sizes[s.size];
        cylinders = std::max<unsigned>(cylinders, s.cylinder + 1u);
        heads = std::max<unsigned>(heads, s.head + 1u);
        lowest = std::min<unsigned>(lowest, s.id);
        highest = std::max<unsigned>(highest, s.id);
    }
    std::uint32_t size = std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;
    if (size == 0 || size > 16384) {
        why = "its sectors are of no size a disk has";
        return false;
    }
    std::uint64_t per_track = highest - lowest + 1;
    std::uint64_t places = std::uint64_t{cylinders} * heads * per_track;
    if (places * size > decoded_image_limit) {
        why = "it would decode to more than 300 MiB";
        return false;
    }
    out.sector_bytes = size;
    out.bytes.assign(static_cast<std::size_t>(places * size), 0);
    std::vector<bool> filled(static_cast<std::size_t>(places), false);
    out.unavailable.assign(static_cast<std::size_t>(places), true);
    for (found_sector& s : sectors) {
        std::size_t place = static_cast<std::size_t>((std::uint64_t{s.cylinder} * heads + s.head) * per_track + (s.id - lowest));
        if (filled[place]) continue;
        filled[place] = true;
        if (!s.available || s.size != size || s.data.size() != size) continue;
        std::copy(s.data.begin(), s.data.end(), out.bytes.begin() + static_cast<std::ptrdiff_t>(place * size));
        out.unavailable[place] = false;
    }
    if (std::none_of(out.unavailable.begin(), out.unavailable.end(), [](bool u) { return u; })) out.unavailable.clear();
    return true;
}

} // namespace scanner
