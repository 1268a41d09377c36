// The one way the FAT reader reads its volume: bytes at an offset of the volume. A volume is a
// window of an image file or a block device (from its start, or from a partition's first byte,
// for as many bytes as the volume has there), or of bytes in memory: an image read whole, what a
// container decoded to, or the sectors a sector image decoded to. The sectors a decoded image
// does not hold are marked unavailable, and a read of one fails exactly as a read past the
// volume's end does; nothing here raises an error, the callers judge a failure.
#include "scanner/scanner.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace scanner {

namespace {

// Whether every unit of `memory` that the bytes touch is there. Never fails.
bool units_available(const volume_source& volume, std::uint64_t offset, std::size_t count) {
    if (!volume.unavailable || count == 0) return true;
    const std::vector<bool>& flags = *volume.unavailable;
    std::uint64_t first = (volume.base + offset) / volume.unit;
    std::uint64_t last = (volume.base + offset + count - 1) / volume.unit;
    for (std::uint64_t unit = first; unit <= last; ++unit)
        if (unit >= flags.size() || flags[static_cast<std::size_t>(unit)]) return false;
    return true;
}

} // namespace

// Bytes in memory are copied; others are read where they lie, EINTR retried. errno is 0 after
// a read outside the volume or of an unavailable sector, else the read's own.
bool volume_read(const volume_source& volume, std::uint64_t offset, std::uint8_t* into,
                 std::size_t count) {
    errno = 0;
    if (offset > volume.bytes || count > volume.bytes - offset) return false;
    if (volume.memory) {
        if (!units_available(volume, offset, count)) return false;
        if (count > 0) std::memcpy(into, volume.memory + volume.base + offset, count);
        return true;
    }
    std::uint64_t at = volume.base + offset;
    while (count > 0) {
        ssize_t n = ::pread(volume.fd, into, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        at += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

const std::uint8_t* volume_bytes_at(const volume_source& volume, std::uint64_t offset,
                                    std::size_t count) {
    if (!volume.memory || offset > volume.bytes || count > volume.bytes - offset) return nullptr;
    return units_available(volume, offset, count) ? volume.memory + volume.base + offset : nullptr;
}

bool volume_complete(const volume_source& volume) {
    if (!volume.unavailable) return true;
    return units_available(volume, 0, static_cast<std::size_t>(volume.bytes));
}

} // namespace scanner
