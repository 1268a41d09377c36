// Catalogue maintenance: adding a floppy's records, deleting a disk's records, and the screens
// the two share.
#pragma once

#include <string>
#include <string_view>

namespace maintenance {

// add_records.cpp
void add_records(); // key A

// delete_records.cpp
void delete_records(); // key B

// entries.cpp: the entry screens; each returns the empty text when Enter alone is pressed.
std::string add_id_entry(std::string_view last_id); // 2 characters, upper-cased
std::string delete_id_entry();                      // 2 characters, upper-cased
std::string description_entry(std::string_view disk_id);

// A disk ID the catalogue can hold: two characters that read back as typed (no blank or tab
// in front, no comma, no double quote).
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
