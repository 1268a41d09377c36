// The ImageDisk and CopyQM decoders. Raw FAT images of every floppy size, made by mtools, are
// turned into both formats by libdsk's dsktrans; each must decode to its raw twin byte for
// byte. What dsktrans never writes (filled sectors of every type, sectors in odd order, tracks
// out of order, cylinder and head maps, unreadable sectors, comments, images that leave out
// cylinders) is written here by small encoders that follow the formats' descriptions, and
// dsktrans reads those back as a check that they are what the formats say. Then files cut at
// every length and hostile headers: what was whole is kept, nothing is read past the end, and
// no input decodes to more than the limit.
#include "scanner/scanner.h"
#include "tests/fat_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fi = fat_images;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

using decoder = bool (*)(const std::uint8_t*, std::size_t, scanner::decoded_image&, std::string&);

std::string decoded_bytes(const scanner::decoded_image& image) { return {image.bytes.begin(), image.bytes.end()}; }

// Whether sector `place` (of 512 bytes) of the decoded image holds what the raw image's does.
bool same_sector(const scanner::decoded_image& image, const std::string& raw, std::size_t place) {
    return std::memcmp(image.bytes.data() + place * 512, raw.data() + place * 512, 512) == 0;
}

// Bytes that no run of equal bytes shortens, from a seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

struct geometry {
    unsigned cylinders, heads, sectors;
    std::uint32_t size = 512;
    std::size_t track_bytes() const { return std::size_t{sectors} * size; }
};

// ---- An ImageDisk writer ---------------------------------------------------------------------

struct imd_sector {
    std::uint8_t id;
    std::uint8_t type;   // 0 unreadable, 1-8 as the format numbers them
    std::string bytes{}; // the sector's bytes for an odd type, the fill byte for an even one
};

struct imd_track {
    std::uint8_t mode = 5, cylinder = 0, side = 0, size_code = 2;
    std::vector<imd_sector> sectors{};
    std::string cylinder_map{}, head_map{}; // empty: none written
};

std::string imd_file(const std::vector<imd_track>& tracks, std::string_view comment = "made by hand\r\n") {
    std::string file = "IMD 1.18: 01/02/2027 03:04:05\r\n";
    file.append(comment).append(1, '\x1A');
    for (const imd_track& t : tracks) {
        std::uint8_t head = t.side | (t.cylinder_map.empty() ? 0 : 0x80) | (t.head_map.empty() ? 0 : 0x40);
        file += {static_cast<char>(t.mode), static_cast<char>(t.cylinder), static_cast<char>(head),
                 static_cast<char>(t.sectors.size()), static_cast<char>(t.size_code)};
        for (const imd_sector& s : t.sectors) file += static_cast<char>(s.id);
        file += t.cylinder_map + t.head_map;
        for (const imd_sector& s : t.sectors) file.append(1, static_cast<char>(s.type)).append(s.bytes);
    }
    return file;
}

// A sector of a raw image as a record: its one fill byte (type 2) when all its bytes are equal,
// else its bytes (type 1).
imd_sector imd_record(std::uint8_t id, std::string_view bytes) {
    if (bytes.find_first_not_of(bytes[0]) == std::string_view::npos) return {id, 2, std::string(1, bytes[0])};
    return {id, 1, std::string(bytes)};
}

// The tracks of a raw image, each with its sectors in the order given (numbers from 1).
std::vector<imd_track> imd_tracks_of(const std::string& raw, const geometry& g, const std::vector<std::uint8_t>& order) {
    std::vector<imd_track> tracks;
    for (unsigned c = 0; c < g.cylinders; ++c)
        for (unsigned h = 0; h < g.heads; ++h) {
            imd_track t{.cylinder = static_cast<std::uint8_t>(c), .side = static_cast<std::uint8_t>(h)};
            std::size_t track_at = (std::size_t{c} * g.heads + h) * g.track_bytes();
            for (std::uint8_t id : order)
                t.sectors.push_back(imd_record(id, std::string_view(raw).substr(track_at + (id - 1u) * g.size, g.size)));
            tracks.push_back(t);
        }
    return tracks;
}

