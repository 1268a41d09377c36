// The TeleDisk reader. Normal images are written by libdsk's dsktrans from raw images that mtools
// makes, of each floppy size; advanced ones by the tests' own LZSS-Huffman coder
// (tests/scanner/teledisk_encoder.h), which dsktrans reads back to the raw twin, so that the
// coder is proven by a reader other than ours. Small images built field by field give each
// sector encoding, each flag, damaged and cut structures and hostile counts; one advanced image
// is kept as bytes, its first code worked out by hand.
#include "scanner/scanner.h"
#include "tests/fat_images.h"
#include "tests/scanner/teledisk_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace fi = fat_images;
namespace td = teledisk_encoder;

struct decoded {
    bool ok = false;
    scanner::decoded_image image;
    std::string why;
};

decoded decode(std::string_view file) {
    decoded d;
    d.ok = scanner::decode_teledisk(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(),
                                    d.image, d.why);
    return d;
}

std::string bytes_of(const scanner::decoded_image& image) {
    return {image.bytes.begin(), image.bytes.end()};
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that neither the pattern nor the RLE encoding can shorten, so that dsktrans keeps
// their sectors raw.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class teledisk_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        char pattern[] = "/tmp/teledisk-test-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    // The image that dsktrans converts the input to, of the output type ("tele" or "raw").
    std::string dsktrans(const fs::path& input, const std::string& in_type,
                         const std::string& out_type, const std::string& options = "") {
        fs::path output = root / ("dsktrans." + out_type);
        fs::remove(output);
        fi::run_tool("dsktrans -itype " + in_type + " -otype " + out_type + " " + options + " " +
                     fi::shell_quoted(input) + " " + fi::shell_quoted(output) + " >/dev/null 2>&1");
        return read_bytes(output);
    }

    fs::path root;
};

TEST_F(teledisk_test, ImagesOfEachFloppySizeInBothModesDecodeToTheirRawTwin) {
    ASSERT_TRUE(fi::tools_present())
        << "mtools and dosfstools are needed (scripts/test installs them)";
    ASSERT_EQ(std::system("command -v dsktrans >/dev/null"), 0)
        << "dsktrans is needed (libdsk-utils)";
    namespace f = fi::formats;
    struct row {
        const std::string& make;
        std::string comment; // given to dsktrans: the image then has a comment block
    } rows[] = {
        {f::f160, ""},    {f::f180, ""},    {f::f320, "A comment of one line"}, {f::f360, ""},
        {f::f720, ""},    {f::f1200, ""},   {f::f1440, "Two\nlines"},           {f::f2880, ""},
        {f::dmf1680, ""}, {f::dmf1720, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.make);
        fi::image_plan plan;
        plan.make = r.make;
        plan.folders = {"GAMES"};
        plan.files = {fi::plain_file("README.TXT", "Read me first.\r\n"),
                      fi::plain_file("NOISE.BIN", noise(9000, 7)),
                      fi::plain_file("GAMES/CHESS.COM", std::string(3000, '\x90'))};
        plan.label = "TELEDISK";
        fs::path raw = root / "disk.img";
        fi::make_image(raw, plan, root / "scratch");
        std::string raw_bytes = read_bytes(raw);
        std::string options = r.comment.empty() ? "" : "-comment " + fi::shell_quoted(r.comment);
        std::string normal = dsktrans(raw, "raw", "tele", options);
        ASSERT_GT(normal.size(), 12u);
        ASSERT_EQ(normal.substr(0, 2), "TD");
        EXPECT_EQ(static_cast<unsigned char>(normal[7]) >> 7, r.comment.empty() ? 0 : 1);
        std::string advanced = td::advanced_of(normal);
        fs::path advanced_path = root / "advanced.td0";
        write_bytes(advanced_path, advanced);
        struct mode {
            const char* what;
            const std::string& file;
        } modes[] = {{"normal", normal}, {"advanced", advanced}};
        for (const mode& m : modes) {
            SCOPED_TRACE(m.what);
            decoded d = decode(m.file);
            ASSERT_TRUE(d.ok) << d.why;
            EXPECT_EQ(d.image.sector_bytes, 512u);
            EXPECT_TRUE(d.image.unavailable.empty());
            EXPECT_TRUE(bytes_of(d.image) == raw_bytes)
                << "decoded to " << d.image.bytes.size() << " bytes";
        }
        EXPECT_TRUE(dsktrans(advanced_path, "tele", "raw") == raw_bytes)
            << "dsktrans reads the coder's image back";
    }
}

