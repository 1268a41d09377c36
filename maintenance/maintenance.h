// Catalogue maintenance: adding a floppy's records, deleting a disk's records, and the screens
// the two share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace maintenance {

// add_records.cpp
void add_records(); // key A

// failed: a step of a file of the change failed, and the add kept nothing.
enum class add_result : std::uint8_t { added, duplicate, scan_failed, failed };

// Key A's add without its screens, for a caller that holds the data folder's lock: the disk in
// the floppy drive catalogued under the ID (two characters, upper-cased, storable) and the
// description (storable, not empty). A step that fails raises its error and the add goes on.
add_result add_disk(const std::string& id, const std::string& description);

// add_disk in its two halves, for a caller that looks at the scan (DS-DISK.DAT) before the
// disk is added, the lock held from the first to the second: the ID tested and the floppy
// scanned (the result when the add ends there: a duplicate, a scan that failed; none when the
// disk may be added), then the disk catalogued from that scan.
std::optional<add_result> scan_new_disk(const std::string& id);
add_result add_scanned_disk(const std::string& id, const std::string& description);

// Runs TALLYDIR into DOS-CK1.DAT; false when the scan did not run to its end: the command could
// not run, TALLYDIR stopped on an error or at a limit of the deep scan, or the file holds
// something other than listing lines.
bool scan_floppy();

// Each line of DOS-CK1.DAT becomes a file line of the disk in DOS-CK2.DAT; how many did.
std::size_t first_pass(const std::string& id);

// With the deep scan: the disk's long names of DS-LONG.DAT, each only when a file line of the
// disk in DOS-CK2.DAT names its entry, as LONGNAME.DAT lines.
std::vector<std::string> disk_long_names(const std::string& id);

// The disk's DISKINFO.DAT line from the scan's DS-DISK.DAT: `header` (the disk's header line)
// and the scan's details, `added` ("YYYY-MM-DD HH:MM:SS") as the time it was catalogued. None
// when the scan wrote no DS-DISK.DAT, or one that does not read as the details of a disk, or
// when the header line holds a comma (it would not read back as the key). A failed step shows
// its box and gives none.
std::vector<std::string> scan_disk_details(std::string_view header, const std::string& added);

// The FILEINFO.DAT lines of the disk's entries from the scan's DS-FILE.DAT, each only when a
// file line of the disk in DOS-CK2.DAT names its entry (both are in listing order, as for
// disk_long_names), keyed by the entry ("AB. A:\GAMES\CHESS.COM") and otherwise copied whole.
// A failed step shows its box and ends the list there. Every channel is closed when it returns.
std::vector<std::string> disk_entry_details(const std::string& id);

// delete_records.cpp
void delete_records(); // key B

// Key B's delete without its screen, for a caller that holds the data folder's lock: false when
// the catalogue holds no line of the ID.
bool delete_disk(const std::string& id);

// rescan_records.cpp

// failed: a step of a file of the change failed, and the rescan changed nothing.
enum class rescan_result : std::uint8_t { rescanned, missing, scan_failed, failed };

// Lists the disk in the floppy drive again as the disk of the ID and puts its new file lines in
// place of the old ones, for a caller that holds the data folder's lock. The catalogue is
// written whole to TEMP.DAT and put in place by one rename, in one change with LONGNAME.DAT
// (the long names of the new scan), DISKINFO.DAT and FILEINFO.DAT (its details, the disk
// keeping the time it was first catalogued) and DESCRIPT.DAT, so that they hold the old lines
// or the new ones, together; DOS-CK2.DAT, DS-INFO.DAT and DESCRIPT.DAT then tell of the disk as
// after an add, and ID.DAT is left as it is.
// A scan that fails changes nothing but DOS-CK1.DAT (and the scan's own DS-INFO.DAT,
// DS-LONG.DAT, DS-DISK.DAT and DS-FILE.DAT).
rescan_result rescan_disk(const std::string& id);

// The source of the disk (an image, a device or a folder, in code page 437) as DISKINFO.DAT
// recorded it, for a caller that holds the data folder's lock: "" when none is recorded, or the
// line is not that of the disk's header line in the catalogue (a disk catalogued again since).
// A step that fails raises its error and gives "".
std::string recorded_source(const std::string& id);

// entries.cpp: the entry screens; each returns the empty text when Enter alone is pressed.
std::string add_id_entry(std::string_view last_id); // 2 characters, upper-cased
std::string delete_id_entry();                      // 2 characters, upper-cased
std::string description_entry(std::string_view disk_id);

// A disk ID the catalogue can hold: two characters that read back as typed (no blank, tab or
// double quote in front, no comma) and that end no line or file (no control character: a byte
// 26 would end every reading of the catalogue there). A double quote after the first place is
// plain text to the field reader.
bool is_storable_id(std::string_view id);

// A description that reads back as typed from its disk header line and from DESCRIPT.DAT, where
// it stands alone: no comma, and no double quote in front (after blanks), which would open a
// quoted field. A double quote further in reads back as it is.
bool is_storable_description(std::string_view description);

// boxes.cpp: the message boxes; each returns after its tones and its pause.
void checking_box();
void duplicate_box(std::string_view disk_id);
void adding_box(std::string_view disk_id);
void deleting_box(std::string_view disk_id);
void id_missing_box(std::string_view disk_id);

} // namespace maintenance
