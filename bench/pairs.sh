# Whole-process timings of a pass of ours against its Unix peer, taken in turn (ours, peer,
# ours, ...) after one warm-up run of each, every command's output going to a file. Sourced,
# after timing.sh; the two commands are shell functions (or commands) run in the current folder.
#   compare RUNS OURS PEER   sets ours_wall, peer_wall, cat_wall (medians, seconds), wall_ratio
#                            and cpu_ratio ("median (min-max)" of the ratios pair by pair; cpu is
#                            user + system)
#   compare_file FILE        `cat FILE > /dev/null`, timed the same way, for cat_multiple

# Wall and user + system seconds of one run, "wall cpu".
run_timed() {
    local TIMEFORMAT='%3R %3U %3S' times
    # A command's exit status (grep -c finding nothing) is not judged here.
    times=$({ time "$@" > "$work/out.txt" 2> /dev/null || true; } 2>&1)
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<< "$times"
}

# a / b, two decimals; b is taken as a millisecond at least (the resolution of the times).
pair_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b < 0.001 ? 0.001 : b) }'; }

# "median (min-max)" of the numbers given, two decimals.
spread() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

compare() {
    local runs=$1 ours=$2 peer=$3 a b walls=() cpus=() ours_walls=() peer_walls=() run
    run_timed "$ours" > /dev/null
    run_timed "$peer" > /dev/null
    for ((run = 0; run < runs; run++)); do
        read -r a_wall a_cpu <<< "$(run_timed "$ours")"
        read -r b_wall b_cpu <<< "$(run_timed "$peer")"
        ours_walls+=("$a_wall") peer_walls+=("$b_wall")
        walls+=("$(pair_ratio "$a_wall" "$b_wall")") cpus+=("$(pair_ratio "$a_cpu" "$b_cpu")")
    done
    ours_wall=$(median "${ours_walls[@]}") peer_wall=$(median "${peer_walls[@]}")
    wall_ratio=$(spread "${walls[@]}") cpu_ratio=$(spread "${cpus[@]}")
}

cat_to_null() { cat "$1" > /dev/null; }

compare_file() {
    local walls=() run
    for ((run = 0; run < 5; run++)); do walls+=("$(run_timed cat_to_null "$1" | cut -d' ' -f1)"); done
    cat_wall=$(median "${walls[@]}")
}

# Prints one row: what, peer, the ratios, and the multiple of cat.
print_row() {
    printf '  %-22s vs %-34s wall %s  cpu %s  ours %ss = %s x cat\n' "$1" "$2" "$wall_ratio" \
        "$cpu_ratio" "$ours_wall" "$(awk -v a="$ours_wall" -v b="$cat_wall" 'BEGIN { printf "%.1f", a / b }')"
}
