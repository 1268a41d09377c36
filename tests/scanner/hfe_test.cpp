// The HFE reader: a small image made by hand and checked against the format's description, raw
// FAT images of each floppy size written as HFE v1 and v3 by the tests' own encoder and read back
// byte for byte, and damaged, cut, refused and hostile files.
#include "scanner/scanner.h"

#include "tests/fat_images.h"
#include "tests/scanner/hfe_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace fi = fat_images;
namespace he = hfe_encoder;

struct decoded {
    bool ok = false;
    scanner::decoded_image image;
    std::string why;
};

decoded decode(const std::vector<std::uint8_t>& file) {
    decoded d;
    d.ok = scanner::decode_hfe(file.data(), file.size(), d.image, d.why);
    return d;
}

// The hand-made image: one side of one track, with sectors 1 and 2 of 128 bytes, the first
// filled with E5 and the second with F6. Each MFM word (the first cell in the top bit) is worked
// out by hand: a clock cell is 1 only between two 0 bits, so 4E is 9254 after a 0 bit and 1254
// after a 1; A1 with its missing clock is 4489. The CRCs are CRC-16/CCITT from FFFF over
// A1 A1 A1, the mark and the bytes after it.
struct word_run {
    std::uint16_t word;
    unsigned count;
};
// clang-format off
constexpr word_run hand_made_track[] = {
    {0x9254, 8},                              // gap 4E
    {0xAAAA, 12}, {0x4489, 3}, {0x5554, 1},    // 00s, the syncs, the ID mark FE
    {0xAAAA, 2}, {0xAAA9, 1}, {0x2AAA, 1},     // cylinder 0, head 0, sector 1, size code 0
    {0x5444, 1}, {0xA451, 1},                  // CRC EA 2D
    {0x1254, 1}, {0x9254, 7},                  // gap 2
    {0xAAAA, 12}, {0x4489, 3}, {0x5545, 1},    // the data mark FB
    {0x5491, 128},                             // E5 x 128
    {0x14A4, 1}, {0x4495, 1},                  // CRC 62 A7
    {0x1254, 1}, {0x9254, 7},                  // gap 3
    {0xAAAA, 12}, {0x4489, 3}, {0x5554, 1},
    {0xAAAA, 2}, {0xAAA4, 1}, {0xAAAA, 1},     // cylinder 0, head 0, sector 2, size code 0
    {0x4555, 1}, {0x1554, 1},                  // CRC BF 7E
    {0x9254, 8},
    {0xAAAA, 12}, {0x4489, 3}, {0x5545, 1},
    {0x5514, 128},                             // F6 x 128
    {0x5524, 1}, {0x4924, 1},                  // CRC F2 92
    {0x9254, 8},
};
// clang-format on

std::vector<std::uint8_t> hand_made_file() {
    std::vector<std::uint8_t> file(5 * 512, 0x00);
    std::fill(file.begin(), file.begin() + 1024, 0xFF); // the header's and the track list's padding
    // clang-format off
    const std::uint8_t header[] = {
        'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E',
        0x00,       // format revision
        0x01, 0x01, // 1 track, 1 side
        0x00,       // ISO/IBM MFM
        0xFA, 0x00, // 250 kbit/s
        0x2C, 0x01, // 300 RPM
        0x00,       // interface mode: IBM PC DD
        0x01,       // spare
        0x01, 0x00, // the track list in block 1
    };              // write allowed, single step, track 0's encodings: FF as the padding
    // clang-format on
    std::copy(std::begin(header), std::end(header), file.begin());
    // Track 0 in block 2, 1504 bytes for both sides.
    const std::uint8_t track_list[] = {0x02, 0x00, 0xE0, 0x05};
    std::copy(std::begin(track_list), std::end(track_list), file.begin() + 512);
    // The track's cells, eight a byte with the first in the lowest bit, in the first halves of
    // blocks 2, 3 and 4; the second halves (side 1) stay 00.
    std::size_t k = 0;
    for (const word_run& run : hand_made_track)
        for (unsigned n = 0; n < run.count; ++n)
            for (std::uint8_t half :
                 {static_cast<std::uint8_t>(run.word >> 8), static_cast<std::uint8_t>(run.word)})
                file[1024 + k / 256 * 512 + k % 256] = he::mirrored(half), ++k;
    EXPECT_EQ(k, 752u);
    return file;
}

// The plan that writes the hand-made image.
he::plan hand_made_plan() {
    return {.cylinders = 1,
            .heads = 1,
            .sectors = 2,
            .sector_bytes = 128,
            .bitrate = 250,
            .track_bytes = 376,
            .gap4a = 8,
            .gap2 = 8,
            .gap3 = 8,
            .index_mark = false};
}

