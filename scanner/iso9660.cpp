// The directories of an ISO 9660 CD image, read straight from the image: the root, and for the
// tree each subdirectory in turn, in the order their records stand, with Rock Ridge and Joliet
// names beside the DOS names.
//
// The disc is read here rather than through libarchive's ISO 9660 reader: that reader hands the
// entries over in the order their data lie on the disc and gives each one name, Rock Ridge's over
// Joliet's over the primary one, while the listing needs directory order, the primary name for
// the DOS name and the other names beside it.
//
// The volume descriptors stand in 2048-byte sectors from sector 16, each "CD001" at byte 1 after
// its type, up to a terminator (type 255): the primary one (type 1) gives the logical block size
// (128, 2 bytes), the volume's size in blocks (80, 4), its identifier (40, 32 bytes) and the root
// directory's record (156); a supplementary one (type 2) whose escape sequence (88) is "%/@",
// "%/C" or "%/E" is Joliet's, with a root of its own whose names are UCS-2, big-endian. Numbers
// are stored both ways round; the little-endian half is read.
//
// A directory is a run of records that never cross a 2048-byte sector; a length byte of 0 ends a
// sector's records. A record: its length (0), the blocks of its extended attributes (1), where
// its data begin (2, 4), their length (10, 4), its date (18, 7), its flags (25: hidden 0x01,
// directory 0x02, associated 0x04, continued in the next record 0x80), the length of its
// identifier (32) and the identifier (33), a pad byte after an identifier of even length, then
// the system use area up to the record's end. The first two records are "." (0x00) and ".."
// (0x01). A file's identifier ends in ";1" (its version), and one without extension in a full
// stop; both are dropped. Associated files (resource forks and the like) are not listed.
//
// Rock Ridge writes SUSP entries into the system use areas (a signature of 2 bytes, a length,
// a version, data): the root's "." begins with SP (check bytes BE EF, and the bytes to skip in
// every other area), CE continues the entries in another block (its place, offset and length),
// NM holds the name (in pieces when long), RE marks a directory moved to rr_moved (it is
// listed at its place instead: its placeholder there carries CL, where the directory lies now).
// Continuations are followed at most 32 times and for at most 64 KiB of entries a record, and for
// a directory at most 16 times its own bytes and 64 KiB more.
//
// A directory is read whole when it is opened (at most 32 MiB; a larger one is damage), and
// its entries are taken apart there: the DOS names are numbered over all of them (an identifier
// that is not 8.3, as ISO levels 2 and 3 allow, gets an alias unique in its directory, as a host
// folder's names do), and the Joliet names are matched to the entries. The Joliet tree has
// directories of its own; its files share the primary tree's data, so a file is matched by where
// its data begin and their size, a directory by the least first block of the files it holds,
// and where that leaves a choice by how alike the names are. The long name is Rock Ridge's, else
// Joliet's, else the primary identifier itself (which the DOS name may have had to shorten).
//
// Every length is checked against the image and against the record or area that holds it: a
// record that cannot stand, a directory past the image's end or too large, is "Disk-media
// error". A walk of the tree (iso_walk) reads each block of a directory at most once for each
// purpose: a directory that takes a block listed before is not entered (its records loop back),
// and one that would be read a second time to match Joliet names is not, so that a disc whose
// records point anywhere costs a few reads of the image at most.
#include "scanner/scanner.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace scanner {

