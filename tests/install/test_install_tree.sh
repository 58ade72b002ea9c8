#!/usr/bin/env bash
# `cmake --install` of the build into a temporary DESTDIR: every file a desktop and a
# packager need is where GNUInstallDirs puts it, the launcher and the AppStream file
# pass their checkers, the manual pages render without warnings, the icons have the
# sizes their folders name, and the installed service units start the installed service.
#
# usage: test_install_tree.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

DESTDIR=$work/root cmake --install "$build" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(tail -5 "$work/install.log")"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
units=$(sed -n 's/^KESTRUNE_SYSTEMD_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
systemd_lib=$(sed -n 's/^KESTRUNE_SYSTEMD_LIB_DIR:PATH=//p' "$build/CMakeCache.txt")
root=$work/root
p=$root$prefix

expected=(bin/kestrune bin/kestrune-report bin/kestrune-snapshot libexec/kestrune-toolsd
  share/applications/org.orv.kestrune.desktop share/metainfo/org.orv.kestrune.metainfo.xml
  share/man/man1/kestrune.1 share/man/man1/kestrune-report.1 share/man/man1/kestrune-snapshot.1
  share/man/man8/kestrune-toolsd.8)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/org.orv.kestrune.png"); done
# The help book only where the build makes it.
if [ -f "$build/bin/ORVKestrune.chm" ]; then
  expected+=(share/kestrune/ORVKestrune.chm share/kestrune/help/welcome.html share/kestrune/help/kestrune.css
    share/kestrune/help/pictures/full.png)
  [ ! -e "$p/share/kestrune/help/ORVKestrune.hhp" ] || fail "the book's project file is installed with its pages"
fi
for f in "${expected[@]}"; do [ -f "$p/$f" ] || fail "$prefix/$f is not installed"; done
for f in "$units/kestrune-toolsd.service" "$units/kestrune-toolsd.socket" "$systemd_lib/sysusers.d/kestrune.conf" \
         "$systemd_lib/modules-load.d/kestrune.conf"; do
  [ -f "$root$f" ] || fail "$f is not installed"
done
[ -x "$p/bin/kestrune" ] && [ -x "$p/libexec/kestrune-toolsd" ] || fail "the programs are not executable"

desktop-file-validate "$p/share/applications/org.orv.kestrune.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$p/share/metainfo/org.orv.kestrune.metainfo.xml" >"$work/as.log" 2>&1 ||
  fail "appstreamcli: $(cat "$work/as.log")"
for page in "$p"/share/man/man*/*; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $(basename "$page"): $warnings"
done
for size in "${sizes[@]}"; do
  got=$(identify -format '%wx%h' "$p/share/icons/hicolor/${size}x${size}/apps/org.orv.kestrune.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}-pixel icon is $got"
done
grep -qx "ExecStart=$prefix/libexec/kestrune-toolsd" "$root$units/kestrune-toolsd.service" ||
  fail "the installed service unit does not start $prefix/libexec/kestrune-toolsd"
grep -qx "Icon=org.orv.kestrune" "$p/share/applications/org.orv.kestrune.desktop" ||
  fail "the launcher names another icon"
# The installed programs run from where they were installed.
"$p/bin/kestrune-report" --version | grep -q '^kestrune-report ' || fail "the installed report does not run"
KESTRUNE_MACHINE=orv-f10-quad "$p/bin/kestrune-report" --json >"$work/report.json" || fail "the installed report fails"
echo "installed into $root$prefix: ${#expected[@]} files, units, launcher, metadata, manual pages and icons as expected"
