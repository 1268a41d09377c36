// TALLYDIR, the directory scanner: it lists the root directory of the drive that GETDRIVE.DAT
// names, one listing line per entry on standard output, and writes the entry count and the total
// size to DS-INFO.DAT.
//
// What a drive letter holds comes from QUORBIN_DRIVE_<letter>, read afresh at every scan: a FAT
// disk image (a file or a block device, read without mounting) or a host directory. The search
// itself works like the disk operating system's find first / find next: a 43-byte search buffer
// carries the state of the search in its first 21 bytes and the entry found after them.
//
// Beside the listing, every scan writes the details of the disk and of each entry that the
// listing cannot hold: DS-DISK.DAT and DS-FILE.DAT (details.cpp), in the layouts of store/.
#pragma once

#include "store/store.h"

#include <cstdint>
#include <dirent.h>
#include <map>
#include <memory>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace scanner {

// ---------------------------------------------------------------------------------------------
// The scan (scan_directory.cpp).

constexpr std::size_t search_buffer_size = 43;

// Offsets in the search buffer. Bytes 0-20 are the search state: a signature, the index of the
// open search in a small table, and that search's generation. The time and date places (22-25)
// are not used by anyone; they carry the high 32 bits of a size of 4 GiB or more.
constexpr std::size_t state_bytes = 21;
constexpr std::size_t attribute_offset = 21;
constexpr std::size_t size_high_offset = 22;
constexpr std::size_t size_offset = 26;
constexpr std::size_t name_offset = 30;

// The done flag of find_first and find_next.
constexpr int found = 0;
constexpr int not_found = 1;
constexpr int bad_buffer = 2;

// A directory entry as the program reads it from the search buffer.
struct directory_entry {
    std::string name;      // 12 characters, left-aligned, padded with blanks
    std::int64_t size = 0; // bytes; 0 for a subdirectory
};

// An entry as a drive reader finds it.
struct found_entry {
    std::string name;          // NAME.EXT or NAME: at most 12 code-page-437 bytes, no NUL
    std::uint64_t size = 0;    // bytes; 0 for a subdirectory
    std::uint8_t attributes = 0;
    std::string long_name;     // in code page 437: images, the name of a sound long-name run
                               // ("" for none); host directories, the host name
    std::string host_name;     // host directories: the name to open it by
    std::uint32_t first_cluster = 0; // images: where its data or its directory begins
    bool link = false;         // host directories: reached through a symbolic link
    std::uint8_t detail_attributes = 0; // the attributes its details record: an image's and a
                               // mounted FAT folder's own; in another folder D for a folder
                               // and R when the owner may not write
    std::uint16_t write_time = 0, write_date = 0; // images: the entry's time and date words
    std::optional<std::int64_t> modified; // host directories: the modification time (seconds)
};

// FAT directory attributes.
constexpr std::uint8_t attr_read_only = 0x01, attr_hidden = 0x02, attr_system = 0x04;
constexpr std::uint8_t attr_volume = 0x08, attr_directory = 0x10, attr_archive = 0x20;
constexpr std::uint8_t attr_long_name = 0x0F;

// The whole program: GETDRIVE.DAT, the search, the listing, DS-INFO.DAT; then ends the program.
void scan_directory();

// ---------------------------------------------------------------------------------------------
// The tree (scan_tree.cpp): every directory of the drive, depth first.

constexpr int max_folder_levels = 32;
constexpr std::int32_t max_tree_entries = 1000000;
constexpr std::string_view scan_long_names_file = "DS-LONG.DAT";

// The tree's form of the whole program: GETDRIVE.DAT, DS-LONG.DAT removed, the listing with the
// entries of each subdirectory after its own line, DS-LONG.DAT, DS-INFO.DAT; then ends the
// program, with status 1 after a listing cut by a limit.
void scan_tree();

// The line that ends a listing cut by a limit, without its line end.
std::string depth_cut_line();
std::string entries_cut_line(std::int32_t limit);

// Whether a line of a listing is the line that ends one cut by a limit. Never fails.
bool is_cut_line(std::string_view line);

// Starts a search of the root named by the pattern ("A:\*.*"); done is found or not_found.
void find_first(std::string_view pattern, std::string& buffer, int& done);

// Continues the search kept in the buffer; bad_buffer when it is not 43 bytes long.
void find_next(std::string& buffer, int& done);

// The size and the name (padded to 12) of the entry that stands in the buffer.
void unpack_entry(std::string_view buffer, directory_entry& entry);

// The entry's listing line without its line end: "  ", the name, "  " and the size in 8 places.
std::string listing_line(const directory_entry& entry);

// Appends the size part of a listing line: "  " and the size in 8 places, as the picture
// "  ########" fills them ("%" before a size too wide). Never fails.
void append_size_field(std::string& line, std::uint64_t size);

