// The images a drive path names for cataloguing, and the formats told but not read. For now a
// path names itself; partitions and the members of containers are added by their readers.
#include "scanner/scanner.h"

#include <fcntl.h>
#include <unistd.h>

namespace scanner {

namespace {

// The format of the file at the path from its first bytes; nothing when it cannot be read.
std::optional<image_format> format_of(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> head(format_probe_bytes);
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (n < 0 || end < 0) return std::nullopt;
    return detect_image_format(head.data(), static_cast<std::size_t>(n), static_cast<std::uint64_t>(end));
}

} // namespace

std::vector<std::string> image_volumes(const std::string& path, std::string& why) {
    std::optional<image_format> format = format_of(path);
    if (format && !image_format_read(*format)) {
        why = std::string(image_format_name(*format)) + " images are not read";
        return {};
    }
    return {path};
}

std::optional<image_format> unread_image_format(const std::string& path) {
    std::optional<image_format> format = format_of(path);
    if (format && !image_format_read(*format)) return format;
    return std::nullopt;
}

} // namespace scanner
