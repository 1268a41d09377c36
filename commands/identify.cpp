// quorbin identify [--unmatched] DAT...: the catalogued disks that the DAT files know, matched
// by their hashes (known/).
//
// The disks' hashes are read into memory and indexed (two sets a disk: its sectors and its
// image file); each DAT then streams through, and every rom is looked up as it is read and
// written at once for each disk it matches, so that a DAT of any size costs the memory of the
// catalogue alone. Records come in the order of the DATs and of their roms. A rom matches a
// disk once: by the better of its two sets (sectors on a tie).
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "known/known.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace commands {

namespace {

constexpr std::string_view match_columns[] = {"id",  "description", "source",     "game",
                                              "rom", "dat",         "matched_by", "hashes"};
constexpr std::string_view unmatched_columns[] = {"id", "description", "source"};

// The DAT files, each a path from the start folder; false after a message naming the first
// that cannot be read, before anything is written.
bool check_dats(const std::vector<std::string>& dats) {
    for (const std::string& dat : dats) {
        struct ::stat info;
        std::string path = from_start_dir(dat);
        if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0) {
            report("identify: " + dat + ": " + std::strerror(errno));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            report("identify: " + dat + ": a folder, not a DAT file");
            return false;
        }
    }
    return true;
}

struct identify_run {
    const detailed_catalog* catalog = nullptr;
    std::vector<known::disk_hashes> hashes; // of each disk, none known for one without details
    known::hash_index index;                // of the disks
    std::vector<bool> matched;              // of each disk
    bool unmatched = false;                 // --unmatched: no match is written
    record_writer writer;
    std::vector<std::uint32_t> candidates;
};

// The records of a rom: one for each disk it matches.
void take_rom(identify_run& run, const known::rom& rom, std::string_view dat) {
    known::index_candidates(run.index, rom.h, run.candidates);
    for (std::uint32_t n : run.candidates) {
        known::disk_match m = known::match_disk(rom.h, run.hashes[n]);
        if (m.kind == known::match_kind::none) continue;
        run.matched[n] = true;
        if (run.unmatched) continue;
        const detailed_disk& disk = run.catalog->disks[n];
        field fields[] = {text_field(disk.id),
                          text_field(disk.description),
                          text_field(disk.details.source),
                          utf8_field(rom.game),
                          utf8_field(rom.name),
                          utf8_field(dat),
                          text_field(known::match_name(m.kind)),
                          text_field(m.file ? "file" : "sectors")};
        record_write(run.writer, fields);
    }
}

// One DAT read through, its matches written; false after a message naming it and the line.
bool read_one_dat(identify_run& run, const std::string& dat) {
    int fd = console::sys_open(from_start_dir(dat).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report("identify: " + dat + ": " + std::strerror(errno));
        return false;
    }
    std::string file_name;
    known::append_clean(file_name, dat.substr(dat.rfind('/') + 1));
    known::dat_input in;
    in.fd = fd;
    std::string header_name;
    known::dat_problem problem;
    bool read = known::read_dat(
        in, header_name,
        [&](const known::rom& rom) {
            take_rom(run, rom, header_name.empty() ? std::string_view(file_name) : header_name);
        },
        problem);
    console::sys_close(fd);
    if (!read)
        report("identify: " + dat + ": " +
               (problem.line > 0 ? "line " + std::to_string(problem.line) + ": " : "") + problem.what);
    return read;
}

} // namespace

int run_identify(int argc, char** argv) {
    CLI::App app{"Matches every catalogued disk with the images that DAT files list (Logiqx XML or "
                 "clrmamepro, told apart by what they hold): by SHA-1, else MD5, else CRC32 with "
                 "the size, the strongest hash that both sides know deciding, against the hashes "
                 "of the disk's sectors and of its image file. One record per match: id, "
                 "description, source, game, rom, dat (the DAT's own name, else its file name), "
                 "matched_by (sha1, md5 or crc32), hashes (sectors or file). Status 0 when "
                 "something matched (with --unmatched: when a disk matched nothing), 1 when not, "
                 "2 when a DAT cannot be read."};
    bool unmatched = false;
    std::vector<std::string> dats;
    output_options options;
    app.add_flag("--unmatched", unmatched,
                 "instead, the disks that match nothing in any DAT: id, description, source");
    add_form_options(app, options);
    app.add_option("DAT", dats, "DAT files (a path from the folder quorbin was started in)")->required();
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    if (!check_dats(dats)) return status_error;
    start_reader_console();
    detailed_catalog catalog;
    if (int status = read_detailed_catalog(catalog, false); status != status_done) return status;

    identify_run run;
    run.catalog = &catalog;
    run.unmatched = unmatched;
    run.matched.assign(catalog.disks.size(), false);
    run.hashes.resize(catalog.disks.size());
    for (std::uint32_t n = 0; n < catalog.disks.size(); ++n) {
        if (!catalog.disks[n].has_details) continue;
        run.hashes[n] = disk_hashes_of(catalog.disks[n].details);
        known::index_add(run.index, n, run.hashes[n].sectors);
        known::index_add(run.index, n, run.hashes[n].file);
    }
    known::index_finish(run.index);
    if (unmatched) records_start(run.writer, options, {std::begin(unmatched_columns), std::end(unmatched_columns)});
    else records_start(run.writer, options, {std::begin(match_columns), std::end(match_columns)});

    bool read = true;
    for (std::size_t k = 0; k < dats.size() && read && !run.writer.out.failed; ++k)
        read = read_one_dat(run, dats[k]);
    if (read && unmatched)
        for (std::uint32_t n = 0; n < catalog.disks.size(); ++n) {
            if (run.matched[n]) continue;
            const detailed_disk& disk = catalog.disks[n];
            field fields[] = {text_field(disk.id), text_field(disk.description),
                              text_field(disk.details.source)};
            record_write(run.writer, fields);
        }
    int written = records_end(run.writer);
    if (!read) return status_error;
    if (written != status_done) return written;
    return run.writer.any ? status_done : status_not_done;
}

} // namespace commands