// ---------------------------------------------------------------------------------------------
// Drives (drives.cpp).

enum class drive_kind : std::uint8_t {
    invalid,   // the text names no valid drive: nothing is found
    no_disk,   // nothing in the drive: "Disk not ready"
    directory, // a host directory
    image,     // a FAT image file or block device
};

struct drive_target {
    drive_kind kind = drive_kind::invalid;
    std::string path;       // the directory, or the image file or device
    std::string member{};   // an image inside the archive at `path` ("" for none)
    unsigned partition = 0; // an image's partition N, as Linux numbers them (0 for none)
};

// What a drive text ("A:", "c:", "" for the current drive) holds, from QUORBIN_DRIVE_<letter>.
drive_target resolve_drive(std::string_view drive_text);

// What a path names as an image drive: the path itself when it exists; else PATH@N, partition N
// of the image or device PATH; else ARCHIVE/MEMBER, the image MEMBER inside the archive that is
// the path's leading part that is a regular file. A path that names none of them names no disk.
// Never fails.
drive_target image_target(const std::string& path);

// The path a drive target was named by: PATH, PATH@N, ARCHIVE/MEMBER. Never fails.
std::string drive_path(const drive_target& target);

// N of a path or a member's name that ends in "@N" (1 to 9999, digits alone), with `at` the
// place of the "@"; 0 otherwise. Never fails.
unsigned partition_suffix(std::string_view path, std::size_t& at);

// ---------------------------------------------------------------------------------------------
// The bytes of a volume (volume_source.cpp): the one way its readers read it.

// A volume: a window of a file or device (`fd`), or of bytes in memory, `bytes` long from `base`.
// The owner of the descriptor or the memory (an opened_image) outlives every reader of it.
struct volume_source {
    int fd = -1;                           // read where it lies when `memory` is null
    const std::uint8_t* memory = nullptr;  // the volume's bytes in memory, from `base`
    std::uint64_t base = 0;                // where the volume begins in the file or the memory
    std::uint64_t bytes = 0;               // its bytes there (fewer than its FAT says when cut)
    const std::vector<bool>* unavailable = nullptr; // in memory: a flag per `unit` bytes of
                                           // `memory`, set for a sector the image does not hold
    std::uint32_t unit = 512;
};

// Reads `count` bytes at `offset` of the volume; false, raising nothing, when one lies past its
// end or in an unavailable sector (errno 0), or the read fails (errno says why).
bool volume_read(const volume_source& volume, std::uint64_t offset, std::uint8_t* into, std::size_t count);

// The volume's bytes at `offset` where they lie in memory and are all available; null otherwise.
const std::uint8_t* volume_bytes_at(const volume_source& volume, std::uint64_t offset, std::size_t count);

// Whether no sector of the volume is unavailable. Never fails.
bool volume_complete(const volume_source& volume);

// ---------------------------------------------------------------------------------------------
// FAT images (fat_image.cpp).

// Where the parts of a FAT12, FAT16 or FAT32 volume lie, in sectors from the start.
struct fat_geometry {
    std::uint32_t bytes_per_sector = 512;
    std::uint32_t sectors_per_cluster = 1;
    std::uint64_t fat_start = 0;     // first sector of the first FAT
    std::uint64_t fat_sectors = 0;   // sectors of one FAT
    std::uint64_t root_start = 0;    // FAT12/16: the root directory region
    std::uint64_t root_sectors = 0;  // FAT12/16: its length; 0 on FAT32
    std::uint64_t data_start = 0;    // first sector of cluster 2
    std::uint64_t total_sectors = 0;
    std::uint32_t cluster_count = 0; // data clusters: 2 to cluster_count + 1
    std::uint32_t root_cluster = 0;  // FAT32: first cluster of the root directory
    int fat_bits = 12;
    bool boot_record = true;         // the numbers come from the boot sector's BPB (false: a
                                     // DOS 1.x floppy, told by its size and media byte)
};

// The pieces of a long name gathered so far, its last piece first (fat_image.cpp).
struct long_name_run {
    bool broken = false;     // a piece did not fit: none counts until the next short entry
    std::u16string units;    // 13 UTF-16 characters per piece, in the name's order
    std::size_t pieces = 0;  // pieces of the run; 0: no run is being gathered
    std::size_t expected = 0; // the sequence number the next piece must carry; 0: complete
    std::uint8_t checksum = 0;
};