// The boot sector of a 1K volume of two 512-byte sectors on one side of one cylinder, and the
// TeleDisk records of that disk, written out by hand: the comment block, one track of two
// sectors, the boot sector in RLE entries (28 bytes as they are, 241 times two zeros, 55 AA),
// the second sector as 256 times the pattern E5 E5, and the end of the tracks.
std::string hand_made_boot_sector() {
    std::string boot =
        std::string("\xEB\x3C\x90QUORBIN "
                    "\x00\x02\x01\x01\x00\x01\x10\x00\x02\x00\xF0\x01\x00\x02\x00\x01\x00",
                    28) +
        std::string(482, '\0') + "\x55\xAA";
    return boot;
}

const std::string hand_made_records = std::string(
    "\x81\xF8"                 // comment CRC, F881, of the 8 bytes of header and the text after it
    "\x08\x00"                 // the text is 8 bytes long
    "\x5A\x00\x02\x03\x04\x05" // made 1990-01-02 03:04:05 (years since 1900; months from 0)
    "QUORBIN\x00"              // one line, ended by NUL
    "\x02\x00\x00\x28"         // track: 2 sectors, cylinder 0, head 0, CRC 0D28's low byte
    "\x00\x00\x01\x02\x00\x6A" // sector 1 of cylinder 0, head 0: 512 bytes, no flags, data CRC
    "\x27\x00\x02"             // data block: 39 bytes with the encoding byte, RLE
    "\x00\x1C"                 // 28 bytes as they are:
    "\xEB\x3C\x90QUORBIN \x00\x02\x01\x01\x00\x01\x10\x00\x02\x00\xF0\x01\x00\x02\x00\x01\x00"
    "\x01\xF1\x00\x00"         // 2 bytes (1 x 2), 241 times: 00 00
    "\x00\x02\x55\xAA"         // 2 bytes as they are: 55 AA
    "\x00\x00\x02\x02\x00\xA8" // sector 2 of cylinder 0, head 0: 512 bytes, no flags, data CRC
    "\x05\x00\x01"             // data block: 5 bytes, repeated patterns
    "\x00\x01\xE5\xE5"         // 256 times E5 E5
    "\xFF\xFF\xFF\x34",        // the end of the tracks: 255 sectors (and CRC F234's low byte)
    86);

// The advanced image of those records: the header ("td", version 2.1, drive type 4, a comment,
// one side, CRC 2312), then their LZSS-Huffman stream. Its first code, that of 0x81 in the
// starting tree, is worked out by hand: in that tree of 627 nodes the leaf of symbol s is node s,
// and node n hangs from node 314 + n / 2, up to the root, 626. So 0x81 = 129 climbs through 378,
// 503, 565, 596, 612, 620 and 624 to the root; read from the root down, whether each node is a
// right child (odd) gives 0 0 0 0 1 1 0 1: the first byte, 0x0D.
const std::string hand_made_advanced =
    std::string("\x74\x64\x00\x00\x15\x00\x04\x80\x00\x01\x12\x23\x0D\x84\xCA\x63\x3C\xD8"
                "\x58\xEC\x7E\x43\x23\xDD\xF0\xF6\xFB\xDC\xEE\xAF\x6A\xD6\x05\xAA\xF6\x96"
                "\x59\x8D\xAD\x67\xDB\x67\x18\x0B\xD4\x3B\xF2\x07\x24\x03\x3A\xC9\xD6\xAE"
                "\xA1\x3A\x39\xCA\x90\xAB\xE4\x93\xC0\x93\xC1\x6F\xB2\x94\xA3\xBB\x36\x84"
                "\x09\x1C\x8D\x2F\x6B\x21\x17\x19\x8A\x3B\xEB\xDE\x00",
                85);

