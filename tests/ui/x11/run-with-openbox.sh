#!/usr/bin/env bash
# Runs a test program on an X server of its own with a real window manager (openbox), so clicks,
# keys and window states go the way they go on a user's desktop. Usage: run-with-openbox.sh PROGRAM...
set -euo pipefail

if [ -z "${DIRVANE_X11_INNER:-}" ]; then
    for tool in xvfb-run openbox xdotool xprop trayer; do
        command -v "$tool" >/dev/null || {
            echo "run-with-openbox.sh: $tool is missing (scripts/deps.sh test installs it)" >&2
            exit 1
        }
    done
    # Without a session bus Qt's tray icon talks to the X tray host (trayer) directly.
    unset DBUS_SESSION_BUS_ADDRESS
    export DIRVANE_X11_INNER=1 QT_QPA_PLATFORM=xcb
    home="$(mktemp -d)"
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/Desktop"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/.run" \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
    exit $?
fi

mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true' EXIT
# Bounded wait for the window manager to announce itself.
for _ in $(seq 1 400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
    echo "run-with-openbox.sh: openbox did not start" >&2
    exit 1
}
"$@"
