#!/usr/bin/env bash
# The Debian package on the machine it runs on: installs build/package's .deb with
# apt-get (building it first with scripts/package when there is none), checks what it
# installed, runs the installed program under Xvfb from the launcher's Exec line and
# kestrune-report from /usr/bin, then purges the package and checks that nothing of it
# is left. Needs root; it refuses to run where kestrune is installed already.
#
# usage: tests/install/test_package.sh [PACKAGE.deb]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
log() { echo "[package] $*" >&2; }
die() { log "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "installing a package needs root"
if dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q 'ok installed'; then
  die "kestrune is installed on this machine already; the test would purge it"
fi
deb=${1:-}
if [ -z "$deb" ]; then
  ls "$src"/build/package/kestrune_*.deb >/dev/null 2>&1 || "$src/scripts/package"
  deb=$(ls "$src"/build/package/kestrune_*.deb | head -n 1)
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
export E2E_WORK_DIR=$src/build/package/test-work
mkdir -p "$E2E_WORK_DIR"

purged=0
purge() {
  [ "$purged" -eq 0 ] || return 0
  purged=1
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrune >"$E2E_WORK_DIR/purge.log" 2>&1 ||
    die "apt-get purge failed: $(tail -5 "$E2E_WORK_DIR/purge.log")"
}

log "installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$E2E_WORK_DIR/install.log" 2>&1 ||
  die "apt-get install failed: $(tail -20 "$E2E_WORK_DIR/install.log")"
trap purge EXIT
dpkg -L kestrune | sort >"$E2E_WORK_DIR/files"

# What it installs, and that the shipped descriptions pass their checkers.
expected=(/usr/bin/kestrune /usr/bin/kestrune-report /usr/bin/kestrune-snapshot /usr/libexec/kestrune-toolsd
  /usr/share/applications/org.orv.kestrune.desktop /usr/share/metainfo/org.orv.kestrune.metainfo.xml
  /usr/share/kestrune/ORVKestrune.chm /usr/share/kestrune/help/welcome.html /usr/share/kestrune/help/pictures/full.png
  /usr/share/man/man1/kestrune.1.gz /usr/share/man/man1/kestrune-report.1.gz /usr/share/man/man1/kestrune-snapshot.1.gz
  /usr/share/man/man8/kestrune-toolsd.8.gz /lib/systemd/system/kestrune-toolsd.service
  /lib/systemd/system/kestrune-toolsd.socket /usr/lib/sysusers.d/kestrune.conf /usr/lib/modules-load.d/kestrune.conf
  /usr/share/doc/kestrune/copyright)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/org.orv.kestrune.png")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" "$E2E_WORK_DIR/files" || die "the package does not hold $f"
  [ -e "$f" ] || die "$f is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "/usr/share/icons/hicolor/${size}x${size}/apps/org.orv.kestrune.png")
  [ "$got" = "${size}x${size}" ] || die "the ${size}-pixel icon is $got"
done
desktop-file-validate /usr/share/applications/org.orv.kestrune.desktop || die "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/org.orv.kestrune.metainfo.xml >/dev/null || die "appstreamcli"
for page in kestrune.1 kestrune-report.1 kestrune-snapshot.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || die "man $page: $warnings"
done
grep -qx 'ExecStart=/usr/libexec/kestrune-toolsd' /lib/systemd/system/kestrune-toolsd.service ||
  die "the installed service does not start /usr/libexec/kestrune-toolsd"
/usr/libexec/kestrune-toolsd --version >/dev/null || die "the installed service does not run"
getent group kestrune >/dev/null || die "no group kestrune after the install"
[ -L /etc/systemd/system/sockets.target.wants/kestrune-toolsd.socket ] || die "the service's socket is not enabled"
if [ -d /run/systemd/system ]; then
  [ -S /run/kestrune/toolsd.sock ] || die "systemd runs, but the service's socket is not listening"
  [ "$(stat -c %G /run/kestrune/toolsd.sock)" = kestrune ] || die "the socket does not belong to the group kestrune"
fi
log "files, icons, launcher, metadata, manual pages, service units and group as expected"

# The installed report, and the installed program started as the launcher says.
out=$(KESTRUNE_MACHINE=orv-f10-server /usr/bin/kestrune-report --json) || die "kestrune-report ended with $?"
grep -q '"cores"\|"nodes"' <<<"$out" || die "kestrune-report printed no report: $(head -c 500 <<<"$out")"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/org.orv.kestrune.desktop)
[ -n "$exec_line" ] || die "the launcher has no Exec line"
(
  # The desktop tests' helpers, on the installed programs.
  set -- /usr/bin
  export KESTRUNE_SOURCE_DIR=$src
  source "$src/tests/e2e/lib.sh"
  start_xvfb
  start_tray
  read -r -a command <<<"$exec_line"
  start_bg installed "$WORK" env KESTRUNE_MACHINE=orv-f10-quad "${command[@]}"
  wait_until 30 has_main_window || fail "no main window from '$exec_line': $(cat "$WORK/installed.err")"
  wait_until 10 has_tray_icon || fail "no icon in the notification area"
  [ "$(readlink "/proc/$(window_pid "$(main_window)")/exe")" = /usr/bin/kestrune ] ||
    fail "the window does not belong to /usr/bin/kestrune"
  sleep 1
  colours=$(colours_in "$(main_window)")
  [ "$colours" -gt 200 ] || fail "the installed program's window shows $colours colours: its panels are not drawn"
  screenshot installed
  # Help opens the installed book.
  book_window() {
    local w
    for w in $(xdotool search --onlyvisible --class '^xchm$' 2>/dev/null); do
      case "$(window_title "$w")" in *"ORV Kestrune Help"*) echo "$w"; return 0 ;; esac
    done
    return 1
  }
  choose_in_tray_menu 5
  wait_until 30 book_window >/dev/null || fail "Help did not open the book: $(cat "$WORK/installed.err")"
  viewer=$(window_pid "$(book_window)")
  tr '\0' '\n' <"/proc/$viewer/cmdline" | grep -qx /usr/share/kestrune/ORVKestrune.chm ||
    fail "the viewer shows $(tr '\0' ' ' <"/proc/$viewer/cmdline"), not the installed book"
  kill "$viewer"
  choose_in_tray_menu 7
  wait_exit installed 15
  [ "$(exit_code_of installed)" = 0 ] || fail "the installed program ended with $(exit_code_of installed)"
) || die "the installed program did not run as it should"
log "the installed program ran from the launcher's Exec line '$exec_line' and opened the installed book;" \
    "kestrune-report ran from /usr/bin"

purge
trap - EXIT
left=()
while IFS= read -r f; do
  [ -d "$f" ] && continue
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done <"$E2E_WORK_DIR/files"
for f in /usr/share/kestrune /usr/share/doc/kestrune /etc/systemd/system/sockets.target.wants/kestrune-toolsd.socket \
         /run/kestrune/toolsd.sock; do
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done
left+=($(ls /var/lib/systemd/deb-systemd-helper-enabled 2>/dev/null | grep kestrune || true))
[ ${#left[@]} -eq 0 ] || die "left behind after the purge: ${left[*]}"
getent group kestrune >/dev/null && die "the group kestrune is left behind after the purge"
dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q 'ok installed\|config-files' &&
  die "dpkg still knows kestrune"
log "purged; nothing left behind"
