// quorbin add-images [--from ID] [--describe TEMPLATE] IMAGE...: many disk images catalogued,
// one disk each, as key A would catalogue each of them in turn.
//
// Disk IDs are given in one order: the first character runs slowest, each character through the
// letters A to Z, then the digits 0 to 9 (AA, AB, ... AZ, A0, ... A9, BA, ... 99); after 99 come
// the IDs that the longer alphabet adds, in the same manner (A+, A-, ... AÑ, B+, ... 9Ñ, +A, ...
// ÑÑ): the letters, the digits, + - = @ _, then the characters 0x80 to 0xA5 of code page 437.
// An image takes the first ID from --from on that the catalogue does not hold. The lock is taken
// for each image, so that the menus and other commands get their turn between two images.
//
// Between an image's scan and its add, with the lock held, the SHA-1 of its sectors that the
// scan gives (DS-DISK.DAT) is looked up among those of the disks catalogued (DISKINFO.DAT, read
// once at the start) and added in this run, and its hashes among the roms of the --dat files
// (read into memory at the start), which the description's {dat} is taken from.
#include "commands/commands.h"
#include "commands/reading.h"
#include "commands/writing.h"

#include "console/console.h"
#include "known/known.h"
#include "maintenance/maintenance.h"
#include "scanner/scanner.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unordered_map>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

namespace commands {

namespace {

constexpr std::size_t short_alphabet = 36; // A to Z and 0 to 9, the alphabet of AA ... 99
constexpr std::size_t long_alphabet = short_alphabet + 5 + (0xA5 - 0x80 + 1);
// No ID begins with "-": it would read as an option on a command line.
constexpr std::size_t id_count = (long_alphabet - 1) * long_alphabet;

std::string id_at(std::size_t n) { return disk_id_order()[n]; }

// The place of an ID in the order; id_count for one outside it.
std::size_t place_of(std::string_view id) {
    const std::vector<std::string>& order = disk_id_order();
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
}

// What a description template's placeholders stand for, for one image.
struct image_names {
    std::string name; // the image's file name, and what names the disk in it: "games.img@2",
                      // "set.zip/DISK1.IMG"
    std::string stem; // the same without the extensions of the file and the member: "games@2",
                      // "set/DISK1"
    std::string n;    // the image's number in the run, from 1
    std::string id;   // the disk ID it is given, in code page 437
    std::string dat;  // the game of the --dat roms that it matches, else its file name
};

// The template with its placeholders filled in; false at a "{" that opens none.
bool expand(std::string_view pattern, const image_names& names, std::string& text) {
    const std::string id = from_cp437(names.id); // the template is UTF-8
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"{name}", &names.name}, {"{stem}", &names.stem}, {"{n}", &names.n}, {"{id}", &id},
        {"{dat}", &names.dat}};
    text.clear();
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] != '{') {
            text += pattern[at++];
            continue;
        }
        bool known = false;
        for (const auto& [key, value] : fields) {
            if (pattern.substr(at, key.size()) != key) continue;
            text += *value;
            at += key.size();
            known = true;
            break;
        }
        if (!known) return false;
    }
    return true;
}

// A name without its extension; a name that only begins with a dot keeps it.
std::string_view without_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == 0 || dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The disks of one image or archive are told apart by what names each in it: a partition by its
// number after the image's name, a member by its path in the archive after the archive's.
image_names names_of(const pile_entry& disk, std::size_t n) {
    image_names names;
    std::string_view path = disk.path, file = disk.file, inner;
    if (!file.empty() && path.size() > file.size() && path.starts_with(file))
        inner = path.substr(file.size());
    else
        file = path;
    std::string_view name = file.substr(file.rfind('/') + 1);
    names.name = std::string(name) + std::string(inner);
    names.stem = std::string(without_extension(name));
    if (inner.starts_with('/')) {
        // A member's own name, and a partition of it: "/DISKS/GAME.IMG@2" is "/DISKS/GAME@2".
        std::size_t last = inner.rfind('/') + 1, at = 0;
        std::string_view member = inner.substr(last), partition;
        if (scanner::partition_suffix(member, at) != 0) {
            partition = member.substr(at);
            member = member.substr(0, at);
        }
        names.stem += std::string(inner.substr(0, last)) + std::string(without_extension(member)) +
                      std::string(partition);
    } else {
        names.stem += std::string(inner);
    }
    names.n = std::to_string(n);
    return names;
}

