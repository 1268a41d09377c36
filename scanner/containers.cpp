// The compressed containers of images, read straight from the open file: xz and zstd are one
// compressed stream holding one image (libarchive's raw format behind the one filter), zip and
// 7z hold members by name (libarchive), and gzip is one image too, decoded with zlib. Nothing
// is written to disk: the file is read through pread at an offset of the reader's own, so that
// the caller's file offset never moves, and libarchive may seek, so that it reads a zip's
// central directory rather than trust the local headers.
//
// What is decoded is counted as it comes, never taken from a size field: a member is read in
// chunks into memory and given up one byte past decoded_image_limit, so that a bomb costs at
// most that much memory and the time to decode it. Each archive is opened for its one format and
// its one filter, so that nothing else libarchive can read (or hand to an outside program) is
// tried on it.
//
// gzip goes through zlib because libarchive's filter does not check the CRC-32 and length that
// end each gzip member: a damaged stream would decode to other bytes, unnoticed.
#include "scanner/scanner.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <locale.h>
#include <memory>
#include <unistd.h>

namespace scanner {

namespace {

constexpr std::size_t read_chunk = 64 * 1024;

const std::string too_large = "it decodes to more than 300 MiB, the most that is read in memory";

// ---- The file, read through pread ---------------------------------------------------------

struct fd_source {
    int fd = -1;
    std::int64_t size = 0;   // the file's bytes, taken when it is opened
    std::int64_t offset = 0; // where the next read starts
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(read_chunk);
};

// Takes the file's size, leaving its offset where it was; false when it cannot.
bool measure(fd_source& source) {
    off_t here = ::lseek(source.fd, 0, SEEK_CUR);
    off_t end = ::lseek(source.fd, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(source.fd, here, SEEK_SET) < 0) return false;
    source.size = end;
    source.offset = 0;
    return true;
}

// Reads the next chunk into the buffer: its bytes, 0 at the file's end, -1 when it fails.
ssize_t read_next(fd_source& source) {
    if (source.offset >= source.size) return 0;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(read_chunk, source.size - source.offset));
    ssize_t n;
    do n = ::pread(source.fd, source.buffer.data(), wanted, static_cast<off_t>(source.offset));
    while (n < 0 && errno == EINTR);
    if (n > 0) source.offset += n;
    return n;
}

la_ssize_t source_read(archive* a, void* data, const void** block) {
    fd_source& source = *static_cast<fd_source*>(data);
    *block = source.buffer.data();
    ssize_t n = read_next(source);
    if (n < 0) archive_set_error(a, errno, "the file cannot be read");
    return n < 0 ? ARCHIVE_FATAL : n;
}

la_int64_t source_seek(archive*, void* data, la_int64_t offset, int whence) {
    fd_source& source = *static_cast<fd_source*>(data);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source.offset : source.size;
    if (offset < -base || offset > source.size - base) return ARCHIVE_FATAL; // outside the file
    source.offset = base + offset;
    return source.offset;
}

// A skip stops at the file's end, so that libarchive finds a cut archive short.
la_int64_t source_skip(archive*, void* data, la_int64_t request) {
    fd_source& source = *static_cast<fd_source*>(data);
    std::int64_t skipped = std::clamp<std::int64_t>(request, 0, source.size - source.offset);
    source.offset += skipped;
    return skipped;
}

// ---- Texts and memory ---------------------------------------------------------------------

// The text with every control character replaced, so that a name or a message taken from the
// archive cannot drive the terminal it is shown on.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Grows the room of `out` to hold `bytes`, doubling, but never past the limit and a chunk, so
// that a member near the limit never holds twice its memory.
void make_room(std::vector<std::uint8_t>& out, std::size_t bytes) {
    if (out.capacity() >= bytes) return;
    out.reserve(std::min<std::size_t>(std::max(bytes, 2 * out.capacity()), decoded_image_limit + read_chunk));
}

// Room for the next chunk at the end of `out`, one byte more than the limit at most (which
// tells a member past the limit from one just at it); where it starts.
std::size_t open_chunk(std::vector<std::uint8_t>& out, std::size_t& room) {
    std::size_t have = out.size();
    room = std::min<std::size_t>(read_chunk, decoded_image_limit + 1 - have);
    make_room(out, have + room);
    out.resize(have + room);
    return have;
}

// Gives up a decoding: `out` is emptied, its memory freed, and the reason kept. False.
bool refuse(std::vector<std::uint8_t>& out, std::string& why, std::string reason) {
    out = {};
    why = std::move(reason);
    return false;
}

// ---- gzip, through zlib -------------------------------------------------------------------

struct inflater {
    z_stream stream{};
    gz_header header{};
    bool open = false;
    ~inflater() {
        if (open) ::inflateEnd(&stream);
    }
};

// Decodes the members of a gzip file into `out`, each checked by its CRC-32 and length; with
// `whole` false, only as far as the first bytes of the image. Bytes after the last member that
// start no other member are left, as gzip leaves them. False with a reason when the file is no
// gzip, is damaged or cut short, or decodes past the limit; `out` is empty then.
bool inflate_gzip(fd_source& source, bool whole, std::vector<std::uint8_t>& out, std::string& why) {
    out.clear();
    inflater z;
    z.open = ::inflateInit2(&z.stream, 16 + MAX_WBITS) == Z_OK; // 16: gzip members only
    if (!z.open || !measure(source) || ::inflateGetHeader(&z.stream, &z.header) != Z_OK) {
        why = "it cannot be read";
        return false;
    }
    // The length that ends the last member (modulo 4 GiB) only sets aside the memory first.
    std::uint8_t length[4];
    if (whole && source.size >= 18 && ::pread(source.fd, length, 4, source.size - 4) == 4) {
        std::uint32_t said = length[0] | length[1] << 8 | length[2] << 16 | std::uint32_t{length[3]} << 24;
        make_room(out, std::min<std::size_t>(said, decoded_image_limit) + read_chunk);
    }
    bool ended = false, following = false; // a member has ended; a member after the first
    for (;;) {
        if (z.stream.avail_in == 0) {
            ssize_t n = read_next(source);
            if (n == 0 && ended) break;
            if (n <= 0) return refuse(out, why, n < 0 ? "it cannot be read" : "it is cut short");
            z.stream.next_in = source.buffer.data();
            z.stream.avail_in = static_cast<uInt>(n);
        }
        if (ended) {
            if (!whole) break;
            ::inflateReset(&z.stream);
            z.header = {};
            ::inflateGetHeader(&z.stream, &z.header);
            ended = false, following = true;
        }
        std::size_t room = 0, have = open_chunk(out, room);
        z.stream.next_out = out.data() + have;
        z.stream.avail_out = static_cast<uInt>(room);
        int r = ::inflate(&z.stream, Z_NO_FLUSH);
        out.resize(have + room - z.stream.avail_out);
        if (out.size() > decoded_image_limit) return refuse(out, why, too_large);
        if (r == Z_STREAM_END) {
            ended = true;
        } else if (r == Z_DATA_ERROR && following && z.header.done != 1) {
            break; // bytes after the last member, which start none
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            std::string words = z.stream.msg ? " (" + printable(z.stream.msg) + ")" : "";
            return refuse(out, why, "it is damaged" + words);
        }
        if (!whole && !out.empty()) break;
    }
    if (out.capacity() - out.size() > read_chunk) out.shrink_to_fit();
    return true;
}

// ---- libarchive ---------------------------------------------------------------------------

// libarchive converts the names it reads through the locale's character set, and the programs
// run in the C locale, in which a name outside ASCII converts to nothing at all: while it reads,
// the thread's character set is UTF-8.
struct utf8_names {
    locale_t previous = nullptr;
    utf8_names() {
        static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (utf8) previous = ::uselocale(utf8);
    }
    ~utf8_names() {
        if (previous) ::uselocale(previous);
    }
    utf8_names(const utf8_names&) = delete;
    utf8_names& operator=(const utf8_names&) = delete;
};

struct archive_closer {
    void operator()(archive* a) const { archive_read_free(a); }
};
using archive_handle = std::unique_ptr<archive, archive_closer>;

// libarchive's own words on what failed, in brackets; "" when it has none.
std::string archive_words(archive* a) {
    const char* words = archive_error_string(a);
    return words && *words ? " (" + printable(words) + ")" : "";
}

// Why the archive cannot be read on: encrypted as a whole (a 7z's names), or damaged.
std::string archive_failure(archive* a) {
    if (archive_read_has_encrypted_entries(a) == 1) return "it is encrypted, and an encrypted archive is not read";
    return "it is damaged or cut short" + archive_words(a);
}

// Makes libarchive read the one format, and xz and zstd through their one filter; false when it
// cannot. A filter's ARCHIVE_WARN says that this build of libarchive would run an outside
// program for it, which is never wanted.
bool support_format(archive* a, image_format format) {
    switch (format) {
    case image_format::xz:
        return archive_read_support_filter_xz(a) == ARCHIVE_OK && archive_read_support_format_raw(a) == ARCHIVE_OK;
    case image_format::zstd:
        return archive_read_support_filter_zstd(a) == ARCHIVE_OK && archive_read_support_format_raw(a) == ARCHIVE_OK;
    case image_format::zip: return archive_read_support_format_zip(a) == ARCHIVE_OK;
    case image_format::seven_zip: return archive_read_support_format_7zip(a) == ARCHIVE_OK;
    default: return false;
    }
}

// Opens the file as an archive of the one format; false with a reason when it is none or
// cannot be read.
bool open_archive(fd_source& source, image_format format, archive_handle& handle, std::string& why) {
    if (!image_format_container(format)) {
        why = "it is not a container of images";
        return false;
    }
    handle.reset(archive_read_new());
    archive* a = handle.get();
    if (!a || !support_format(a, format)) {
        why = std::string(image_format_name(format)) + " is not read by this build";
        return false;
    }
    if (!measure(source)) {
        why = "it cannot be read";
        return false;
    }
    archive_read_set_read_callback(a, source_read);
    archive_read_set_seek_callback(a, source_seek);
    archive_read_set_skip_callback(a, source_skip);
    archive_read_set_callback_data(a, &source);
    // Not asked whether it is encrypted: libarchive knows that only once a format took the file.
    if (archive_read_open1(a) != ARCHIVE_OK) {
        why = "it cannot be read as " + std::string(image_format_name(format)) + archive_words(a);
        return false;
    }
    return true;
}

// The next entry of the archive, or null at its end; false with a reason when it is damaged.
bool next_entry(archive* a, archive_entry*& entry, std::string& why) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return true;
    entry = nullptr;
    if (r == ARCHIVE_EOF) return true;
    why = archive_failure(a);
    return false;
}

