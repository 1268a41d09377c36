// Catalogue maintenance: adding a floppy's records, deleting a disk's records.
#pragma once

namespace maintenance {

// add_records.cpp
void add_records(); // key A

// delete_records.cpp
void delete_records(); // key B

} // namespace maintenance