// The IDs the catalogue holds: the first two characters of its lines.
std::set<std::string> held_ids() {
    std::set<std::string> held;
    if (!console::find_host_file(store::catalog_file).exists) return held;
    console::open_file(store::catalog_file, 1, console::file_mode::input);
    std::string line;
    while (!console::at_eof(1)) {
        console::read_field(1, line);
        if (line.size() >= 2) held.insert(line.substr(0, 2));
    }
    console::close_file(1);
    return held;
}

// The files and bytes of the listing in DOS-CK1.DAT: each line's size is its last digits.
void listing_totals(std::uint64_t& files, std::uint64_t& bytes) {
    files = bytes = 0;
    console::open_file(store::listing_file, 1, console::file_mode::input);
    std::string line;
    while (!console::at_eof(1)) {
        console::read_field(1, line);
        std::size_t digits = line.find_last_not_of("0123456789") + 1;
        ++files;
        bytes += digits < line.size() ? std::stoull(line.substr(digits)) : 0;
    }
    console::close_file(1);
}

// The ID, the image as given, and its listing's files and bytes, on standard output, a tab
// between them: an image's name may hold blanks.
void print_added(const std::string& id, const std::string& image) {
    std::uint64_t files = 0, bytes = 0;
    listing_totals(files, bytes);
    std::printf("%s\t%s\t%llu\t%llu\n", from_cp437(id).c_str(), image.c_str(),
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
}

// The progress bar on standard error, while it is a terminal.
struct progress {
    bool shown = isatty(2) == 1;
    std::size_t total = 0;
    void draw(std::size_t done) const {
        if (!shown) return;
        constexpr std::size_t width = 40;
        std::size_t filled = total ? done * width / total : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), done, total);
        std::fflush(stderr);
    }
    void clear() const {
        if (shown) std::fprintf(stderr, "\r%*s\r", 60, "");
    }
};

// A disk already catalogued, as a message names it.
struct known_disk {
    std::string id, description; // code page 437
};

// Each line of a data file handed to `take`, read without the lock (as the catalogue's IDs
// are): a writer replaces such a file whole or appends to it. Nothing when it is not there or
// cannot be read.
void read_lines(std::string_view name, const std::function<void(std::string_view)>& take) {
    console::host_file file = console::find_host_file(name);
    if (!file.exists) return;
    int fd = console::sys_open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    catalog_lines lines;
    lines_start(lines, fd);
    while (next_line(lines)) take(line_text(lines));
}

// The sector SHA-1 of each disk in DISKINFO.DAT, with the disk it names first.
std::unordered_map<std::string, known_disk> catalogued_images() {
    std::unordered_map<std::string, known_disk> images;
    read_lines(store::disk_details_file, [&](std::string_view line) {
        std::string_view header;
        store::disk_details details;
        if (!store::parse_disk_details_line(line, header, details) || details.sha1.empty()) return;
        if (auto fields = store::parse_disk_header(header))
            images.try_emplace(details.sha1, known_disk{std::string(fields->id), std::string(fields->description)});
    });
    return images;
}

// What the last scan tells of its disk (DS-DISK.DAT); nothing known when it tells nothing.
store::disk_details scanned_details() {
    store::disk_details details;
    bool taken = false;
    read_lines(store::scan_disk_file, [&](std::string_view line) {
        if (!taken) taken = store::parse_scan_disk_line(line, details);
    });
    return taken ? details : store::disk_details{};
}