// Steps to the one entry of an xz or zstd stream; false with a reason when the stream is
// damaged or its header is none: libarchive's raw format would read such a file as plain bytes,
// through no filter.
bool open_stream(archive* a, image_format format, archive_entry*& entry, std::string& why) {
    if (!next_entry(a, entry, why)) return false;
    int filter = format == image_format::xz ? ARCHIVE_FILTER_XZ : ARCHIVE_FILTER_ZSTD;
    if (!entry || archive_filter_count(a) < 2 || archive_filter_code(a, 0) != filter) {
        why = "it is not " + std::string(image_format_name(format)) + " data";
        return false;
    }
    return true;
}

// The name a member goes by: as the archive stores it, in UTF-8 where the archive says what its
// names are in (7z keeps UTF-16, a zip may flag UTF-8), else its bytes as stored (a DOS zip's
// code page). "" for none.
std::string member_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    return name ? name : "";
}

// Whether the entry is a member: a file with a name. Folders, links and devices are not.
bool is_member(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && !member_name(entry).empty();
}

// Decodes the current entry into `out`, counting what really comes; false with a reason when
// it is damaged, cut short, or comes to more than the limit. `out` is empty then. The size the
// archive gives only sets aside the memory first, so that an honest member is never moved.
bool read_entry(archive* a, archive_entry* entry, std::vector<std::uint8_t>& out, std::string& why) {
    out.clear();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        std::int64_t said = std::min<std::int64_t>(archive_entry_size(entry), decoded_image_limit);
        make_room(out, static_cast<std::size_t>(said) + read_chunk);
    }
    for (;;) {
        std::size_t room = 0, have = open_chunk(out, room);
        la_ssize_t n = archive_read_data(a, out.data() + have, room);
        if (n < 0) return refuse(out, why, archive_failure(a));
        out.resize(have + static_cast<std::size_t>(n));
        if (out.size() > decoded_image_limit) return refuse(out, why, too_large);
        if (n == 0) break;
    }
    if (out.capacity() - out.size() > read_chunk) out.shrink_to_fit();
    return true;
}

