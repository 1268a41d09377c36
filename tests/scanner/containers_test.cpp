// The compressed containers of images, read from the open file: floppy images made by mtools,
// wrapped by gzip, xz, zstd, zip and 7z, come back byte for byte, each member of an archive by
// its name; a member that is not there, a cut or damaged archive, an encrypted one and one that
// decodes past 300 MiB each fail with a reason, and never give other bytes as an image.
#include "tests/fat_images.h"
#include "tests/scanner/scanner_fixture.h"

#include <algorithm>

using namespace scanner_fixture;
namespace fi = fat_images;
using scanner::image_format;

namespace {

const std::string too_large = "it decodes to more than 300 MiB, the most that is read in memory";

struct decoded {
    bool ok = false;
    std::string bytes;
    std::string why;
};

struct listed {
    bool ok = false;
    std::vector<std::string> names;
    std::string why;
};

// The member of the container at the path, as decode_container gives it; the file's offset is
// checked to be left where it was.
decoded decode(const fs::path& path, image_format format, std::string_view member = "") {
    decoded d;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    std::vector<std::uint8_t> out;
    d.ok = scanner::decode_container(fd, format, member, out, d.why);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7) << "the caller's offset moved";
    ::close(fd);
    d.bytes.assign(out.begin(), out.end());
    if (d.ok) {
        EXPECT_EQ(d.why, "");
    } else {
        EXPECT_TRUE(out.empty() && !d.why.empty());
    }
    return d;
}

listed members(const fs::path& path, image_format format) {
    listed l;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    l.ok = scanner::container_members(fd, format, l.names, l.why);
    ::close(fd);
    if (!l.ok) {
        EXPECT_TRUE(l.names.empty() && !l.why.empty());
    }
    return l;
}

// The format that the file's first bytes tell.
image_format format_of(const fs::path& path) {
    std::string head = read_file(path).substr(0, scanner::format_probe_bytes);
    return scanner::detect_image_format(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(),
                                        fs::file_size(path));
}

class containers_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/containers-test-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ASSERT_TRUE(fi::tools_present()) << "mtools, dosfstools and crc32 are needed (scripts/test installs them)";
        ASSERT_EQ(std::system("command -v gzip xz zstd 7z zip >/dev/null"), 0)
            << "gzip, xz, zstd, 7z and zip are needed (scripts/test installs them)";
        // Three floppies of two sizes, each with files of its own, in a folder tree to archive.
        fs::create_directories(tree() / "DISKS" / "EMPTY");
        make_floppy(tree() / "GAME1.IMG", fi::formats::f1440, "GAME1");
        make_floppy(tree() / "DISKS" / "GAME2.IMG", fi::formats::f1440, "GAME2");
        make_floppy(tree() / "DISKS" / "TOOLS.IMA", fi::formats::f720, "TOOLS");
        write_file(tree() / "README.TXT", "three floppies\r\n");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path tree() const { return root / "tree"; }
    fs::path image(std::string_view member) const { return tree() / member; }
    // The image that a member (GAME1.IMG for the one of a single stream) was made from.
    std::string original(std::string_view member) const { return read_file(image(member.empty() ? "GAME1.IMG" : member)); }

    void make_floppy(const fs::path& path, const std::string& make, const std::string& label) {
        fi::image_plan plan;
        plan.make = make;
        plan.label = label;
        plan.files = {fi::plain_file("README.TXT", "disk " + label + "\r\n"),
                      fi::plain_file(label + ".EXE", std::string(30000, static_cast<char>(label.back())))};
        fi::make_image(path, plan, root / "staged");
    }

    // Runs the command in the tree (the archive names are those of `tree`); the file it made.
    fs::path made(const std::string& command, const std::string& name) {
        fi::run_tool("cd " + fi::shell_quoted(tree()) + " && " + command);
        return tree() / name;
    }
};