std::vector<std::uint8_t> hand_made_sectors() {
    std::vector<std::uint8_t> raw(128, 0xE5);
    raw.resize(256, 0xF6);
    return raw;
}

TEST(HfeHandMade, ItsBytesAreTheDescriptionsAndItReadsAsItsTwoSectors) {
    std::vector<std::uint8_t> file = hand_made_file();
    // Bytes that the description fixes: the first gap word at the track's block (2 x 512), the
    // first sync after 8 + 12 bytes of data, then FE; the side's second 256 bytes in block 3,
    // in the middle of sector 1's E5s (5491); side 1's half of each block unused.
    const std::pair<std::size_t, std::vector<std::uint8_t>> at[] = {
        {0, {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0x00, 0x01, 0x01, 0x00}},
        {0x400, {0x49, 0x2A}},
        {0x428, {0x22, 0x91, 0x22, 0x91, 0x22, 0x91, 0xAA, 0x2A}},
        {0x600, {0x2A, 0x89}},
        {0x500, {0x00}},
    };
    for (const auto& [offset, bytes] : at) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                            file.begin() +
                                                static_cast<std::ptrdiff_t>(offset + bytes.size())),
                  bytes);
    }
    decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.image.sector_bytes, 128u);
    EXPECT_EQ(d.image.bytes, hand_made_sectors());
    EXPECT_TRUE(d.image.unavailable.empty());
}

TEST(HfeHandMade, TheTestsEncoderWritesItByteForByte) {
    EXPECT_EQ(he::encode(hand_made_sectors(), hand_made_plan()), hand_made_file());
}

// A raw image of the geometry, each sector's bytes its own.
std::vector<std::uint8_t> patterned_raw(unsigned cylinders, unsigned heads, unsigned sectors,
                                        unsigned size = 512) {
    std::vector<std::uint8_t> raw(std::size_t{cylinders} * heads * sectors * size);
    std::mt19937 random(cylinders * 1000 + sectors);
    for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(random());
    return raw;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class HfeImages : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        char pattern[] = "/tmp/hfe-test-XXXXXX";
        root = ::mkdtemp(pattern);
        ASSERT_TRUE(fi::tools_present())
            << "mtools and dosfstools are needed (scripts/test installs them)";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// 2.88M floppies are left out: a track of 1 Mbit/s needs 100,000 bytes of cells for its two
// sides, more than a track's 16-bit length in the list can say.
TEST_F(HfeImages, EachFloppySizeReadsBackAsItsRawImageFromV1AndV3) {
    struct size_case {
        const char* what;
        std::string make;
        unsigned cylinders, heads, sectors, bitrate, rpm;
    } sizes[] = {
        {"160K", fi::formats::f160, 40, 1, 8, 250, 300},
        {"180K", fi::formats::f180, 40, 1, 9, 250, 300},
        {"320K", fi::formats::f320, 40, 2, 8, 250, 300},
        {"360K", fi::formats::f360, 40, 2, 9, 250, 300},
        {"720K", fi::formats::f720, 80, 2, 9, 250, 300},
        {"1.2M", fi::formats::f1200, 80, 2, 15, 500, 360},
        {"1.44M", fi::formats::f1440, 80, 2, 18, 500, 300},
        {"DMF 1.68M", fi::formats::dmf1680, 80, 2, 21, 500, 300},
        {"DMF 1.72M", fi::formats::dmf1720, 82, 2, 21, 500, 300},
    };
    fs::path image = root / "disk.img";
    for (const size_case& s : sizes) {
        fi::make_image(image,
                       {.make = s.make,
                        .folders = {"GAMES"},
                        .files = {fi::plain_file("README.TXT", std::string(3000, 'r')),
                                  fi::plain_file("GAMES/CHESS.COM", std::string(70000, 'c'))},
                        .label = "HFE DISK"},
                       root / "scratch");
        std::vector<std::uint8_t> raw = file_bytes(image);
        for (bool v3 : {false, true}) {
            SCOPED_TRACE(std::string(s.what) + (v3 ? " v3" : " v1"));
            he::plan p{.cylinders = s.cylinders,
                       .heads = s.heads,
                       .sectors = s.sectors,
                       .bitrate = s.bitrate,
                       .rpm = s.rpm,
                       .v3 = v3};
            decoded d = decode(he::encode(raw, p));
            ASSERT_TRUE(d.ok) << d.why;
            EXPECT_EQ(d.image.sector_bytes, 512u);
            EXPECT_TRUE(d.image.unavailable.empty());
            EXPECT_TRUE(d.image.bytes == raw);
        }
    }
}

TEST(Hfe, AFlippedBitInAFieldMakesItsSectorUnavailableAndNoOther) {
    std::vector<std::uint8_t> raw = patterned_raw(3, 2, 9);
    struct damage_case {
        const char* what;
        he::plan p;
        std::size_t sector; // its place in the raw image
    } cases[] = {
        {"data of sector 5 on cylinder 1 side 0",
         {.cylinders = 3, .sectors = 9, .bitrate = 250, .damaged_data = 5, .damaged_cylinder = 1},
         (1 * 2 + 0) * 9 + 4},
        {"ID of sector 7 on cylinder 0 side 1",
         {.cylinders = 3, .sectors = 9, .bitrate = 250, .damaged_id = 7, .damaged_head = 1},
         (0 * 2 + 1) * 9 + 6},
        {"ID of the last sector on the last track",
         {.cylinders = 3,
          .sectors = 9,
          .bitrate = 250,
          .v3 = true,
          .damaged_id = 9,
          .damaged_cylinder = 2,
          .damaged_head = 1},
         (2 * 2 + 1) * 9 + 8},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        decoded d = decode(he::encode(raw, c.p));
        ASSERT_TRUE(d.ok) << d.why;
        ASSERT_EQ(d.image.bytes.size(), raw.size());
        ASSERT_EQ(d.image.unavailable.size(), raw.size() / 512);
        for (std::size_t k = 0; k < d.image.unavailable.size(); ++k) {
            EXPECT_EQ(d.image.unavailable[k], k == c.sector) << k;
            if (k == c.sector) continue;
            EXPECT_TRUE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(k * 512),
                                   raw.begin() + static_cast<std::ptrdiff_t>(k * 512 + 512),
                                   d.image.bytes.begin() + static_cast<std::ptrdiff_t>(k * 512)))
                << k;
        }
    }
}

