// One way to open what an image drive names, for the scan, the measure of an image and the fuzz
// target alike. In this order:
//   1. The file or block device is opened (a file of up to 64 MiB read whole, so that the scan
//      reads it once), and its first bytes tell its format (image_format.cpp).
//   2. A container (gzip, xz, zstd, 7z, zip) is decoded into memory, up to 300 MiB, and what it
//      holds is told again from its own first bytes; a container inside it is refused, so a
//      container is opened one level deep.
//   3. A sector image (IMD, TeleDisk, CopyQM, HFE) is decoded from its bytes (read whole: such
//      images are small) into the sectors of a raw image, each sector it lacks marked.
//   4. A partition table picks a partition: the one named (PATH@N), else the one FAT partition.
//   5. What is left is the volume (volume_source.cpp) that the FAT reader reads. A CD image's
//      volume is the whole of what was opened, for the ISO 9660 listing to read.
// A format only told (flux images, CPC DSK) and every other failure leave why (for the command
// line's messages) and the error a scan raises: "Disk not ready" when the file or device cannot
// be opened or its medium is gone, else "Disk-media error". open_image then raises it and closes
// the image; try_open_image leaves what it found open for a closer look (image_volumes.cpp).
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace scanner {

namespace {

constexpr std::size_t read_block = 1 << 20; // the reads of a file or a volume not in memory

// Notes why the image cannot be opened, and the error a scan raises for it. Always false.
bool refuse(opened_image& image, std::string why, int error = console::err_disk_media) {
    image.why = std::move(why);
    image.error = error;
    return false;
}

// The error of a failed read: "Disk not ready" when the medium is gone, else a media error.
int read_error(int error) {
    return error == ENOMEDIUM ? console::err_disk_not_ready : console::err_disk_media;
}

// The whole file as stored, where it lies or in `stored`.
volume_source file_source(const opened_image& image) {
    volume_source file;
    file.fd = image.fd;
    file.memory = image.stored_whole ? image.stored.data() : nullptr;
    file.bytes = image.file_bytes;
    return file;
}

// Reads the whole file into `stored`; false, with errno, when a read fails or comes short.
bool read_stored(opened_image& image) {
    image.stored.resize(static_cast<std::size_t>(image.file_bytes));
    volume_source file = file_source(image);
    image.stored_whole = volume_read(file, 0, image.stored.data(), image.stored.size());
    if (!image.stored_whole) image.stored = {};
    return image.stored_whole;
}

// Step 1: opens the path, read whole with `read_whole` when it is no larger than 64 MiB (a
// failed read leaves it where it lies, and the reader meets the failure where it reads), and
// tells its format from its first bytes.
bool open_file(const std::string& path, opened_image& image, bool read_whole) {
    // Non-blocking, in case the path became a FIFO since the drive was resolved: the open then
    // returns at once, and the check below refuses it. Reads of a file or a block device do not
    // heed the flag.
    image.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (image.fd < 0)
        return refuse(image, std::strerror(errno),
                      console::error_from_errno(errno, console::err_disk_not_ready));
    struct stat info {};
    if (::fstat(image.fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)))
        return refuse(image, "it is neither a file nor a block device",
                      console::err_disk_not_ready);
    off_t end = ::lseek(image.fd, 0, SEEK_END);
    if (end < 0) return refuse(image, std::strerror(errno));
    image.file_bytes = static_cast<std::uint64_t>(end);
    if (read_whole && image.file_bytes <= whole_image_limit) read_stored(image);
    image.volume = file_source(image);
    std::vector<std::uint8_t> head;
    const std::uint8_t* first = image.stored.data();
    std::size_t probe =
        static_cast<std::size_t>(std::min<std::uint64_t>(format_probe_bytes, image.file_bytes));
    if (!image.stored_whole) {
        head.resize(probe);
        if (!volume_read(image.volume, 0, head.data(), probe))
            return refuse(image, "its first bytes cannot be read", read_error(errno));
        first = head.data();
    }
    image.format = image.held = detect_image_format(first, probe, image.file_bytes);
    return true;
}

// The member of a zip or 7z to decode: the one named, else its only member, else its one
// image; a name that is not there but ends in "@N" names partition N of the member before it.
// False with why.
bool choose_member(const drive_target& target, opened_image& image, std::string& member,
                   unsigned& partition) {
    std::vector<std::string> names;
    std::string why;
    if (!container_members(image.fd, image.format, names, why)) return refuse(image, why);
    member = target.member;
    if (member.empty()) {
        if (names.size() > 1 && !container_images(image.fd, image.format, names, why))
            return refuse(image, why);
        if (names.size() == 1) {
            member = names.front();
            return true;
        }
        return refuse(image, names.empty() ? (why.empty() ? "it holds no disk image" : why)
                                           : "it holds " + std::to_string(names.size()) +
                                                 " disk images: name one as ARCHIVE/MEMBER");
    }
    if (std::find(names.begin(), names.end(), member) != names.end()) return true;
    std::size_t at = 0;
    unsigned number = partition_suffix(member, at);
    if (number != 0 && partition == 0 &&
        std::find(names.begin(), names.end(), member.substr(0, at)) != names.end()) {
        member.resize(at);
        partition = number;
        return true;
    }
    return refuse(image, "it holds no member named " + target.member);
}

// Step 2: decodes the container into `unpacked` and tells what it holds; false with why.
bool unpack(const drive_target& target, opened_image& image, unsigned& partition) {
    std::string member, why;
    bool many = image.format == image_format::zip || image.format == image_format::seven_zip;
    if (!many && !target.member.empty()) return refuse(image, "it holds one image and no members");
    if (many && !choose_member(target, image, member, partition)) return false;
    if (!decode_container(image.fd, image.format, member, image.unpacked, why))
        return refuse(image, why);
    if (image.unpacked.size() > decoded_image_limit)
        return refuse(image, "it decodes to more than 300 MiB, the most that is read in memory");
    if (image.unpacked.empty()) return refuse(image, "it holds an empty file");
    std::size_t probe = std::min(format_probe_bytes, image.unpacked.size());
    image.held = detect_image_format(image.unpacked.data(), probe, image.unpacked.size());
    if (image_format_container(image.held))
        return refuse(image, std::string("it holds a ") +
                                 std::string(image_format_name(image.held)) +
                                 " file: a container inside a container is not read");
    image.volume = {};
    image.volume.memory = image.unpacked.data();
    image.volume.bytes = image.unpacked.size();
    return true;
}

bool sector_image(image_format format) {
    return format == image_format::imd || format == image_format::teledisk ||
           format == image_format::copyqm || format == image_format::hfe;
}

// Step 3: decodes a sector image, from what a container held or from the file read whole.
bool decode_sectors(opened_image& image) {
    const std::uint8_t* bytes = image.unpacked.data();
    std::size_t count = image.unpacked.size();
    if (!image_format_container(image.format)) {
        if (image.file_bytes > decoded_image_limit)
            return refuse(image, "it is larger than 300 MiB, the most that is read in memory");
        if (!image.stored_whole && !read_stored(image))
            return refuse(image, "it cannot be read", read_error(errno));
        bytes = image.stored.data();
        count = image.stored.size();
    }
    std::string why;
    bool decoded = false;
    switch (image.held) {
    case image_format::imd:
        decoded = decode_imd(bytes, count, image.decoded, why);
        break;
    case image_format::teledisk:
        decoded = decode_teledisk(bytes, count, image.decoded, why);
        break;
    case image_format::copyqm:
        decoded = decode_copyqm(bytes, count, image.decoded, why);
        break;
    default:
        decoded = decode_hfe(bytes, count, image.decoded, why);
        break;
    }
    image.unpacked = {};
    if (!decoded) return refuse(image, why); // the decoder's reason names its format
    image.volume = {};
    image.volume.memory = image.decoded.bytes.data();
    image.volume.bytes = image.decoded.bytes.size();
    image.volume.unavailable =
        image.decoded.unavailable.empty() ? nullptr : &image.decoded.unavailable;
    image.volume.unit = image.decoded.sector_bytes;
    return true;
}

// Step 4: the partition named, else the one FAT partition of the table; its window of the image.
bool pick_partition(opened_image& image, unsigned requested) {
    std::vector<partition_entry> partitions;
    std::string why;
    if (!read_partitions(image.volume, partitions, why)) return refuse(image, why);
    const partition_entry* chosen = nullptr;
    std::size_t fat = 0;
    for (const partition_entry& p : partitions) {
        if (requested ? p.number == requested : fat_partition_type(p.type)) chosen = &p;
        fat += fat_partition_type(p.type);
    }
    if (requested && !chosen)
        return refuse(image, "it has no partition " + std::to_string(requested));
    if (!requested && fat != 1)
        return refuse(image, fat == 0 ? "it holds no FAT partition"
                                      : "it holds " + std::to_string(fat) +
                                            " FAT partitions: name one as IMAGE@N");
    image.partition = chosen->number;
    image.volume.base += chosen->first * 512;
    image.volume.bytes = chosen->sectors * 512;
    return true;
}

// The hashes of a volume's bytes, from memory or read 1 MiB at a time (MD5, the others or both);
// false when a sector of it is unavailable or a read fails.
bool hash_volume(const volume_source& volume, content_hashes& hashes, bool md5 = true,
                 bool others = true) {
    content_hasher hasher;
    hasher_start(hasher, md5, others);
    if (volume.memory) {
        const std::uint8_t* bytes =
            volume_bytes_at(volume, 0, static_cast<std::size_t>(volume.bytes));
        if (!bytes && volume.bytes > 0) return false;
        hasher_add(hasher, bytes, static_cast<std::size_t>(volume.bytes));
    } else {
        std::vector<std::uint8_t> block(read_block);
        for (std::uint64_t at = 0; at < volume.bytes;) {
            std::size_t bytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(read_block, volume.bytes - at));
            if (!volume_read(volume, at, block.data(), bytes)) return false;
            hasher_add(hasher, block.data(), bytes);
            at += bytes;
        }
    }
    hashes = hasher_finish(hasher);
    return true;
}

