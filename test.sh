#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh" test
build="$here/build-test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDIRVANE_SANITIZE=ON >/dev/null
cmake --build "$build" -j2
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j2 -LE x11 "$@"
# The real-window tests bring their own X server (xvfb-run) and window manager (openbox); they
# run after the rest, alone, so the clicks and timings they check see a machine not busy with
# the other tests.
ctest --output-on-failure -L x11 "$@"
