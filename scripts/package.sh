#!/usr/bin/env bash
# Builds Dirvane's Debian package the Debian way: dpkg-buildpackage with the rules in debian/
# (debhelper, its CMake build system, Debian's build flags), on a clean copy of the sources.
# Usage: scripts/package.sh [--check]
#   --check  then runs lintian on the package (any error or warning, and any hardening tag, is a
#            failure), unpacks it into a temporary root and checks that every file is where the
#            user unit, the desktop entry and the software-centre entry expect it, and that the
#            validators accept them.
# The package lands in build-package/ (DIRVANE_PACKAGE_BUILD names another folder), the copy of
# the sources it was built from in build-package/src/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DIRVANE_PACKAGE_BUILD:-$here/build-package}"
check=no
case "${1:-}" in
    --check) check=yes ;;
    "") ;;
    *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

"$here/scripts/deps.sh" package

# A clean copy: the files of the checkout (tracked, or new and not ignored), nothing of earlier
# builds. Outside git, everything but the build folders.
src="$build/src"
rm -rf "$src"
mkdir -p "$src"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$here" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
        | xargs -0 cp --parents -P -t "$src")
else
    (cd "$here" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name 'obj-*' -exec cp -a -t "$src" {} +)
fi

# Objects shared with the other builds of this machine; debhelper gives the build a home of its
# own, so the cache is named here. DIRVANE_NO_CCACHE=1 compiles everything afresh.
if [ "${DIRVANE_NO_CCACHE:-}" = 1 ]; then
    export CCACHE_DISABLE=1
elif command -v ccache >/dev/null; then
    CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}"
    export CCACHE_DIR
fi
rm -f "$build"/dirvane_*.deb "$build"/dirvane-dbgsym_*.deb "$build"/dirvane_*.buildinfo "$build"/dirvane_*.changes
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=2" \
    dpkg-buildpackage -us -uc -b >"$build/dpkg-buildpackage.log" 2>&1) || {
    tail -n 40 "$build/dpkg-buildpackage.log" >&2
    echo "package: dpkg-buildpackage failed; the whole log is $build/dpkg-buildpackage.log" >&2
    exit 1
}
deb="$(ls "$build"/dirvane_*.deb)"
echo "$deb"
[ "$check" = yes ] || exit 0

# --- check -----------------------------------------------------------------------------------
failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# lintian, as a Debian developer runs it on a package: every error and warning counts, and so does
# any hardening tag (the build flags not reaching the program), whatever its level.
changes="$(ls "$build"/dirvane_*.changes)"
if lintian_out="$(lintian --fail-on error,warning --display-level '>=warning' "$changes" 2>&1)"; then :; else
    fail "lintian refuses the package: $lintian_out"
fi
hardening="$(lintian --tags hardening-no-relro,hardening-no-fortify-functions,hardening-no-pie,hardening-no-bindnow \
    --display-level '>=pedantic' "$deb" 2>/dev/null || true)"
[ -z "$hardening" ] || fail "lintian finds the build flags missing: $hardening"

# The program: a binary for this machine that answers without a display.
program="$root/usr/bin/dirvane"
[ -x "$program" ] || fail "no program at /usr/bin/dirvane"
file -b "$program" | grep -q '^ELF' || fail "/usr/bin/dirvane is not an ELF program"
version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)" || true
# The package's version (without a Debian revision) and the program's come from the same project
# version; the licence is the one the package's copyright file names.
expected="dirvane (Dirvane) $(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')"
[ "$(head -n 1 <<<"$version")" = "$expected" ] || fail "dirvane --version printed '$version', not '$expected'"
grep -q '^License GPLv3+' <<<"$version" || fail "dirvane --version names no licence: '$version'"
grep -q '^License: GPL-3+$' "$root/usr/share/doc/dirvane/copyright" \
    || fail "the copyright file does not give the GPL-3+ licence"