namespace {

constexpr std::uint64_t descriptors_start = 16 * iso_sector_bytes;
constexpr int max_descriptors = 64; // the descriptor set is a handful; a longer one is read no further
constexpr std::size_t record_head = 33;
constexpr std::uint8_t flag_hidden = 0x01, flag_directory = 0x02, flag_associated = 0x04, flag_continued = 0x80;
constexpr int max_continuations = 32;
constexpr std::size_t max_susp_bytes = 64 * 1024;
constexpr std::size_t max_compared = 256; // Joliet candidates weighed by name for one entry
constexpr std::size_t read_block = 1 << 20;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The error of a read that failed: "Disk not ready" when the medium is gone, else a media error.
int read_error() {
    return errno == ENOMEDIUM ? console::err_disk_not_ready : console::err_disk_media;
}

// Closes the listing and raises the error (which may end the program). Always false.
bool fail(iso_listing& listing, int number) {
    iso_close(listing);
    console::raise_error(number);
    return false;
}

// The data of a record: the extent after its extended attributes; false when that lies past
// what a block number can say.
bool record_extent(const std::uint8_t* record, iso_extent& extent) {
    std::uint64_t block = std::uint64_t{le32(record + 2)} + record[1];
    if (block > std::numeric_limits<std::uint32_t>::max()) return false;
    extent = {static_cast<std::uint32_t>(block), le32(record + 10)};
    return true;
}

bool is_dot_record(const std::uint8_t* record) {
    return record[32] == 1 && record[33] <= 1;
}

// Calls take(record, length) for each record of a directory, in order; false when a record
// cannot stand (shorter than its fixed part and identifier, or reaching past its sector or the
// directory) or `take` refuses it.
template <typename F> bool for_each_record(const std::vector<std::uint8_t>& bytes, F take) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t sector_end = std::min(bytes.size(), (at / iso_sector_bytes + 1) * iso_sector_bytes);
        std::size_t length = bytes[at];
        if (length == 0) {
            at = sector_end;
            continue;
        }
        if (length < record_head + 1 || at + length > sector_end || record_head + bytes[at + 32] > length) return false;
        if (!take(bytes.data() + at, length)) return false;
        at += length;
    }
    return true;
}

// The bytes of a directory; 0, or the error to raise: one larger than iso_max_directory_bytes,
// or that lies past the image's end, is damage.
int read_directory(const iso_listing& disc, iso_extent dir, std::vector<std::uint8_t>& bytes) {
    std::uint64_t at = std::uint64_t{dir.block} * disc.block_bytes;
    if (dir.bytes > iso_max_directory_bytes || at > disc.image_bytes || dir.bytes > disc.image_bytes - at)
        return console::err_disk_media;
    bytes.resize(static_cast<std::size_t>(dir.bytes));
    errno = 0;
    if (!iso_read_quietly(disc, at, bytes.data(), bytes.size())) return read_error();
    return 0;
}

// Whether none of the blocks of a directory are in the set; they are then added. Never fails.
bool claim(std::unordered_set<std::uint32_t>& taken, const iso_listing& disc, iso_extent dir) {
    std::uint64_t blocks = std::max<std::uint64_t>(
        1, (std::min(dir.bytes, iso_max_directory_bytes) + disc.block_bytes - 1) / disc.block_bytes);
    blocks = std::min<std::uint64_t>(blocks, std::uint64_t{std::numeric_limits<std::uint32_t>::max()} - dir.block + 1);
    for (std::uint64_t k = 0; k < blocks; ++k)
        if (taken.contains(static_cast<std::uint32_t>(dir.block + k))) return false;
    for (std::uint64_t k = 0; k < blocks; ++k) taken.insert(static_cast<std::uint32_t>(dir.block + k));
    return true;
}

// An identifier without a file's version (";1") and without a final full stop. Never fails.
template <typename S>
void strip_identifier(S& name, bool file, typename S::value_type semicolon, typename S::value_type dot) {
    if (file) name = name.substr(0, std::min(name.rfind(semicolon), name.size()));
    if (name.size() > 1 && name.back() == dot) name.pop_back();
}

// What the system use entries of a record say, for Rock Ridge.
struct susp_found {
    std::string name; // the pieces of NM, joined
    bool named = false;
    bool relocated = false;             // RE: listed at its place through a placeholder
    std::optional<std::uint32_t> child; // CL: the placeholder of a directory that lies there
};

// A continuation area that CE names.
struct continuation {
    std::uint32_t block = 0, offset = 0, length = 0;
};

