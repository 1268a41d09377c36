// add-images and what the scan tells of each image before it is added: an image identical to a
// disk catalogued or added before it in the run is named (and with --skip-duplicates not
// added), and {dat} is the game a --dat file lists it as. The scan's details (DS-DISK.DAT) are
// put beside each scan by an interpreter that runs the real one first, from the hashes worked
// out here.
#include "tests/commands/hashes_support.h"
#include "tests/commands/writing_support.h"

#include "store/store.h"

using namespace commands_test;
using test_support::file_bytes;

namespace {

class add_images_details_test : public writing_test {
  protected:
    void SetUp() override {
        writing_test::SetUp();
        interpreter = root / "scan-details";
        test_support::write_file(interpreter, "#!/bin/sh\n'" + interpreter_program() +
                                                  "' \"$@\" || exit $?\n"
                                                  "if [ -f \"$QUORBIN_DRIVE_A.scan\" ]; then cp \"$QUORBIN_DRIVE_A.scan\" DS-DISK.DAT; fi\n");
        fs::permissions(interpreter, fs::perms::owner_all);
    }

    // An image of the files, with the details its scan gives; their hashes.
    digest make(const std::string& name, const std::vector<floppy_file>& files) {
        make_image(root / name, files);
        return describe(name);
    }
    digest describe(const std::string& name) {
        std::string bytes = file_bytes(root / name);
        digest d = digest_of(bytes);
        store::disk_details details;
        details.source = (root / name).string();
        details.image_size = details.volume_size = bytes.size();
        details.crc32 = details.file_crc32 = d.crc32;
        details.md5 = details.file_md5 = d.md5;
        details.sha1 = details.file_sha1 = d.sha1;
        test_support::write_file(root / (name + ".scan"), store::scan_disk_line(details) + "\r\n");
        return d;
    }
    run_result add_images(std::vector<std::string> args) {
        args.insert(args.begin(), "add-images");
        return on_data(args, {"COMSPEC=" + interpreter.string()});
    }

    fs::path interpreter;
};

TEST_F(add_images_details_test, names_an_image_identical_to_a_disk_catalogued_and_skips_it_when_asked) {
    digest x = make("x.img", {{"X.TXT", "x"}});
    make("y.img", {{"Y.TXT", "y"}});
    fs::copy_file(root / "x.img", root / "x-copy.img");
    fs::copy_file(root / "y.img", root / "y-copy.img");
    describe("x-copy.img");
    describe("y-copy.img");
    ASSERT_EQ(on_data({"add", "AA", "x disk", "--drive", "x.img"}).status, 0);
    // The catalogued disk's details, as the add records them.
    store::disk_details details;
    details.sha1 = x.sha1;
    test_support::write_file(data / "DISKINFO.DAT",
                             store::disk_details_line(store::disk_header_line("AA", "A:", "x disk"), details) + "\r\n");
    fs::path kept = root / "kept";
    fs::copy(data, kept);

    run_result result = add_images({"x-copy.img", "y.img", "y-copy.img"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("quorbin: add-images: x-copy.img is identical to disk AA (x disk)\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("quorbin: add-images: y-copy.img is identical to disk AC (y.img)\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("3 of 3 images added"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "AB\tx-copy.img\t1\t1\nAC\ty.img\t1\t1\nAD\ty-copy.img\t1\t1\n");

    fs::remove_all(data);
    fs::rename(kept, data);
    std::string before = catalog();
    result = add_images({"--skip-duplicates", "x-copy.img", "y.img", "y-copy.img"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("x-copy.img is identical to disk AA (x disk)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("y-copy.img is identical to disk AB (y.img)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 of 3 images added; identical to a disk catalogued, not added: x-copy.img y-copy.img\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "AB\ty.img\t1\t1\n");
    EXPECT_EQ(catalog(), before + store::disk_header_line("AB", "A:", "y.img") + "\r\nAB. A:\\Y.TXT                1\r\n");

    // The details of an earlier scan are never taken for an image's own.
    make_image(root / "z.img", {{"Z.TXT", "z"}});
    fs::copy_file(root / "x-copy.img.scan", data / "DS-DISK.DAT", fs::copy_options::overwrite_existing);
    result = add_images({"z.img"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("identical"), std::string::npos) << result.err;
}

TEST_F(add_images_details_test, describes_an_image_by_the_game_a_dat_lists_it_as) {
    digest x = make("x.img", {{"X.TXT", "x"}});
    digest y = make("y.img", {{"Y.TXT", "y"}});
    make("z.img", {{"Z.TXT", "z"}});
    test_support::write_file(root / "games.xml",
                             "<datafile><game name=\"Game X &amp; more\"><rom name=\"x.img\" sha1=\"" + x.sha1 +
                                 "\"/></game></datafile>\n");
    test_support::write_file(root / "games.dat", "game ( name \"Caf\xC3\xA9, the game\" rom ( name y.img size " +
                                                     std::to_string(file_bytes(root / "y.img").size()) +
                                                     " crc " + y.crc32 + " ) )\n");
    run_result result =
        add_images({"--dat", "games.xml", "--dat", "games.dat", "--describe", "{dat} ({name})", "x.img", "y.img", "z.img"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string bytes = catalog();
    for (const std::string& header : {store::disk_header_line("AA", "A:", "Game X & more (x.img)"),
                                      store::disk_header_line("AB", "A:", "Caf\x82_ the game (y.img)"),
                                      store::disk_header_line("AC", "A:", "z.img (z.img)")})
        EXPECT_NE(bytes.find(header + "\r\n"), std::string::npos) << header << "\n" << bytes;

    // A DAT that cannot be read stops the run before any image, naming it and the line.
    test_support::write_file(root / "broken.dat", "game (\n name G\n");
    std::string before = catalog();
    for (const auto& [dat, message] : {std::pair{"broken.dat", "add-images: --dat broken.dat: line 3: the file ends inside a block"},
                                       {"missing.dat", "add-images: --dat missing.dat: No such file or directory"}}) {
        SCOPED_TRACE(dat);
        result = add_images({"--dat", dat, "x.img"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(catalog(), before);
    }
}

} // namespace