// An open listing of an image's directory, read one sector at a time from its volume (owned by
// the opened image it came from, which stays open while the listing is).
struct fat_listing {
    volume_source volume;
    bool open = false;                // false once closed, or after a failure raised
    bool list_hidden = false;         // hidden and system entries are listed too
    fat_geometry geometry;
    std::vector<std::uint8_t> sector; // the sector being read
    std::uint64_t next_sector = 0;    // index of the next sector within the region or cluster
    std::uint32_t cluster = 0;        // FAT32: the cluster being read
    std::uint64_t clusters_walked = 0; // FAT32: clusters of the chain left behind so far
    std::size_t slot = 0;             // next slot in `sector`
    bool sector_loaded = false;
    bool ended = false;               // a 0x00 slot, the end of the region or of the chain
    bool subdirectory = false;        // read from `chain`, not from the root
    std::vector<std::uint32_t> chain; // a subdirectory's clusters, walked at its open
    std::size_t chain_index = 0;      // the cluster of `chain` being read
    long_name_run run;                // the long name before the next short entry
    std::vector<std::uint8_t> fat_window; // the reads that raise nothing: bytes of the FAT
    std::uint64_t fat_window_start = 0;   // where they begin in the image
};

// Opens the volume of an opened image and checks its geometry (and a FAT32 root chain); false
// after raising "Disk not ready" (its medium gone) or "Disk-media error".
bool fat_open(const volume_source& volume, fat_listing& listing);

// Whether the first bytes of a volume of that size lay out a FAT volume (a BPB, or a DOS 1.x
// floppy's FAT). Never fails.
bool fat_volume_told(const std::uint8_t* head, std::size_t bytes, std::uint64_t volume_bytes);

// The next entry to list, with its long name; false at the end, or after raising
// "Disk-media error".
bool fat_next(fat_listing& listing, found_entry& entry);

// Opens a subdirectory of the image from its first cluster, its chain cut at the first cluster
// in `seen` (to which its own are added); false after raising "Disk-media error".
bool fat_open_subdirectory(const fat_listing& parent, std::uint32_t first_cluster,
                           std::unordered_set<std::uint32_t>& seen, fat_listing& child);

// Adds the root's clusters (FAT32) to `seen`; false after raising "Disk-media error".
bool fat_mark_root(fat_listing& listing, std::unordered_set<std::uint32_t>& seen);

void fat_close(fat_listing& listing);

// Whether the data of an entry of the listing lie wholly within the image (an entry without
// data does). Never raises.
bool fat_data_in_image(const fat_listing& listing, const found_entry& entry);

// Reads bytes of the volume; false, raising nothing, when any of them lies past its end, is in
// a sector the image does not hold, or the read fails.
bool fat_read_quietly(const fat_listing& listing, std::uint64_t offset, std::uint8_t* into, std::size_t count);

// The link of a cluster in the first FAT, read through a window of the FAT kept in the listing;
// nothing, raising nothing, when its bytes cannot be read.
std::optional<std::uint32_t> fat_link_quietly(fat_listing& listing, std::uint32_t cluster);

// ---------------------------------------------------------------------------------------------
// Hashes of contents (hashes.cpp): zlib's CRC-32, nettle's MD5 and SHA-1.

struct content_hasher {
    unsigned long crc = 0;
    bool with_md5 = false;
    bool with_others = true; // CRC-32 and SHA-1
    md5_ctx md5{};
    sha1_ctx sha1{};
};

struct content_hashes {
    std::string crc32, md5, sha1; // lowercase hexadecimal; md5 only when asked for
};

void hasher_start(content_hasher& hasher, bool with_md5, bool with_others = true);
void hasher_add(content_hasher& hasher, const std::uint8_t* bytes, std::size_t count);
content_hashes hasher_finish(content_hasher& hasher);

// ---------------------------------------------------------------------------------------------
// What an image says of its volume, and of its files' contents (fat_volume.cpp). Nothing here
// raises an error: a part that cannot be read is left unknown.

// The name of a volume's format: the floppy size its volume size is ("1.44M", "DMF 1.68M",
// ...), else its FAT ("FAT12", "FAT16", "FAT32"). Never fails.
std::string disk_format(std::uint64_t volume_bytes, int fat_bits);

// The volume's details of an open root listing: volume_size, format, label (the root's label
// entry, else the boot record's unless "NO NAME"), serial ("1234-ABCD", from an extended boot
// record), free (its free clusters counted in the first FAT) and trimmed.
void fat_volume_details(fat_listing& root, store::disk_details& details);

// The clusters taken by the files of one scan of a volume, and scratch space for the chain of
// the file being hashed. Start each scan with {}.
struct cluster_marks {
    std::vector<std::uint64_t> taken; // a bit per cluster whose data begin in the image
    std::vector<std::uint32_t> chain; // the clusters of the last file walked
};

// The hashes of an entry's contents, CRC-32 and SHA-1, read through its cluster chain up to its
// size: an empty file hashes as empty data, a folder has none. `damaged`, and no hashes, for a
// chain that is cut (a free, bad, reserved or out-of-range cluster, an end mark too early), that
// loops or runs into a cluster of a file hashed before in the scan, or whose data lie past the
// image's end or cannot be read.
content_hashes fat_file_hashes(fat_listing& listing, const found_entry& entry, bool& damaged, cluster_marks& marks);

