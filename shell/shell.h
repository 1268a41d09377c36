// QUORBIN's program shell: start-up, the title and the framing screens, the main menu and its
// dispatch, and the one error trap with its disk-check box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// The program-wide variables of QUORBIN.
struct shell_state {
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

extern shell_state g;

// quorbin.cpp
int run_quorbin(); // the whole program on the console that has been started; its exit status

// start_up.cpp
void read_settings(); // SET-UP.DAT into the three settings; the last record counts
void start_up();      // the trap, a change cut short finished or undone, the settings, the text screen

// main_loop.cpp
void title_key_loop(); // S, I or Esc after the title
void main_loop();      // the menu, one key, the operation, until X
// Runs the operation of a menu key A to G as one printout; false for a key that selects nothing.
bool run_operation(const std::string& key);

// screens.cpp
void show_title_screen();
void show_shareware_screen();
void show_information_screen();
void show_closing_screen();
void show_main_menu();
// The disk-check box; a note (a printer command's message) stands on row 25 while it is up.
void show_disk_check_box(std::string_view note = {});
void show_busy_box(); // another QUORBIN is changing the catalogue; waits for a key

// data_lock.cpp

// Takes the data folder's lock for an operation of the menu, waiting up to 10 s; false when it
// cannot be had: after the busy box and its key when another program keeps it, after the
// disk-check box when the lock file fails. The operation then changes nothing.
bool wait_for_data_lock();
// The lock taken back after the trap's box: false when the lock file fails.
bool take_back_data_lock();

// error_trap.cpp
void disk_error_trap(int number);

} // namespace shell
