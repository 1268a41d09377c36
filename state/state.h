// What every operation of QUORBIN's menus shares, below them all and below the shell that
// dispatches to them: the program-wide variables, the settings read from SET-UP.DAT into them,
// and the wait for the data folder's lock with its busy box.
#pragma once

#include <cstdint>
#include <string>

namespace state {

// The program-wide variables of QUORBIN.
struct quorbin_state {
    std::string floppy_drive;  // "A:"; from SET-UP.DAT, changed in place by the set-up procedure
    std::string catalog_drive; // "C:"; the same
    std::string catalog_dir;   // at most 8 characters; the same
    std::string catalog_path;  // catalog_drive + "\" + catalog_dir, built once at start-up
    std::string last_id;       // the last disk ID added: read from ID.DAT at every add, kept
                               // when that read fails
    std::string description;   // the last description typed (add), or read back (last disk)
    std::int64_t disk_count = 0; // the catalogue print's counters: added to by a count, back
    std::int64_t line_count = 0; // to 0 once its totals have been shown; exact at any size
    float file_count = 0;      // the last disk's totals from DS-INFO.DAT, kept when it cannot
    float total_size = 0;      // be read
    bool in_trap = false;      // the disk-check box is up: a failure inside it is not trapped again
};

extern quorbin_state g;

// settings.cpp
void read_settings(); // SET-UP.DAT into the three settings; the last record counts

// data_lock.cpp

// Takes the data folder's lock for an operation of the menu, waiting up to 10 s; false when it
// cannot be had: after the busy box and its key when another program keeps it, after the
// disk-check box when the lock file fails. The operation then changes nothing.
bool wait_for_data_lock();
// The lock taken back after the trap's box: false when the lock file fails.
bool take_back_data_lock();
void show_busy_box(); // another QUORBIN is changing the catalogue; waits for a key

} // namespace state
