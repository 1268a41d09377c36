// The files that LOCATE and PRINT read, opened together as one state of the data folder, whether
// key C starts them or they run alone: QUORBIN holds no lock while they run.
#include "companions/companions.h"

#include "console/console.h"

namespace companions {

namespace {

// The lock's failure is told by open_for_reading's result.
void ignore_error(int) {}

void close_file(store::read_file& file) {
    if (file.fd >= 0) console::sys_close(file.fd);
    file.fd = -1;
}

} // namespace

catalog_files::~catalog_files() {
    close_file(catalog);
    close_file(pager);
    close_file(long_names);
}

void open_catalog_files(catalog_files& files, bool with_pager) {
    // The companions have no trap of their own: a lock that fails is a message, not the
    // run-time error report.
    console::error_trap trap = console::g.trap;
    console::install_trap(ignore_error);
    store::read_file opened[3] = {files.catalog, files.long_names, files.pager};
    files.opened = store::open_for_reading(std::span(opened, with_pager ? 3 : 2));
    console::install_trap(trap);
    files.catalog = opened[0];
    files.long_names = opened[1];
    if (with_pager) files.pager = opened[2];
}

std::optional<catalog_trouble> catalog_trouble_of(const catalog_files& files) {
    switch (files.opened) {
    case store::read_result::opened:
        break;
    case store::read_result::busy:
        return catalog_trouble{"CATALOG.DAT IS BUSY", "ANOTHER PROGRAM IS CHANGING IT"};
    case store::read_result::failed:
        return catalog_trouble{"QUORBIN.LCK CANNOT BE LOCKED", "THE DATA FOLDER MAY BE PROTECTED"};
    case store::read_result::unfinished:
        return catalog_trouble{"A CHANGE OF CATALOG.DAT WAS CUT SHORT",
                               "IT COULD NOT BE FINISHED YET"};
    }
    if (files.catalog.fd >= 0) return std::nullopt;
    if (!files.catalog.exists)
        return catalog_trouble{"CATALOG.DAT NOT FOUND",
                               "NO DISK HAS BEEN ADDED IN THIS FOLDER YET"};
    return catalog_trouble{"CATALOG.DAT CANNOT BE OPENED", "IT MAY BE IN USE OR PROTECTED"};
}

void scan_take(catalog_scan& scan, store::read_file& file) {
    scan_close(scan);
    scan.fd = file.fd;
    scan.size = file.fd >= 0 ? file.size : INT64_MAX;
    file.fd = -1;
}

} // namespace companions
