// --tree on the writing commands: the deep scan for one run, and LONGNAME.DAT kept in step with
// the catalogue by the add, the rescan and the delete. And --drive reaching the drive that
// TALLYDIR scans even where GETDRIVE.DAT names another letter than the settings.
#include "tests/commands/writing_support.h"

using namespace commands_test;
using test_support::file_bytes;

namespace {

class deep_scan_test : public writing_test {
  protected:
    std::string long_names() const {
        return fs::exists(data / "LONGNAME.DAT") ? file_bytes(data / "LONGNAME.DAT") : "";
    }
};

TEST_F(deep_scan_test, long_names_follow_the_disks_lines_through_add_rescan_and_delete) {
    make_image(root / "one.img", {{"A/", ""}, {"A/Long Name One.txt", "one"}});
    make_image(root / "two.img", {{"A/", ""}, {"A/B/", ""}, {"A/B/Second Long.txt", "two!"}});
    make_image(root / "other.img", {{"Other Disk File.doc", "other"}});
    const std::string one = "XY. A:\\A\\LONGNA~1.TXT,\"Long Name One.txt\"\r\n";
    const std::string two = "XY. A:\\A\\B\\SECOND~1.TXT,\"Second Long.txt\"\r\n";
    const std::string other = "OT. A:\\OTHERD~1.DOC,\"Other Disk File.doc\"\r\n";

    auto added = on_data({"add", "XY", "deep", "--drive", "one.img", "--tree"});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(on_data({"add", "OT", "other", "--drive", "other.img", "--tree"}).status, 0);
    EXPECT_NE(catalog().find("XY. A:\\A\\LONGNA~1.TXT         3\r\n"), std::string::npos) << catalog();
    EXPECT_EQ(long_names(), one + other);

    // The new long names stand where the disk stands in the catalogue, before OT's, so that
    // export, which walks both files in the catalogue's order, gives each its file line's.
    ASSERT_EQ(on_data({"rescan", "XY", "--drive", "two.img", "--tree"}).status, 0);
    EXPECT_NE(catalog().find("XY. A:\\A\\B\\SECOND~1.TXT         4\r\n"), std::string::npos) << catalog();
    EXPECT_EQ(catalog().find("LONGNA~1"), std::string::npos);
    EXPECT_EQ(long_names(), two + other) << "the old long names go, the new ones come";
    auto exported = on_data({"export", "--csv"});
    // The first seven fields of each record: the catalogue's and LONGNAME.DAT's.
    std::string plain;
    for (std::size_t at = 0, end; (end = exported.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::size_t cut = at;
        for (int k = 0; k < 7; ++k) cut = exported.out.find(',', cut + (k > 0 ? 1 : 0));
        plain += exported.out.substr(at, std::min(cut, end) - at) + "\n";
    }
    EXPECT_EQ(plain, "id,drive,description,name,size,type,long_name\n"
                     "XY,A:,deep,A,0,folder,\n"
                     "XY,A:,deep,A\\B,0,folder,\n"
                     "XY,A:,deep,A\\B\\SECOND~1.TXT,4,file,Second Long.txt\n"
                     "OT,A:,other,OTHERD~1.DOC,5,file,Other Disk File.doc\n")
        << "the folders of the deep scan are told from files";

    ASSERT_EQ(on_data({"rescan", "XY", "--drive", "two.img"}).status, 0);
    EXPECT_EQ(catalog().find("XY. A:\\A\\B"), std::string::npos) << "root only without --tree";
    EXPECT_EQ(long_names(), other);

    ASSERT_EQ(on_data({"rescan", "XY", "--drive", "two.img", "--tree"}).status, 0);
    EXPECT_EQ(long_names(), two + other);
    ASSERT_EQ(on_data({"delete", "XY"}).status, 0);
    EXPECT_EQ(long_names(), other);
    EXPECT_EQ(catalog().find("XY."), std::string::npos);
}

TEST_F(deep_scan_test, the_drive_given_is_the_drive_scanned) {
    make_image(root / "one.img", {{"ONLY.TXT", "x"}});
    test_support::write_file(data / "GETDRIVE.DAT", "B:\r\n"); // not the settings' A:
    auto result = on_data({"add", "GD", "getdrive", "--drive", "one.img"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(catalog().find("GD. A:\\ONLY.TXT"), std::string::npos) << catalog();
}

} // namespace
