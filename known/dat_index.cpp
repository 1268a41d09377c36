// The roms of the DATs given for a run kept in memory, each with the number of its game, and
// found by any hash they know. A rom costs about 60 bytes and three keys of 12; the game names
// are kept once for each run of roms of one game.
#include "known/known.h"

namespace known {

bool index_dat(dat_index& dats, dat_input& in, dat_problem& problem) {
    std::string name;
    bool too_many = false;
    bool read = read_dat(
        in, name,
        [&](const rom& r) {
            if (too_many) return;
            if (dats.roms.size() >= max_kept_roms) {
                too_many = true;
                return;
            }
            if (dats.games.empty() || dats.games.back() != r.game) dats.games.emplace_back(r.game);
            auto number = static_cast<std::uint32_t>(dats.roms.size());
            dats.roms.emplace_back(r.h, static_cast<std::uint32_t>(dats.games.size() - 1));
            index_add(dats.index, number, r.h);
        },
        problem);
    if (read && too_many)
        problem = {0, "more than " + std::to_string(max_kept_roms) + " roms in the DATs together"};
    index_finish(dats.index);
    return read && !too_many;
}

std::optional<std::string_view> best_game(const dat_index& dats, const disk_hashes& disk) {
    std::vector<std::uint32_t> candidates, more;
    index_candidates(dats.index, disk.sectors, candidates);
    index_candidates(dats.index, disk.file, more);
    candidates.insert(candidates.end(), more.begin(), more.end());
    std::optional<std::uint32_t> best;
    match_kind best_kind = match_kind::none;
    for (std::uint32_t number : candidates) {
        match_kind kind = match_disk(dats.roms[number].first, disk).kind;
        if (kind > best_kind || (kind == best_kind && kind != match_kind::none && number < *best)) {
            best_kind = kind;
            best = number;
        }
    }
    if (!best) return std::nullopt;
    return std::string_view(dats.games[dats.roms[*best].second]);
}

} // namespace known
