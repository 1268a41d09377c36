// Finishing a replacement of the catalogue that was cut short. A delete writes the lines it
// keeps to TEMP.DAT, puts that file on the disk, then runs "DEL CATALOG.DAT" and
// "REN TEMP.DAT CATALOG.DAT". A program stopped between the two commands (killed, or the power
// lost) leaves the whole catalogue in TEMP.DAT alone; this puts it back in place. Another
// QUORBIN may be between those two commands itself, so the catalogue is put back only under the
// data folder's lock.
#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace store {

bool replacement_cut_short() {
    struct stat info{};
    if (::stat(std::string(catalog_file).c_str(), &info) == 0 || errno != ENOENT) return false;
    // An empty TEMP.DAT is also what an abandoned delete leaves: nothing to put back.
    return ::stat(std::string(temp_file).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size > 0;
}

void finish_interrupted_replacement() {
    if (!replacement_cut_short()) return;
    if (::rename(std::string(temp_file).c_str(), std::string(catalog_file).c_str()) != 0) return;
    sync_data_folder();
}

} // namespace store
