#!/usr/bin/env bash
# Builds the fuzz targets with clang, replays each target's regression inputs, then fuzzes each
# target for SECONDS (default 60) from its seed corpus. An input that crashes a target is copied
# into fuzz/regressions/<target>/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(read_fields line_entry key_decoder fat_image parse_command matching dat_reader sector_images teledisk containers iso9660 hfe)
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORBIN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

for t in "${targets[@]}"; do
    exe=$build/fuzz/fuzz_$t
    regressions=fuzz/regressions/$t
    mkdir -p "$regressions"
    if compgen -G "$regressions/*" >/dev/null; then
        echo "== $t: regressions"
        if ! "$exe" -runs=0 "$regressions"/* >"$work/$t.replay.log" 2>&1; then
            tail -n 40 "$work/$t.replay.log"
            echo "FAIL: $t fails on a regression input"
            failed=1
            continue
        fi
    fi
    echo "== $t: fuzzing ${seconds}s"
    # New inputs go to a scratch corpus; the seeds in the tree are left as they are.
    mkdir -p "$work/$t.corpus" "$work/$t.crashes"
    if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$work/$t.crashes/" -print_final_stats=1 \
        "$work/$t.corpus" "fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done ' "$work/$t.log" | tr '\n' ' '
        echo
    else
        tail -n 60 "$work/$t.log"
        for crash in "$work/$t.crashes"/*; do
            [ -e "$crash" ] || continue
            cp "$crash" "$regressions/"
            echo "FAIL: $t: kept $(basename "$crash") in $regressions/"
        done
        failed=1
    fi
done
exit $failed
