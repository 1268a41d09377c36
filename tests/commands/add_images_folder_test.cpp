// quorbin add-images given folders: each walked for the images in it, in the byte order of the
// names, depth first, every file told by its bytes and not its name; what holds no disk is
// named on standard error and counted in the summary. And the formats that are told but not
// read, named by add, rescan and add-images beside the scan's own error.
#include "tests/commands/writing_support.h"
#include "tests/scanner/hfe_encoder.h"

#include "commands/writing.h"

#include <sys/stat.h>

using namespace commands_test;
using test_support::file_bytes;
using test_support::lines_of;

namespace {

class add_images_folder_test : public writing_test {};

// A floppy image holding one file of `size` bytes, so that no two images of a test are alike.
void make_sized_image(const fs::path& image, std::size_t size) {
    make_image(image, {{"F.TXT", std::string(size, 'f')}});
}

TEST_F(add_images_folder_test, walks_a_folder_in_name_order_and_names_what_it_passes_over) {
    fs::path pile = root / "pile";
    fs::create_directories(pile / "a");
    fs::create_directories(pile / "sub" / "deeper");
    make_sized_image(pile / "B.img", 1);       // capitals sort before small letters
    make_sized_image(pile / "a" / "z.img", 2); // "a" before "a.img": the folder comes first
    make_sized_image(pile / "a.img", 3);
    make_sized_image(pile / "disk.dat", 4); // an image by its bytes, whatever its name
    make_sized_image(pile / "sub" / "deeper" / "x.img", 6);
    make_sized_image(root / "extra.img", 7);
    test_support::write_file(pile / "cover.txt", "Front cover\n");
    test_support::write_file(pile / "empty.img", "");
    test_support::write_file(pile / "flux.img",
                             std::string("SCP\x00\x00\x00\x00\x00", 8) + std::string(4096, '\0'));
    make_damaged_image(pile / "junk.img");
    fs::create_symlink("a.img", pile / "link-to-a.img"); // a link to a file is followed
    fs::create_symlink("..", pile / "up");               // a link to a folder is not
    ASSERT_EQ(::mkfifo((pile / "fifo").c_str(), 0600), 0);

    auto result = on_data({"add-images", "--describe", "{n}:{stem}", "pile", "extra.img"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "AA\tpile/B.img\t1\t1\n"
                          "AB\tpile/a/z.img\t1\t2\n"
                          "AC\tpile/a.img\t1\t3\n"
                          "AD\tpile/disk.dat\t1\t4\n"
                          "AE\tpile/link-to-a.img\t1\t3\n"
                          "AF\tpile/sub/deeper/x.img\t1\t6\n"
                          "AG\textra.img\t1\t7\n");
    EXPECT_EQ(
        result.err,
        "quorbin: add-images: pile/cover.txt: skipped, not a disk image\n"
        "quorbin: add-images: pile/empty.img: skipped, not a disk image\n"
        "quorbin: add-images: pile/fifo: skipped, not a regular file\n"
        "quorbin: add-images: pile/flux.img: skipped, in the SCP flux format, which is not read\n"
        "quorbin: add-images: pile/junk.img: skipped, not a disk image\n"
        "quorbin: add-images: pile/link-to-a.img is identical to disk AC (3:a)\n"
        "quorbin: add-images: pile/up: skipped, a link to a folder, which is not followed\n"
        "quorbin: add-images: 7 of 7 images added; skipped 6 files: 3 not disk images, "
        "1 SCP flux image (not read), 2 for other reasons\n");
    std::string catalog_bytes = catalog();
    for (std::string_view header :
         {"AA. A:\\ ----------------------> 1:B\r\n", "AB. A:\\ ----------------------> 2:z\r\n",
          "AD. A:\\ ----------------------> 4:disk\r\n", "AF. A:\\ ----------------------> 6:x\r\n",
          "AG. A:\\ ----------------------> 7:extra\r\n"})
        EXPECT_NE(catalog_bytes.find(header), std::string::npos) << header;
    EXPECT_EQ(lines_of(catalog_bytes).size(), 7 * 2u);
    EXPECT_EQ(file_bytes(data / "ID.DAT"), "AG\r\n");
}

// A collector's folder of one floppy in each form it is kept in, each a floppy of its own: every
// one catalogued once, in the order of the names, with its own ID, its description and the
// files and bytes of its raw image; the flux image among them passed over.
TEST_F(add_images_folder_test, catalogues_each_form_of_image_in_a_mixed_folder_once) {
    if (std::system("command -v dsktrans gzip xz zstd 7z zip sfdisk genisoimage >/dev/null") != 0)
        GTEST_SKIP() << "dsktrans, gzip, xz, zstd, 7z, zip, sfdisk or genisoimage is not installed";
    fs::path pile = root / "pile", raw = root / "raw";
    fs::create_directories(pile);
    fs::create_directories(raw);
    auto floppy = [&](std::size_t size) {
        fs::path image = raw / ("f" + std::to_string(size) + ".img");
        make_sized_image(image, size);
        return "'" + image.string() + "'";
    };
    auto run = [](const std::string& command) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    std::string p = "'" + pile.string() + "/";
    run("cp " + floppy(1) + " " + p + "a.img'");
    run("dsktrans -itype raw -otype imd " + floppy(2) + " " + p + "b.imd' >/dev/null 2>&1");
    run("dsktrans -itype raw -otype tele " + floppy(3) + " " + p + "c.td0' >/dev/null 2>&1");
    run("dsktrans -itype raw -otype copyqm " + floppy(4) + " " + p + "d.cqm' >/dev/null 2>&1");
    floppy(5);
    std::string five = file_bytes(raw / "f5.img");
    std::vector<std::uint8_t> hfe =
        hfe_encoder::encode({five.begin(), five.end()}, hfe_encoder::plan{});
    test_support::write_file(pile / "e.hfe", std::string(hfe.begin(), hfe.end()));
    run("gzip -c -n " + floppy(6) + " > " + p + "f.img.gz'");
    run("xz -c " + floppy(7) + " > " + p + "g.img.xz'");
    run("zstd -q -c " + floppy(8) + " > " + p + "h.img.zst'");
    floppy(9);
    run("cd '" + raw.string() + "' && 7z a -bd -bso0 " + p + "i.7z' f9.img");
    floppy(10);
    run("cd '" + raw.string() + "' && zip -q -X " + p + "j.zip' f10.img");
    fs::create_directories(raw / "cd");
    test_support::write_file(raw / "cd" / "CD.TXT", std::string(11, 'c'));
    run("genisoimage -quiet -J -R -o " + p + "k.iso' '" + (raw / "cd").string() + "'");
    run("truncate -s 4M " + p + "l.img' && echo 'start=2048, size=2880, type=1' | sfdisk -q " + p +
        "l.img' && dd if=" + floppy(12) + " of=" + p +
        "l.img' bs=512 seek=2048 conv=notrunc status=none");
    test_support::write_file(pile / "m.scp",
                             std::string("SCP\x00\x00\x00", 6) + std::string(4096, '\0'));

    auto result = on_data({"add-images", "--describe", "{stem}", "pile"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "AA\tpile/a.img\t1\t1\nAB\tpile/b.imd\t1\t2\nAC\tpile/c.td0\t1\t3\n"
              "AD\tpile/d.cqm\t1\t4\nAE\tpile/e.hfe\t1\t5\nAF\tpile/f.img.gz\t1\t6\n"
              "AG\tpile/g.img.xz\t1\t7\nAH\tpile/h.img.zst\t1\t8\nAI\tpile/i.7z\t1\t9\n"
              "AJ\tpile/j.zip\t1\t10\nAK\tpile/k.iso\t1\t11\nAL\tpile/l.img@1\t1\t12\n");
    EXPECT_EQ(result.err,
              "quorbin: add-images: pile/m.scp: skipped, in the SCP flux format, which is "
              "not read\nquorbin: add-images: 12 of 12 images added; skipped 1 file: 1 SCP "
              "flux image (not read)\n");
    std::string catalog_bytes = catalog();
    const char* stems[] = {"a",     "b",     "c", "d", "e", "f.img",
                           "g.img", "h.img", "i", "j", "k", "l@1"};
    for (std::size_t k = 0; k < std::size(stems); ++k) {
        std::string id = commands::disk_id_order()[k] + ". A:\\";
        SCOPED_TRACE(id);
        std::string file = k == 10 ? "CD.TXT" : "F.TXT";
        std::string size = std::to_string(k + 1);
        EXPECT_NE(catalog_bytes.find(id + " ----------------------> " + stems[k] + "\r\n" + id +
                                     file + std::string(22 - file.size() - size.size(), ' ') +
                                     size + "\r\n"),
                  std::string::npos);
    }
}

// A walk that finds no image is not done; an entry that cannot be read is named, and counted
// apart from the files that hold no disk; an image that cannot be read is not added, its reason
// told beside its scan's error.
TEST_F(add_images_folder_test, a_walk_with_nothing_to_add_or_entries_it_cannot_read_is_not_done) {
    fs::create_directories(root / "empty");
    auto result = on_data({"add-images", "empty"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quorbin: add-images: 0 of 0 images added\n");

    fs::create_directories(root / "odd");
    test_support::write_file(root / "odd" / "readme.txt", "nothing here\n");
    fs::create_symlink("loop", root / "odd" / "loop");
    fs::create_symlink("nowhere.img", root / "odd" / "gone");
    make_sized_image(root / "odd" / "z.img", 5);
    // A zip of an image of bytes that do not compress, cut in the middle.
    std::string noise(60000, '\0');
    for (std::size_t k = 0; k < noise.size(); ++k)
        noise[k] = static_cast<char>((k * k * 7919 + k) >> 3);
    make_image(root / "noisy.img", {{"NOISE.BIN", noise}});
    ASSERT_EQ(std::system(("cd '" + root.string() + "' && zip -q -X cut.zip noisy.img").c_str()),
              0);
    std::string zipped = file_bytes(root / "cut.zip");
    test_support::write_file(root / "odd" / "cut.zip", zipped.substr(0, zipped.size() / 2));
    result = on_data({"add-images", "odd/"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "AA\todd/z.img\t1\t5\n");
    std::string failed =
        "quorbin: add-images: odd/cut.zip: the scan of A: (odd/cut.zip) failed, nothing "
        "was added: Disk-media error\nquorbin: add-images: odd/cut.zip: ";
    ASSERT_EQ(result.err.substr(0, failed.size()), failed) << result.err;
    EXPECT_EQ(result.err.substr(result.err.find('\n', failed.size()) + 1),
              "quorbin: add-images: odd/gone: No such file or directory\n"
              "quorbin: add-images: odd/loop: Too many levels of symbolic links\n"
              "quorbin: add-images: odd/readme.txt: skipped, not a disk image\n"
              "quorbin: add-images: 1 of 2 images added; not added: odd/cut.zip; skipped 1 file: 1 "
              "not a disk image; could not be read: odd/gone odd/loop\n");
}

// The formats told but not read: add, rescan and add-images named such an image each fail as
// before, with the scan's "Disk-media error", and say which format it is; a walk passes it over.
TEST_F(add_images_folder_test, names_each_format_that_is_told_but_not_read) {
    const std::pair<std::string, std::string> formats[] = {
        {std::string("SCP\x00\x00\x00\x00\x00", 8), "SCP flux"},
        {std::string("\x0D\x04\x0C\x00host=x", 10), "KryoFlux flux"},
        {"A2R3\xFF\x0A\x0D\x0A", "A2R flux"},
        {"86BF", "86F flux"},
        {"MV - CPCEMU Disk-File\r\nDisk-Info\r\n", "CPC DSK (CP/M)"},
        {"EXTENDED CPC DSK File\r\nDisk-Info\r\n", "CPC DSK (CP/M)"},
    };
    make_sized_image(root / "real.img", 1);
    ASSERT_EQ(on_data({"add", "RE", "REAL", "--drive", "real.img"}).status, 0);
    std::string before = catalog();
    fs::create_directories(root / "told");
    std::string walk_err;
    for (std::size_t k = 0; k < std::size(formats); ++k) {
        const auto& [head, name] = formats[k];
        SCOPED_TRACE(name);
        std::string file = "told/flux" + std::to_string(k) + ".img";
        test_support::write_file(root / file, head + std::string(8192 - head.size(), '\0'));
        std::string note = "(" + file + ") is in the " + name + " format, which is not read\n";

        auto added = on_data({"add", "AB", "X", "--drive", file});
        EXPECT_EQ(added.status, 1);
        EXPECT_EQ(added.err, "quorbin: add: the scan of A: (" + file +
                                 ") failed, nothing was added: "
                                 "Disk-media error\nquorbin: add: the image in A: " +
                                 note);
        auto rescanned = on_data({"rescan", "RE", "--drive", file});
        EXPECT_EQ(rescanned.status, 1);
        EXPECT_EQ(rescanned.err, "quorbin: rescan: the scan of A: (" + file +
                                     ") failed, the catalogue is as it "
                                     "was: Disk-media error\nquorbin: rescan: the image in A: " +
                                     note);
        auto named = on_data({"add-images", file});
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, "quorbin: add-images: " + file + ": the scan of A: (" + file +
                                 ") failed, nothing "
                                 "was added: Disk-media error\nquorbin: add-images: " +
                                 file + ": the image in A: " + note +
                                 "quorbin: add-images: 0 of 1 image added; not added: " + file +
                                 "\n");
        walk_err += "quorbin: add-images: " + file + ": skipped, in the " + name +
                    " format, which is not read\n";
    }
    // The drive of the settings, with no --drive, names no path.
    auto from_setting = on_data({"add", "AB", "X"}, {"QUORBIN_DRIVE_A=told/flux0.img"});
    EXPECT_NE(from_setting.err.find(
                  "quorbin: add: the image in A: is in the SCP flux format, which is not read\n"),
              std::string::npos)
        << from_setting.err;
    // A member of an archive is told by what it holds.
    fs::copy_file(root / "told/flux0.img", root / "flux.scp");
    ASSERT_EQ(
        std::system(("cd '" + root.string() + "' && zip -q -X set.zip flux.scp real.img").c_str()),
        0);
    auto member = on_data({"add", "AB", "X", "--drive", "set.zip/flux.scp"});
    EXPECT_NE(member.err.find("quorbin: add: the image in A: (set.zip/flux.scp) is in the SCP flux "
                              "format, which is not read\n"),
              std::string::npos)
        << member.err;
    auto walked = on_data({"add-images", "told"});
    EXPECT_EQ(walked.status, 1);
    EXPECT_EQ(walked.err,
              walk_err +
                  "quorbin: add-images: 0 of 0 images added; skipped 6 files: 1 SCP flux image "
                  "(not read), 1 KryoFlux flux image (not read), 1 A2R flux image (not read), "
                  "1 86F flux image (not read), 2 CPC DSK (CP/M) images (not read)\n");
    EXPECT_EQ(catalog(), before);
}

// A drive path that names a partition or a member of an archive is put in the drive for the scan
// to read (the file that holds it must be there); one that names nothing is refused as before.
TEST_F(add_images_folder_test, a_drive_path_may_name_a_partition_or_a_member_of_a_file) {
    make_sized_image(root / "disk.img", 1);
    test_support::write_file(root / "notes.txt", "not an archive\n");
    const struct {
        std::string path;
        bool put; // put in the drive: the scan then says what it finds there
    } rows[] = {
        {"disk.img@3", true},     {"notes.txt/DISK.IMG", true},
        {"missing.img@1", false}, {"missing.zip/DISK.IMG", false},
        {"disk.img@", false},     {"disk.img@x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto added = on_data({"add", "AB", "X", "--drive", row.path});
        EXPECT_EQ(added.status, 1);
        if (row.put)
            EXPECT_NE(added.err.find("the scan of A: (" + row.path + ") failed"), std::string::npos)
                << added.err;
        else
            EXPECT_EQ(added.err, "quorbin: add: " + row.path + ": No such file or directory\n");
    }
    // A file that is really named so is that file.
    make_sized_image(root / "real.img@2", 2);
    auto real = on_data({"add", "AB", "X", "--drive", "real.img@2"});
    EXPECT_EQ(real.status, 0) << real.err;
}

} // namespace