TEST_F(containers_test, EachSingleStreamGivesItsImageByteForByte) {
    std::string original = read_file(image("GAME1.IMG"));
    struct row {
        const char* command;
        const char* name;
        image_format format;
        std::string expected;
    } rows[] = {
        {"gzip -9 -k GAME1.IMG", "GAME1.IMG.gz", image_format::gzip, original},
        {"gzip -c GAME1.IMG | cat - GAME1.IMG.gz > TWICE.gz", "TWICE.gz", image_format::gzip, original + original},
        {"xz -k GAME1.IMG", "GAME1.IMG.xz", image_format::xz, original},
        {"zstd -q -19 -k GAME1.IMG", "GAME1.IMG.zst", image_format::zstd, original},
        {"gzip -c DISKS/TOOLS.IMA > TOOLS.GZ", "TOOLS.GZ", image_format::gzip, read_file(image("DISKS/TOOLS.IMA"))},
        {"gzip -c < /dev/null > EMPTY.GZ", "EMPTY.GZ", image_format::gzip, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        fs::path archive = made(r.command, r.name);
        EXPECT_EQ(format_of(archive), r.format);
        listed l = members(archive, r.format);
        EXPECT_TRUE(l.ok) << l.why;
        EXPECT_EQ(l.names, std::vector<std::string>{""});
        decoded d = decode(archive, r.format);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.bytes == r.expected) << d.bytes.size() << " bytes";
    }
}

TEST_F(containers_test, ArchivesGiveEachMemberByNameAndNoFolder) {
    std::vector<std::string> expected = {"DISKS/GAME2.IMG", "DISKS/TOOLS.IMA", "GAME1.IMG", "README.TXT"};
    struct row {
        const char* command;
        const char* name;
        image_format format;
        std::vector<std::string> names;
    } rows[] = {
        {"zip -q -r ALL.ZIP GAME1.IMG README.TXT DISKS", "ALL.ZIP", image_format::zip, expected},
        {"zip -q -0 -r STORED.ZIP GAME1.IMG README.TXT DISKS", "STORED.ZIP", image_format::zip, expected},
        {"zip -q -9 -j GAME1.IMZ GAME1.IMG", "GAME1.IMZ", image_format::zip, {"GAME1.IMG"}},
        {"7z a -bd ALL.7Z GAME1.IMG README.TXT DISKS >/dev/null", "ALL.7Z", image_format::seven_zip, expected},
        // Two 1.44M images before a member of a solid 7z end on a 64 KiB boundary of its stream.
        {"7z a -bd PAIR.7Z GAME1.IMG DISKS/GAME2.IMG README.TXT >/dev/null", "PAIR.7Z", image_format::seven_zip,
         {"DISKS/GAME2.IMG", "GAME1.IMG", "README.TXT"}},
        {"7z a -bd -ms=off APART.7Z GAME1.IMG README.TXT DISKS >/dev/null", "APART.7Z", image_format::seven_zip,
         expected},
        {"7z a -bd -tzip SEVEN.ZIP GAME1.IMG README.TXT DISKS >/dev/null", "SEVEN.ZIP", image_format::zip, expected},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        fs::path archive = made(r.command, r.name);
        EXPECT_EQ(format_of(archive), r.format);
        listed l = members(archive, r.format);
        ASSERT_TRUE(l.ok) << l.why;
        std::sort(l.names.begin(), l.names.end());
        EXPECT_EQ(l.names, r.names);
        // The last member first, then in order: a member of a solid 7z is found whatever came before.
        std::vector<std::string> order = r.names;
        order.insert(order.begin(), order.back());
        for (const std::string& member : order) {
            SCOPED_TRACE(member);
            decoded d = decode(archive, r.format, member);
            ASSERT_TRUE(d.ok) << d.why;
            EXPECT_TRUE(d.bytes == read_file(image(member))) << d.bytes.size() << " bytes";
        }
    }
}

