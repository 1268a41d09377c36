// QUORBIN's program shell: start-up, the title and the framing screens, the main menu and its
// dispatch, and the one error trap with its disk-check box.
#pragma once

#include "state/state.h"

#include <string>
#include <string_view>

namespace shell {

// quorbin.cpp
int run_quorbin(); // the whole program on the console that has been started; its exit status

// start_up.cpp
void start_up(); // the trap, a change cut short finished or undone, the settings, the text screen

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

// error_trap.cpp
void disk_error_trap(int number);

} // namespace shell