// ---- A CopyQM writer -------------------------------------------------------------------------

struct copyqm_plan {
    geometry g;
    unsigned held = 0; // cylinders the header says it holds; 0: all
    std::string comment{};
};

std::string copyqm_header(const copyqm_plan& p) {
    std::string h(133, '\0');
    auto put16 = [&](std::size_t at, unsigned v) {
        h[at] = static_cast<char>(v & 0xFF);
        h[at + 1] = static_cast<char>(v >> 8);
    };
    h.replace(0, 3, "CQ\x14");
    put16(0x03, p.g.size);
    put16(0x0B, p.g.cylinders * p.g.heads * p.g.sectors);
    put16(0x10, p.g.sectors);
    put16(0x12, p.g.heads);
    h.replace(0x1C, 9, "made here");
    h[0x5A] = static_cast<char>(p.held ? p.held : p.g.cylinders);
    h[0x5B] = static_cast<char>(p.g.cylinders);
    h.replace(0x60, 11, "NO NAME    ");
    put16(0x6F, static_cast<unsigned>(p.comment.size()));
    unsigned sum = 0;
    for (char c : h) sum += static_cast<std::uint8_t>(c);
    h[0x84] = static_cast<char>(-sum & 0xFF);
    return h;
}

// The bytes run-length coded: runs of 5 or more equal bytes as one (up to 32768), the rest in
// pieces of at most `piece` bytes, so that runs of both kinds cross sector and track bounds.
std::string copyqm_runs(std::string_view bytes, std::size_t piece = 700) {
    std::string out, plain;
    auto count = [&](int n) { out += {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; };
    auto flush = [&] {
        for (std::size_t at = 0; at < plain.size(); at += piece) {
            std::string part = plain.substr(at, piece);
            count(static_cast<int>(part.size()));
            out += part;
        }
        plain.clear();
    };
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t run = 1;
        while (at + run < bytes.size() && bytes[at + run] == bytes[at] && run < 32768) ++run;
        if (run >= 5) {
            flush();
            count(-static_cast<int>(run));
            out += bytes[at];
        } else {
            plain.append(bytes.substr(at, run));
        }
        at += run;
    }
    flush();
    return out;
}

std::string copyqm_file(const copyqm_plan& p, std::string_view raw) {
    return copyqm_header(p) + p.comment + copyqm_runs(raw);
}

// ---- Fixtures --------------------------------------------------------------------------------

class sector_images : public testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        ASSERT_TRUE(fi::tools_present()) << "mtools are needed (scripts/test installs them)";
        ASSERT_EQ(std::system("command -v dsktrans >/dev/null"), 0) << "dsktrans is needed (libdsk-utils)";
        dir = fs::temp_directory_path() / ("imd_copyqm_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A raw FAT image of the format, holding files of noise, of runs and of text, in a folder too.
    std::string make_raw(const std::string& make, const fs::path& image) {
        fi::image_plan plan;
        plan.make = make;
        plan.folders = {"GAMES"};
        plan.files = {fi::plain_file("NOISE.BIN", noise(7000, 7)), fi::plain_file("ZEROS.DAT", std::string(3000, '\0')),
                      fi::plain_file("README.TXT", "A disk of a collector's pile.\r\n"),
                      fi::plain_file("GAMES/CHESS.COM", noise(1500, 11) + std::string(2000, '\xF6'))};
        plan.label = "PILE";
        fi::make_image(image, plan, dir / "scratch");
        return read_file(image);
    }

    // What dsktrans makes of a file of one type as another.
    std::string dsktrans(const std::string& bytes, const std::string& from, const std::string& to,
                         const std::string& options = "") {
        fs::path in = dir / ("in." + from), out = dir / ("out." + to);
        write_file(in, bytes);
        fs::remove(out);
        fi::run_tool("dsktrans " + options + " -itype " + from + " -otype " + to + " " + fi::shell_quoted(in) + " " +
                     fi::shell_quoted(out) + " >/dev/null 2>&1");
        return read_file(out);
    }
};