struct batch {
    std::string pattern;         // --describe
    bool skip_duplicates = false; // --skip-duplicates
    known::dat_index dats;        // the roms of the --dat files
    std::unordered_map<std::string, known_disk> images; // by sector SHA-1: catalogued, or added
    std::vector<std::string> skipped; // images not added, as identical to a disk catalogued
    std::set<std::string> held;  // IDs the catalogue holds, as far as this run knows
    std::size_t next = 0;        // the place in the order from which a free ID is looked for
    std::vector<std::string> failed; // images that were tried and not added
    std::vector<std::pair<std::string, std::size_t>> passed_over; // files skipped, by their
                                 // pile_entry group, in the summary's order (group_rank)
    std::vector<std::string> unreadable; // folders and entries that could not be read
    std::size_t added = 0;
    int status = status_done;    // status_error once a data file failed: the run stops
};

// The image catalogued under the next free ID, its line printed; else its failure reported.
// False when the run must stop: a data file failed, or no ID is left.
bool add_image(batch& b, const pile_entry& disk, std::size_t n) {
    const std::string& image = disk.path;
    std::string command = "add-images: " + image;
    if (!put_in_floppy_drive(image, command)) {
        b.failed.push_back(image);
        return true;
    }
    image_names names = names_of(disk, n);
    for (bool duplicate = true; duplicate;) {
        while (b.next < id_count && b.held.contains(id_at(b.next))) ++b.next;
        if (b.next == id_count) {
            report(command + ": no free disk ID is left from --from on");
            b.failed.push_back(image);
            return false;
        }
        names.id = id_at(b.next);
        duplicate = false;
        bool skipped = false;
        int status = with_lock(command, [&] {
            // The last scan's details go first, so that a scan that leaves none never lends
            // them to this image.
            console::host_file last = console::find_host_file(store::scan_disk_file);
            if (last.exists) console::sys_unlink(last.path.c_str());
            int scanned = scan_locked(names.id, command, names.id, &duplicate);
            if (scanned >= 0) return scanned;
            store::disk_details details = scanned_details();
            if (auto twin = b.images.find(details.sha1); !details.sha1.empty() && twin != b.images.end()) {
                report(command + " is identical to disk " + from_cp437(twin->second.id) + " (" +
                       from_cp437(twin->second.description) + ")");
                skipped = b.skip_duplicates;
                if (skipped) return status_not_done;
            }
            std::optional<std::string_view> game = known::best_game(b.dats, disk_hashes_of(details));
            names.dat = game ? std::string(*game) : names.name;
            std::string text;
            expand(b.pattern, names, text);
            std::string description = fit_description(text);
            int added = add_scanned_locked(names.id, description, command);
            if (added == status_done) {
                print_added(names.id, image);
                if (!details.sha1.empty()) b.images.try_emplace(details.sha1, known_disk{names.id, description});
            }
            return added;
        });
        if (skipped) {
            b.skipped.push_back(image);
            return true;
        }
        // A duplicate: another program took the ID since the catalogue was read.
        if (status == status_done || duplicate) b.held.insert(names.id);
        if (status == status_done) {
            ++b.added;
            return true;
        }
        if (duplicate) continue;
        if (!disk.why.empty()) report(command + ": " + disk.why);
        b.failed.push_back(image);
        if (status == status_error) b.status = status_error;
        return status != status_error;
    }
    return true;
}

// The --dat files read into memory; false after a message naming the first that cannot be.
bool read_dats(known::dat_index& dats, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        int fd = console::sys_open(from_start_dir(file).c_str(), O_RDONLY | O_CLOEXEC);
        known::dat_problem problem{0, fd < 0 ? std::strerror(errno) : ""};
        known::dat_input in;
        in.fd = fd;
        bool read = fd >= 0 && known::index_dat(dats, in, problem);
        if (fd >= 0) console::sys_close(fd);
        if (read) continue;
        report("add-images: --dat " + file + ": " +
               (problem.line > 0 ? "line " + std::to_string(problem.line) + ": " : "") + problem.what);
        return false;
    }
    return true;
}

// Where the summary counts a group of files passed over: those that are no disk images first,
// then each format not read, in the order they were met, then the others.
int group_rank(const std::string& group) {
    if (group.empty()) return 0;
    if (group == "archive") return 2;
    if (group == "other") return 3;
    return 1;
}

