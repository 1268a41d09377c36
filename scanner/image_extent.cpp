// How much of its volume an image holds. Images are often saved without their unused trailing
// sectors, and the scan lists such an image as long as the directories it reads are there
// (fat_image.cpp). A file whose data lay in the sectors cut off is still listed, though the image
// no longer holds it: the measure finds those files, for a warning beside the catalogue's lines.
//
// It walks the directories as the scan does, with the same readers, and follows the chain of
// each file listed as far as its size reaches. It runs in the program that started the scan, on
// the image the scan has just read, so its reads fail only where the scan's would have.
#include "scanner/scanner.h"

#include "console/console.h"

namespace scanner {

namespace {

// The trap of the measure: a failed read ends it, and the caller hears nothing of it.
void hold_error(int) {}

// Counts the files of the open root, and with `tree` of every directory below it, depth first
// as the scan lists them; false when a read failed (the error raised).
bool count_files(std::vector<fat_listing>& levels, bool tree, image_extent& extent) {
    std::unordered_set<std::uint32_t> seen;
    if (!fat_mark_root(levels.front(), seen)) return false;
    found_entry entry;
    long errors = console::errors_so_far();
    while (!levels.empty()) {
        if (!fat_next(levels.back(), entry)) {
            if (console::errors_so_far() != errors) return false;
            fat_close(levels.back());
            levels.pop_back();
            continue;
        }
        if (!(entry.attributes & attr_directory)) {
            ++extent.files;
            if (!fat_data_in_image(levels.back(), entry)) ++extent.files_beyond;
            continue;
        }
        if (!tree || levels.size() > max_folder_levels) continue;
        fat_listing child;
        if (!fat_open_subdirectory(levels.back(), entry.first_cluster, seen, child)) return false;
        if (!child.chain.empty()) levels.push_back(std::move(child));
    }
    return true;
}

} // namespace

// The caller's trap is back in place when it returns.
std::optional<image_extent> measure_image(std::string_view drive_text, bool tree) {
    drive_target target = resolve_drive(drive_text);
    if (target.kind != drive_kind::image) return std::nullopt;
    console::error_trap caller_trap = console::g.trap;
    console::install_trap(hold_error);
    long errors = console::errors_so_far();
    std::vector<fat_listing> levels(1);
    image_extent extent;
    opened_image image;
    bool whole = open_image(target, image, false) && fat_open(image.volume, levels.front());
    levels.front().list_hidden = store::scan_option_on("all"); // the scan lists what it lists
    if (whole) {
        const fat_geometry& g = levels.front().geometry;
        extent.image_bytes = image.volume.bytes;
        extent.volume_bytes = g.total_sectors * g.bytes_per_sector;
        whole = count_files(levels, tree, extent);
    }
    for (fat_listing& level : levels) fat_close(level);
    close_image(image);
    console::install_trap(caller_trap);
    if (!whole || console::errors_so_far() != errors) return std::nullopt;
    return extent;
}

} // namespace scanner