TEST_F(containers_test, NamesOutsideAsciiComeInUtf8) {
    fs::copy_file(image("GAME1.IMG"), tree() / "JEU\xC3\x89T\xC3\x89.IMG");
    for (auto [command, name, format] :
         {std::tuple{"7z a -bd NAMES.7Z JEU*.IMG >/dev/null", "NAMES.7Z", image_format::seven_zip},
          std::tuple{"7z a -bd -tzip NAMES.ZIP JEU*.IMG >/dev/null", "NAMES.ZIP", image_format::zip}}) {
        SCOPED_TRACE(command);
        fs::path archive = made(command, name);
        listed l = members(archive, format);
        ASSERT_TRUE(l.ok) << l.why;
        EXPECT_EQ(l.names, std::vector<std::string>{"JEU\xC3\x89T\xC3\x89.IMG"});
        decoded d = decode(archive, format, "JEU\xC3\x89T\xC3\x89.IMG");
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.bytes == read_file(image("GAME1.IMG")));
    }
}

TEST_F(containers_test, AMemberThatIsNotThereIsRefusedWithItsName) {
    fs::path zip = made("zip -q -r ALL.ZIP GAME1.IMG DISKS", "ALL.ZIP");
    fs::path seven = made("7z a -bd ALL.7Z GAME1.IMG DISKS >/dev/null", "ALL.7Z");
    fs::path gz = made("gzip -k GAME1.IMG", "GAME1.IMG.gz");
    struct row {
        fs::path archive;
        image_format format;
        std::string member;
        std::string why;
    } rows[] = {
        {zip, image_format::zip, "NOPE.IMG", "it holds no member NOPE.IMG"},
        {zip, image_format::zip, "DISKS", "it holds no member DISKS"},          // a folder
        {zip, image_format::zip, "DISKS/EMPTY/", "it holds no member DISKS/EMPTY/"},
        {zip, image_format::zip, "game1.img", "it holds no member game1.img"}, // names are exact
        {zip, image_format::zip, "", "it holds no member "},
        {zip, image_format::zip, "X\x1B[2J\x07", "it holds no member X?[2J?"}, // nothing drives the terminal
        {seven, image_format::seven_zip, "DISKS/NOPE.IMG", "it holds no member DISKS/NOPE.IMG"},
        {seven, image_format::seven_zip, "DISKS", "it holds no member DISKS"},
        {gz, image_format::gzip, "GAME1.IMG", "it holds one image, and no member GAME1.IMG"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.member);
        decoded d = decode(r.archive, r.format, r.member);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.why, r.why);
    }
}

// A file cut short fails, or (a zip cut in its central directory's last bytes, whose members
// are each checked by their CRC-32) gives the whole image: never a part of one.
TEST_F(containers_test, ACutContainerFailsOrGivesTheWholeImage) {
    struct row {
        const char* command;
        const char* name;
        image_format format;
        bool single;
    } rows[] = {
        {"gzip -k GAME1.IMG", "GAME1.IMG.gz", image_format::gzip, true},
        {"xz -k GAME1.IMG", "GAME1.IMG.xz", image_format::xz, true},
        {"zstd -q -k GAME1.IMG", "GAME1.IMG.zst", image_format::zstd, true},
        {"zip -q ALL.ZIP GAME1.IMG DISKS/GAME2.IMG", "ALL.ZIP", image_format::zip, false},
        {"7z a -bd ALL.7Z GAME1.IMG DISKS/GAME2.IMG >/dev/null", "ALL.7Z", image_format::seven_zip, false},
    };
    for (const row& r : rows) {
        fs::path archive = made(r.command, r.name);
        std::string whole = read_file(archive);
        std::size_t size = whole.size();
        for (std::size_t keep : {std::size_t{10}, size / 3, size / 2, size - 8, size - 1}) {
            SCOPED_TRACE(std::string(r.name) + " cut to " + std::to_string(keep));
            fs::path cut = root / "cut";
            write_file(cut, std::string_view(whole).substr(0, keep));
            std::size_t failed = members(cut, r.format).ok ? 0 : 1;
            for (const std::string& member : std::vector<std::string>{"", "GAME1.IMG", "DISKS/GAME2.IMG"}) {
                if (r.single != member.empty()) continue;
                decoded d = decode(cut, r.format, member);
                if (!d.ok) ++failed;
                else EXPECT_TRUE(d.bytes == original(member)) << member << " decodes to other bytes";
            }
            if (r.single || keep == size / 2) {
                EXPECT_GT(failed, 0u);
            }
        }
    }
}