// ---------------------------------------------------------------------------------------------
// How much of its volume an image holds (image_extent.cpp).

struct image_extent {
    std::uint64_t image_bytes = 0;  // the bytes of its volume that the image holds
    std::uint64_t volume_bytes = 0; // the volume its boot sector lays out
    std::int64_t files = 0;         // files of the listing (not folders)
    std::int64_t files_beyond = 0;  // of those, the ones whose data lie in part past the image's end
};

// The image in the drive, measured against its volume, with the files that a scan lists (the
// whole tree with `tree`; hidden and system files too when QUORBIN_SCAN names all); nothing for a drive that holds no image, or one that cannot be read as
// the scan reads it. Raises nothing: a failed read ends the measure and is held by a trap of
// its own while it runs.
std::optional<image_extent> measure_image(std::string_view drive_text, bool tree);

// ---------------------------------------------------------------------------------------------
// Host directories (host_directory.cpp).

// The aliases of one host directory, numbered once from all its names (dos_names.cpp).
struct alias_table {
    std::string names;                  // the folder's names in its order, each ended by a NUL
    std::size_t next_name = 0;          // where the listing's next name begins in `names`
    std::string records;                // per name that gets an alias, in the folder's order: its
                                        // cut extension, 0x01, its cut base, 0x01, its host name,
                                        // a NUL, its number (4 bytes)
    std::vector<std::uint32_t> starts;  // where each record begins, in the records' byte order
    std::vector<std::uint64_t> clashes; // sorted hashes of the fitting DOS names that two share
    std::size_t next_record = 0;        // the record the listing is expected to meet next
};

// The status of one entry of a host directory, as the listing takes it (host_directory.cpp).
struct entry_status {
    std::uint64_t size = 0;
    std::int64_t modified = 0; // st_mtime of the entry (of a link's target)
    std::uint32_t mode = 0; // st_mode of the entry (of a link's target); 0: the entry is left out
    int error = 0;          // the errno of a status call that failed (not for a name gone since)
    bool link = false;      // reached through a symbolic link
};

// An open listing of a host directory in the order the system gives its entries.
struct host_listing {
    DIR* dir = nullptr;
    std::string root;      // the directory's real path, for symbolic links
    std::string drive_root; // the drive's real path: no link may lead out of it
    bool list_hidden = false; // a mounted FAT folder's hidden and system entries are listed too
    dev_t device = 0;      // the directory's device and inode
    ino_t inode = 0;
    bool fat_file_system = false; // the directory lies on a mounted FAT file system
    bool vfat = false;     // and its real short names and attributes are read (unless the
                           // ioctls failed at the first entry)
    bool vfat_begun = false; // the vfat ioctl has answered once
    alias_table aliases;   // read at the first entry of a directory listed with DOS aliases
    bool aliases_read = false;
    int status_threads = 1; // threads that take the statuses of a large folder ahead; 1: each
                            // entry's status is taken when it is listed
    std::vector<entry_status> statuses; // the statuses of the next names, in the folder's order
    std::size_t next_status = 0;        // the one of the name the listing meets next
};

// Opens the directory; false after raising an error ("Disk not ready" when it is missing).
bool host_open(const std::string& path, host_listing& listing);

// Opens a subdirectory of an open listing by its host name, not through a symbolic link; false
// after raising an error.
bool host_open_subdirectory(const host_listing& parent, const std::string& host_name, host_listing& child);

// The next entry to list; false at the end, or after raising an error.
bool host_next(host_listing& listing, found_entry& entry);

void host_close(host_listing& listing);

// The hashes of a file of an open listing just listed, CRC-32 and SHA-1 of its size in bytes (a
// folder has none); none, raising nothing, when it cannot be read so far, and `damaged` when
// that was a read error of the device.
content_hashes host_file_hashes(const host_listing& listing, const found_entry& entry, bool& damaged);

// ---------------------------------------------------------------------------------------------
// DOS names of host names (dos_names.cpp).

// The DOS name of a host name (UTF-8) on its own: upper case, code page 437, at most 8.3;
// characters a DOS name cannot hold become "_", and a name that was cut or changed gets a "~1"
// tail.
std::string dos_alias(std::string_view host_name);

// A long name (UTF-8 host name, or UTF-16 long-name pieces) in code page 437: "?" for each
// character it cannot hold, for a double quote and for codes below 32. Never fail.
std::string long_name_from_utf8(std::string_view name);
std::string long_name_from_utf16(std::u16string_view name);

// Reads all names of the directory once, keeps them in the table for the listing, and numbers
// their aliases (~1, ~2, ... in the byte order of the host names), so that no two names of one
// listing are the same. False after raising an error of the read.
bool read_aliases(DIR* dir, alias_table& table);

