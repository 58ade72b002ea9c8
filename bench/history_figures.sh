#!/usr/bin/env bash
# Whole-process CPU of the History window: two copies of the program side by side in
# one run under Xvfb with a tray host, on the same simulated machine of 8 cores whose
# loads rise and fall, both in the full view; one of them also shows its History
# window (which redraws once a second). Each copy has a home and runtime folder of its
# own, so neither is the other's single instance.
#
#   bench/history_figures.sh [build/bin] [SECONDS]      (default: build/bin, 60 s)
#
# Prints CPU time per second of wall time for each copy, and their difference as a
# share of one core; screenshots are left in build/bench-work/history_figures.
set -euo pipefail
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$SOURCE_DIR/build/bin}
SECONDS_EACH=${2:-60}
export KESTRUNE_SOURCE_DIR=$SOURCE_DIR
export E2E_WORK_DIR=${E2E_WORK_DIR:-$SOURCE_DIR/build/bench-work}
# shellcheck source=../tests/e2e/lib.sh
source "$SOURCE_DIR/tests/e2e/lib.sh" "$BIN"

python3 - "$WORK/machine-8.json" <<'PY'
import json, sys
n, path = 8, sys.argv[1]
pss = [[2500, 95000, 100, 10, 0, 0], [2000, 72000, 100, 10, 1, 1], [1600, 54000, 100, 10, 2, 2],
       [1200, 38000, 100, 10, 3, 3], [800, 25000, 100, 10, 4, 4]]
machine = {
    "cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "ORV Halcyon Bench"},
    "pstates": {"definitions": [{"fid": "0x09", "vid": "0x14", "nbVid": "0x20"},
                                {"fid": "0x04", "vid": "0x1A", "nbVid": "0x20"},
                                {"fid": "0x00", "vid": "0x20", "nbVid": "0x20"},
                                {"fid": "0x08", "did": 1, "vid": "0x26", "nbDid": 1, "nbVid": "0x24"},
                                {"fid": "0x00", "did": 1, "vid": "0x2C", "nbDid": 1, "nbVid": "0x24"}]},
    "acpi": {"mcfgBase": "0xE0000000", "processors": [{"pss": pss} for _ in range(n)]},
    "nodes": [{"cores": 4}, {"cores": 4}],
    "processors": [{"os": i, "apic": i, "node": i // 4,
                    "load": {"kind": "varying", "min": 0, "max": 100, "periodSeconds": 20 + 3 * i}}
                   for i in range(n)],
}
json.dump(machine, open(path, "w"))
PY

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
visible_windows_of() { xdotool search --all --onlyvisible --pid "$1" --class '^kestrune$' 2>/dev/null || true; }
# The top-level windows of process PID (its tray icon, embedded in the tray host, is not one).
top_windows_of() {
    local w root
    root=$(root_window)
    for w in $(visible_windows_of "$1"); do
        [ "$(parent_of "$w")" = "$root" ] && xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_NORMAL &&
            echo "$w"
    done
    return 0
}
# has_windows PID N: the copy of process PID shows at least N top-level windows.
has_windows() { [ "$(top_windows_of "$1" | wc -l)" -ge "$2" ]; }

# A display number of its own (HISTORY_DISPLAY, default 158), never one a desktop may use.
display=${HISTORY_DISPLAY:-158}
Xvfb ":$display" -screen 0 2400x1000x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
E2E_HELPERS+=($!)
export DISPLAY=":$display"
wait_until 20 xdpyinfo_ok || fail "Xvfb on $DISPLAY does not answer: $(cat "$WORK/xvfb.log")"
start_tray
for copy in plain history; do
    mkdir -p "$WORK/$copy/home/.config" && mkdir -m 700 -p "$WORK/$copy/runtime"
    start_bg "$copy" "$WORK" env HOME="$WORK/$copy/home" XDG_CONFIG_HOME="$WORK/$copy/home/.config" \
        XDG_RUNTIME_DIR="$WORK/$copy/runtime" KESTRUNE_MACHINE="$WORK/machine-8.json" "$KESTRUNE"
    wait_until 30 has_windows "$(pid_of "$copy")" 1 || fail "$copy: no window: $(cat "$WORK/$copy.err")"
done
main=$(top_windows_of "$(pid_of history)" | sed -n 1p)
xdotool windowfocus --sync "$main"
xdotool key ctrl+3
wait_until 10 has_windows "$(pid_of history)" 2 || fail "Ctrl+3 did not open the History window"
# Without a window manager every window opens at 0,0, and Qt paints no window that is
# covered whole: side by side, nothing covers anything, so both copies draw all they show.
xdotool windowmove "$(top_windows_of "$(pid_of plain)" | sed -n 1p)" 0 0
xdotool windowmove "$main" 700 0
for w in $(top_windows_of "$(pid_of history)"); do
    [ "$w" = "$main" ] || xdotool windowmove "$w" 1350 0
done

sleep 5
hz=$(getconf CLK_TCK)
t0=$(now_ms); a0=$(cpu_ticks "$(pid_of plain)"); b0=$(cpu_ticks "$(pid_of history)")
sleep "$SECONDS_EACH"
t1=$(now_ms); a1=$(cpu_ticks "$(pid_of plain)"); b1=$(cpu_ticks "$(pid_of history)")
screenshot history-shown
awk -v a=$(( a1 - a0 )) -v b=$(( b1 - b0 )) -v hz="$hz" -v ms=$(( t1 - t0 )) \
    -v ra="$(rss_kib "$(pid_of plain)")" -v rb="$(rss_kib "$(pid_of history)")" 'BEGIN {
    s = ms / 1000
    printf "over %.0f s of wall time, CPU as a share of one core\n", s
    printf "%-34s %8.3f %%  %8.1f MB\n", "8 cores, History not shown", 100 * a / hz / s, ra / 1024
    printf "%-34s %8.3f %%  %8.1f MB\n", "8 cores, History shown (1 Hz)", 100 * b / hz / s, rb / 1024
    printf "%-34s %8.3f %%\n", "the History window'\''s share", 100 * (b - a) / hz / s
}'
for copy in plain history; do kill "$(pid_of "$copy")"; wait_exit "$copy" 10; done
