#!/usr/bin/env bash
# Whole-process figures of the running program under Xvfb with a tray host, side by
# side with a long-standing desktop system monitor (gkrellm, installed here when
# missing) at the same update rate (5 Hz) and with a floor: a bare Qt 6 window with a
# tray icon changing one label 5 times a second (bench_bare_window, built in bench/
# with -DKESTRUNE_BUILD_BENCHMARKS=ON).
#
#   bench/desktop_figures.sh [BIN] [SECONDS] [ROUNDS] [CORES] [VIEWS] [LOADS]
#
#   BIN      the build's bin folder (default build/bin)
#   SECONDS  the measured time of each run (default 20), after 3 s to settle
#   ROUNDS   how often every configuration runs (default 5)
#   CORES    core counts of the simulated family 10h machines (default "2 8 32 48")
#   VIEWS    any of full, compact, hidden (default "full compact hidden")
#   LOADS    steady (constant loads, no governor: no reading ever changes) and/or
#            moving (loads on waves, the governor moving the P-states) (default both)
#
# The machine is shared with other work, so the configurations run interleaved: each
# round runs every one of them once, in the same order, and the table gives for each
# the median over the rounds, the spread (lowest to highest) and the median's ratio to
# gkrellm's. Figures: CPU time per second of wall time (all threads, from
# /proc/PID/task/*/schedstat), wake-ups per second (voluntary context switches of all
# threads: a thread went to sleep and was woken; the involuntary ones are the load of
# the machine's other work, not the program's), resident memory at the end, the time from start to the
# window being mapped and the CPU time spent until then. The X server gets a display
# number of its own, the first free one from FIGURES_DISPLAY (default 140; never :0,
# which may be someone's desktop). The built-in machine orv-f10-server (8 cores, moving loads)
# runs in the full view in every round as well.
#
# BEFORE=path/to/another/kestrune adds that build's runs of every configuration
# (named before-...), interleaved with this build's, to compare two versions.
set -euo pipefail
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$SOURCE_DIR/build/bin}
SECONDS_EACH=${2:-20}
ROUNDS=${3:-5}
CORES=${4:-2 8 32 48}
VIEWS=${5:-full compact hidden}
LOADS=${6:-steady moving}
SETTLE=3
export KESTRUNE_SOURCE_DIR=$SOURCE_DIR
export E2E_WORK_DIR=${E2E_WORK_DIR:-$SOURCE_DIR/build/bench-work}
if ! command -v gkrellm >/dev/null; then
    [ "$(id -u)" -eq 0 ] || { echo "gkrellm is missing and installing it needs root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gkrellm >/dev/null
fi
BARE=$(cd "$BIN" && pwd)/bench_bare_window
[ -x "$BARE" ] || { echo "$BARE is missing: configure with -DKESTRUNE_BUILD_BENCHMARKS=ON and build it" >&2; exit 1; }
# shellcheck source=../tests/e2e/lib.sh
source "$SOURCE_DIR/tests/e2e/lib.sh" "$BIN"

# A family 10h machine of N cores, four to a node: LOAD steady or moving.
make_machine() {
    python3 - "$1" "$2" "$WORK/machine-$1-$2.json" <<'PY'
import json, sys
n, load, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pss = [[2500, 95000, 100, 10, 0, 0], [2000, 72000, 100, 10, 1, 1], [1600, 54000, 100, 10, 2, 2],
       [1200, 38000, 100, 10, 3, 3], [800, 25000, 100, 10, 4, 4]]
def load_of(i):
    if load == "steady":
        # Half a percent off a whole number: a sample's rounding never moves it off 40 %.
        return {"kind": "constant", "percent": 40.5}
    return {"kind": "varying", "min": 5, "max": 95, "periodSeconds": 7 + i % 5, "phase": (i * 0.37) % 1}
machine = {
    "cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "ORV Halcyon Bench"},
    "pstates": {"governor": load != "steady",
                "definitions": [{"fid": "0x09", "vid": "0x14", "nbVid": "0x20"},
                                {"fid": "0x04", "vid": "0x1A", "nbVid": "0x20"},
                                {"fid": "0x00", "vid": "0x20", "nbVid": "0x20"},
                                {"fid": "0x08", "did": 1, "vid": "0x26", "nbDid": 1, "nbVid": "0x24"},
                                {"fid": "0x00", "did": 1, "vid": "0x2C", "nbDid": 1, "nbVid": "0x24"}]},
    "acpi": {"mcfgBase": "0xE0000000", "processors": [{"pss": pss} for _ in range(n)]},
    "nodes": [{"cores": min(4, n - 4 * k)} for k in range((n + 3) // 4)],
    "processors": [{"os": i, "apic": i, "node": i // 4, "load": load_of(i)} for i in range(n)],
}
json.dump(machine, open(path, "w"))
PY
}

# The settings file that starts the program in VIEW (full, compact or hidden in the tray).
write_settings() {
    local minmax=2 fullcomp=2
    [ "$1" = hidden ] && minmax=1
    [ "$1" = compact ] && fullcomp=1
    mkdir -p "$(dirname "$SETTINGS_FILE")"
    printf 'startup = 1\nminmax = %s\nAlwaysOnTop = 1\nfullcomp = %s\n' "$minmax" "$fullcomp" >"$SETTINGS_FILE"
}

# CPU time of every thread of PID in microseconds; wake-ups of every thread.
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s / 1000 }'; }
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
visible_window_of() { xdotool search --onlyvisible --class "$1" >/dev/null 2>&1; }
tray_icon_of() { xdotool search --class "$1" >/dev/null 2>&1; }

# run CONFIG CLASS VIEW COMMAND...: starts COMMAND, waits for its window (or, hidden,
# its tray icon), measures and appends "CONFIG cpu% wakeups/s rss_MB mapped_ms cpu_to_map_ms".
run() {
    local config=$1 class=$2 view=$3 pid begin mapped c_map t0 t1 c0 c1 s0 s1
    shift 3
    begin=$(now_ms)
    start_bg run "$WORK" "$@"
    pid=$(pid_of run)
    if [ "$view" = hidden ]; then
        wait_until 30 tray_icon_of "$class" || fail "$config: no tray icon within 30 s: $(cat "$WORK/run.err")"
    else
        wait_until 30 visible_window_of "$class" || fail "$config: no window within 30 s: $(cat "$WORK/run.err")"
    fi
    mapped=$(( $(now_ms) - begin ))
    c_map=$(cpu_us "$pid")
    sleep "$SETTLE"
    t0=$(now_ms); c0=$(cpu_us "$pid"); s0=$(switches "$pid")
    sleep "$SECONDS_EACH"
    t1=$(now_ms); c1=$(cpu_us "$pid"); s1=$(switches "$pid")
    echo "$config $(( c1 - c0 )) $(( t1 - t0 )) $(( s1 - s0 )) $(rss_kib "$pid") $mapped $(( c_map / 1000 ))" |
        awk '{ printf "%s %.4f %.2f %.2f %d %d\n", $1, 100 * $2 / 1000 / $3, 1000 * $4 / $3, $5 / 1024, $6, $7 }' \
            >>"$WORK/figures.txt"
    [ "$config" != "${SHOT:-}" ] || screenshot "$config"
    kill "$pid"
    wait_exit run 10
}

# Xvfb on a display number of our own rather than the first free one (which can be :0).
start_xvfb() {
    local number=${FIGURES_DISPLAY:-140}
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$(( number + 1 )); done
    [ "$number" -gt 0 ] || fail "display :0 is never used for figures"
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    E2E_HELPERS+=($!)
    export DISPLAY=":$number"
    wait_until 20 xdpyinfo_ok || fail "Xvfb on $DISPLAY does not answer: $(cat "$WORK/xvfb.log")"
    log "Xvfb on $DISPLAY"
}

start_xvfb
start_tray
mkdir -p "$HOME/.gkrellm2"
printf 'update_HZ 5\n' >"$HOME/.gkrellm2/user-config"
configs=()
for cores in $CORES; do
    for load in $LOADS; do
        make_machine "$cores" "$load"
        for view in $VIEWS; do
            configs+=("kestrune-$cores-$load-$view")
            [ -z "${BEFORE:-}" ] || configs+=("before-$cores-$load-$view")
        done
    done
done
configs+=(kestrune-server-full gkrellm bare-full bare-hidden)
: >"$WORK/figures.txt"
echo "$ROUNDS rounds of ${#configs[@]} runs, each $SECONDS_EACH s after $SETTLE s to settle, on $DISPLAY" >&2
for (( round = 1; round <= ROUNDS; round++ )); do
    echo "round $round" >&2
    for config in "${configs[@]}"; do
        case $config in
        kestrune-server-full)
            write_settings full
            run "$config" '^kestrune$' full env KESTRUNE_MACHINE=orv-f10-server "$KESTRUNE" ;;
        kestrune-* | before-*)
            IFS=- read -r which cores load view <<<"$config"
            program=$KESTRUNE
            [ "$which" = kestrune ] || program=$BEFORE
            write_settings "$view"
            run "$config" '^kestrune$' "$view" env KESTRUNE_MACHINE="$WORK/machine-$cores-$load.json" "$program" ;;
        gkrellm) run gkrellm '^[Gg]krellm$' full gkrellm ;;
        bare-full) run bare-full '^bench_bare_window$' full "$BARE" ;;
        bare-hidden) run bare-hidden '^bench_bare_window$' hidden "$BARE" --hidden ;;
        esac
    done
