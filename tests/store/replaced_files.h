// The writers of the one-line files that are replaced whole, each with the file's bytes before
// and after it: shared by the tests of their saves and of their files' modes.
#pragma once

#include "store/store.h"

#include <functional>
#include <string>
#include <string_view>

namespace test_support {

// A writer of a file that is replaced whole, with the file's old and new bytes.
struct replaced_file {
    std::string_view name;
    std::function<void()> write;
    std::string before, after;
};

const replaced_file replaced_files[] = {
    {store::setup_file, [] { store::write_settings("B:", "C:", "GAMES"); },
     "\"A:\",\"C:\",\"DISKS\"\r\n", "\"B:\",\"C:\",\"GAMES\"\r\n"},
    {store::getdrive_file, [] { store::write_floppy_drive("B:"); }, "A:\r\n", "B:\r\n"},
    {store::id_file, [] { store::write_last_id("XY"); }, "CD\r\n", "XY\r\n"},
    {store::description_file, [] { store::write_description("NEW DISK"); }, "SECOND\r\n",
     "NEW DISK\r\n"},
};

} // namespace test_support
