#!/usr/bin/env bash
# Builds what the all-day benchmark needs (release) and prints every figure of it: idle, burst
# and set-up, Dirvane next to the minimal reader, inotifywait and Watchman. Arguments go to
# all_day.py (--runs, --only, --programs, ...). Takes about half an hour with three runs each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
"$root/scripts/deps.sh" bench
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target dirvane minimal_watch bench_tool bench_ui_burst
exec python3 "$here/all_day.py" --build "$build" "$@"
