#!/usr/bin/env bash
# Installs the Debian packages Dirvane needs to build, run and test, or says what to install.
# Usage: scripts/deps.sh run|test|package|bench
set -euo pipefail

# libsystemd-dev: events filed in the journal with fields; Qt's D-Bus module (in qt6-base-dev)
# for desktop alerts without a window.
need=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libqt6svg6 libxcb1-dev libsystemd-dev
      fonts-wine)
# Building the Debian package the Debian way and checking what it holds (the tests do that too).
package=(dpkg-dev debhelper lintian file appstream desktop-file-utils man-db bsdextrautils systemd)
# The window tests on a real X server: a window manager, a tray host and real input.
x11=(openbox trayer xdotool x11-utils)
# The window read through the accessibility bus as a screen reader reads it: a private session
# bus, at-spi2-core's accessibility bus and registry, and the screen readers' Python client.
a11y=(dbus-daemon dbus-bin at-spi2-core python3-pyatspi)
case "${1:-run}" in
    # dbus-daemon: a session bus of the tests' own, for the desktop notification service and the
    # accessibility bus.
    # git: its check-ignore is the reference the pattern rules are tested against.
    test) need+=(libgtest-dev git xvfb xauth imagemagick ccache "${package[@]}" "${x11[@]}"
                  "${a11y[@]}") ;;
    package) need+=("${package[@]}") ;;
    # The all-day benchmark: a display, a tray host, a click on the window, the programs
    # compared with Dirvane.
    bench) need+=(python3 xvfb "${x11[@]}" inotify-tools watchman) ;;
esac

missing=()
for p in "${need[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Dirvane needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