void expect_decodes_to(decoder decode, const std::string& file, const std::string& raw) {
    scanner::decoded_image image;
    std::string why;
    ASSERT_TRUE(decode(bytes_of(file), file.size(), image, why)) << why;
    EXPECT_EQ(image.sector_bytes, 512u);
    EXPECT_TRUE(image.unavailable.empty());
    ASSERT_EQ(image.bytes.size(), raw.size());
    EXPECT_TRUE(decoded_bytes(image) == raw) << "the decoded bytes differ from the raw image's";
}

// ---- What dsktrans writes --------------------------------------------------------------------

TEST_F(sector_images, EveryFloppySizeAsDsktransWritesItDecodesToItsRawTwin) {
    namespace f = fi::formats;
    struct row {
        const char* what;
        std::string make;
    } rows[] = {
        {"160K", f::f160},       {"180K", f::f180},   {"320K", f::f320},         {"360K", f::f360},
        {"720K", f::f720},       {"1.2M", f::f1200},  {"1.44M", f::f1440},       {"2.88M", f::f2880},
        {"DMF 1.68M", f::dmf1680}, {"DMF 1.72M", f::dmf1720},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string raw = make_raw(r.make, dir / "disk.img");
        std::string imd = dsktrans(raw, "raw", "imd"), copyqm = dsktrans(raw, "raw", "copyqm");
        ASSERT_EQ(imd.substr(0, 4), "IMD ");
        ASSERT_EQ(copyqm.substr(0, 3), "CQ\x14");
        // Both hold much less than the disk: the runs and filled sectors are being decoded.
        EXPECT_LT(imd.size(), raw.size() / 4);
        EXPECT_LT(copyqm.size(), raw.size() / 4);
        expect_decodes_to(scanner::decode_imd, imd, raw);
        expect_decodes_to(scanner::decode_copyqm, copyqm, raw);
    }
}

// ---- ImageDisk written here ------------------------------------------------------------------

TEST_F(sector_images, ImdTracksInAnyOrderWithSectorsInterleavedAndFilledDecodeAsDsktransReadsThem) {
    std::string raw = make_raw(fi::formats::f360, dir / "disk.img");
    geometry g{40, 2, 9};
    std::vector<imd_track> tracks = imd_tracks_of(raw, g, {1, 6, 2, 7, 3, 8, 4, 9, 5});
    // The second side before the first, the last cylinders first.
    std::vector<imd_track> shuffled;
    for (std::size_t k = tracks.size(); k-- > 0;) shuffled.push_back(tracks[k ^ 1]);
    // Deleted-data marks on a track of the free space keep their data.
    for (imd_sector& s : shuffled[0].sectors) s.type = s.type == 1 ? 3 : 4;
    std::string file = imd_file(shuffled, "A comment\r\nof two lines\r\n");
    expect_decodes_to(scanner::decode_imd, file, raw);
    EXPECT_TRUE(dsktrans(file, "imd", "raw") == raw) << "dsktrans reads the hand-made image otherwise";
    // A track's mode (its data rate, FM or MFM) is no part of a raw image: every one decodes
    // alike (dsktrans reads a track only at the rate of the disk, as a controller does).
    for (std::size_t k = 0; k < shuffled.size(); ++k) shuffled[k].mode = static_cast<std::uint8_t>(k % 6);
    expect_decodes_to(scanner::decode_imd, imd_file(shuffled), raw);
}

