// The set-up procedure: the floppy drive, the catalogue drive and the catalogue directory.
#pragma once

#include <string>

namespace setup {

// setup_procedure.cpp: edits the three settings in place and stores what changed.
void setup_procedure(std::string& floppy_drive, std::string& catalog_drive, std::string& catalog_dir);

} // namespace setup