// Reads through the rest of the current entry, discarding it; false with a reason when it is
// damaged.
bool read_past_entry(archive* a, std::string& why) {
    std::vector<std::uint8_t> scratch(read_chunk);
    for (la_ssize_t n; (n = archive_read_data(a, scratch.data(), scratch.size())) != 0;) {
        if (n < 0) {
            why = archive_failure(a);
            return false;
        }
    }
    return true;
}

// Steps to the first member of the name, skipping the entries before it, or with `read_through`
// reading each of them; false with a reason when there is none or the archive is damaged on the
// way. `before` tells whether any entry came before it.
bool find_member(archive* a, std::string_view member, bool read_through, archive_entry*& entry, bool& before,
                 std::string& why) {
    for (before = false;; before = true) {
        if (!next_entry(a, entry, why)) return false;
        if (!entry) {
            why = "it holds no member " + printable(member);
            return false;
        }
        if (is_member(entry) && member_name(entry) == member) return true;
        if (read_through && !read_past_entry(a, why)) return false;
    }
}

// Decodes the member of a zip or 7z into `out`; false with a reason. A 7z keeps most members in
// one compressed stream, a solid block, so that reaching one means decoding those before it.
// libarchive skips them by decoding them only once the member is read, and some versions then
// stop short when what they skipped ends on a 64 KiB boundary of their buffer (as two 1.44M
// images do): a member that fails so is read once more, each entry before it read through.
bool decode_member(fd_source& source, image_format format, std::string_view member, std::vector<std::uint8_t>& out,
                   std::string& why) {
    for (bool read_through : {false, true}) {
        archive_handle handle;
        if (!open_archive(source, format, handle, why)) return false;
        archive* a = handle.get();
        archive_entry* entry = nullptr;
        bool before = false;
        if (!find_member(a, member, read_through, entry, before, why)) return false;
        if (archive_entry_is_data_encrypted(entry)) {
            why = printable(member) + " is encrypted, and an encrypted member is not read";
            return false;
        }
        if (read_entry(a, entry, out, why)) {
            why.clear(); // what the first try said
            return true;
        }
        if (format != image_format::seven_zip || !before || why == too_large) return false;
    }
    return false;
}

} // namespace