// A damaged container fails with a reason: a byte changed in the middle of the compressed data,
// and for gzip in each field of the trailer that checks a member. No member decodes to other
// bytes than its image.
TEST_F(containers_test, ADamagedContainerNeverGivesOtherBytes) {
    struct row {
        const char* command;
        const char* name;
        image_format format;
        std::vector<long> from_end; // bytes before the end to change; positive from the middle
    } rows[] = {
        {"gzip -k GAME1.IMG", "GAME1.IMG.gz", image_format::gzip, {0, -8, -5, -4, -1}}, // CRC-32, then length
        {"xz -k GAME1.IMG", "GAME1.IMG.xz", image_format::xz, {0, 100}},
        {"zstd -q -k GAME1.IMG", "GAME1.IMG.zst", image_format::zstd, {0, -2}},
        {"zip -q ALL.ZIP GAME1.IMG DISKS/GAME2.IMG", "ALL.ZIP", image_format::zip, {0}},
        {"zip -q -0 STORED.ZIP GAME1.IMG DISKS/GAME2.IMG", "STORED.ZIP", image_format::zip, {0, 200}},
        {"7z a -bd ALL.7Z GAME1.IMG DISKS/GAME2.IMG >/dev/null", "ALL.7Z", image_format::seven_zip, {0}},
    };
    for (const row& r : rows) {
        fs::path archive = made(r.command, r.name);
        std::string whole = read_file(archive);
        for (long at : r.from_end) {
            std::size_t place = at < 0 ? whole.size() + at : whole.size() / 2 + at;
            SCOPED_TRACE(std::string(r.name) + " changed at " + std::to_string(place));
            std::string changed = whole;
            changed[place] = static_cast<char>(changed[place] ^ 0x10);
            fs::path damaged = root / "damaged";
            write_file(damaged, changed);
            listed l = members(damaged, r.format);
            std::size_t failed = l.ok ? 0 : 1;
            for (const std::string& member : l.names) {
                decoded d = decode(damaged, r.format, member);
                if (!d.ok) ++failed;
                else EXPECT_TRUE(d.bytes == original(member)) << member << " decodes to other bytes";
            }
            EXPECT_GT(failed, 0u) << "the damage went unnoticed";
        }
    }
}

TEST_F(containers_test, EncryptedMembersAndArchivesAreRefusedAndTheOthersRead) {
    fs::path zip = made("zip -q -P secret MIXED.ZIP GAME1.IMG && zip -q MIXED.ZIP README.TXT", "MIXED.ZIP");
    fs::path aes = made("7z a -bd -tzip -psecret -mem=AES256 AES.ZIP GAME1.IMG >/dev/null", "AES.ZIP");
    fs::path seven = made("7z a -bd -psecret LOCKED.7Z GAME1.IMG >/dev/null", "LOCKED.7Z");
    fs::path names_too = made("7z a -bd -psecret -mhe=on HIDDEN.7Z GAME1.IMG >/dev/null", "HIDDEN.7Z");
    const std::string refused = "GAME1.IMG is encrypted, and an encrypted member is not read";
    for (auto [archive, format] :
         {std::pair{zip, image_format::zip}, {aes, image_format::zip}, {seven, image_format::seven_zip}}) {
        SCOPED_TRACE(archive.filename().string());
        listed l = members(archive, format);
        ASSERT_TRUE(l.ok) << l.why;
        EXPECT_NE(std::find(l.names.begin(), l.names.end(), "GAME1.IMG"), l.names.end());
        decoded d = decode(archive, format, "GAME1.IMG");
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.why, refused);
    }
    decoded plain = decode(zip, image_format::zip, "README.TXT");
    ASSERT_TRUE(plain.ok) << plain.why;
    EXPECT_EQ(plain.bytes, read_file(image("README.TXT")));
    listed hidden = members(names_too, image_format::seven_zip);
    EXPECT_FALSE(hidden.ok);
    EXPECT_EQ(hidden.why, "it is encrypted, and an encrypted archive is not read");
    EXPECT_FALSE(decode(names_too, image_format::seven_zip, "GAME1.IMG").ok);
}

