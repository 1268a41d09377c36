# What the benchmark scripts share: a scratch folder removed at exit, and wall-clock timing.
# Sourced, not run.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Wall seconds of one run of the command, its standard output to a file (so that no command can
# stop early on a closed output).
time_command() {
    local start end
    start=$(now_ns)
    "$@" > "$work/out.txt"
    end=$(now_ns)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Seconds of `batch` runs in a row of the command (a short program is timed over many runs).
time_batch() {
    local batch=$1 k start end
    shift
    start=$(now_ns)
    for ((k = 0; k < batch; k++)); do "$@" > "$work/out.txt"; done
    end=$(now_ns)
    awk -v ns=$((end - start)) -v n="$batch" 'BEGIN { printf "%.6f\n", ns / 1e9 / n }'
}

# Times two commands in turn, A B A B ..., `runs` pairs of `batch` runs each (one pair first,
# not counted), and prints one row: the label, A's and B's medians (seconds a run) and the
# ratio A/B taken pair by pair as median (min-max). The commands are shell functions or programs.
#   compare_pairs LABEL RUNS BATCH COMMAND_A COMMAND_B
compare_pairs() {
    local label=$1 runs=$2 batch=$3 a=$4 b=$5 run ta tb
    local a_times=() b_times=() ratios=()
    time_batch "$batch" $a > /dev/null
    time_batch "$batch" $b > /dev/null
    for ((run = 0; run < runs; run++)); do
        ta=$(time_batch "$batch" $a)
        tb=$(time_batch "$batch" $b)
        a_times+=("$ta") b_times+=("$tb") ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')")
    done
    local sorted
    sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
    printf '%-44s %10s %10s   %s (%s-%s)\n' "$label" "$(median "${a_times[@]}")" \
        "$(median "${b_times[@]}")" "$(ratio "$(median "${ratios[@]}")" 1)" \
        "$(ratio "$(head -1 <<<"$sorted")" 1)" "$(ratio "$(tail -1 <<<"$sorted")" 1)"
}