TEST_F(teledisk_test, AHandMadeAdvancedImageDecodesAsItsRecordsSay) {
    std::string expected = hand_made_boot_sector() + std::string(512, '\xE5');
    std::string normal = std::string("TD\0\0\x15\0\x04\x80\0\x01\x2A\x44", 12) + hand_made_records;
    EXPECT_EQ(td::le16(td::crc16(normal.substr(0, 10))), normal.substr(10, 2))
        << "the header's CRC";
    EXPECT_EQ(td::compress(hand_made_records), hand_made_advanced.substr(12))
        << "the coder writes the kept stream";
    for (const std::string* file :
         {static_cast<const std::string*>(&normal), &hand_made_advanced}) {
        SCOPED_TRACE(file->substr(0, 2));
        decoded d = decode(*file);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.image.unavailable.empty());
        EXPECT_TRUE(bytes_of(d.image) == expected);
        fs::path path = root / "hand.td0";
        write_bytes(path, *file);
        EXPECT_TRUE(dsktrans(path, "tele", "raw") == expected) << "dsktrans reads it so too";
    }
}

// A one-track image of 128-byte sectors: sector 1, the records given as sector 2 (with the
// count of sectors they hold), then sector 3.
std::string three_sector_image(const std::string& middle, unsigned middle_count = 1,
                               std::string_view signature = "TD") {
    std::string image = td::header(signature) + td::track(2 + middle_count, 0, 0) +
                        td::raw_sector(0, 0, 1, std::string(128, '1')) + middle +
                        td::raw_sector(0, 0, 3, std::string(128, '3')) +
                        std::string(td::end_of_tracks);
    return signature == "td" ? td::advanced_of(image) : image;
}

