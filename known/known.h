// Known software: the lists of images that collectors publish (DAT files), read and matched
// against the hashes of catalogued disks.
//
// A DAT names sets (games, machines) and, in each, the images that make it up (roms), each with
// its size and some of CRC32, MD5 and SHA-1. Two formats are read, told apart by their first
// bytes: Logiqx XML (a "<" after any blanks and byte-order mark), through expat, and
// clrmamepro's text of nested blocks (anything else). Neither is ever held whole: the file
// streams through a buffer of fixed size, and every rom is handed on as it is read, so that
// memory and time stay bounded whatever the file holds (a depth, a token size and, for the
// index kept in memory, a number of roms that none may pass).
//
// Texts handed on are UTF-8: a byte that breaks UTF-8 becomes U+FFFD and a control character a
// blank, so that a name never splits a record of the output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace known {

// hashes.cpp: hashes as numbers, the rule that says when two sets of them match, and an index
// that finds the candidates for a match.

// What is known of an image; each hash taken from its hexadecimal text in either case.
struct hashes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> crc32;
    std::optional<std::array<std::uint8_t, 16>> md5;
    std::optional<std::array<std::uint8_t, 20>> sha1;
};

// One field of a DAT's rom or of the catalogue's details: "size" (decimal), "crc" or "crc32"
// (one to eight hex digits), "md5" (32), "sha1" (40). A value that is not of its form leaves
// the hash unknown; other keys are ignored.
void take_hash(hashes& h, std::string_view key, std::string_view value);

// How two images matched, weakest first.
enum class match_kind : std::uint8_t { none, crc32, md5, sha1 };

// "sha1", "md5", "crc32"; "" for none.
std::string_view match_name(match_kind kind);

// The strongest hash that both know decides: SHA-1, else MD5, else CRC32 together with the
// size (both sizes known). A stronger hash that differs is no match, whatever a weaker says.
match_kind compare(const hashes& a, const hashes& b);

// A catalogued disk's two sets: its sectors as a raw image (with the volume's size) and its
// image file as stored (with the file's size).
struct disk_hashes {
    hashes sectors, file;
};

struct disk_match {
    match_kind kind = match_kind::none;
    bool file = false; // the file's hashes matched, not the sectors'
};

// The better of the two sets' matches with the rom; the sectors when both match as well.
disk_match match_disk(const hashes& rom, const disk_hashes& disk);

// Items (disks or roms, by number) found by any hash they know: each SHA-1, MD5 and CRC32
// added is a key, kept sorted. A candidate only shares a hash with what is looked for (its
// first 64 bits, for SHA-1 and MD5): compare decides.
struct hash_index {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sha1, md5, crc32;
};
void index_add(hash_index& index, std::uint32_t item, const hashes& h);
void index_finish(hash_index& index); // after the last add, before the first look-up
// The items that share a hash with `h`, sorted, each once, appended to `items` after it is cleared.
void index_candidates(const hash_index& index, const hashes& h, std::vector<std::uint32_t>& items);

// dat_read.cpp: a DAT streamed through, its roms handed on one at a time.

// How far a DAT may go before it is refused as not one.
constexpr int max_depth = 64;                     // elements or blocks inside each other
constexpr std::size_t max_token = 1 << 20;         // one tag, comment, text or word, in bytes
constexpr std::size_t read_block = 64 * 1024;     // what one read takes

// Where the bytes come from: a descriptor (read through the console's seam) or bytes in memory.
struct dat_input {
    int fd = -1;
    std::string_view bytes; // when fd < 0
    std::size_t taken = 0;  // of bytes
    int error = 0;          // errno of a read that failed
};

// One rom, its texts valid during the call.
struct rom {
    std::string_view game; // the set it belongs to: the game's (machine's, ...) name
    std::string_view name; // the rom's own name
    hashes h;
};

// Why a DAT was refused, and the line (from 1) where that was seen.
struct dat_problem {
    long line = 0;
    std::string what;
};

// Reads a DAT: the name its header gives into `name` ("" for none; set as soon as it is read,
// before the games that follow it), each rom into `take` as it is read. False with the problem
// when the input is empty, breaks its format, goes past a limit, or a read fails; the roms
// before it have been handed on.
bool read_dat(dat_input& in, std::string& name, const std::function<void(const rom&)>& take,
              dat_problem& problem);

// dat_xml.cpp and dat_text.cpp: the two formats, from the first bytes read (`first`) on.

// Logiqx XML: <datafile> (or <mame>, <softwarelist>) holds <header><name>, then <game name>
// (or <machine>, <software>) elements holding <rom name size crc md5 sha1/>, at any depth below
// the game. No document type is read and no entity declared in the file is taken: a file that
// declares one is refused.
bool read_xml_dat(dat_input& in, std::string_view first, std::string& name,
                  const std::function<void(const rom&)>& take, dat_problem& problem);

// clrmamepro: blocks "word ( key value ... )", a value a bare word, a text in double quotes or
// a block; clrmamepro ( name "..." ) the header, game ( name "..." rom ( name "..." size N crc
// X md5 X sha1 X ) ) a set (machine and resource too).
bool read_text_dat(dat_input& in, std::string_view first, std::string& name,
                   const std::function<void(const rom&)>& take, dat_problem& problem);

// Takes up to `room` bytes; 0 at the end, or after a failed read (`error` set).
std::size_t input_take(dat_input& in, char* buffer, std::size_t room);

// Appends the text as a DAT's texts are handed on: valid UTF-8, no control character.
void append_clean(std::string& out, std::string_view text);

// dat_index.cpp: the roms of a few DATs kept in memory, to match disks one at a time.

constexpr std::size_t max_kept_roms = 2'000'000;

struct dat_index {
    std::vector<std::string> games;                        // UTF-8, each once per run of roms
    std::vector<std::pair<hashes, std::uint32_t>> roms;    // each with its game's number
    hash_index index;                                      // of roms, made by index_finish
};

// Adds a DAT's roms; false with the problem as read_dat gives it, or when the roms kept would
// pass max_kept_roms.
bool index_dat(dat_index& dats, dat_input& in, dat_problem& problem);

// The game of the rom that matches the disk best (sha1 over md5 over crc32, then the first
// added); none when no rom matches. Valid while the index lasts.
std::optional<std::string_view> best_game(const dat_index& dats, const disk_hashes& disk);

} // namespace known
