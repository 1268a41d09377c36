// The images a drive path names for cataloguing, and the formats told but not read. Each is
// found by opening the path as a scan opens it (image_open.cpp): a path that opens to one volume
// is one disk; a partitioned image of several FAT partitions is one disk per partition, named
// PATH@N; a zip or 7z of several images is one disk per image, named PATH/MEMBER (and
// PATH/MEMBER@N for each FAT partition of a partitioned member). Members whose first bytes are
// no image's are left out.
#include "scanner/scanner.h"

#include "console/console.h"

namespace scanner {

namespace {

// The first bytes of an opened volume are those of a FAT volume or of a CD image. Never fails.
bool volume_holds_image(const opened_image& image) {
    if (image.held == image_format::iso9660) return true;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(1024, image.volume.bytes)));
    return volume_read(image.volume, 0, head.data(), head.size()) &&
           fat_volume_told(head.data(), head.size(), image.volume.bytes);
}

// Whether a member's name can follow "ARCHIVE/" in a path that names it and nothing else: not
// empty, not absolute, without empty, "." or ".." parts, which a tool that folds the path would
// take for folders of the host. Never fails.
bool plain_member_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The FAT partitions of a partitioned volume that the image refused to pick from, as PATH@N;
// empty when it is no such volume.
std::vector<std::string> fat_partitions(const std::string& path, const opened_image& image) {
    std::vector<partition_entry> partitions;
    std::string why;
    std::vector<std::string> volumes;
    if (image.held != image_format::mbr || !read_partitions(image.volume, partitions, why))
        return volumes;
    for (const partition_entry& p : partitions)
        if (fat_partition_type(p.type)) volumes.push_back(path + "@" + std::to_string(p.number));
    return volumes;
}

// The volumes of a path opened as the scan opens it, one level of archive deep.
std::vector<std::string> volumes_of(const std::string& path, std::string& why, bool in_archive) {
    drive_target target = image_target(path);
    if (target.kind != drive_kind::image) return {path}; // the scan says what it is
    opened_image image;
    if (try_open_image(target, image, false)) {
        bool named = target.partition != 0 || image.partition == 0 ||
                     path.ends_with(std::string(1, '@').append(std::to_string(image.partition)));
        if (image.partition == 0 && !volume_holds_image(image)) {
            why = "not a disk image";
            return {};
        }
        return {named ? path : path + "@" + std::to_string(image.partition)};
    }
    // One that cannot be opened or read at all is left to the scan, which says so as it does.
    if (image.error == console::err_disk_not_ready) return {path};
    why = image.why;
    std::vector<std::string> volumes;
    if (image.partition == 0) volumes = fat_partitions(path, image);
    bool archive = image.format == image_format::zip || image.format == image_format::seven_zip;
    std::vector<std::string> members;
    std::string unlisted;
    if (volumes.empty() && archive && !in_archive && target.member.empty() &&
        container_images(image.fd, image.format, members, unlisted) && members.size() > 1) {
        // A member that cannot be read is still named, so that its scan says why; one whose
        // name cannot be joined to the archive's path is left out.
        for (const std::string& member : members) {
            if (!plain_member_name(member)) continue;
            std::string skipped;
            std::vector<std::string> inner = volumes_of(path + "/" + member, skipped, true);
            if (inner.empty()) inner.push_back(path + "/" + member);
            for (std::string& volume : inner) volumes.push_back(std::move(volume));
        }
    }
    if (!volumes.empty()) why.clear();
    return volumes;
}

} // namespace

std::vector<std::string> image_volumes(const std::string& path, std::string& why) {
    why.clear();
    return volumes_of(path, why, false);
}

std::optional<image_format> unread_image_format(const std::string& path) {
    drive_target target = image_target(path);
    if (target.kind != drive_kind::image) return std::nullopt;
    opened_image image;
    try_open_image(target, image, false);
    return image.unread;
}

} // namespace scanner
