#!/usr/bin/env bash
# scripts/install-service and scripts/remove-service into a temporary root: what
# they install, where, with which permissions, and that nothing is started,
# loaded or enabled on this machine (systemctl and modprobe fail the test if called).
#
# usage: test_install_service.sh BUILD_BIN_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/etc" "$work/stubs"
printf 'root:x:0:\n' > "$root/etc/group"
printf 'root:*::\n' > "$root/etc/gshadow"
for tool in systemctl modprobe; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$work" > "$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
mode() { stat -c '%a' "$1"; }

install_into() {
  PATH="$work/stubs:$PATH" "$src/scripts/install-service" --root "$root" --build-dir "$(dirname "$bin")" --no-build
}
install_into > "$work/out"
units="$root/etc/systemd/system"
check "the program is the one built" cmp -s "$bin/kestrune-toolsd" "$root/usr/local/libexec/kestrune-toolsd"
check "the program is executable by all, written by root" test "$(mode "$root/usr/local/libexec/kestrune-toolsd")" = 755
for unit in kestrune-toolsd.socket kestrune-toolsd.service; do
  check "$unit as in the repository" cmp -s "$src/toolsd/systemd/$unit" "$units/$unit"
  check "$unit readable by all" test "$(mode "$units/$unit")" = 644
done
check "the service starts the installed program" \
  grep -qx 'ExecStart=/usr/local/libexec/kestrune-toolsd' "$units/kestrune-toolsd.service"
check "the socket is the one the program looks for, root:kestrune 0660" \
  grep -q "ListenStream=/run/kestrune/toolsd.sock" "$units/kestrune-toolsd.socket"
check "the socket's group" grep -qx 'SocketGroup=kestrune' "$units/kestrune-toolsd.socket"
check "the socket's mode" grep -qx 'SocketMode=0660' "$units/kestrune-toolsd.socket"
check "the socket is enabled" \
  test "$(readlink "$units/sockets.target.wants/kestrune-toolsd.socket")" = /etc/systemd/system/kestrune-toolsd.socket
check "msr is loaded at boot" test "$(cat "$root/etc/modules-load.d/kestrune.conf")" = msr
check "the group is made" grep -q '^kestrune:x:[0-9]*:$' "$root/etc/group"
check "nothing on this machine was touched" test ! -e "$work/called"

install_into > "$work/out"
check "installing again makes no second group" test "$(grep -c '^kestrune:' "$root/etc/group")" = 1

# The units as systemd reads them, the program where they name it.
if command -v systemd-analyze > /dev/null; then
  mkdir -p "$work/verify"
  sed "s|/usr/local/libexec/kestrune-toolsd|$bin/kestrune-toolsd|" "$units/kestrune-toolsd.service" \
    > "$work/verify/kestrune-toolsd.service"
  cp "$units/kestrune-toolsd.socket" "$work/verify/"
  verdict=$(cd "$work/verify" && systemd-analyze verify ./kestrune-toolsd.socket ./kestrune-toolsd.service 2>&1) || true
  check "systemd takes the units without a word: $verdict" test -z "$verdict"
else
  echo "systemd-analyze is not installed: the units' syntax is not checked"
fi

PATH="$work/stubs:$PATH" "$src/scripts/remove-service" --root "$root" > "$work/out"
check "removing leaves no program, unit, link or boot entry" \
  test -z "$(find "$root" -type f -path '*kestrune*' -o -type l -path '*kestrune*')"
check "removing removes the group" sh -c "! grep -q '^kestrune:' '$root/etc/group'"
check "removing touched nothing on this machine either" test ! -e "$work/called"

set +e
"$src/scripts/install-service" --bogus > /dev/null 2>&1
usage=$?
set -e
check "a wrong argument is refused with 64" test "$usage" = 64

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