metainfo_licence="$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$root"/usr/share/metainfo/*.metainfo.xml)"
[ "$metainfo_licence" = "GPL-3.0-or-later" ] || fail "the metainfo's project licence is '$metainfo_licence'"

# Dependencies: computed, and present on this machine (which built and ran the program).
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
grep -q 'libqt6core6' <<<"$depends" || fail "Depends does not name Qt's core library: '$depends'"
grep -q 'libc6' <<<"$depends" || fail "Depends does not name the C library: '$depends'"
if ! apt-get install --simulate --no-install-recommends "$deb" >"$root.apt" 2>&1; then
    fail "apt cannot install the package: $(cat "$root.apt")"
fi
rm -f "$root.apt"

# The user unit starts the program it names, with the set-up of its instance.
unit="$root/usr/lib/systemd/user/dirvane@.service"
if [ -f "$unit" ]; then
    exec_line="$(sed -n 's/^ExecStart=//p' "$unit")"
    unit_program="${exec_line%% *}"
    [ -x "$root$unit_program" ] || fail "the unit starts $unit_program, which the package lacks"
    grep -q -- '--no-window "%E/dirvane/%i.ini"' <<<"$exec_line" \
        || fail "the unit does not run the instance's set-up: $exec_line"
    if command -v systemd-analyze >/dev/null; then
        # Checked under an instance name, with the package's program and manual page.
        mkdir -p "$root/verify"
        sed "s|^ExecStart=$unit_program|ExecStart=$root$unit_program|" "$unit" \
            >"$root/verify/dirvane@check.service"
        if ! out="$(MANPATH="$root/usr/share/man" SYSTEMD_LOG_LEVEL=warning \
            systemd-analyze verify "$root/verify/dirvane@check.service" 2>&1)" || [ -n "$out" ]; then
            fail "systemd-analyze verify: $out"
        fi
    fi
else
    fail "no user unit at /usr/lib/systemd/user/dirvane@.service"
fi

# The desktop entry: its program and its icon are in the package.
desktop="$root/usr/share/applications/dirvane.desktop"
if [ -f "$desktop" ]; then
    # Its hints count too: an entry with two main categories shows twice in some menus.
    if ! out="$(desktop-file-validate "$desktop" 2>&1)" || [ -n "$out" ]; then
        fail "desktop-file-validate: $out"
    fi
    exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
    [ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', not in /usr/bin"
    icon="$(sed -n 's/^Icon=//p' "$desktop")"
    icons=("$root"/usr/share/icons/hicolor/*/apps/"$icon".svg "$root"/usr/share/icons/hicolor/*/apps/"$icon".png)
    found=no
    for f in "${icons[@]}"; do [ -f "$f" ] && found=yes; done
    [ "$found" = yes ] || fail "the desktop entry's icon '$icon' is not in the hicolor theme"
else
    fail "no desktop entry at /usr/share/applications/dirvane.desktop"
fi

# The software-centre entry: valid without the network, and launching the desktop entry.
metainfo="$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)"
if [ -n "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $(basename "$metainfo")"
    id="$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")"
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "metainfo file not named after its id $id"
    launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")"
    [ -f "$root/usr/share/applications/$launchable" ] || fail "metainfo launches '$launchable', not in the package"
else
    fail "no AppStream metainfo in /usr/share/metainfo"
fi

# The manual page: clean for man, and listing the exit codes that --help lists.
manual="$root/usr/share/man/man1/dirvane.1.gz"
if [ -f "$manual" ]; then
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" 2>&1 >/dev/null)" || true
    [ -z "$warnings" ] || fail "man warns about dirvane.1: $warnings"
    page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$manual" 2>/dev/null | col -b)"
    while read -r code meaning; do
        grep -qx "  *$code  *$meaning" <<<"$page" || fail "the manual page lacks exit code $code: $meaning"
    done < <("$program" --help | sed -n '/^Exit codes/,$p' | tail -n +2)
else
    fail "no manual page at /usr/share/man/man1/dirvane.1.gz"
fi

if [ "$failures" -gt 0 ]; then
    echo "package check: $failures failure(s) in $(basename "$deb")" >&2
    exit 1
fi
echo "package check: $(basename "$deb") is complete and valid"
