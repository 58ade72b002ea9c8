#!/usr/bin/env bash
# kestrune-snapshot --history: the History window after minutes of a simulated
# machine's own time, made in far less wall time, the same picture every run.
source "$(dirname "$0")/lib.sh"

SNAPSHOT=$BIN_DIR/kestrune-snapshot
[ -x "$SNAPSHOT" ] || fail "$SNAPSHOT is missing; build first"

for bad in 0 3601 "" -5 12x; do
    run_tool "bad-seconds-$bad" 64 KESTRUNE_MACHINE=orv-f10-quad "$SNAPSHOT" "$WORK/bad" --history "$bad"
done
run_tool host 2 KESTRUNE_MACHINE=host "$SNAPSHOT" "$WORK/host" --history 10
grep -q "cannot be simulated" "$WORK/host.err" || fail "the host's refusal does not say why: $(cat "$WORK/host.err")"
[ ! -e "$WORK/bad" ] && [ ! -e "$WORK/host" ] || fail "a refused run left a picture folder behind"

# Ten minutes of the machine in well under the 60 s the run is given.
start=$(now_ms)
run_tool quad 0 KESTRUNE_MACHINE=orv-f10-quad "$SNAPSHOT" "$WORK/quad" --history 600
elapsed=$(( $(now_ms) - start ))
[ "$elapsed" -lt 30000 ] || fail "600 simulated seconds took $elapsed ms of wall time"
picture=$WORK/quad/history.png
[ -s "$picture" ] || fail "no history.png"
grep -qx "$picture" "$WORK/quad.out" || fail "history.png not named on standard output"
[ ! -e "$WORK/quad/full.png" ] || fail "--history also made the views' pictures"
# A manual clock: the same run draws the same picture.
run_tool quad-again 0 KESTRUNE_MACHINE=orv-f10-quad "$SNAPSHOT" "$WORK/quad-again" --history 600
cmp -s "$picture" "$WORK/quad-again/history.png" || fail "two runs of the same simulated time drew different pictures"
# Loads that rise and fall: the charts are drawn in many colours, not left blank.
colours=$(convert "$picture" -format %k info:)
[ "$colours" -gt 200 ] || fail "history.png has only $colours colours"
log "600 simulated seconds in $elapsed ms; $colours colours"
