#!/bin/sh
# A campaign of the translator's fuzz target: builds it (clang, optimised, with the address and
# undefined-behaviour sanitizers), then fuzzes with several workers for a while, starting from
# the found cases. Run from anywhere:
#   fuzz/campaign.sh [seconds, default 3600] [workers, default 4]
# A worker ends at the first input that breaks a rule; with KEEP_GOING=1 a new one takes its
# place until the time is up, so that one frequent finding does not idle the campaign.
# Each worker writes fuzz-N.log into the campaign folder (build-fuzz/campaign/ unless CAMPAIGN
# names another); inputs that break a rule are kept there as crash-*; the corpus grown meanwhile
# is in its corpus/ folder. A found case is read with
#   DIRVANE_TRACE_CORPUS=1 build-fuzz/fuzz/translator_fuzzer <file>
# and, once fixed, goes into fuzz/corpus/translator/, which the tests replay.
set -eu
seconds=${1:-3600}
workers=${2:-4}
source=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$source/build-fuzz}
campaign=${CAMPAIGN:-$build/campaign}
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DDIRVANE_FUZZ=ON -DDIRVANE_TESTS=OFF -DDIRVANE_BENCH=OFF \
      -DDIRVANE_SCREENSHOT_TOUR=OFF >/dev/null
cmake --build "$build" --target translator_fuzzer -j2
mkdir -p "$campaign/corpus"
# Each job runs a copy of the target made now: a build while the campaign runs (to read a found
# case with changed code) would otherwise give the jobs started later another program, and
# inputs of the corpus that the first one kept could break a rule in it at once.
cp "$build/fuzz/translator_fuzzer" "$campaign/translator_fuzzer"
# The found cases are copied for the same reason: a case moved into the folder while the
# campaign runs, fixed in newer code only, would stop every job started after it at its first
# seed.
rm -rf "$campaign/seeds"
cp -r "$source/fuzz/corpus/translator" "$campaign/seeds"
cd "$campaign"
jobs=$workers
[ "${KEEP_GOING:-0}" = 1 ] && jobs=$((workers * 1000))
# The found cases seed the corpus; new inputs go to the first folder only. Each job stops
# after the campaign's time; the outer limit ends those started late. The entropic schedule
# spends two thirds of the time weighing features, and the sanitizer's allocation stacks much of
# the rest. Workers keep none: even four frames a block took a fifth of a program's time, and a
# found input run again alone (as below) prints them in full. The quarantine that finds a use
# after free holds 64 MB, not 256: one program frees far less, and the full-size one made up most
# of a young worker's resident size (some 600 MB after 6,000 runs of one input, against 150 MB),
# bringing the memory limit, and a restart that reads the whole corpus again, that much sooner.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=64}"
# A worker's resident size grows by some 30 to 60 KB a program, in the sanitizer's runtime
# (a leak check that ignores the globals finds no more after fifty runs of one input than after
# one), so 2 GB was reached after about 35,000 programs and the worker stopped as out of memory;
# one program alone needs under 50 MB. The higher limit keeps a worker going about three times
# as long before it is replaced (KEEP_GOING) and has to read the corpus again.
timeout --kill-after=10 $((seconds + 30)) "$campaign/translator_fuzzer" -jobs="$jobs" \
    -workers="$workers" -max_total_time="$seconds" -entropic=0 -rss_limit_mb=6144 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$campaign/" corpus seeds \
    || true
# What the workers did, one line each: programs run, speed, coverage, and what they found.
for log in fuzz-*.log; do
    [ -f "$log" ] || continue
    printf '%s: ' "$log"
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$log" \
        | sed 's/^stat::number_of_executed_units:/programs/; s/^stat::average_exec_per_sec:/per second/' \
        | tr -s ' \n' '  '
    grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | tr '\n' ' '
    grep -E '^translator: |ERROR: AddressSanitizer|runtime error' "$log" | head -1
    echo
done
echo "corpus: $(ls corpus | wc -l) inputs"
ls crash-* 2>/dev/null || echo "no inputs broke a rule"
