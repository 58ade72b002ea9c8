#!/usr/bin/env bash
# kestrune-report from the command line: its exit codes and messages, the list of
# built-in machines, and a report on a simulated machine in both forms.
source "$(dirname "$0")/lib.sh"

REPORT=$BIN_DIR/kestrune-report
[ -x "$REPORT" ] || fail "$REPORT is missing; build first"

# run NAME EXPECTED_EXIT [env...] -- args...
run() {
    local name=$1 expected=$2
    shift 2
    local rc=0
    timeout 60 env "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || rc=$?
    [ "$rc" = "$expected" ] || fail "$name: exit code $rc, expected $expected; stderr: $(head -c 2000 "$WORK/$name.err")"
}

run list 0 "$REPORT" --list-machines
diff <(ls "$KESTRUNE_SOURCE_DIR"/sim/machine/machines/*.json | xargs -n1 basename | sed 's/\.json$//' | sort) \
    "$WORK/list.out" >/dev/null || fail "--list-machines does not list exactly the built-in machines: $(cat "$WORK/list.out")"

run help 0 "$REPORT" --help
grep -q -- "--json" "$WORK/help.out" || fail "--help does not describe --json"

run bad-argument 64 "$REPORT" --frobnicate
grep -q 'unknown argument "--frobnicate"' "$WORK/bad-argument.err" || fail "bad argument: $(cat "$WORK/bad-argument.err")"
run bad-interval 64 "$REPORT" --interval 99999

run unknown-machine 2 KESTRUNE_MACHINE=no-such "$REPORT"
[ "$(wc -l <"$WORK/unknown-machine.err")" -eq 1 ] || fail "unknown machine: not one line: $(cat "$WORK/unknown-machine.err")"

run unsupported 1 KESTRUNE_MACHINE=tenebris-f06 "$REPORT"
grep -q "Your system does not have a processor that is supported by this application." "$WORK/unsupported.err" ||
    fail "unsupported processor: the program's message is missing: $(cat "$WORK/unsupported.err")"

# This computer: on a processor the program does not handle the report says so, like the program.
family=$(awk -F: '/^cpu family/ { gsub(/ /, "", $2); print $2; exit }' /proc/cpuinfo)
if [ -n "$family" ] && [ "$family" -ge 15 ] && [ "$family" -le 19 ]; then
    log "this computer's processor is of family $family, which the program handles: host half not checked"
else
    run host 1 "$REPORT" --interval 0
    grep -q "Your system does not have a processor" "$WORK/host.err" || fail "host: $(cat "$WORK/host.err")"
fi

run demo-text 0 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --interval 50
grep -q "^Machine: orv-f10-quad" "$WORK/demo-text.out" || fail "text report: $(head -5 "$WORK/demo-text.out")"
grep -q "P-states:" "$WORK/demo-text.out" || fail "text report has no P-state lists"
run demo-json 0 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --json --interval 50
head -c 1 "$WORK/demo-json.out" | grep -q '{' || fail "JSON report does not start with an object"
grep -q '"machine": "orv-f10-quad"' "$WORK/demo-json.out" || fail "JSON report does not name the machine"
log "exit codes 0, 1, 2 and 64 as documented; reports printed"