// A file passed over, on standard error, and counted for the summary.
void pass_over(batch& b, const pile_entry& entry) {
    if (entry.kind == pile_kind::unreadable) {
        report("add-images: " + entry.path + ": " + entry.why);
        b.unreadable.push_back(entry.path);
        return;
    }
    report("add-images: " + entry.path + ": skipped, " + entry.why);
    auto group = std::find_if(b.passed_over.begin(), b.passed_over.end(),
                              [&](const auto& counted) { return counted.first == entry.group; });
    if (group != b.passed_over.end()) {
        ++group->second;
        return;
    }
    auto after = std::find_if(b.passed_over.begin(), b.passed_over.end(), [&](const auto& counted) {
        return group_rank(counted.first) > group_rank(entry.group);
    });
    b.passed_over.emplace(after, entry.group, 1);
}

// "2 not disk images", "1 SCP flux image (not read)": a group of files passed over.
std::string passed_over_text(const std::string& group, std::size_t count) {
    std::string text = std::to_string(count) + " ";
    bool one = count == 1;
    if (group.empty()) return text + (one ? "not a disk image" : "not disk images");
    if (group == "archive") return text + (one ? "archive" : "archives") + " of no disk image";
    if (group == "other") return text + (one ? "for another reason" : "for other reasons");
    return text + group + (one ? " image" : " images") + " (not read)";
}

// The run's summary on standard error; the files passed over are counted, each named above.
void report_summary(const batch& b, std::size_t images) {
    std::string text = "add-images: " + std::to_string(b.added) + " of " + std::to_string(images) +
                       (images == 1 ? " image" : " images") + " added";
    if (!b.skipped.empty()) {
        text += "; identical to a disk catalogued, not added:";
        for (const std::string& image : b.skipped) text += " " + image;
    }
    if (!b.failed.empty()) {
        text += "; not added:";
        for (const std::string& image : b.failed) text += " " + image;
    }
    std::size_t untried = images - b.added - b.skipped.size() - b.failed.size();
    if (untried > 0) text += "; " + std::to_string(untried) + " not tried";
    std::size_t passed = 0;
    for (const auto& group : b.passed_over) passed += group.second;
    if (passed > 0) {
        text += "; skipped " + std::to_string(passed) + (passed == 1 ? " file:" : " files:");
        for (std::size_t k = 0; k < b.passed_over.size(); ++k)
            text += (k ? ", " : " ") +
                    passed_over_text(b.passed_over[k].first, b.passed_over[k].second);
    }
    if (!b.unreadable.empty()) {
        text += "; could not be read:";
        for (const std::string& path : b.unreadable) text += " " + path;
    }
    report(text);
}

} // namespace

const std::vector<std::string>& disk_id_order() {
    static const std::vector<std::string> order = [] {
        std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-=@_";
        for (int c = 0x80; c <= 0xA5; ++c) chars += static_cast<char>(c);
        std::vector<std::string> ids;
        ids.reserve(id_count);
        // First the IDs of the short alphabet, as they always came; then the others.
        for (bool short_ids : {true, false})
            for (std::size_t first = 0; first < long_alphabet; ++first)
                for (std::size_t second = 0; second < long_alphabet; ++second)
                    if ((first < short_alphabet && second < short_alphabet) == short_ids &&
                        chars[first] != '-')
                        ids.push_back({chars[first], chars[second]});
        return ids;
    }();
    return order;
}

