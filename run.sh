#!/usr/bin/env bash
# Builds Dirvane (release) and starts it; arguments go to the program: config.ini [/s [/m]]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh" run
build="$here/build-release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRVANE_TESTS=OFF -DDIRVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target dirvane
exec "$build/app/dirvane" "$@"