// Whether every sector that the image has available holds what the raw image holds there.
::testing::AssertionResult
available_sectors_are_the_raw_ones(const scanner::decoded_image& image,
                                   const std::vector<std::uint8_t>& raw) {
    if (image.sector_bytes != 512 || image.bytes.size() > raw.size())
        return ::testing::AssertionFailure() << "a layout no raw image has";
    for (std::size_t k = 0; k * 512 < image.bytes.size(); ++k) {
        if (!image.unavailable.empty() && image.unavailable.at(k)) continue;
        if (!std::equal(image.bytes.begin() + static_cast<std::ptrdiff_t>(k * 512),
                        image.bytes.begin() + static_cast<std::ptrdiff_t>(k * 512 + 512),
                        raw.begin() + static_cast<std::ptrdiff_t>(k * 512)))
            return ::testing::AssertionFailure() << "sector " << k << " holds wrong bytes";
    }
    return ::testing::AssertionSuccess();
}

TEST(Hfe, AnyOneCellFlippedNeverGivesWrongData) {
    std::vector<std::uint8_t> raw = patterned_raw(2, 2, 9);
    for (bool v3 : {false, true}) {
        std::vector<std::uint8_t> file =
            he::encode(raw, {.cylinders = 2, .sectors = 9, .bitrate = 250, .v3 = v3});
        std::mt19937 random(7);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::uint8_t> damaged = file;
            std::size_t at = 1024 + random() % (file.size() - 1024);
            damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            SCOPED_TRACE(std::to_string(at) + (v3 ? " v3" : " v1"));
            decoded d = decode(damaged);
            ASSERT_TRUE(d.ok) << d.why;
            EXPECT_EQ(d.image.bytes.size(), raw.size());
            EXPECT_TRUE(available_sectors_are_the_raw_ones(d.image, raw));
        }
    }
}

TEST(Hfe, ACutFileKeepsWhatItHolds) {
    std::vector<std::uint8_t> raw = patterned_raw(4, 2, 9);
    std::vector<std::uint8_t> file =
        he::encode(raw, {.cylinders = 4, .sectors = 9, .bitrate = 250});
    auto cut_to = [&](std::size_t bytes) {
        return decode(std::vector<std::uint8_t>(file.begin(),
                                                file.begin() + static_cast<std::ptrdiff_t>(bytes)));
    };
    std::size_t track_bytes = (file.size() - 1024) / 4;
    for (std::size_t cut = 0; cut < file.size(); cut += cut < 1100 ? 1 : 97) {
        SCOPED_TRACE(cut);
        decoded d = cut_to(cut);
        if (!d.ok) {
            EXPECT_TRUE(d.why.starts_with("HFE: ")) << d.why;
            EXPECT_LT(cut, 1024 + track_bytes) << d.why; // nothing before track 0 is whole
            continue;
        }
        EXPECT_TRUE(available_sectors_are_the_raw_ones(d.image, raw));
    }
    // Cut where a track ends, the image is the raw one saved short.
    for (std::size_t whole = 1; whole <= 4; ++whole) {
        SCOPED_TRACE(whole);
        decoded d = cut_to(1024 + whole * track_bytes);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.image.unavailable.empty());
        EXPECT_TRUE(d.image.bytes == std::vector<std::uint8_t>(
                                         raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(
                                                                        whole * 2 * 9 * 512)));
    }
}