TEST_F(teledisk_test, EachEncodingAndFlagGivesTheSectorOrLeavesItUnavailable) {
    std::string data = noise(128, 3), pattern = std::string(64, 'A') + std::string(64, 'B');
    for (std::size_t k = 0; k < 64; ++k)
        pattern[k] = k % 2 ? 'b' : 'a', pattern[64 + k] = k % 2 ? 'd' : 'c';
    std::string runs = "WXYZ" + std::string(12, '\0');
    for (int k = 0; k < 28; ++k) runs += "1234";
    auto sector = [](std::string_view bytes, unsigned encoding, std::string_view encoded,
                     unsigned flags = 0, unsigned number = 2, unsigned size_code = 0) {
        return td::sector(0, 0, number, size_code, flags, bytes, encoding, encoded);
    };
    const std::string two_patterns = td::le16(32) + "ab" + td::le16(32) + "cd";
    const std::string rle = std::string("\x00\x04WXYZ", 6) + std::string("\x01\x06\x00\x00", 4) +
                            "\x02\x1C"
                            "1234";
    struct row {
        const char* what;
        std::string records;
        unsigned count = 1;
        std::string expected; // "": sector 2 is unavailable
    } rows[] = {
        {"raw", sector(data, 0, data), 1, data},
        {"raw, the block longer than the sector", sector(data, 0, data + "extra"), 1, data},
        {"repeated patterns, two entries", sector(pattern, 1, two_patterns), 1, pattern},
        {"RLE: bytes as they are, runs of 2 and of 4 bytes", sector(runs, 2, rle), 1, runs},
        {"read with a CRC error", sector(data, 0, data, 0x02), 1, ""},
        {"skipped as unallocated: no block", sector(data, 0, "", 0x10), 1, ""},
        {"an ID field without data: no block", sector(data, 0, "", 0x20), 1, ""},
        {"its data fails its CRC", sector(std::string(128, 'x'), 0, data), 1, ""},
        {"raw, the block too short", sector(data, 0, data.substr(0, 100)), 1, ""},
        {"patterns past the sector's end", sector(pattern, 1, td::le16(65) + "ab"), 1, ""},
        {"patterns that stop short", sector(pattern, 1, td::le16(32) + "ab"), 1, ""},
        {"RLE past the sector's end",
         sector(runs, 2, std::string("\x7F\x02", 2) + std::string(254, '1')), 1, ""},
        {"RLE that stops short", sector(runs, 2, std::string("\x00\x04WXYZ", 6)), 1, ""},
        {"an encoding there is none of", sector(data, 3, data), 1, ""},
        {"a block of no bytes, not even its encoding",
         td::sector(0, 0, 2, 0, 0, data, 0, "").substr(0, 6) + td::le16(0), 1, ""},
        {"a size code past 8192 bytes: left out", sector(data, 0, data, 0, 2, 7), 1, ""},
        {"no ID field, found outside a sector: left out", sector(data, 0, data, 0x40), 1, ""},
        {"a second copy after the first: the first is kept",
         sector(data, 0, data) + sector(pattern, 1, two_patterns), 2, data},
        {"a copy without an ID field numbered 100 widens nothing",
         sector(data, 0, data) + sector(data, 0, data, 0x40, 100), 2, data},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (std::string_view signature : {"TD", "td"}) {
            SCOPED_TRACE(signature);
            decoded d = decode(three_sector_image(r.records, r.count, signature));
            ASSERT_TRUE(d.ok) << d.why;
            ASSERT_EQ(d.image.bytes.size(), 3u * 128);
            EXPECT_EQ(d.image.sector_bytes, 128u);
            std::string bytes = bytes_of(d.image);
            EXPECT_EQ(bytes.substr(0, 128), std::string(128, '1'));
            EXPECT_EQ(bytes.substr(256), std::string(128, '3'));
            if (r.expected.empty()) {
                EXPECT_EQ(d.image.unavailable, (std::vector<bool>{false, true, false}));
            } else {
                EXPECT_TRUE(d.image.unavailable.empty());
                EXPECT_TRUE(bytes.substr(128, 128) == r.expected);
            }
        }
    }
}