done

# The table: per configuration the median and spread of each figure, and the CPU and
# wake-up medians over gkrellm's.
python3 - "$WORK/figures.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
def med(name, i):
    return statistics.median(r[i] for r in rows[name])
def cell(name, i, fmt):
    values = [r[i] for r in rows[name]]
    return (fmt % statistics.median(values)) + " (" + (fmt % min(values)) + "-" + (fmt % max(values)) + ")"
g_cpu, g_wake = med("gkrellm", 0), med("gkrellm", 1)
print("%-28s %-24s %-8s %-22s %-8s %-18s %-18s %-16s" % ("configuration", "CPU %", "xgkrellm", "wake-ups/s",
      "xgkrellm", "resident MB", "mapped ms", "CPU to map ms"))
for name in rows:
    print("%-28s %-24s %-8s %-22s %-8s %-18s %-18s %-16s" % (
        name, cell(name, 0, "%.3f"), "%.2f" % (med(name, 0) / g_cpu if g_cpu else 0), cell(name, 1, "%.1f"),
        "%.2f" % (med(name, 1) / g_wake if g_wake else 0), cell(name, 2, "%.1f"), cell(name, 3, "%.0f"),
        cell(name, 4, "%.0f")))
print("runs per configuration: %d; spread is lowest-highest" % min(len(v) for v in rows.values()))
PY