TEST(Hfe, RefusedImagesSayWhy) {
    struct refusal {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint8_t>> patches;
        std::size_t cut_to; // 0: the whole file
        const char* reason; // "": read
    } cases[] = {
        {"ISO/IBM FM",
         {{11, 0x02}},
         0,
         "HFE: its tracks are in ISO/IBM FM encoding, which is not read"},
        {"Amiga MFM",
         {{11, 0x01}},
         0,
         "HFE: its tracks are in Amiga MFM encoding, which is not read"},
        {"E-mu FM", {{11, 0x03}}, 0, "E-mu FM encoding"},
        {"an encoding of no name", {{11, 0x09}}, 0, "an unknown encoding (9)"},
        {"track 0 in FM",
         {{22, 0x00}, {23, 0x02}},
         0,
         "HFE: track 0 side 0 is in ISO/IBM FM encoding, which is not read"},
        {"track 0 in MFM of its own", {{22, 0x00}, {23, 0x00}}, 0, ""},
        {"track 0 of side 1 in FM, on one side", {{24, 0x00}, {25, 0x02}}, 0, ""},
        {"a v3 image", {{7, '3'}, {3, 'H'}, {4, 'F'}, {5, 'E'}, {6, 'V'}}, 0, ""},
        {"revision 1 of v1", {{8, 0x01}}, 0, "HFE: format revision 1 is not read"},
        {"no tracks", {{9, 0}}, 0, "HFE: it holds no tracks"},
        {"no sides", {{10, 0}}, 0, "HFE: it claims 0 sides"},
        {"three sides", {{10, 3}}, 0, "HFE: it claims 3 sides"},
        {"the track list beyond the end",
         {{18, 0x05}},
         0,
         "HFE: its track list lies beyond the end of the file"},
        {"the track beyond the end", {{512, 0x09}}, 0, "HFE: no sector was found"},
        {"a track of no length", {{514, 0x00}, {515, 0x00}}, 0, "HFE: no sector was found"},
        {"the header cut short", {}, 20, "HFE: the file does not start as an HFE image does"},
        {"another signature", {{0, 'X'}}, 0, "HFE: the file does not start as an HFE image does"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file = hand_made_file();
        for (auto [at, value] : c.patches) file[at] = value;
        if (c.cut_to) file.resize(c.cut_to);
        decoded d = decode(file);
        EXPECT_EQ(d.ok, *c.reason == 0) << d.why;
        if (*c.reason) {
            EXPECT_NE(d.why.find(c.reason), std::string::npos) << d.why;
        } else {
            EXPECT_EQ(d.image.bytes, hand_made_sectors());
        }
    }
}

// The cells of a track written by `write`, packed as the file holds them.
template <typename F> std::vector<std::uint8_t> track_of(F write) {
    he::mfm_track t;
    write(t);
    return t.packed;
}

void id_field(he::mfm_track& t, std::uint8_t sector, std::uint8_t size_code) {
    t.bytes(0x00, 12);
    he::write_field(t, {0xFE, 0, 0, sector, size_code});
}

void data_field(he::mfm_track& t, std::size_t size, std::uint8_t fill, std::uint8_t mark = 0xFB) {
    t.bytes(0x4E, 22);
    t.bytes(0x00, 12);
    std::vector<std::uint8_t> field(size + 1, fill);
    field[0] = mark;
    he::write_field(t, field);
    t.bytes(0x4E, 20);
}

TEST(Hfe, OddTracksGiveWhatTheyHoldAndNoMore) {
    he::plan one_side{.heads = 1, .bitrate = 250};
    struct odd_case {
        const char* what;
        std::vector<std::uint8_t> track;
        bool ok;
        std::vector<std::uint8_t> bytes; // sectors 1 ... of 128 bytes as laid out
        std::vector<bool> unavailable;
    };
    std::vector<std::uint8_t> noise(12500);
    std::mt19937 random(3);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    odd_case cases[] = {
        {"noise", noise, false, {}, {}},
        {"nothing but syncs",
         track_of([](he::mfm_track& t) {
             for (int k = 0; k < 6000; ++k) t.word(0x4489);
         }),
         false,
         {},
         {}},
        {"ID fields with no data",
         track_of([](he::mfm_track& t) {
             id_field(t, 1, 0), t.bytes(0x4E, 40), id_field(t, 2, 0), t.bytes(0x4E, 40);
         }),
         true,
         std::vector<std::uint8_t>(256, 0),
         {true, true}},
        {"data with no ID field",
         track_of([](he::mfm_track& t) {
             data_field(t, 128, 0x11), id_field(t, 2, 0), data_field(t, 128, 0x22);
         }),
         true,
         std::vector<std::uint8_t>(128, 0x22),
         {}},
        {"a data field too far from its ID",
         track_of([](he::mfm_track& t) {
             id_field(t, 1, 0), t.bytes(0x4E, 80), data_field(t, 128, 0x11), id_field(t, 2, 0),
                 data_field(t, 128, 0x22);
         }),
         true,
         [] {
             std::vector<std::uint8_t> b(128, 0);
             b.resize(256, 0x22);
             return b;
         }(),
         {true, false}},
        {"a deleted-data mark",
         track_of([](he::mfm_track& t) { id_field(t, 1, 0), data_field(t, 128, 0x33, 0xF8); }),
         true,
         std::vector<std::uint8_t>(128, 0x33),
         {}},
        {"a size code past 7 and one whose data runs off the track",
         track_of([](he::mfm_track& t) {
             id_field(t, 1, 0), data_field(t, 128, 0x44), id_field(t, 2, 9),
                 data_field(t, 128, 0x55), id_field(t, 3, 7), data_field(t, 128, 0x66);
         }),
         true,
         [] {
             std::vector<std::uint8_t> b(128, 0x44);
             b.resize(384, 0);
             return b;
         }(),
         {false, true, true}},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.what);
        decoded d = decode(he::assemble(one_side, {{c.track}}));
        ASSERT_EQ(d.ok, c.ok) << d.why;
        if (!c.ok) {
            EXPECT_TRUE(d.why.starts_with("HFE: ")) << d.why;
            continue;
        }
        EXPECT_EQ(d.image.bytes, c.bytes);
        EXPECT_EQ(d.image.unavailable, c.unavailable);
    }
}