// Waits for the threads of the file's hashes, when there are any; whether there were.
bool end_file_hashes(file_hashing& h) {
    bool begun = h.md5_thread.joinable() || h.others_thread.joinable();
    if (h.md5_thread.joinable()) h.md5_thread.join();
    if (h.others_thread.joinable()) h.others_thread.join();
    return begun;
}

// Starts the hashes of the file as stored on two threads, which read it from `stored` or where it
// lies (pread shares a descriptor safely): MD5, the slowest, on one, CRC-32 and SHA-1 on the
// other. A thread that cannot be made leaves the hashes to be taken when asked for.
void begin_file_hashes(opened_image& image) {
    volume_source file = file_source(image);
    file_hashing& h = image.hashing;
    try {
        h.md5_thread = std::thread([file, &h] {
            content_hashes of_md5;
            h.md5_read = hash_volume(file, of_md5, true, false);
            h.hashes.md5 = of_md5.md5;
        });
        h.others_thread = std::thread([file, &h] {
            content_hashes others;
            h.others_read = hash_volume(file, others, false, true);
            h.hashes.crc32 = others.crc32;
            h.hashes.sha1 = others.sha1;
        });
    } catch (const std::system_error&) {
        end_file_hashes(h);
        h = {};
    }
}

} // namespace

