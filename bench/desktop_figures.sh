#!/usr/bin/env bash
# Whole-process figures of the running program under Xvfb with a tray host, side by
# side in one run with a long-standing desktop system monitor (gkrellm, installed
# here when missing) at the same update rate (5 Hz): CPU time per second of wall
# time, wake-ups per second (voluntary context switches of all threads), resident
# memory, and the time from start to the main window being mapped.
#
#   bench/desktop_figures.sh [build/bin] [SECONDS]      (default: build/bin, 60 s each)
#
# Screenshots of each run are left in the work folder (build/bench-work/desktop_figures).
# The program runs in the full view on simulated family 10h machines of 2, 8 and 32
# cores whose loads are steady, so its figures show the cost of a tick whose values
# do not change.
set -euo pipefail
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$SOURCE_DIR/build/bin}
SECONDS_EACH=${2:-60}
export KESTRUNE_SOURCE_DIR=$SOURCE_DIR
export E2E_WORK_DIR=${E2E_WORK_DIR:-$SOURCE_DIR/build/bench-work}
if ! command -v gkrellm >/dev/null; then
    [ "$(id -u)" -eq 0 ] || { echo "gkrellm is missing and installing it needs root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gkrellm >/dev/null
fi
# shellcheck source=../tests/e2e/lib.sh
source "$SOURCE_DIR/tests/e2e/lib.sh" "$BIN"

# A family 10h machine of N cores, four to a node, every core at a steady 40 %.
make_machine() {
    python3 - "$1" "$WORK/machine-$1.json" <<'PY'
import json, sys
n, path = int(sys.argv[1]), sys.argv[2]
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
    "nodes": [{"cores": min(4, n - 4 * k)} for k in range((n + 3) // 4)],
    "processors": [{"os": i, "apic": i, "node": i // 4, "load": {"kind": "constant", "percent": 40}}
                   for i in range(n)],
}
json.dump(machine, open(path, "w"))
PY
}

# ticks (utime + stime) and context switches of every thread of PID
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# measure LABEL PID: settles 3 s, then measures for SECONDS_EACH and prints one row.
measure() {
    local label=$1 pid=$2 hz t0 t1 c0 c1 s0 s1
    hz=$(getconf CLK_TCK)
    sleep 3
    t0=$(now_ms); c0=$(cpu_ticks "$pid"); s0=$(switches "$pid")
    sleep "$SECONDS_EACH"
    t1=$(now_ms); c1=$(cpu_ticks "$pid"); s1=$(switches "$pid")
    awk -v l="$label" -v c=$(( c1 - c0 )) -v hz="$hz" -v ms=$(( t1 - t0 )) -v s=$(( s1 - s0 )) -v rss="$(rss_kib "$pid")" \
        -v map="${3:--}" 'BEGIN { printf "%-24s %8.3f %% %10.1f /s %8.1f MB %10s\n", l, 100 * c / hz / (ms / 1000), s / (ms / 1000), rss / 1024, map }'
}

start_xvfb
start_tray
echo "each figure over $SECONDS_EACH s of wall time, after 3 s to settle; CPU as a share of one core"
printf '%-24s %10s %13s %11s %10s\n' "program" "CPU" "wake-ups" "resident" "mapped"

for cores in 2 8 32; do
    make_machine "$cores"
    name="kestrune-$cores"
    begin=$(now_ms)
    start_bg "$name" "$WORK" env KESTRUNE_MACHINE="$WORK/machine-$cores.json" "$KESTRUNE"
    wait_until 30 has_main_window || fail "$name: no window within 30 s: $(cat "$WORK/$name.err")"
    mapped="$(( $(now_ms) - begin )) ms"
    measure "ORV Kestrune, $cores cores" "$(pid_of "$name")" "$mapped"
    screenshot "$name"
    kill "$(pid_of "$name")"
    wait_exit "$name" 10
done

mkdir -p "$HOME/.gkrellm2"
printf 'update_HZ 5\n' >"$HOME/.gkrellm2/user-config"
start_bg gkrellm "$WORK" gkrellm
sleep 2
measure "gkrellm at 5 Hz" "$(pid_of gkrellm)"
kill "$(pid_of gkrellm)"
