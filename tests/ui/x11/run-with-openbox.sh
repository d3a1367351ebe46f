#!/usr/bin/env bash
# Runs a test program on an X server of its own with a real window manager (openbox), so clicks,
# keys and window states go the way they go on a user's desktop.
# Usage: run-with-openbox.sh [--a11y] PROGRAM...
# --a11y: the program runs on a private session bus with the accessibility bus of at-spi2-core
# and Qt's accessibility bridge always on, so tests read the window as a screen reader does.
set -euo pipefail

if [ -z "${DIRVANE_X11_INNER:-}" ]; then
    tools=(xvfb-run openbox xdotool xprop trayer)
    if [ "${1:-}" = --a11y ]; then
        tools+=(dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher /usr/bin/python3)
        /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || {
            echo "run-with-openbox.sh: python3-pyatspi is missing (scripts/deps.sh test installs it)" >&2
            exit 1
        }
    fi
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || {
            echo "run-with-openbox.sh: $tool is missing (scripts/deps.sh test installs it)" >&2
            exit 1
        }
    done
    # Without a session bus Qt's tray icon talks to the X tray host (trayer) directly. The
    # accessibility tests bring a private bus of their own.
    unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
    export DIRVANE_X11_INNER=1 QT_QPA_PLATFORM=xcb
    home="$(mktemp -d)"
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/Desktop"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/.run" \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
    exit $?
fi

mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if [ "${1:-}" = --a11y ]; then
    shift
    if [ -z "${DIRVANE_X11_BUS:-}" ]; then
        # The session bus starts the accessibility bus on demand, when Qt asks for its address.
        export DIRVANE_X11_BUS=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=1
        exec dbus-run-session -- "$0" --a11y "$@"
    fi
    # Programs join the accessibility bus only when it is running already, as a desktop session
    # starts it at login: asking for its address starts it.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null || {
        echo "run-with-openbox.sh: the accessibility bus did not start" >&2
        exit 1
    }
fi

start_wm() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
}
start_wm
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true' EXIT
# Bounded wait, in time rather than tries (a loaded machine makes each try slow), for the window
# manager to announce itself; one that ended before it did is started again.
deadline=$((SECONDS + 60))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$wm" 2>/dev/null || start_wm
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "run-with-openbox.sh: openbox did not start" >&2
        exit 1
    fi
    sleep 0.1
done
"$@"