TEST_F(sector_images, ImdSectorsOfEveryTypeAreReadOrMarkedUnavailable) {
    struct row {
        std::uint8_t type;
        bool available;
    } rows[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {7, false}, {8, false}};
    // One track of nine 256-byte sectors; sector k+1 has the type of row k.
    imd_track t{.size_code = 1};
    for (std::uint8_t k = 0; k < 9; ++k) {
        std::string bytes = rows[k].type == 0 ? "" : rows[k].type % 2 ? noise(256, k) : std::string(1, char('A' + k));
        t.sectors.push_back({static_cast<std::uint8_t>(k + 1), rows[k].type, bytes});
    }
    std::string file = imd_file({t});
    scanner::decoded_image image;
    std::string why;
    ASSERT_TRUE(scanner::decode_imd(bytes_of(file), file.size(), image, why)) << why;
    ASSERT_EQ(image.sector_bytes, 256u);
    ASSERT_EQ(image.bytes.size(), 9u * 256);
    ASSERT_EQ(image.unavailable.size(), 9u);
    for (std::uint8_t k = 0; k < 9; ++k) {
        SCOPED_TRACE(int{rows[k].type});
        EXPECT_EQ(image.unavailable[k], !rows[k].available);
        if (!rows[k].available) continue;
        std::string expected = rows[k].type % 2 ? noise(256, k) : std::string(256, char('A' + k));
        EXPECT_TRUE(decoded_bytes(image).substr(k * 256u, 256) == expected);
    }
}

TEST_F(sector_images, ImdMapsNeverMoveASectorButTellWhichOfTwoOfOneNumberIsTheTracks) {
    // Cylinder 1 side 0: sectors 1-3 whose IDs claim cylinder 7 and side 1, and a second sector
    // 2 that names the track, after the first: the record's place holds, and the sector 2 whose
    // ID names the track wins.
    imd_track track0{.cylinder = 0, .side = 0, .sectors = {{1, 2, "a"}, {2, 2, "b"}, {3, 2, "c"}}};
    imd_track mapped{.cylinder = 1,
                     .side = 0,
                     .sectors = {{1, 2, "d"}, {2, 2, "x"}, {3, 2, "f"}, {2, 2, "e"}},
                     .cylinder_map = "\x07\x07\x07\x01",
                     .head_map = std::string("\x01\x01\x01\x00", 4)};
    std::string file = imd_file({track0, mapped});
    scanner::decoded_image image;
    std::string why;
    ASSERT_TRUE(scanner::decode_imd(bytes_of(file), file.size(), image, why)) << why;
    EXPECT_TRUE(image.unavailable.empty());
    std::string firsts;
    for (std::size_t k = 0; k < image.bytes.size(); k += 512) firsts += static_cast<char>(image.bytes[k]);
    EXPECT_EQ(firsts, "abcdef");
}

TEST_F(sector_images, AnImdCutAtAnyLengthKeepsTheSectorsThatWereWhole) {
    // Two cylinders, two sides, five sectors of noise and fill, interleaved, with both maps.
    geometry g{2, 2, 5};
    std::string raw;
    for (unsigned k = 0; k < 20; ++k) raw += k % 3 ? noise(512, k) : std::string(512, static_cast<char>(k));
    std::vector<imd_track> tracks = imd_tracks_of(raw, g, {1, 3, 5, 2, 4});
    for (imd_track& t : tracks) { // maps that say what the tracks say
        t.cylinder_map.assign(5, static_cast<char>(t.cylinder));
        t.head_map.assign(5, static_cast<char>(t.side));
    }
    std::string file = imd_file(tracks);
    // Where each sector's record ends in the file, by its place in the raw image.
    std::vector<std::size_t> record_end(20);
    std::size_t at = imd_file({}).size();
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        at += 5 + 3 * tracks[t].sectors.size();
        for (const imd_sector& s : tracks[t].sectors) {
            at += 1 + s.bytes.size();
            record_end[t * 5 + s.id - 1] = at;
        }
    }
    ASSERT_EQ(at, file.size());
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        scanner::decoded_image image;
        std::string why;
        bool decoded = scanner::decode_imd(bytes.data(), bytes.size(), image, why);
        bool any_track = cut >= imd_file({}).size() + 5 + 5; // a header and its sector numbers
        ASSERT_EQ(decoded, any_track) << why;
        if (!decoded) continue;
        for (std::size_t place = 0; place < 20; ++place) {
            bool whole = record_end[place] <= cut;
            bool there = place * 512 < image.bytes.size() && (image.unavailable.empty() || !image.unavailable[place]);
            ASSERT_EQ(there, whole) << "sector " << place;
            ASSERT_TRUE(!there || same_sector(image, raw, place));
        }
        if (cut == file.size()) {
            EXPECT_TRUE(image.unavailable.empty());
        }
    }
}