// Numbers the aliases of the names already in the table (each ended by a NUL, none holding one),
// as read_aliases does for a folder's: a directory of an image whose names are not DOS names
// is listed with them. Never fails.
void number_aliases(alias_table& table);

// The DOS name to list for a host name of that directory, met in the listing; nothing for a name
// that needs an alias and was not there when the names were read. Never fails.
std::optional<std::string> folder_dos_name(alias_table& table, std::string_view host_name);

// ---------------------------------------------------------------------------------------------
// ISO 9660 CD images (iso9660.cpp): the directories of the primary volume, each entry with its
// DOS name (an alias when its ISO name is not 8.3) and its Rock Ridge or Joliet name beside it.

constexpr std::uint32_t iso_sector_bytes = 2048;                // a volume descriptor, a record's reach
constexpr std::uint64_t iso_max_directory_bytes = 32ull << 20;  // a larger directory is damage

// A run of a file's data, or a directory, on the disc.
struct iso_extent {
    std::uint32_t block = 0; // its first logical block
    std::uint64_t bytes = 0;
};

// An entry of a directory of the disc, as its records give it.
struct iso_item {
    std::string name;                // the primary identifier, without a file's ";1" and final "."
    std::string long_name;           // in code page 437: Rock Ridge's name, else Joliet's, else the
                                     // primary identifier
    bool named = false;              // the long name is Rock Ridge's or Joliet's
    std::vector<iso_extent> extents; // a file's data in order (several when multi-extent); a
                                     // directory's records
    std::uint64_t size = 0;          // a file's bytes, its extents added up
    std::uint8_t flags = 0;          // the record's: hidden 0x01, directory 0x02
    std::uint8_t date[7] = {};       // the record's date: years from 1900, month, day, hour,
                                     // minute, second, quarter hours east of Greenwich
    iso_extent joliet;               // a directory's twin in the Joliet tree; bytes 0: none
    std::uint32_t repeat = 0;        // 0; n when an entry before it has the same name: the alias
                                     // table knows it as the name, ";" and n in 10 places
};

// What the walk of one disc has read, shared by all its listings: a block of a directory is read
// at most once to be listed, once as a Joliet twin and once for its mark (the matching of Joliet
// names), so that no disc, however its records point, costs more than a few reads of the image.
struct iso_walk {
    std::unordered_set<std::uint32_t> entered; // blocks of the primary directories listed
    std::unordered_set<std::uint32_t> twins;   // blocks of the Joliet directories read as twins
    std::unordered_set<std::uint32_t> marked;  // blocks of the directories read for their marks
    std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> marks; // by first block
};

// An open listing of a directory of the disc, read whole at its open: its records are few, and
// the aliases and the Joliet names are decided over the whole directory.
struct iso_listing {
    int fd = -1;                          // the opened image's (image_open.cpp), which owns it
    const std::uint8_t* memory = nullptr; // the whole image, when it is in memory
    std::uint64_t image_bytes = 0;
    bool list_hidden = false;             // entries marked hidden are listed too
    std::uint32_t block_bytes = 2048;     // the logical block of the primary volume
    std::uint64_t volume_blocks = 0;      // the volume's size in those blocks
    std::string volume_id;                // the primary volume identifier, blanks at its end dropped
    iso_extent root;                      // the primary root directory
    iso_extent joliet_root;               // the Joliet root directory; bytes 0: no Joliet
    bool rock_ridge = false;              // the root's "." record begins the SUSP with SP
    std::uint8_t susp_skip = 0;           // SP's bytes to skip in every system use area
    bool open = false;                    // a directory is being listed (false: closed, or one
                                          // whose blocks the walk listed before)
    std::vector<iso_item> items;          // the directory's entries in record order
    std::size_t next_item = 0;            // the item iso_next takes next
    alias_table aliases;                  // the DOS names of the items
    std::shared_ptr<iso_walk> walk;       // made by iso_open, shared by its subdirectories
};

// The blocks whose data the files of one scan have hashed, and the hashes of each whole file by
// its first block and size, for files that share their data. Start each scan with {}.
struct iso_marks {
    std::vector<std::uint64_t> taken;     // a bit per block of the image
    std::map<std::pair<std::uint32_t, std::uint64_t>, content_hashes> hashed;
};

// Opens the volume of an image read through the descriptor, or in memory when `memory` is not
// null, and its root directory: the volume descriptors from sector 16 to their terminator, the
// primary one and a Joliet one, Rock Ridge told from the root. False after raising "Disk not
// ready" or "Disk-media error".
bool iso_open(int fd, const std::uint8_t* memory, std::uint64_t bytes, iso_listing& listing);