// What is decoded is counted, never taken from the container: an image of 301 MiB (of zeros,
// which every format makes small) is refused in each, and one of exactly 300 MiB is read. A zip
// whose size fields say 1.44M of a member that decodes to 301 MiB is refused too.
TEST_F(containers_test, AnImagePastThreeHundredMiBIsRefusedInEachContainer) {
    fi::run_tool("cd " + fi::shell_quoted(tree()) + " && truncate -s 301M BIG.IMG && truncate -s 300M LIMIT.IMG");
    struct row {
        const char* command;
        const char* name;
        image_format format;
        std::string member;
    } rows[] = {
        {"gzip -1 -c BIG.IMG > BIG.GZ", "BIG.GZ", image_format::gzip, ""},
        {"xz -0 -T1 -c BIG.IMG > BIG.XZ", "BIG.XZ", image_format::xz, ""},
        {"zstd -q -1 -c BIG.IMG > BIG.ZST", "BIG.ZST", image_format::zstd, ""},
        {"zip -q -1 BIG.ZIP BIG.IMG", "BIG.ZIP", image_format::zip, "BIG.IMG"},
        {"7z a -bd -mx1 BIG.7Z BIG.IMG >/dev/null", "BIG.7Z", image_format::seven_zip, "BIG.IMG"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::path archive = made(r.command, r.name);
        decoded d = decode(archive, r.format, r.member);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.why, too_large);
    }
    for (auto [command, name, format, member] :
         {std::tuple{"gzip -1 -c LIMIT.IMG > LIMIT.GZ", "LIMIT.GZ", image_format::gzip, ""},
          std::tuple{"zip -q -1 LIMIT.ZIP LIMIT.IMG", "LIMIT.ZIP", image_format::zip, "LIMIT.IMG"}}) {
        SCOPED_TRACE(name);
        decoded d = decode(made(command, name), format, member);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.bytes == std::string(std::size_t{300} << 20, '\0')) << d.bytes.size() << " bytes";
    }
    // The sizes a zip keeps of its member: in its local header and its central directory entry.
    fs::path lying = made("cp BIG.ZIP LYING.ZIP", "LYING.ZIP");
    std::string bytes = read_file(lying);
    const std::string small = "\x00\x80\x16\x00"; // 1474560
    patch(lying, 22, small);
    std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    patch(lying, central + 24, small);
    decoded d = decode(lying, image_format::zip, "BIG.IMG");
    EXPECT_FALSE(d.ok);
}

TEST_F(containers_test, AFileOfAnotherKindIsNoContainerOfThatFormat) {
    fs::path gz = made("gzip -k GAME1.IMG", "GAME1.IMG.gz");
    fs::path zip = made("zip -q ONE.ZIP GAME1.IMG", "ONE.ZIP");
    fs::path bad_method = root / "BAD.GZ";
    write_file(bad_method, std::string("\x1F\x8B\x07\x00", 4) + std::string(100, 'x')); // no deflate
    for (auto [path, format] : {std::pair{image("GAME1.IMG"), image_format::gzip},
                                {image("GAME1.IMG"), image_format::xz},
                                {image("GAME1.IMG"), image_format::zstd},
                                {image("GAME1.IMG"), image_format::zip},
                                {image("GAME1.IMG"), image_format::seven_zip},
                                {zip, image_format::gzip},
                                {zip, image_format::seven_zip},
                                {gz, image_format::xz},
                                {gz, image_format::zip},
                                {gz, image_format::raw},
                                {bad_method, image_format::gzip}}) {
        SCOPED_TRACE(path.filename().string() + " as " + std::string(scanner::image_format_name(format)));
        listed l = members(path, format);
        EXPECT_FALSE(l.ok);
        bool named = format == image_format::zip || format == image_format::seven_zip;
        decoded d = decode(path, format, named ? "GAME1.IMG" : "");
        EXPECT_FALSE(d.ok);
    }
}

} // namespace