int run_add_images(int argc, char** argv) {
    CLI::App app{"Catalogues many disk images, one disk each, in the order given. Each image "
                 "takes the first free disk ID from --from on, in the order AA, AB, ... AZ, A0, "
                 "... A9, BA, ... Z9, 0A, ... 99 (the first character runs slowest; letters, then "
                 "digits), then the IDs that + - = @ _ and the code page 437 characters Ç to Ñ "
                 "(0x80 to 0xA5) add, in the same manner: A+, A-, ... AÑ, B+, ... 9Ñ, +A, ... ÑÑ "
                 "(none begins with -), 6,162 in all. An image may hold several disks: each FAT "
                 "partition of a partitioned image (IMAGE@N) and each image in a zip or 7z "
                 "archive (ARCHIVE/MEMBER) is one, with an ID of its own. A folder is walked for "
                 "images, depth first, its entries in the byte order of their names, each file "
                 "told by its first bytes, not its name; a file that holds no disk (not an image, "
                 "a format that is not read, such as flux images) is skipped, named on standard "
                 "error and counted in the summary. A folder is catalogued as one disk only by add "
                 "ID DESCRIPTION --drive DIR, or by the menus with the folder as a drive. Prints "
                 "ID, IMAGE, FILES and BYTES, a tab between them, for each image added; goes on "
                 "past an image it cannot read, and names it in the summary."};
    std::string from = "AA";
    batch b;
    b.pattern = "{name}";
    std::vector<std::string> images;
    app.add_option("--from", from, "the first disk ID to give (default AA)")->type_name("ID");
    app.add_option("--describe", b.pattern,
                   "the description: {name} is the image's file name, with a partition's @N or an "
                   "archive member's /MEMBER after it, {stem} the same without the extensions of "
                   "the file and the member, {n} its number in the run, {id} its disk ID, {dat} "
                   "the game that a --dat file lists it as, else its file name (default "
                   "{name}); made fit for the catalogue: no comma, at most 255 characters")
        ->type_name("TEMPLATE");
    std::vector<std::string> dat_files;
    app.add_option("--dat", dat_files,
                   "a DAT file (Logiqx XML or clrmamepro) whose games {dat} names, the image "
                   "matched by its hashes as identify matches it; may be given again")
        ->type_name("FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--skip-duplicates", b.skip_duplicates,
                 "an image identical to a disk catalogued (or added before it), which standard "
                 "error names, is not added");
    app.add_option("IMAGE", images,
                   "disk image files and block devices, each catalogued, and folders, walked for "
                   "the images in them")
        ->required();
    add_scan_options(app);
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    start_writer_console();
    std::optional<std::string> from_id = to_cp437(from);
    if (from_id)
        for (char& c : *from_id)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    b.next = from_id ? place_of(*from_id) : id_count;
    if (b.next == id_count) {
        report("add-images: --from " + from + ": a disk ID of the order is two of A-Z, 0-9, "
               "+ - = @ _ and Ç to Ñ, and does not begin with -");
        return status_error;
    }
    std::string shape;
    if (!expand(b.pattern, {}, shape)) {
        report("add-images: --describe " + b.pattern + ": a \"{\" opens none of {name}, {stem}, "
               "{n}, {id}, {dat}");
        return status_error;
    }
    // The template's own text follows the rules of a description; the names put in are made fit.
    int refusal = status_done;
    if (shape.find_first_not_of(" \t") != std::string::npos &&
        description_argument(shape, "add-images: --describe", refusal).empty())
        return status_error;
    if (!read_dats(b.dats, dat_files)) return status_error;
    if (!read_settings("add-images")) return status_error;
    b.held = held_ids();
    b.images = catalogued_images();
    take_failure(); // a catalogue that cannot be read holds nothing known; each add tests again
    std::vector<pile_entry> pile = gather_pile(images);
    std::size_t disks = static_cast<std::size_t>(std::count_if(
        pile.begin(), pile.end(), [](const pile_entry& e) { return e.kind == pile_kind::disk; }));
    progress bar{.total = disks};
    // The bar is cleared while an image is added, so that its line and messages stand alone.
    for (std::size_t k = 0, n = 0; k < pile.size(); ++k) {
        bar.clear();
        bool go_on = true;
        if (pile[k].kind == pile_kind::disk) go_on = add_image(b, pile[k], ++n);
        else pass_over(b, pile[k]);
        std::fflush(stdout);
        bar.draw(n);
        if (!go_on) break;
    }
    bar.clear();
    report_summary(b, disks);
    if (b.status == status_error) return status_error;
    bool whole = disks > 0 && b.unreadable.empty() && b.added + b.skipped.size() == disks;
    return whole ? status_done : status_not_done;
}

} // namespace commands
