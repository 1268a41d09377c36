// The disk-check boxes that an add or a delete shows, counted: QUORBIN's own trap, which also
// notes the error number behind each box.
#pragma once

#include "shell/shell.h"

#include <vector>

namespace test_support {

inline std::vector<int> boxes; // the error numbers behind each disk-check box shown

// A failure while the box is up (the lock taken back after its key) shows no box of its own.
inline void counting_trap(int number) {
    if (!state::g.in_trap) boxes.push_back(number);
    shell::disk_error_trap(number);
}

// The trap installed with no box counted yet, and the program's variables as after a start-up
// with the floppy in drive A:.
inline void start_counting_boxes() {
    console::install_trap(counting_trap);
    boxes.clear();
    state::g = {};
    state::g.floppy_drive = "A:";
}

} // namespace test_support
