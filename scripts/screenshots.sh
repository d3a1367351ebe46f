#!/usr/bin/env bash
# Takes the README's pictures of the real window under Xvfb: the Settings page, a balloon hint,
# the Live Log page with real events, the running state, a desktop alert and the About box.
# Output: docs/screenshots/*.png. Needs xvfb and imagemagick (scripts/deps.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DIRVANE_SCREENSHOT_BUILD:-$here/build-screenshots}"
out="$here/docs/screenshots"

for tool in xvfb-run import cmake; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (apt-get install xvfb imagemagick cmake)" >&2; exit 1; }
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRVANE_TESTS=OFF \
  -DDIRVANE_BENCH=OFF -DDIRVANE_SCREENSHOT_TOUR=ON >/dev/null
cmake --build "$build" -j2 --target screenshot_tour

# A home of its own, so the folder tree shows the same few folders on every machine.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Desktop/Reports" "$home/Desktop/Photos" "$home/Documents" "$home/Music"
: > "$home/Desktop/todo.txt"
mkdir -p "$out"

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/.run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TOUR="$build/docs/screenshots/tour/screenshot_tour" OUT="$out" QT_QPA_PLATFORM=xcb

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  coproc STEPS { "$TOUR"; }
  exec 3<&"${STEPS[0]}" 4>&"${STEPS[1]}"
  while read -r word name x y w h <&3; do
    [ "$word" = READY ] || continue
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/$name.png"
    echo "screenshots.sh: $OUT/$name.png"
    echo next >&4
  done
  wait
'