TEST(Hfe, ASectorThatTheIndexCutsReadsOnAtTheTracksStart) {
    std::vector<std::uint8_t> raw = patterned_raw(1, 1, 9);
    he::plan p{.cylinders = 1, .heads = 1, .sectors = 9, .bitrate = 250};
    he::mfm_track track = he::encode_track(raw, p, 0, 0);
    // The track begins 300 cells into sector 1's data: its ID field and the start of its data
    // come last, the rest first.
    std::size_t data_start = (80 + 12 + 4 + 50 + 12 + 3 + 7 + 22 + 12 + 3 + 1) * 16 + 300;
    he::mfm_track cells = he::rotated(track, data_start);
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "v3" : "v1");
        p.v3 = v3;
        decoded d =
            decode(he::assemble(p, {{v3 ? he::v3_bytes(cells, 250, false) : cells.packed}}));
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.image.unavailable.empty());
        EXPECT_TRUE(d.image.bytes == raw);
    }
}

TEST(Hfe, TracksThatShareTheirDataAreReadInBoundedTime) {
    // 255 tracks of two sides, every one the same 64 KiB of sync marks and ID fields: the track
    // list takes two blocks, the data starts at block 3.
    std::vector<std::uint8_t> side = track_of([](he::mfm_track& t) {
        while (t.cells < 32000 * 8) id_field(t, static_cast<std::uint8_t>(t.cells / 1000), 0);
    });
    std::vector<std::uint8_t> file = he::assemble({.heads = 2, .bitrate = 500}, {{side, side}});
    file.insert(file.begin() + 1024, 512, 0xFF);
    file[9] = 255;
    for (std::size_t k = 0; k < 255; ++k) {
        file[512 + 4 * k] = 3, file[513 + 4 * k] = 0;
        file[514 + 4 * k] = file[514], file[515 + 4 * k] = file[515];
    }
    auto started = std::chrono::steady_clock::now();
    decoded d = decode(file);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_LE(d.image.bytes.size(), scanner::decoded_image_limit);
    EXPECT_FALSE(d.image.unavailable.empty());
    EXPECT_LT(seconds, 20.0);
}

} // namespace
