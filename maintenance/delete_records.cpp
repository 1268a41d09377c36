// Deleting a disk: the catalogue is copied to TEMP.DAT without the disk's lines, and the copy
// replaces the catalogue through "DEL CATALOG.DAT" and "REN TEMP.DAT CATALOG.DAT". The disk's
// long names and details leave LONGNAME.DAT, DISKINFO.DAT and FILEINFO.DAT in the same change
// (store's transaction), never without its catalogue lines.
#include "maintenance/maintenance.h"

#include "console/console.h"
#include "state/state.h"
#include "store/store.h"

namespace maintenance {

using console::file_mode;

namespace {

// Reads channel 1 up to the first line of the disk; false when the end comes first.
bool catalog_holds(const std::string& id) {
    std::string line;
    while (!console::at_eof(1)) {
        console::read_field(1, line);
        if (store::belongs_to_disk(line, id)) return true;
    }
    return false;
}

// Every line of channel 3 that is not the disk's goes to channel 2, in order, and then onto the
// disk. The first step that fails (its box shown) ends the copy: it can no longer replace the
// catalogue, so every further step would only show another box.
void copy_other_disks(const std::string& id) {
    long errors = console::errors_so_far();
    std::string line;
    if (id.size() == 2) {
        // A line of the disk is one that starts with its ID: the stretches between them are
        // copied as they stand.
        console::copy_fields_without_prefix(3, 2, id);
    } else {
        while (console::errors_so_far() == errors && !console::at_eof(3)) {
            console::read_field(3, line);
            if (console::errors_so_far() == errors && !store::belongs_to_disk(line, id))
                console::write_line(2, {line});
        }
    }
    // The copy is on the disk before the catalogue is deleted, so a power loss between the two
    // commands leaves it whole in TEMP.DAT.
    if (console::errors_so_far() == errors) console::sync_file(2);
}

// The disk's lines taken out of the keyed side files, each in the change; false when a step
// failed (the change then spoiled).
bool remove_side_lines(const std::string& id) {
    for (std::string_view name :
         {store::long_names_file, store::disk_details_file, store::entry_details_file})
        if (!store::remove_disk_lines(name, id)) return false;
    return true;
}

// The replacement of the catalogue by TEMP.DAT, in one change with the keyed side files
// (LONGNAME.DAT, DISKINFO.DAT, FILEINFO.DAT): the journal says that TEMP.DAT becomes
// CATALOG.DAT before "DEL CATALOG.DAT" runs, so that a program stopped between the two commands
// is finished by the next one. A DEL that fails undoes the change (its
// failure raised); a REN that fails after it is made good by a rename of this program's own.
// True when the catalogue was replaced.
bool replace_catalog(const std::string& id) {
    if (store::change_spoiled() || !remove_side_lines(id) || !store::commit_change()) {
        store::end_change();
        return false;
    }
    // A box while the journal was marked done (its folder's sync failed) let the recovery after
    // the key carry the change out: the commands have nothing left to do.
    if (store::change_carried_out()) return store::finish_change();
    console::run_command("DEL CATALOG.DAT");
    // A box (the command could not start) lets the lock go only once the change is carried out.
    if (store::change_carried_out()) return store::finish_change();
    if (console::g.last_command_status != 0) {
        store::abandon_change();
        console::raise_error(console::err_path_file_access);
        return false;
    }
    console::run_command("REN TEMP.DAT CATALOG.DAT");
    return store::finish_change();
}

// The delete from the ID on, with the data folder locked. Another QUORBIN may have replaced the
// catalogue while the ID was typed, so channel 1 (when the catalogue was there) is opened
// again on the catalogue as it is now; TEMP.DAT is made only now. False when the catalogue
// holds no line of the ID.
bool delete_locked(const std::string& id, bool catalog_open) {
    store::begin_change();
    if (catalog_open) {
        console::close_file(1);
        console::open_file(store::catalog_file, 1, file_mode::input);
    }
    console::open_file(store::temp_file, 2, file_mode::output);
    checking_box();
    if (!catalog_holds(id)) {
        id_missing_box(id);
        console::close_all_files();
        store::end_change();
        return false;
    }
    deleting_box(id);
    // Undone, the delete leaves TEMP.DAT empty, as one that found no ID does.
    store::note_side_in_place(std::string(store::temp_file), store::catalog_file, true);
    long errors = console::errors_so_far();
    console::open_file(store::catalog_file, 3, file_mode::input);
    if (console::errors_so_far() == errors) copy_other_disks(id);
    console::close_all_files();
    // A copy that failed anywhere (a full disk) must not replace the catalogue.
    if (console::errors_so_far() != errors) store::spoil_change();
    replace_catalog(id);
    return true;
}

} // namespace

// The ID is asked with the data folder unlocked; the lock is then held from the search to the
// end of the replacement.
void delete_records() {
    long errors = console::errors_so_far();
    console::open_file(store::catalog_file, 1, file_mode::input);
    bool catalog_open = console::errors_so_far() == errors;
    std::string id = delete_id_entry();
    if (!id.empty() && state::wait_for_data_lock()) {
        delete_locked(id, catalog_open);
        store::unlock_data_folder();
    }
    console::close_all_files();
}

bool delete_disk(const std::string& id) { return delete_locked(id, true); }

} // namespace maintenance