// The next entry to list, in record order; false at the end. Raises nothing: the directory was
// taken apart when it was opened.
bool iso_next(iso_listing& listing, found_entry& entry);

// Opens the directory of the entry that the parent listed last, unless a block of it was listed
// before in the walk (then `child.open` stays false and nothing is listed: a loop). False after
// raising "Disk-media error".
bool iso_open_subdirectory(const iso_listing& parent, const found_entry& entry, iso_listing& child);

void iso_close(iso_listing& listing);

// Reads bytes of the image, from memory when it is there; false, raising nothing, when any of
// them lies past the image's end or the read fails.
bool iso_read_quietly(const iso_listing& listing, std::uint64_t offset, std::uint8_t* into, std::size_t count);

// The volume's details: image_size, volume_size, format "ISO 9660", label (the volume
// identifier), trimmed. Raises nothing.
void iso_volume_details(const iso_listing& root, store::disk_details& details);

// The hashes of the file that the listing listed last, CRC-32 and SHA-1 of its extents up to its
// size; `damaged`, and none, when its data lie past the image's end, cannot be read, or take a
// block that another file of the scan took (a file whose first block and size are another's
// shares its data, and its hashes). Raises nothing.
content_hashes iso_file_hashes(const iso_listing& listing, const found_entry& entry, bool& damaged, iso_marks& marks);

// ---------------------------------------------------------------------------------------------
// The run's settings and the details of the scan (details.cpp).

constexpr std::string_view scan_disk_file = "DS-DISK.DAT";
constexpr std::string_view scan_entries_file = "DS-FILE.DAT";

// TALLYDIR's program-wide state: what the run was asked for, set by main before the scan, and
// the details the scan gathers as it goes. Tests reset it with `g = {}`.
struct scanner_state {
    bool all = false;        // --all or QUORBIN_SCAN's "all": hidden and system entries listed
    bool hash = false;       // --hash or "hash": a folder drive's files are hashed too
    store::disk_details disk; // DS-DISK.DAT's line, from the drive's opening on; `damaged` set
                             // by the first damaged entry
    bool hash_files = false; // the entries of the drive being listed are hashed: an image's
                             // always, a folder's with `hash`
    cluster_marks clusters;  // the image's clusters that its files have taken so far
    iso_marks extents;       // a CD image's blocks that its files have taken so far
    std::string entry_lines; // DS-FILE.DAT's lines made since the last spill, each with CR LF
    int entry_spill = -1;    // a file without a name that holds the lines before them; -1: none
};
extern scanner_state g;

// Removes a file of an earlier scan, in whatever case its name is written; a failure other than
// its absence is raised, which ends the program.
void remove_scan_file(std::string_view name);

// The start of the details of a scan: DS-DISK.DAT and DS-FILE.DAT of an earlier scan removed
// (a failure raised), the details gathered before forgotten.
void begin_details();

// The details of the drive, noted when its root has been opened: an image's volume and hashes
// (read from memory when it is there), a folder's path. Raise nothing.
struct opened_image;
void note_image_drive(const drive_target& target, opened_image& image, fat_listing& root);
void note_folder_drive(const std::string& path);
void note_iso_drive(const drive_target& target, opened_image& image, iso_listing& root);

// Makes the DS-FILE.DAT line of an entry just listed, under the key of its listed path, from
// the image or the folder it was found in; a failed spill raised.
void note_entry_details(std::string_view key, const found_entry& entry, fat_listing* image,
                        const host_listing* folder);
void note_iso_entry_details(std::string_view key, const found_entry& entry, const iso_listing& disc);

// After a whole listing: DS-FILE.DAT written, then DS-DISK.DAT; a failure raised.
void write_details();

// Removes DS-DISK.DAT and DS-FILE.DAT when the scan ends before `whole` is set: a listing that
// fails or is cut leaves neither.
struct details_keeper {
    bool whole = false;
    ~details_keeper();
};

// The path of a drive setting as DS-DISK.DAT's source: absolute from the current folder, "."
// and ".." folded, links not followed, in code page 437; "" when code page 437 cannot hold it
// exactly, or it holds a double quote or a control character. Never fails.
std::string source_text(std::string_view path);

// The same of what a drive target names: the archive's or the image's path as source_text
// gives it, then "/MEMBER" as the archive names it and "@N". Never fails.
std::string drive_source_text(const drive_target& target);

// An entry's date: "YYYY-MM-DD HH:MM:SS" from its date and time words as stored ("" for a date
// word of 0), or from a host file's modification time in local time. Never fails.
std::string entry_date(const found_entry& entry);

// The letters of R, H, S, A and D that the attributes have, in that order. Never fails.
std::string attribute_letters(std::uint8_t attributes);