bool container_members(int fd, image_format format, std::vector<std::string>& names, std::string& why) {
    names.clear();
    fd_source source{.fd = fd};
    if (format == image_format::gzip) {
        std::vector<std::uint8_t> first;
        if (!inflate_gzip(source, false, first, why)) return false;
        names.push_back("");
        return true;
    }
    utf8_names names_in_utf8;
    archive_handle handle;
    if (!open_archive(source, format, handle, why)) return false;
    archive* a = handle.get();
    if (format == image_format::xz || format == image_format::zstd) {
        archive_entry* entry = nullptr;
        if (!open_stream(a, format, entry, why)) return false;
        names.push_back("");
        return true;
    }
    for (archive_entry* entry = nullptr;;) {
        if (!next_entry(a, entry, why)) {
            names.clear();
            return false;
        }
        if (!entry) return true;
        if (is_member(entry)) names.push_back(member_name(entry));
    }
}

bool decode_container(int fd, image_format format, std::string_view member, std::vector<std::uint8_t>& out,
                      std::string& why) {
    out.clear();
    fd_source source{.fd = fd};
    bool single = format == image_format::gzip || format == image_format::xz || format == image_format::zstd;
    if (single && !member.empty()) {
        why = "it holds one image, and no member " + printable(member);
        return false;
    }
    if (format == image_format::gzip) return inflate_gzip(source, true, out, why);
    utf8_names names_in_utf8;
    if (!single) return decode_member(source, format, member, out, why);
    archive_handle handle;
    archive_entry* entry = nullptr;
    if (!open_archive(source, format, handle, why) || !open_stream(handle.get(), format, entry, why)) return false;
    return read_entry(handle.get(), entry, out, why);
}

} // namespace scanner