// Takes the entries of one system use area; false after ST, which ends them.
bool take_susp_area(const std::uint8_t* area, std::size_t bytes, susp_found& found, std::optional<continuation>& next) {
    for (std::size_t at = 0; at + 4 <= bytes;) {
        const std::uint8_t* e = area + at;
        std::size_t length = e[2];
        if (length < 4 || at + length > bytes) return true; // no entry can follow one cut short
        std::string_view signature(reinterpret_cast<const char*>(e), 2);
        if (signature == "ST") return false;
        if (signature == "CE" && length >= 28) next = continuation{le32(e + 4), le32(e + 12), le32(e + 20)};
        // NM flags 0x02 and 0x04 stand for "." and "..": no name of the entry's own.
        if (signature == "NM" && length >= 5 && !(e[4] & 0x06)) {
            found.name.append(reinterpret_cast<const char*>(e + 5), length - 5);
            found.named = true;
        }
        if (signature == "RE") found.relocated = true;
        if (signature == "CL" && length >= 12) found.child = le32(e + 4);
        at += length;
    }
    return true;
}

// The Rock Ridge entries of a record and of the continuation areas that follow, as far as they
// can be read within the bounds above; `budget` is what the directory may still read of them.
// Raises nothing: an area that cannot be read ends them.
susp_found read_susp(const iso_listing& disc, const std::uint8_t* record, std::size_t length, std::uint64_t& budget) {
    susp_found found;
    std::size_t identifier = record[32];
    std::size_t start = record_head + identifier + (identifier % 2 == 0 ? 1 : 0) + disc.susp_skip;
    const std::uint8_t* area = record + std::min(start, length);
    std::size_t bytes = start < length ? length - start : 0, total = 0;
    std::vector<std::uint8_t> more;
    for (int hops = 0;; ++hops) {
        std::optional<continuation> next;
        if (!take_susp_area(area, bytes, found, next)) break;
        total += bytes;
        if (!next || hops == max_continuations || next->length > max_susp_bytes - std::min(total, max_susp_bytes) ||
            next->length > budget)
            break;
        budget -= next->length;
        more.resize(next->length);
        if (!iso_read_quietly(disc, std::uint64_t{next->block} * disc.block_bytes + next->offset, more.data(),
                              more.size()))
            break;
        area = more.data();
        bytes = more.size();
    }
    return found;
}

// The length of the directory that begins at the block, from its "." record; false when that
// cannot be read or stand.
bool directory_length(const iso_listing& disc, std::uint32_t block, std::uint64_t& bytes) {
    std::uint8_t dot[record_head + 1] = {};
    if (!iso_read_quietly(disc, std::uint64_t{block} * disc.block_bytes, dot, sizeof dot)) return false;
    if (dot[0] < sizeof dot || !is_dot_record(dot) || !(dot[25] & flag_directory)) return false;
    bytes = le32(dot + 10);
    return true;
}

// Fills a new item from its first record: the name in the tree's form, and in the primary
// tree Rock Ridge's name and relocation. False when the record cannot stand.
bool begin_item(const iso_listing& disc, const std::uint8_t* record, std::size_t length, bool joliet, iso_item& item,
                std::uint64_t& susp_budget) {
    iso_extent extent;
    if (!record_extent(record, extent)) return false;
    item.flags = record[25];
    item.extents.assign(1, extent);
    item.size = item.flags & flag_directory ? 0 : extent.bytes;
    std::memcpy(item.date, record + 18, sizeof item.date);
    const std::uint8_t* id = record + record_head;
    std::size_t id_bytes = record[32];
    bool file = !(item.flags & flag_directory);
    if (joliet) {
        std::u16string units;
        for (std::size_t k = 0; k + 1 < id_bytes; k += 2) units += static_cast<char16_t>(id[k] << 8 | id[k + 1]);
        strip_identifier(units, file, u';', u'.');
        item.long_name = long_name_from_utf16(units);
        item.named = true;
        return true;
    }
    item.name.assign(reinterpret_cast<const char*>(id), id_bytes);
    std::replace(item.name.begin(), item.name.end(), '\0', '_'); // a name of the alias table holds no NUL
    strip_identifier(item.name, file, ';', '.');
    if (!disc.rock_ridge) return true;
    susp_found found = read_susp(disc, record, length, susp_budget);
    if (found.named) {
        item.long_name = long_name_from_utf8(found.name);
        item.named = true;
    }
    if (found.relocated) item.flags |= flag_associated; // left out below, as associated files are
    if (found.child && file) {
        iso_extent moved{*found.child, 0};
        if (!directory_length(disc, moved.block, moved.bytes)) return false;
        item.flags |= flag_directory;
        item.extents.assign(1, moved);
        item.size = 0;
    }
    return true;
}