TEST_F(teledisk_test, AnUnsoundStructureIsRefusedWithItsReason) {
    std::string good = three_sector_image(td::raw_sector(0, 0, 2, std::string(128, '2')));
    auto with = [&good](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    std::string old_advanced = td::header("td", 15) + std::string(good).substr(12);
    struct row {
        const char* what;
        std::string file;
        std::string reason; // "": decoded
    } rows[] = {
        {"sound", good, ""},
        {"the header's CRC fails", with(10, static_cast<char>(good[10] ^ 1)),
         "not a TeleDisk image (its header fails its check)"},
        {"a header changed under its CRC", with(4, 20),
         "not a TeleDisk image (its header fails its check)"},
        {"no signature", td::header("TE") + good.substr(12),
         "not a TeleDisk image (its header fails its check)"},
        {"shorter than a header", good.substr(0, 11),
         "not a TeleDisk image (its header fails its check)"},
        {"a track header's CRC fails", with(15, static_cast<char>(good[15] ^ 0x80)),
         "the header of track 0 fails its check"},
        {"advanced compression of version 1.5", old_advanced,
         "the advanced compression of versions before 2.0 is not read"},
        {"no track at all", td::header() + std::string(td::end_of_tracks), "no sector was found"},
        {"a comment whose CRC fails is not needed",
         td::header("TD", 21, 0x80) + td::le16(0) + td::comment("Hi").substr(2) + good.substr(12),
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode(r.file);
        EXPECT_EQ(d.ok, r.reason.empty()) << d.why;
        if (!r.reason.empty()) {
            EXPECT_EQ(d.why, "TeleDisk: " + r.reason);
        }
    }
}

TEST_F(teledisk_test, AnImageCutShortAnywhereIsRefused) {
    // Two tracks after a comment, sectors of each encoding, cut at every byte; and its advanced
    // twin, cut at every byte of its stream.
    std::string normal =
        td::header("TD", 21, 0x80) + td::comment("Cut me") + td::track(2, 0, 0) +
        td::raw_sector(0, 0, 1, noise(128, 5)) +
        td::sector(0, 0, 2, 0, 0, std::string(128, 'p'), 1, td::le16(64) + "pp") +
        td::track(2, 1, 0) +
        td::sector(1, 0, 1, 0, 0, std::string(128, 'r'), 2, std::string("\x01\x40", 2) + "rr") +
        td::raw_sector(1, 0, 2, noise(128, 6)) + std::string(td::end_of_tracks);
    std::string advanced = td::advanced_of(normal);
    ASSERT_TRUE(decode(normal).ok);
    ASSERT_TRUE(decode(advanced).ok);
    const std::set<std::string> reasons = {
        "TeleDisk: not a TeleDisk image (its header fails its check)",
        "TeleDisk: its comment is cut short", "TeleDisk: it ends before the end of its tracks",
        "TeleDisk: track 0 is cut short", "TeleDisk: track 1 is cut short"};
    std::string whole = bytes_of(decode(normal).image);
    for (const std::string* file : {&normal, &advanced}) {
        // In an advanced image the zeros that stand for the bits past the cut decode to noise.
        auto is_reason = [&](const std::string& why) {
            return reasons.contains(why) ||
                   (file == &advanced && why.starts_with("TeleDisk: the header of track ") &&
                    why.ends_with(" fails its check"));
        };
        for (std::size_t cut = 0; cut < file->size(); ++cut) {
            SCOPED_TRACE(file->substr(0, 2) + " cut at " + std::to_string(cut));
            decoded d = decode(file->substr(0, cut));
            // Only the bytes after the end of the tracks may go: the last 3 of a normal image,
            // and the bits of at most those 3 bytes and the padding in an advanced one.
            std::size_t spare = file == &normal ? 3 : 8;
            if (cut + spare < file->size()) {
                EXPECT_FALSE(d.ok);
            }
            if (d.ok) {
                EXPECT_TRUE(bytes_of(d.image) == whole);
            } else {
                EXPECT_TRUE(is_reason(d.why)) << d.why;
            }
        }
    }
}

TEST_F(teledisk_test, HostileCountsStopWithinBounds) {
    // A thousand tracks of 254 copies of one 8K sector: each copy after the first is dropped as
    // it is read, not kept until the layout (2 GB).
    std::string copies = td::header();
    std::string sector =
        td::sector(0, 0, 1, 6, 0, std::string(8192, 'c'), 1, td::le16(4096) + "cc");
    for (int t = 0; t < 1000; ++t) {
        copies += td::track(254, 0, 0);
        for (int k = 0; k < 254; ++k) copies += sector;
    }
    copies += td::end_of_tracks;
    decoded d = decode(copies);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.image.bytes.size(), 8192u);

    // An advanced stream of one literal and then copies of 60 bytes from 1 back, which would
    // decode to 301 MiB: refused once it passes the limit.
    auto code = std::make_unique<td::adaptive_code>();
    td::start(*code);
    td::bit_writer bits;
    td::put_symbol(*code, bits, 'A');
    for (std::size_t k = 0; k < (301u << 20) / 60; ++k) {
        td::put_symbol(*code, bits, 313);
        td::put_distance(bits, 0);
    }
    auto started = std::chrono::steady_clock::now();
    d = decode(td::header("td") + bits.bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.why, "TeleDisk: it decodes to more than 300 MiB, the most that is read in memory");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    // Noise after an advanced header decodes to noise, which is refused, never read past.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        d = decode(td::header("td") + noise(20000, seed));
        EXPECT_FALSE(d.ok);
    }
}

} // namespace
