// The warning of add and add-images for an image that ends before its volume does: the listing
// is catalogued as the scan gave it, and standard error says how many of its files' data the
// image no longer holds.
#include "commands/commands.h"
#include "commands/writing.h"

#include "scanner/scanner.h"
#include "state/state.h"
#include "store/store.h"

#include <string>

namespace commands {

void warn_if_image_short(std::string_view command) {
    std::optional<scanner::image_extent> extent =
        scanner::measure_image(state::g.floppy_drive, store::tree_scan_on());
    if (!extent || extent->image_bytes >= extent->volume_bytes) return;
    report(std::string(command) + ": the image in " + floppy_shown() + " ends before its volume does (" +
           std::to_string(extent->image_bytes) + " of " + std::to_string(extent->volume_bytes) +
           " bytes): the data of " + std::to_string(extent->files_beyond) + " of its " +
           std::to_string(extent->files) + (extent->files == 1 ? " file" : " files") + " lie beyond its end");
}

} // namespace commands