bool holds_image(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes) {
    return detect_image_format(head, bytes, image_bytes) != image_format::raw ||
           fat_volume_told(head, bytes, image_bytes);
}

// Each member is decoded in turn, to be told by its first bytes; one that cannot be decoded is
// left out, and its reason kept for an archive that then holds no image.
bool container_images(int fd, image_format format, std::vector<std::string>& images,
                      std::string& why) {
    images.clear();
    std::vector<std::string> names;
    if (!container_members(fd, format, names, why)) return false;
    why.clear();
    std::vector<std::uint8_t> bytes;
    for (const std::string& name : names) {
        std::string failed;
        if (!decode_container(fd, format, name, bytes, failed)) {
            why = name + ": " + failed;
            continue;
        }
        if (holds_image(bytes.data(), std::min(format_probe_bytes, bytes.size()), bytes.size()))
            images.push_back(name);
    }
    return true;
}

bool try_open_image(const drive_target& target, opened_image& image, bool for_scan) {
    close_image(image);
    if (!open_file(target.path, image, for_scan)) return false;
    // A raw image, a device and a CD image are their own volume, hashed in one pass at the end.
    bool own_volume =
        (image.format == image_format::raw || image.format == image_format::iso9660) &&
        target.partition == 0;
    if (for_scan && !own_volume && image_format_read(image.format)) begin_file_hashes(image);
    unsigned partition = target.partition;
    if (!target.member.empty() && !image_format_container(image.format))
        return refuse(image, "it is no archive, so it holds no member named " + target.member);
    if (image_format_container(image.format) && !unpack(target, image, partition)) return false;
    image.partition = partition; // the one asked for, until one is read
    if (!image_format_read(image.held)) {
        image.unread = image.held;
        return refuse(image, std::string(image_format_name(image.held)) + " images are not read");
    }
    bool whole_volume = sector_image(image.held) || image.held == image_format::iso9660;
    if (partition != 0 && whole_volume) return refuse(image, "it holds no partitions");
    if (sector_image(image.held)) return decode_sectors(image);
    if (image.held == image_format::mbr || partition != 0) return pick_partition(image, partition);
    return true;
}

