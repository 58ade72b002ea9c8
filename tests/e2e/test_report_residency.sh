#!/usr/bin/env bash
# kestrune-report --residency: every core's time in each P-state over a short run, as
# text and as JSON, and its refusals.
source "$(dirname "$0")/lib.sh"

REPORT=$BIN_DIR/kestrune-report
[ -x "$REPORT" ] || fail "$REPORT is missing; build first"

for bad in 0 3601 "" x1; do
    run_tool "bad-seconds-$bad" 64 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --residency "$bad"
done
run_tool with-interval 64 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --residency 1 --interval 100
run_tool unsupported 1 KESTRUNE_MACHINE=tenebris-f06 "$REPORT" --residency 1

run_tool text 0 KESTRUNE_MACHINE=orv-f10-boost "$REPORT" --residency 1
grep -q "^Residency in P-states over 1.0 s (6 samples, one every 200 ms) on orv-f10-boost$" "$WORK/text.out" ||
    fail "no heading: $(head -3 "$WORK/text.out")"
[ "$(grep -c '^Core [0-9]' "$WORK/text.out")" = 6 ] || fail "not six cores: $(cat "$WORK/text.out")"
grep -q "^  Boost P0   3600 MHz " "$WORK/text.out" ||
    fail "the busy core's boost state is missing: $(cat "$WORK/text.out")"

run_tool json 0 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --json --residency 1
grep -q '"machine": "orv-f10-quad"' "$WORK/json.out" || fail "JSON without its machine: $(head -c 400 "$WORK/json.out")"
[ "$(grep -c '"osIndex"' "$WORK/json.out")" = 4 ] || fail "JSON without four cores"
[ "$(grep -c '"share"' "$WORK/json.out")" = 20 ] || fail "JSON without five P-states per core"
log "text and JSON as expected"
