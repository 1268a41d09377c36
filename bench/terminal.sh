#!/bin/sh
# The terminal's rows: wake-ups a second while the menu waits for a key, and the bytes of the
# menu drawn after the shareware screen at 256 colours, each against its target. The program
# runs on a pseudo-terminal `runs` times (default 5); the median and the range of each are shown.
#
#   bench/terminal.sh [build-dir] [runs]     (default: build-release, 5)
set -eu
build=${1:-build-release}
runs=${2:-5}
bench="$build/bench/terminal_bench"
[ -x "$bench" ] || { echo "no $bench: build the release preset first" >&2; exit 1; }
. "$(dirname "$0")/timing.sh"

wake=""
bytes=""
i=0
while [ "$i" -lt "$runs" ]; do
    "$bench" "$build/bin/quorbin" > "$work/run.txt"
    wake="$wake $(awk '/^idle at the main menu:/ { print $6 }' "$work/run.txt")"
    bytes="$bytes $(awk '/^menu drawn after the shareware screen:/ { print $7 }' "$work/run.txt")"
    i=$((i + 1))
done
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
# shellcheck disable=SC2086
printf 'idle at the main menu            %s wake-ups/s (%s)   target 0\n' "$(median $wake)" "$(range $wake)"
# shellcheck disable=SC2086
printf 'menu after the shareware screen  %s B at 256 colours (%s)   target <= 2000\n' "$(median $bytes)" "$(range $bytes)"