// ---------------------------------------------------------------------------------------------
// Image formats (image_format.cpp). An image file may hold its volume as plain sectors, behind a
// partition table, in a sector-image format, in a compressed container, or as a CD image; one
// place tells which from its first bytes (never from its name), and the readers below give the
// FAT reader the volume's sectors.

enum class image_format : std::uint8_t {
    raw,        // sectors as they lie: a FAT volume, or not (the FAT reader tells)
    mbr,        // a partition table in sector 0, its partitions read as volumes
    imd,        // ImageDisk: "IMD " and a comment ended by 0x1A
    teledisk,   // TeleDisk: "TD" (normal) or "td" (advanced compression)
    copyqm,     // CopyQM: "CQ" 0x14
    hfe,        // HxC: "HXCPICFE" (v1) or "HXCHFEV3" (v3), MFM bit cells
    gzip,       // compressed containers, decoded in memory
    xz,
    zstd,
    seven_zip,
    zip,
    iso9660,    // "CD001" at 32769
    // Told and named, but not read:
    scp,        // SuperCard Pro flux: "SCP"
    kryoflux,   // KryoFlux stream: an out-of-band block first
    a2r,        // Applesauce flux: "A2R2" or "A2R3"
    f86,        // 86Box surface: "86BF"
    cpc_dsk,    // CPC DSK containers of CP/M disks: "MV - CPC" or "EXTENDED CPC DSK"
};

// How many first bytes the format is told from (fewer when the image is shorter).
constexpr std::size_t format_probe_bytes = 64 * 1024;

// The format of an image from its first bytes and its whole size. Never fails: raw when no
// signature fits.
image_format detect_image_format(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes);

// The format's name as messages give it ("IMD", "TeleDisk", "gzip", "SCP flux", ...). Never fails.
std::string_view image_format_name(image_format format);

// Whether this build reads the format; false for those only told and named. Never fails.
bool image_format_read(image_format format);

// Whether the format is a container whose contents are another image (gzip ... zip). Never fails.
bool image_format_container(image_format format);

// The largest volume a container or a sector image is decoded to, in memory.
constexpr std::uint64_t decoded_image_limit = 300ull << 20;

// A volume decoded into memory: its sectors in the order a raw image keeps them (cylinder, head,
// sector), with the sectors that the image does not hold (never read, a bad CRC, missing from a
// track) marked, so that a read of one fails as a read past a raw image's end does.
struct decoded_image {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sector_bytes = 512; // the unit that `unavailable` counts in
    std::vector<bool> unavailable;    // a flag per sector; empty when every sector is there
};

// The sectors of a track image as its decoder finds them, laid out afterwards (sector_layout.cpp).
struct found_sector {
    std::uint16_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t id = 0;          // the sector number its ID field gives (R)
    std::uint32_t size = 512;     // bytes
    bool available = true;        // false: the image says it could not be read, or its CRC fails
    std::vector<std::uint8_t> data; // `size` bytes when available
};

// Lays out the sectors found as a raw image: cylinders and heads as found, the sector numbers of
// every track from the lowest found to the highest, each at its place; a place no sector fills,
// or filled by one of another size or not available, is unavailable. The first sector found for
// a place wins. False with a reason when nothing was found, the sizes differ from track to track
// in a way no raw image can hold, or the layout would exceed decoded_image_limit.
bool lay_out_sectors(std::vector<found_sector>& sectors, decoded_image& out, std::string& why);

// The sector-image decoders (imd.cpp, teledisk.cpp, copyqm.cpp, hfe.cpp). Each reads the whole
// file as stored, checks every length against what it holds, and stops within bounded time and
// memory on any input; false with a reason ("IMD: track 3 is cut short") when the image is not
// of its format, is damaged beyond use, or would decode past decoded_image_limit.
bool decode_imd(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why);
bool decode_teledisk(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why);
bool decode_copyqm(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why);
bool decode_hfe(const std::uint8_t* file, std::size_t bytes, decoded_image& out, std::string& why);

// The compressed containers (containers.cpp), read with libarchive (gzip with zlib) from the open
// file, whose offset stays: gzip, xz and zstd hold one image, named "", zip and 7z any number of
// members. The members' names are as the archive stores them ("DISKS/GAME1.IMG"), in UTF-8 where
// the archive says they are; folders are not members. False with a reason for an
// archive that cannot be read, a member that is not there, or one that would decode past
// decoded_image_limit ("it decodes to more than 300 MiB, the most that is read in memory").
// Bounded in time and memory on any input; a member is decoded only when asked for.
bool container_members(int fd, image_format format, std::vector<std::string>& names, std::string& why);
bool decode_container(int fd, image_format format, std::string_view member, std::vector<std::uint8_t>& out,
                      std::string& why);

// ---------------------------------------------------------------------------------------------
// Partition tables (partitions.cpp; the types in image_format.cpp).