bool open_image(const drive_target& target, opened_image& image, bool for_scan) {
    if (try_open_image(target, image, for_scan)) return true;
    int error = image.error;
    close_image(image);
    console::raise_error(error);
    return false;
}

opened_image::~opened_image() {
    close_image(*this);
}

void close_image(opened_image& image) {
    end_file_hashes(image.hashing); // before what its threads read goes
    image.hashing = {};
    if (image.fd >= 0) ::close(image.fd);
    image.fd = -1;
    image.file_bytes = 0;
    image.stored = {};
    image.stored_whole = false;
    image.format = image.held = image_format::raw;
    image.unpacked = {};
    image.decoded = {};
    image.partition = 0;
    image.volume = {};
    image.why.clear();
    image.error = 0;
    image.unread.reset();
}

// The sectors of a raw image or a device as stored are its bytes, so the two kinds of hashes
// are the same there; this is the one place that says so. A container or a sector image hashes
// its decoded sectors, a partition its own, and the file hashes stay those of the file.
void image_hashes(opened_image& image, store::disk_details& details) {
    volume_source file = file_source(image);
    content_hashes of_file, of_sectors;
    bool file_read = false;
    if (end_file_hashes(image.hashing)) {
        of_file = image.hashing.hashes;
        file_read = image.hashing.md5_read && image.hashing.others_read;
    } else {
        file_read = hash_volume(file, of_file);
    }
    bool same = image.volume.memory == file.memory && image.volume.fd == file.fd &&
                image.volume.base == 0 && image.volume.bytes == file.bytes &&
                !image.volume.unavailable;
    bool sectors_read = same ? file_read : hash_volume(image.volume, of_sectors);
    if (same) of_sectors = of_file;
    if (file_read) {
        details.file_crc32 = of_file.crc32;
        details.file_md5 = of_file.md5;
        details.file_sha1 = of_file.sha1;
    }
    if (sectors_read) {
        details.crc32 = of_sectors.crc32;
        details.md5 = of_sectors.md5;
        details.sha1 = of_sectors.sha1;
    }
}

} // namespace scanner
