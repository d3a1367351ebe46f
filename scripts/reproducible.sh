#!/usr/bin/env bash
# Checks that the Debian package is reproducible: builds it twice from the same sources, in two
# folders of different names, time zones, locales and umasks and without the compiler cache, and
# compares the packages byte for byte. Takes two full builds, so ./test.sh leaves it out.
# Usage: scripts/reproducible.sh [WORK-FOLDER]   (default: a new temporary folder, removed after)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${1:-}" ]; then
    work="$1"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# The second build differs from the first in what two machines may differ in: the folder (its
# length too, so that a path kept in a file would show), the time zone, the locale and the umask;
# the time of day differs anyway, and neither uses the compiler cache.
first="$work/first"
second="$work/second-build"
build() {
    echo "reproducible: building in $1 (TZ=$2 LC_ALL=$3 umask $4)" >&2
    (umask "$4" && TZ="$2" LC_ALL="$3" LANG="$3" DIRVANE_PACKAGE_BUILD="$1" DIRVANE_NO_CCACHE=1 \
        "$here/scripts/package.sh" >/dev/null)
}
build "$first" UTC C.UTF-8 0022
build "$second" Pacific/Kiritimati C 0002

status=0
for deb in "$first"/*.deb; do
    name="$(basename "$deb")"
    if [ ! -f "$second/$name" ]; then
        echo "reproducible: $name was built only once" >&2
        status=1
    elif cmp -s "$deb" "$second/$name"; then
        echo "reproducible: $name is byte-identical ($(sha256sum <"$deb" | cut -c1-16))"
    else
        status=1
        echo "reproducible: $name differs between the builds" >&2
        if command -v diffoscope >/dev/null; then
            diffoscope "$deb" "$second/$name" >&2 || true
        else
            # Without diffoscope: which members differ.
            for side in first second; do
                mkdir -p "$work/unpacked/$side"
            done
            dpkg-deb -R "$deb" "$work/unpacked/first"
            dpkg-deb -R "$second/$name" "$work/unpacked/second"
            diff -r "$work/unpacked/first" "$work/unpacked/second" >&2 || true
            dpkg-deb -c "$deb" >"$work/first.list"
            dpkg-deb -c "$second/$name" >"$work/second.list"
            diff "$work/first.list" "$work/second.list" >&2 || true
        fi
    fi
done
exit "$status"