TEST_F(sector_images, HostileImdsAreRefusedOrStopWhereTheyStopMakingSense) {
    // A good track, then one on the next cylinder broken by each change.
    imd_track good{.sectors = {{1, 2, "a"}, {2, 2, "b"}}};
    auto with = [&](auto change) {
        imd_track t{.cylinder = 1, .sectors = {{1, 2, "c"}, {2, 2, "d"}}};
        change(t);
        return imd_file({good, t});
    };
    // One track of 255 filled sectors of 8 KiB, again and again: 2 bytes of file a sector, so
    // 300 MiB of sectors found in 120 KB, for a layout of 2 MiB.
    imd_track big{.size_code = 6};
    for (unsigned id = 0; id < 255; ++id) big.sectors.push_back({static_cast<std::uint8_t>(id), 2, "z"});
    std::vector<imd_track> bigs(160, big);
    // Two sectors of 8 KiB that would lay out as 256 cylinders of 256 sectors: 1 GiB.
    imd_track low{.cylinder = 0, .size_code = 6, .sectors = {{0, 2, "z"}}};
    imd_track high{.cylinder = 255, .side = 1, .size_code = 6, .sectors = {{255, 2, "z"}}};
    struct row {
        const char* what;
        std::string file;
        const char* kept; // each sector's fill, '-' for one unavailable; nullptr: refused
        const char* reason{};
    } rows[] = {
        {"no signature", "IMX " + imd_file({good}).substr(4), nullptr, "does not start"},
        {"no end of the comment", "IMD 1.18: no end", nullptr, "no end"},
        {"nothing but the header", imd_file({}), nullptr, "no sector"},
        {"a track of no sectors", imd_file({imd_track{}}), nullptr, "no sector"},
        {"a first track of mode 6", imd_file({imd_track{.mode = 6, .sectors = {{1, 2, "a"}}}}), nullptr, "no sector"},
        {"a whole image", with([](imd_track&) {}), "abcd"},
        {"mode 6", with([](imd_track& t) { t.mode = 6; }), "ab"},
        {"size code 7", with([](imd_track& t) { t.size_code = 7; }), "ab"},
        {"a variable size code", with([](imd_track& t) { t.size_code = 0xFF; }), "ab"},
        {"a head byte of stray bits", with([](imd_track& t) { t.side = 2; }), "ab"},
        {"a sector of type 10", with([](imd_track& t) { t.sectors[0].type = 10; }), "ab--"},
        {"a sector of type 0xFF", with([](imd_track& t) { t.sectors[1].type = 0xFF; }), "abc-"},
        {"garbage after the last track", imd_file({good}) + "\x05\x01", "ab"},
        {"more than 300 MiB of filled sectors", imd_file(bigs), nullptr, "300 MiB"},
        {"a layout of more than 300 MiB", imd_file({low, high}), nullptr, "300 MiB"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scanner::decoded_image image;
        std::string why;
        bool decoded = scanner::decode_imd(bytes_of(r.file), r.file.size(), image, why);
        ASSERT_EQ(decoded, r.kept != nullptr) << why;
        if (!decoded) {
            EXPECT_NE(why.find(r.reason), std::string::npos) << why;
            EXPECT_EQ(why.substr(0, 5), "IMD: ");
            EXPECT_TRUE(image.bytes.empty());
            continue;
        }
        std::string kept;
        for (std::size_t k = 0; k * 512 < image.bytes.size(); ++k)
            kept += !image.unavailable.empty() && image.unavailable[k] ? '-' : static_cast<char>(image.bytes[k * 512]);
        EXPECT_EQ(kept, r.kept);
    }
}

// ---- CopyQM written here ---------------------------------------------------------------------

TEST_F(sector_images, CopyqmWithACommentAndRunsAcrossSectorsDecodesAsDsktransReadsIt) {
    std::string raw = make_raw(fi::formats::f720, dir / "disk.img");
    copyqm_plan p{.g = {80, 2, 9}, .comment = "A comment\r\nof two lines\r\n"};
    std::string file = copyqm_file(p, raw);
    expect_decodes_to(scanner::decode_copyqm, file, raw);
    EXPECT_TRUE(dsktrans(file, "copyqm", "raw") == raw) << "dsktrans reads the hand-made image otherwise";
}

TEST_F(sector_images, ACopyqmOfFewerCylindersThanItsDiskIsTheRawImageSavedShort) {
    std::string raw = make_raw(fi::formats::f360, dir / "disk.img");
    geometry g{40, 2, 9};
    std::string first_half = raw.substr(0, 20 * 2 * g.track_bytes());
    // The stream holds what the header says: the image ends there.
    expect_decodes_to(scanner::decode_copyqm, copyqm_file({.g = g, .held = 20}, first_half), first_half);
    // The stream goes on: what it holds is kept, as dsktrans keeps it.
    std::string whole = copyqm_file({.g = g, .held = 20}, raw);
    expect_decodes_to(scanner::decode_copyqm, whole, raw);
    EXPECT_TRUE(dsktrans(whole, "copyqm", "raw") == raw);
    // And stops part way through a track: the rest of that track is unavailable.
    std::string part = raw.substr(0, 30 * 2 * g.track_bytes() + 4 * 512);
    scanner::decoded_image image;
    std::string why;
    std::string file = copyqm_file({.g = g, .held = 20}, part);
    ASSERT_TRUE(scanner::decode_copyqm(bytes_of(file), file.size(), image, why)) << why;
    ASSERT_EQ(image.bytes.size(), 31 * 2 * g.track_bytes());
    std::vector<bool> unavailable(image.bytes.size() / 512, false);
    for (std::size_t k = 30 * 2 * 9 + 4; k < unavailable.size(); ++k) unavailable[k] = true;
    EXPECT_EQ(image.unavailable, unavailable);
}

TEST_F(sector_images, ACopyqmCutAtAnyLengthKeepsTheSectorsThatWereWhole) {
    geometry g{3, 2, 4};
    std::string raw;
    for (unsigned k = 0; k < 24; ++k) raw += k % 3 ? noise(512, k) : std::string(512, static_cast<char>(k));
    copyqm_plan p{.g = g, .comment = "cut"};
    std::string file = copyqm_file(p, raw);
    std::size_t start = 133 + p.comment.size();
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        scanner::decoded_image image;
        std::string why;
        bool decoded = scanner::decode_copyqm(bytes.data(), bytes.size(), image, why);
        ASSERT_EQ(decoded, cut >= start) << why;
        if (!decoded) continue;
        ASSERT_EQ(image.bytes.size(), raw.size());
        // What the cut stream decodes to, by this writer's own reading of its runs.
        std::size_t have = 0;
        for (std::size_t at = start; at + 2 <= cut;) {
            auto count = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
            at += 2;
            if (count >= 0) {
                have += std::min<std::size_t>(static_cast<std::size_t>(count), cut - at);
                at += static_cast<std::size_t>(count);
            } else if (at < cut) {
                have += static_cast<std::size_t>(-count);
                at += 1;
            }
        }
        for (std::size_t place = 0; place < 24; ++place) {
            bool whole = (place + 1) * 512 <= have;
            bool there = image.unavailable.empty() || !image.unavailable[place];
            ASSERT_EQ(there, whole) << "sector " << place;
            ASSERT_TRUE(!there || same_sector(image, raw, place));
        }
    }
}

