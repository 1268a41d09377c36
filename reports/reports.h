// Retrieval and reports: locating and printing records, printing the catalogue, and the last
// disk added on the screen or the printer.
#pragma once

namespace reports {

// locate_print_records.cpp
void locate_print_records(); // key C

// print_catalog.cpp
void print_catalog(); // key D

// last_disk.cpp
void view_last_disk();  // key E
void print_last_disk(); // key F

} // namespace reports
