// quorbin add-images on images that hold several disks: each FAT partition of a partitioned
// image (IMAGE@N) and each image in a zip or 7z archive (ARCHIVE/MEMBER) is a disk with an ID
// of its own, named by what names it in its file; add and rescan take those paths as drives.
#include "tests/commands/writing_support.h"

using namespace commands_test;
using test_support::lines_of;

namespace {

class add_images_volumes_test : public writing_test {
  protected:
    void shell(const std::string& command) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    // 12 MiB partitioned by sfdisk: FAT12 partition 1, a Linux partition 2, an extended
    // partition 3 holding logical FAT partition 5; each FAT one formatted by mtools at its offset
    // as a 1.44M volume holding PN.TXT of N bytes.
    void make_partitioned(const fs::path& image) {
        shell("truncate -s 12M " + quoted(image));
        shell(
            "printf 'label: dos\\nstart=2048, size=2880, type=1\\nstart=4928, size=1024, type=83\\n"
            "start=6144, size=8192, type=5\\nstart=8192, size=2880, type=1\\n' | sfdisk -q " +
            quoted(image));
        for (auto [number, start] : {std::pair{1, 2048}, {5, 8192}}) {
            std::string at = quoted(image) + "@@" + std::to_string(start * 512);
            fs::path file = image.parent_path() / ("P" + std::to_string(number) + ".TXT");
            test_support::write_file(file, std::string(static_cast<std::size_t>(number), 'p'));
            shell("mformat -T 2880 -i " + at + " :: && mcopy -i " + at + " " + quoted(file) +
                  " ::");
            fs::remove(file);
        }
    }
};

// A partitioned image in a walk and named: each FAT partition a disk, the others left out; a
// partition's description tells it from its image's other ones; a drive path and the source
// recorded for a rescan name the partition.
TEST_F(add_images_volumes_test, each_fat_partition_is_a_disk_of_its_own) {
    fs::create_directories(root / "pile");
    make_partitioned(root / "pile" / "parts.img");
    auto result = on_data({"add-images", "--describe", "{name}|{stem}", "pile"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "AA\tpile/parts.img@1\t1\t1\nAB\tpile/parts.img@5\t1\t5\n");
    EXPECT_EQ(result.err, "quorbin: add-images: 2 of 2 images added\n");
    EXPECT_NE(
        catalog().find("AA. A:\\ ----------------------> parts.img@1|parts@1\r\nAA. A:\\P1.TXT"),
        std::string::npos);
    EXPECT_NE(
        catalog().find("AB. A:\\ ----------------------> parts.img@5|parts@5\r\nAB. A:\\P5.TXT"),
        std::string::npos);

    auto named = on_data({"add-images", "--from", "BA", "pile/parts.img"});
    EXPECT_EQ(named.out, "BA\tpile/parts.img@1\t1\t1\nBB\tpile/parts.img@5\t1\t5\n");

    auto rescanned = on_data({"rescan", "AB"});
    EXPECT_EQ(rescanned.status, 0) << rescanned.err;
    EXPECT_EQ(rescanned.err, "quorbin: rescan: AB is scanned from its recorded source " +
                                 (root / "pile" / "parts.img@5").string() + "\n");
    auto added = on_data({"add", "CA", "Fifth", "--drive", "pile/parts.img@5"});
    EXPECT_EQ(added.status, 0) << added.err;
    auto linux_part = on_data({"add", "CB", "Second", "--drive", "pile/parts.img@2"});
    EXPECT_EQ(linux_part.status, 1);
    EXPECT_NE(linux_part.err.find("the scan of A: (pile/parts.img@2) failed"), std::string::npos)
        << linux_part.err;
}

// A zip or 7z of several images gives each, in the archive's order, its files that are no images
// left out, and each FAT partition of a partitioned one; one of a single image is that image;
// one of none is passed over in a walk.
TEST_F(add_images_volumes_test, each_image_of_an_archive_is_a_disk_of_its_own) {
    fs::path staging = root / "staging";
    fs::create_directories(staging / "DISKS");
    make_image(staging / "DISKS" / "ONE.IMG", {{"ONE.TXT", "1"}});
    make_image(staging / "TWO.IMG", {{"TWO.TXT", "22"}});
    make_partitioned(staging / "PARTS.IMG");
    test_support::write_file(staging / "README.TXT", "two disks\n");
    test_support::write_file(staging / "NOTES.TXT", "and notes\n");
    fs::create_directories(root / "pile");
    const std::string s = quoted(staging);
    shell("cd " + s + " && zip -q -X ../pile/set.zip DISKS/ONE.IMG README.TXT TWO.IMG PARTS.IMG");
    shell("cd " + s + " && 7z a -bd -bso0 ../pile/set.7z DISKS/ONE.IMG README.TXT TWO.IMG");
    shell("cd " + s + " && zip -q -X ../pile/single.zip TWO.IMG");
    shell("cd " + s + " && zip -q -X ../pile/texts.zip README.TXT NOTES.TXT");
    auto result = on_data({"add-images", "--describe", "{name}|{stem}", "pile"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "AA\tpile/set.7z/DISKS/ONE.IMG\t1\t1\n"
                          "AB\tpile/set.7z/TWO.IMG\t1\t2\n"
                          "AC\tpile/set.zip/DISKS/ONE.IMG\t1\t1\n"
                          "AD\tpile/set.zip/TWO.IMG\t1\t2\n"
                          "AE\tpile/set.zip/PARTS.IMG@1\t1\t1\n"
                          "AF\tpile/set.zip/PARTS.IMG@5\t1\t5\n"
                          "AG\tpile/single.zip\t1\t2\n");
    for (std::string_view header :
         {"AA. A:\\ ----------------------> set.7z/DISKS/ONE.IMG|set/DISKS/ONE\r\n",
          "AD. A:\\ ----------------------> set.zip/TWO.IMG|set/TWO\r\n",
          "AF. A:\\ ----------------------> set.zip/PARTS.IMG@5|set/PARTS@5\r\n",
          "AG. A:\\ ----------------------> single.zip|single\r\n"})
        EXPECT_NE(catalog().find(header), std::string::npos) << header;
    EXPECT_NE(
        result.err.find("quorbin: add-images: pile/set.zip/DISKS/ONE.IMG is identical to disk AA "
                        "(set.7z/DISKS/ONE.IMG|set/DISKS/ONE)\n"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(
                  "quorbin: add-images: pile/texts.zip: skipped, an archive that holds no disk "
                  "image\nquorbin: add-images: 7 of 7 images added; skipped 1 file: 1 archive "
                  "of no disk image\n"),
              std::string::npos)
        << result.err;

    auto rescanned = on_data({"rescan", "AD"});
    EXPECT_EQ(rescanned.status, 0) << rescanned.err;
    auto member = on_data({"add", "ZZ", "Member", "--drive", "pile/set.zip/DISKS/ONE.IMG"});
    EXPECT_EQ(member.status, 0) << member.err;
    auto missing = on_data({"add", "ZY", "Missing", "--drive", "pile/set.zip/THREE.IMG"});
    EXPECT_EQ(missing.status, 1);
}

} // namespace