// The entries of a directory's records: "." and ".." left out, the records of a file continued
// (0x80) taken as one, associated files and relocated directories left out. False for a record
// that cannot stand, or a continued file whose next record is not its own.
bool take_items(const iso_listing& disc, const std::vector<std::uint8_t>& bytes, bool joliet,
                std::vector<iso_item>& items) {
    items.clear();
    std::uint64_t susp_budget = 16 * std::uint64_t{bytes.size()} + max_susp_bytes;
    bool continuing = false;    // the next record continues the last item
    std::string_view continued; // that item's identifier as stored
    bool ok = for_each_record(bytes, [&](const std::uint8_t* record, std::size_t length) {
        std::string_view id(reinterpret_cast<const char*>(record + record_head), record[32]);
        std::uint8_t flags = record[25];
        if (continuing) {
            iso_extent extent;
            if (id != continued || (flags & flag_directory) || !record_extent(record, extent)) return false;
            iso_item& item = items.back();
            item.extents.push_back(extent);
            item.size += extent.bytes;
            continuing = flags & flag_continued;
            return true;
        }
        if (is_dot_record(record)) return true;
        if ((flags & flag_continued) && (flags & flag_directory)) return false;
        iso_item& item = items.emplace_back();
        if (!begin_item(disc, record, length, joliet, item, susp_budget)) return false;
        continuing = flags & flag_continued;
        continued = id;
        return true;
    });
    if (!ok || continuing) return false;
    std::erase_if(items, [](const iso_item& item) { return item.flags & flag_associated; });
    return true;
}

// The least first block of the files with data that stand in a directory itself: the same in
// the primary tree and the Joliet tree, whose directories hold the same files. Nothing when it
// holds none, cannot be read, or takes blocks read for a mark before.
std::optional<std::uint32_t> directory_mark(const iso_listing& disc, iso_extent dir) {
    auto known = disc.walk->marks.find(dir.block);
    if (known != disc.walk->marks.end()) return known->second;
    std::optional<std::uint32_t>& mark = disc.walk->marks[dir.block];
    std::vector<std::uint8_t> bytes;
    if (!claim(disc.walk->marked, disc, dir) || read_directory(disc, dir, bytes) != 0) return std::nullopt;
    for_each_record(bytes, [&](const std::uint8_t* record, std::size_t) {
        iso_extent extent;
        bool data =
            !is_dot_record(record) && !(record[25] & (flag_directory | flag_associated)) && le32(record + 10) > 0;
        if (data && record_extent(record, extent) && (!mark || extent.block < *mark)) mark = extent.block;
        return true;
    });
    return mark;
}

