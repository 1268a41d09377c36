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
