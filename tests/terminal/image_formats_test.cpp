// One floppy in every form a collector keeps it, added by key A of the real QUORBIN on a
// pseudo-terminal with the drive set to each: a raw image made by mtools, the IMD, TeleDisk and
// CopyQM files that dsktrans writes of it, gzip and xz files of it, a zip holding it among other
// files, and a partitioned image holding it as its first partition. Each disk's lines in
// CATALOG.DAT must be the raw image's, byte for byte, apart from the ID.
#include "tests/terminal/maintenance_fixture.h"

#include <cctype>

using namespace maintenance_e2e;

namespace {

class image_forms : public maintenance_terminal {
  protected:
    void SetUp() override {
        maintenance_terminal::SetUp();
        if (IsSkipped()) return;
        start_empty_catalogue();
    }

    // Key A on the drive with the ID and the description typed ahead; back at the menu after.
    void add_by_key_a(const std::string& drive, const std::string& id) {
        start_at_menu({"QUORBIN_DRIVE_A=" + drive});
        pty::send(s, "a " + id + "\rone floppy\r");
        ASSERT_TRUE(shows(12, 28, "  ADDING FILES FOR ID " + id, 10000)) << drive;
        ASSERT_TRUE(at_menu()) << drive;
        pty::stop(s);
    }

    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
};

// The lines of a disk in the catalogue, its ID written as "ID".
std::string lines_of(const std::string& catalog, const std::string& id) {
    std::string lines;
    for (std::size_t at = 0; at < catalog.size();) {
        std::size_t end = catalog.find("\r\n", at);
        end = end == std::string::npos ? catalog.size() : end + 2;
        std::string_view line(catalog.data() + at, end - at);
        if (line.starts_with(id + ".")) lines.append("ID").append(line.substr(2));
        at = end;
    }
    return lines;
}

TEST_F(image_forms, every_form_of_a_floppy_is_catalogued_as_its_raw_image_is) {
    if (std::system("command -v dsktrans gzip xz zip sfdisk >/dev/null") != 0)
        GTEST_SKIP() << "dsktrans, gzip, xz, zip or sfdisk is not installed";
    fs::path raw = make_floppy(), forms = dir / "forms";
    fs::create_directory(forms);
    std::string r = std::string("'").append(raw.string()).append("'");
    std::string f = std::string("'").append(forms.string()).append("/");
    for (std::string type : {"imd", "tele", "copyqm"})
        run("dsktrans -itype raw -otype " + type + " " + r + " " + f + "floppy." + type + "' >/dev/null 2>&1");
    run("gzip -c " + r + " > " + f + "floppy.img.gz'");
    run("xz -c " + r + " > " + f + "floppy.img.xz'");
    run("cd " + f + "' && cp " + r + " FLOPPY.IMG && echo notes > NOTES.TXT && zip -q disks.zip NOTES.TXT FLOPPY.IMG");
    // A 4 MiB disk whose first partition (FAT12) begins at sector 2048 and holds the floppy.
    run("truncate -s 4M " + f + "disk.img' && echo 'start=2048, size=2880, type=1' | sfdisk -q " + f +
        "disk.img' && dd if=" + r + " of=" + f + "disk.img' bs=512 seek=2048 conv=notrunc status=none");

    const std::vector<std::pair<std::string, std::string>> drives = {
        {"AA", raw.string()},
        {"AB", (forms / "floppy.imd").string()},
        {"AC", (forms / "floppy.tele").string()},
        {"AD", (forms / "floppy.copyqm").string()},
        {"AE", (forms / "floppy.img.gz").string()},
        {"AF", (forms / "floppy.img.xz").string()},
        {"AG", (forms / "disks.zip/FLOPPY.IMG").string()},
        {"AH", (forms / "disk.img@1").string()},
    };
    for (const auto& [id, drive] : drives) add_by_key_a(drive, id);
    std::string catalog = file_bytes(data / "CATALOG.DAT");
    std::string twin = lines_of(catalog, "AA");
    ASSERT_NE(twin.find("ID. A:\\README.TXT"), std::string::npos) << catalog;
    for (const auto& [id, drive] : drives) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(lines_of(catalog, id), twin);
    }
}

} // namespace
