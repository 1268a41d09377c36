// The writers of the files that are replaced whole, each with the file's bytes before and after
// it: shared by the tests of their saves and of their files' modes.
#pragma once

#include "store/store.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The keyed side files that a delete and a rescan rewrite whole. Their lines hold commas and
// quotes inside quoted fields, and every line of another disk is copied byte for byte.
inline const std::string long_name_lines = "AB. A:\\GAMES\\CHESS.COM,\"Chess Game.com\"\r\n"
                                           "CD. A:\\LETTERS\\TO-MUM.TXT,\"To Mum.txt\"\r\n";
inline const std::string disk_lines =
    "AB. A:\\ ----------------------> GAMES,\"/img/a, b.img\",1474560,,\"1.44M\",\"\",\"\",,,,,,,,"
    "\"2001-02-03 04:05:06\",0,0\r\n"
    "CD. A:\\ ----------------------> LETTERS,\"/img/c,d.img\",737280,737280,\"720K\",\"MY, "
    "LABEL\","
    "\"1234-ABCD\",512,1,2,3,4,5,6,\"\",1,0,\"a later field\"\r\n";
inline const std::string entry_lines =
    "AB. A:\\README.TXT,\"1999-12-31 23:59:58\",\"RA\",0a1b2c3d,\"\",0,\"Read me, first.txt\"\r\n"
    "CD. A:\\GAMES,\"\",\"D\",,,0,\"\"\r\n"
    "CD. A:\\GAMES\\X.COM,\"2040-01-01 00:00:00\",\"\",ffffffff,00,1,\"x, y\"\r\n";

// `lines` in place of AB's where AB stands, before CD.
inline void replace_ab(std::string_view name, const std::vector<std::string>& lines) {
    std::vector<bool> later(store::disk_ids);
    later[store::disk_index("CD")] = true;
    store::replace_disk_lines(name, "AB", lines, later);
}

const replaced_file keyed_files[] = {
    {store::long_names_file, [] { store::remove_disk_lines(store::long_names_file, "AB"); },
     long_name_lines, long_name_lines.substr(long_name_lines.find("CD. "))},
    {store::long_names_file,
     [] {
         std::vector<bool> later(store::disk_ids);
         store::replace_disk_lines(store::long_names_file, "EF", {"EF. A:\\X\\Y.TXT,\"Y y.txt\""},
                                   later);
     },
     long_name_lines, long_name_lines + "EF. A:\\X\\Y.TXT,\"Y y.txt\"\r\n"},
    {store::disk_details_file, [] { store::remove_disk_lines(store::disk_details_file, "CD"); },
     disk_lines, disk_lines.substr(0, disk_lines.find("CD. "))},
    {store::disk_details_file,
     [] {
         replace_ab(store::disk_details_file,
                    {"AB. A:\\ ----------------------> GAMES,\"/new, img\""});
     },
     disk_lines,
     "AB. A:\\ ----------------------> GAMES,\"/new, img\"\r\n" +
         disk_lines.substr(disk_lines.find("CD. "))},
    {store::entry_details_file, [] { store::remove_disk_lines(store::entry_details_file, "AB"); },
     entry_lines, entry_lines.substr(entry_lines.find("CD. "))},
    {store::entry_details_file,
     [] {
         replace_ab(store::entry_details_file, {"AB. A:\\NEW.TXT,\"\"", "AB. A:\\TWO.TXT,\"\""});
     },
     entry_lines,
     "AB. A:\\NEW.TXT,\"\"\r\nAB. A:\\TWO.TXT,\"\"\r\n" +
         entry_lines.substr(entry_lines.find("CD. "))},
};

} // namespace test_support