struct partition_entry {
    unsigned number = 0;       // as Linux numbers them: 1-4 the table's entries, 5 on logical
    std::uint8_t type = 0;
    std::uint64_t first = 0;   // its first 512-byte sector in the image
    std::uint64_t sectors = 0; // its sectors, as far as the image holds them
};

// Whether a partition type is one of FAT's, or an extended partition's. Never fail.
bool fat_partition_type(std::uint8_t type);
bool extended_partition_type(std::uint8_t type);

// The data partitions of the partition table of an image, in their numbers' order; false with
// a reason when sector 0 holds no table. Raises nothing; bounded on any table.
bool read_partitions(const volume_source& image, std::vector<partition_entry>& partitions, std::string& why);

// ---------------------------------------------------------------------------------------------
// Opening an image drive (image_open.cpp): the one way the scan, the measure and the fuzz target
// open what a drive names, from the file to the volume that its reader reads.

// An image read whole into memory when it is opened for a scan: its listing, its hashes and the
// details of its volume all read it there. Larger images are read where they lie.
constexpr std::uint64_t whole_image_limit = 64ull << 20;

// The hashes of a file as stored, taken by threads of their own (image_open.cpp): MD5 by one,
// CRC-32 and SHA-1 by the other, each from its own reads.
struct file_hashing {
    std::thread md5_thread, others_thread;
    content_hashes hashes;            // when both have ended
    bool md5_read = false, others_read = false; // each read the file whole
};

// An opened image drive. Its volume points into it, so it stays where it was opened; it is
// closed by close_image, or when it goes.
struct opened_image {
    int fd = -1;                      // the file or device, open for reading
    std::uint64_t file_bytes = 0;     // its size as stored
    std::vector<std::uint8_t> stored; // the file as stored, when `stored_whole`
    bool stored_whole = false;
    image_format format = image_format::raw; // the file's own format
    image_format held = image_format::raw;   // the format of what the volume is cut from: what
                                      // a container holds, else the file's own
    std::vector<std::uint8_t> unpacked; // what a container decoded to
    decoded_image decoded;            // the sectors of a sector image
    unsigned partition = 0;           // the partition read (after a failure: the one asked for);
                                      // 0 for none
    volume_source volume;             // the volume: a window of the file, `stored`, `unpacked`
                                      // or `decoded`; an ISO 9660 image's whole
    std::string why;                  // after a failure: why, for the command line's messages
    int error = 0;                    // after a failure: the error a scan raises for it
    std::optional<image_format> unread; // after a failure: a format told but not read
    file_hashing hashing;             // for a scan: the file's hashes, taken beside the decoding
                                      // when the file is not its volume

    opened_image() = default;
    opened_image(const opened_image&) = delete;
    opened_image& operator=(const opened_image&) = delete;
    ~opened_image();
};

// Opens the image that a drive target names, to its volume; false with why and the error,
// raising nothing. `for_scan`: a file of up to whole_image_limit read into memory first, and the
// hashes of a file that is not its volume (a container, a sector image, a partitioned disk)
// begun beside the rest of the open.
bool try_open_image(const drive_target& target, opened_image& image, bool for_scan);

// The same; false after raising the error, the image closed.
bool open_image(const drive_target& target, opened_image& image, bool for_scan);

// Closes the file and forgets everything; safe to call twice. Never fails.
void close_image(opened_image& image);

// The image's hashes: the file hashes of the file as stored, the sector hashes of its volume
// (none when a sector of it is unavailable); each left empty when it cannot be read whole.
// Raises nothing.
void image_hashes(opened_image& image, store::disk_details& details);

// Whether the first bytes of a file of that size are an image's: a format that is told, or a
// FAT volume. Never fails.
bool holds_image(const std::uint8_t* head, std::size_t bytes, std::uint64_t image_bytes);

// The members of a zip or 7z whose first bytes are an image's, in the archive's order; false
// with a reason when it cannot be listed. Raises nothing.
bool container_images(int fd, image_format format, std::vector<std::string>& images, std::string& why);

// The images a drive path names for cataloguing (image_volumes.cpp): the path itself for a plain
// image, "PATH@N" for each FAT partition of a partitioned one (a compressed one's too),
// "PATH/MEMBER" for each image in a zip or 7z that holds several. Empty with a reason (naming
// the format, and saying that it is not read, for a format only told; "not a disk image" for a
// file whose first bytes are no image's; the reader's reason for one it refuses) when the path
// holds nothing that can be catalogued. A path that cannot be opened is given back as it is, for
// the scan to say why. Raises nothing.
std::vector<std::string> image_volumes(const std::string& path, std::string& why);

// The format of what a drive path names, when it is one that this build tells but does not
// read; nothing otherwise. Raises nothing.
std::optional<image_format> unread_image_format(const std::string& path);

} // namespace scanner