// How alike a primary identifier and a Joliet name are: the length of their common beginning,
// the Joliet name put in the primary tree's form (capitals, "_" for what its names cannot hold).
std::size_t likeness(std::string_view primary, std::string_view joliet) {
    std::size_t k = 0;
    for (; k < primary.size() && k < joliet.size(); ++k) {
        char c = joliet[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        if ((kept ? c : '_') != primary[k]) break;
    }
    return k;
}

// What an entry of either tree is matched by: a file by its first block and size, a directory
// by its mark (when it has one).
struct match_key {
    bool directory = false;
    std::optional<std::uint32_t> block;
    std::uint64_t bytes = 0;
    bool operator<(const match_key& other) const {
        return std::tie(directory, block, bytes) < std::tie(other.directory, other.block, other.bytes);
    }
};

// The twins of one key not yet taken: those from `next` on. Past max_compared of them they are
// taken in order, so that no entry weighs more than that many.
struct twin_bucket {
    std::vector<std::size_t> twins;
    std::size_t next = 0;
};

// The twin of the bucket to take for an entry of the primary tree: the first of a large bucket,
// else the one most alike in name, the first of equals; nothing when none is left.
std::optional<std::size_t> take_twin(twin_bucket& bucket, std::string_view name, const std::vector<iso_item>& twins) {
    std::vector<std::size_t>& left = bucket.twins;
    if (bucket.next == left.size()) return std::nullopt;
    if (left.size() - bucket.next > max_compared) return left[bucket.next++];
    std::size_t best = bucket.next, best_likeness = 0;
    for (std::size_t k = bucket.next; k < left.size(); ++k) {
        std::size_t alike = likeness(name, twins[left[k]].long_name);
        if (alike > best_likeness || k == bucket.next) best = k, best_likeness = alike;
    }
    std::size_t twin = left[best];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    return twin;
}

match_key key_of(const iso_listing& disc, const iso_item& item) {
    if (item.flags & flag_directory) return {true, directory_mark(disc, item.extents[0]), 0};
    return {false, item.extents[0].block, item.size};
}

// Gives the entries that have no Rock Ridge name the names of their Joliet twins, and each
// directory its twin directory. Raises nothing: a Joliet directory that cannot be read names
// nothing.
void match_joliet(const iso_listing& disc, std::vector<iso_item>& items, iso_extent twin_dir) {
    std::vector<std::uint8_t> bytes;
    std::vector<iso_item> twins;
    if (!claim(disc.walk->twins, disc, twin_dir) || read_directory(disc, twin_dir, bytes) != 0 ||
        !take_items(disc, bytes, true, twins))
        return;
    std::map<match_key, twin_bucket> by_key;
    for (std::size_t k = 0; k < twins.size(); ++k) by_key[key_of(disc, twins[k])].twins.push_back(k);
    for (iso_item& item : items) {
        auto bucket = by_key.find(key_of(disc, item));
        std::optional<std::size_t> best;
        if (bucket != by_key.end()) best = take_twin(bucket->second, item.name, twins);
        if (!best) continue;
        if (!item.named) {
            item.long_name = twins[*best].long_name;
            item.named = true;
        }
        if (item.flags & flag_directory) item.joliet = twins[*best].extents[0];
    }
}

// Whether the root's "." record begins Rock Ridge's entries with SP, and how many bytes every
// other system use area skips. Never fails.
void detect_rock_ridge(iso_listing& disc, const std::vector<std::uint8_t>& root) {
    constexpr std::size_t sp = record_head + 1; // after the "." identifier, which needs no pad byte
    if (root.size() < sp + 7 || root[0] < sp + 7 || !is_dot_record(root.data())) return;
    const std::uint8_t* e = root.data() + sp;
    if (e[0] == 'S' && e[1] == 'P' && e[2] >= 7 && e[4] == 0xBE && e[5] == 0xEF) {
        disc.rock_ridge = true;
        disc.susp_skip = e[6];
    }
}

// The name by which the alias table knows an item: two versions of a file, and the entries of a
// damaged directory, may share a name, and only the first of them keeps it. The repeat is
// written in 10 places, so that the aliases are numbered in the order of the records (they are
// numbered in the byte order of the names). Never fails.
std::string table_name(const std::string& name, std::uint32_t repeat) {
    if (repeat == 0) return name;
    char digits[16];
    std::snprintf(digits, sizeof digits, ";%010u", static_cast<unsigned>(repeat));
    return name + digits;
}

// Reads the directory into the listing, its entries taken apart, named and given their DOS
// names; 0, or the error to raise.
int load_directory(iso_listing& listing, iso_extent dir, iso_extent twin, bool root) {
    std::vector<std::uint8_t> bytes;
    if (int error = read_directory(listing, dir, bytes)) return error;
    if (root) detect_rock_ridge(listing, bytes);
    if (!take_items(listing, bytes, false, listing.items)) return console::err_disk_media;
    bool unnamed = std::any_of(listing.items.begin(), listing.items.end(), [](const iso_item& i) { return !i.named; });
    if (twin.bytes > 0 && unnamed) match_joliet(listing, listing.items, twin);
    listing.aliases = {};
    std::unordered_map<std::string, std::uint32_t> repeats; // each name taken, and its last repeat
    for (iso_item& item : listing.items) {
        if (!item.named) item.long_name = long_name_from_utf8(item.name);
        bool fresh = repeats.try_emplace(item.name, 0).second;
        std::string name = item.name;
        while (!fresh) {
            item.repeat = ++repeats[item.name];
            name = table_name(item.name, item.repeat);
            fresh = repeats.try_emplace(name, 0).second;
        }
        listing.aliases.names.append(name).append(1, '\0');
    }
    number_aliases(listing.aliases);
    listing.next_item = 0;
    listing.open = true;
    return 0;
}

// The root directory of a volume descriptor (156); false when its record cannot stand.
bool descriptor_root(const std::uint8_t* descriptor, iso_extent& root) {
    const std::uint8_t* record = descriptor + 156;
    return record[0] >= 34 && (record[25] & flag_directory) && record_extent(record, root);
}

// The primary volume descriptor's block size, size, identifier and root; false when they
// cannot stand.
bool take_primary(iso_listing& disc, const std::uint8_t* descriptor) {
    std::uint32_t block = le16(descriptor + 128);
    if (block != 512 && block != 1024 && block != 2048) return false;
    disc.block_bytes = block;
    disc.volume_blocks = le32(descriptor + 80);
    std::string id(reinterpret_cast<const char*>(descriptor + 40), 32);
    for (char& c : id) {
        auto byte = static_cast<std::uint8_t>(c);
        if (byte == 0) c = ' ';
        if (byte != 0 && (byte < 0x20 || byte > 0x7E)) c = '?';
    }
    id.erase(id.find_last_not_of(' ') + 1);
    disc.volume_id = id;
    return descriptor_root(descriptor, disc.root);
}

// Whether a supplementary volume descriptor is Joliet's: its escape sequence. Never fails.
bool joliet_descriptor(const std::uint8_t* descriptor) {
    const std::uint8_t* escape = descriptor + 88;
    return escape[0] == '%' && escape[1] == '/' && (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

// Walks the volume descriptors from sector 16 to the terminator; 0, or the error to raise: no
// primary descriptor, or one that cannot stand.
int read_descriptors(iso_listing& disc) {
    std::uint8_t descriptor[iso_sector_bytes];
    bool primary = false;
    for (int k = 0; k < max_descriptors; ++k) {
        errno = 0;
        if (!iso_read_quietly(disc, descriptors_start + std::uint64_t{iso_sector_bytes} * k, descriptor,
                              sizeof descriptor))
            return primary ? 0 : read_error();
        if (std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[0] == 255) break;
        if (descriptor[0] == 1 && !primary) {
            if (!take_primary(disc, descriptor)) return console::err_disk_media;
            primary = true;
        }
        iso_extent joliet;
        if (descriptor[0] == 2 && disc.joliet_root.bytes == 0 && joliet_descriptor(descriptor) &&
            le16(descriptor + 128) == 2048 && descriptor_root(descriptor, joliet))
            disc.joliet_root = joliet;
    }
    return primary ? 0 : console::err_disk_media;
}

// Opens the volume of a listing whose image is set; false after raising.
bool open_volume(iso_listing& listing) {
    int error = read_descriptors(listing);
    // The Joliet tree counts its blocks as the primary one does, or it is not read.
    if (!error && listing.block_bytes != 2048) listing.joliet_root = {};
    listing.walk = std::make_shared<iso_walk>();
    if (!error) claim(listing.walk->entered, listing, listing.root);
    if (!error) error = load_directory(listing, listing.root, listing.joliet_root, true);
    return error ? fail(listing, error) : true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar. Never fails.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The moment a record's date names, in seconds from 1970 (UTC); nothing for a date that names
// none (a month of 0, a 31st of February).
std::optional<std::int64_t> record_time(const std::uint8_t* date) {
    int year = 1900 + date[0];
    unsigned month = date[1], day = date[2];
    std::int64_t hour = date[3], minute = date[4], second = date[5], offset = static_cast<std::int8_t>(date[6]);
    constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Some mastering tools write an offset past the zones there are (past 2038 in particular):
    // the time is then taken as it stands, as the Linux kernel takes it.
    if (offset < -52 || offset > 52) offset = 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset * 15 * 60;
}

// The entry of an item under its DOS name. Never fails.
void take_item(const iso_item& item, const std::string& name, found_entry& entry) {
    bool directory = item.flags & flag_directory;
    entry.name = name;
    entry.size = directory ? 0 : item.size;
    entry.attributes =
        static_cast<std::uint8_t>((directory ? attr_directory : 0) | (item.flags & flag_hidden ? attr_hidden : 0));
    entry.long_name = item.long_name;
    entry.host_name.clear();
    entry.first_cluster = item.extents.empty() ? 0 : item.extents[0].block;
    entry.link = false;
    entry.detail_attributes = entry.attributes;
    entry.write_time = entry.write_date = 0;
    entry.modified = record_time(item.date);
}

// The item that the listing listed last, when it is the entry's; null otherwise.
const iso_item* last_item(const iso_listing& listing, const found_entry& entry) {
    if (listing.next_item == 0 || listing.next_item > listing.items.size()) return nullptr;
    const iso_item& item = listing.items[listing.next_item - 1];
    return !item.extents.empty() && item.extents[0].block == entry.first_cluster ? &item : nullptr;
}

// Marks the blocks of a file's extents as taken; false when one is past the image's end or was
// taken before.
bool take_blocks(const iso_listing& listing, const iso_item& item, iso_marks& marks) {
    std::uint64_t image_blocks = (listing.image_bytes + listing.block_bytes - 1) / listing.block_bytes;
    if (marks.taken.empty()) marks.taken.assign(static_cast<std::size_t>((image_blocks + 63) / 64), 0);
    std::uint64_t left = item.size;
    for (const iso_extent& extent : item.extents) {
        std::uint64_t bytes = std::min(left, extent.bytes);
        left -= bytes;
        std::uint64_t blocks = (bytes + listing.block_bytes - 1) / listing.block_bytes;
        for (std::uint64_t k = 0; k < blocks; ++k) {
            std::uint64_t block = std::uint64_t{extent.block} + k;
            std::size_t word = static_cast<std::size_t>(block / 64);
            std::uint64_t bit = std::uint64_t{1} << (block % 64);
            if (block >= image_blocks || (marks.taken[word] & bit)) return false;
            marks.taken[word] |= bit;
        }
    }
    return true;
}

// Hashes a file's extents up to its size: from memory, or read at most 1 MiB at a time; false
// when a byte lies past the image's end or a read fails.
bool hash_extents(const iso_listing& listing, const iso_item& item, content_hasher& hasher) {
    std::vector<std::uint8_t> buffer;
    std::uint64_t left = item.size;
    for (const iso_extent& extent : item.extents) {
        std::uint64_t at = std::uint64_t{extent.block} * listing.block_bytes;
        std::uint64_t bytes = std::min(left, extent.bytes);
        left -= bytes;
        if (at > listing.image_bytes || bytes > listing.image_bytes - at) return false;
        if (listing.memory) {
            hasher_add(hasher, listing.memory + at, static_cast<std::size_t>(bytes));
            continue;
        }
        for (std::uint64_t done = 0; done < bytes;) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(read_block, bytes - done));
            buffer.resize(piece);
            if (!iso_read_quietly(listing, at + done, buffer.data(), piece)) return false;
            hasher_add(hasher, buffer.data(), piece);
            done += piece;
        }
    }
    return left == 0;
}

} // namespace

bool iso_open(int fd, const std::uint8_t* memory, std::uint64_t bytes, iso_listing& listing) {
    iso_close(listing);
    listing = {};
    listing.fd = fd;
    listing.memory = memory;
    listing.image_bytes = bytes;
    return open_volume(listing);
}

// Entries marked hidden pass through the alias table too, so that the others keep their DOS
// names whether or not hidden ones are listed.
bool iso_next(iso_listing& listing, found_entry& entry) {
    while (listing.open && listing.next_item < listing.items.size()) {
        const iso_item& item = listing.items[listing.next_item++];
        std::optional<std::string> name = folder_dos_name(listing.aliases, table_name(item.name, item.repeat));
        if (!name || ((item.flags & flag_hidden) && !listing.list_hidden)) continue;
        take_item(item, *name, entry);
        return true;
    }
    return false;
}

bool iso_open_subdirectory(const iso_listing& parent, const found_entry& entry, iso_listing& child) {
    iso_close(child);
    child = {};
    child.fd = parent.fd;
    child.memory = parent.memory;
    child.image_bytes = parent.image_bytes;
    child.list_hidden = parent.list_hidden;
    child.block_bytes = parent.block_bytes;
    child.volume_blocks = parent.volume_blocks;
    child.volume_id = parent.volume_id;
    child.root = parent.root;
    child.joliet_root = parent.joliet_root;
    child.rock_ridge = parent.rock_ridge;
    child.susp_skip = parent.susp_skip;
    child.walk = parent.walk;
    const iso_item* item = last_item(parent, entry);
    if (!item || !(item->flags & flag_directory) || !child.walk || !claim(child.walk->entered, child, item->extents[0]))
        return true;
    int error = load_directory(child, item->extents[0], item->joliet, false);
    return error ? fail(child, error) : true;
}

void iso_close(iso_listing& listing) {
    listing.fd = -1;
    listing.open = false;
}

bool iso_read_quietly(const iso_listing& listing, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > listing.image_bytes || count > listing.image_bytes - offset) return false;
    if (listing.memory) {
        if (count > 0) std::memcpy(into, listing.memory + offset, count);
        return true;
    }
    while (count > 0) {
        ssize_t n = ::pread(listing.fd, into, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void iso_volume_details(const iso_listing& root, store::disk_details& details) {
    std::uint64_t volume_bytes = root.volume_blocks * root.block_bytes;
    details.image_size = root.image_bytes;
    details.volume_size = volume_bytes;
    details.format = std::string(image_format_name(image_format::iso9660));
    details.label = root.volume_id;
    details.trimmed = root.image_bytes < volume_bytes;
}

// A file whose first block and size are those of a file hashed before shares its data (hard
// links, and data that a mastering tool stored once): its hashes are that file's. Any other
// file that runs into a block taken before is not the owner of its data, and the bits of the
// taken blocks keep the hashing of a scan within one read of the image.
content_hashes iso_file_hashes(const iso_listing& listing, const found_entry& entry, bool& damaged, iso_marks& marks) {
    damaged = false;
    const iso_item* item = last_item(listing, entry);
    if ((entry.attributes & attr_directory) || !item) return {};
    content_hasher hasher;
    hasher_start(hasher, false);
    if (item->size == 0) return hasher_finish(hasher);
    bool single = item->extents.size() == 1;
    std::pair<std::uint32_t, std::uint64_t> key{item->extents[0].block, item->size};
    if (single) {
        auto known = marks.hashed.find(key);
        if (known != marks.hashed.end()) return known->second;
    }
    if (!take_blocks(listing, *item, marks) || !hash_extents(listing, *item, hasher)) {
        damaged = true;
        return {};
    }
    content_hashes hashes = hasher_finish(hasher);
    if (single) marks.hashed.emplace(key, hashes);
    return hashes;
}

} // namespace scanner