TEST_F(sector_images, CopyqmHeadersOfNoDiskAreRefused) {
    std::string raw(4 * 2 * 9 * 512, '\xF6');
    auto patched = [&](std::size_t at, std::string_view bytes, bool fix_sum = true) {
        copyqm_plan p{.g = {4, 2, 9}};
        std::string file = copyqm_file(p, raw);
        file.replace(at, bytes.size(), bytes);
        if (fix_sum) {
            file[0x84] = 0;
            unsigned sum = 0;
            for (std::size_t k = 0; k < 133; ++k) sum += static_cast<std::uint8_t>(file[k]);
            file[0x84] = static_cast<char>(-sum & 0xFF);
        }
        return file;
    };
    using std::string_view;
    struct row {
        const char* what;
        std::string file;
        const char* reason;
    } rows[] = {
        {"no signature", patched(2, "\x15"), "does not start"},
        {"a header cut short", copyqm_header({.g = {4, 2, 9}}).substr(0, 132), "does not start"},
        {"a checksum that fails", patched(0x1C, "x", false), "checksum"},
        {"sectors of 100 bytes", patched(0x03, string_view("\x64\x00", 2)), "size"},
        {"sectors of 16 KiB", patched(0x03, string_view("\x00\x40", 2)), "size"},
        {"no heads", patched(0x12, string_view("\x00\x00", 2)), "geometry"},
        {"three heads", patched(0x12, string_view("\x03\x00", 2)), "geometry"},
        {"no sectors a track", patched(0x10, string_view("\x00\x00", 2)), "geometry"},
        {"256 sectors a track", patched(0x10, string_view("\x00\x01", 2)), "geometry"},
        {"no cylinders held", patched(0x5A, string_view("\x00", 1)), "no cylinder"},
        {"a comment past the end", patched(0x6F, string_view("\xFF\xFF", 2)), "comment"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scanner::decoded_image image;
        std::string why;
        ASSERT_FALSE(scanner::decode_copyqm(bytes_of(r.file), r.file.size(), image, why));
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        EXPECT_EQ(why.substr(0, 8), "CopyQM: ");
    }
}

TEST_F(sector_images, ACopyqmNeverDecodesPastItsGeometryNorItsGeometryPastTheLimit) {
    // 255 cylinders of 2 x 255 sectors of 8 KiB: about 1 GiB, refused before anything is decoded.
    copyqm_plan huge{.g = {255, 2, 255, 8192}};
    std::string file = copyqm_header(huge) + std::string("\x00\x80z", 3);
    scanner::decoded_image image;
    std::string why;
    ASSERT_FALSE(scanner::decode_copyqm(bytes_of(file), file.size(), image, why));
    EXPECT_NE(why.find("300 MiB"), std::string::npos) << why;
    // A stream of runs far longer than its one small track: the track, and nothing more.
    copyqm_plan small{.g = {1, 1, 2}};
    file = copyqm_header(small);
    for (int k = 0; k < 1000; ++k) file += std::string("\x00\x80", 2) + static_cast<char>(k);
    ASSERT_TRUE(scanner::decode_copyqm(bytes_of(file), file.size(), image, why)) << why;
    EXPECT_EQ(decoded_bytes(image), std::string(1024, '\0'));
    EXPECT_TRUE(image.unavailable.empty());
}

} // namespace
