// Which vector instructions the bulk passes over fields use. Every level gives the same results;
// the plain one is the reference. The widest the processor has is chosen at the first use, unless
// QUORBIN_SIMD names one (plain, sse2 or avx2); a level the processor lacks is never used.
#include "console/console.h"

#include <cstdlib>
#include <string_view>

namespace console {

namespace {

struct level_choice {
    bool made = false;
    vector_level level = vector_level::plain;
};

level_choice choice;

// The widest level this processor runs.
vector_level widest_level() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) return vector_level::avx2;
    return vector_level::sse2; // the floor of x86-64
#else
    return vector_level::plain;
#endif
}

// The level QUORBIN_SIMD names, or the widest when it names none.
vector_level level_from_setting(const char* setting) {
    std::string_view name = setting ? setting : "";
    if (name == "plain") return vector_level::plain;
    if (name == "sse2") return vector_level::sse2;
    return vector_level::avx2;
}

} // namespace

// The level in use; chosen at the first call. Never fails.
vector_level active_vector_level() {
    if (!choice.made) set_vector_level(level_from_setting(std::getenv("QUORBIN_SIMD")));
    return choice.level;
}

// Uses the level from now on, lowered to the widest the processor has.
void set_vector_level(vector_level level) {
    vector_level widest = widest_level();
    choice = {.made = true, .level = level > widest ? widest : level};
}

// The levels this processor runs, plain first.
std::vector<vector_level> vector_levels_available() {
    std::vector<vector_level> levels{vector_level::plain};
    for (vector_level wider : {vector_level::sse2, vector_level::avx2})
        if (wider <= widest_level()) levels.push_back(wider);
    return levels;
}

} // namespace console
