#!/usr/bin/env bash
# kestrune-report from the command line: its exit codes and messages, the list of
# built-in machines, and a report on a simulated machine in both forms.
source "$(dirname "$0")/lib.sh"

REPORT=$BIN_DIR/kestrune-report
[ -x "$REPORT" ] || fail "$REPORT is missing; build first"

run_tool list 0 "$REPORT" --list-machines
diff <(ls "$KESTRUNE_SOURCE_DIR"/sim/machine/machines/*.json | xargs -n1 basename | sed 's/\.json$//' | sort) \
    "$WORK/list.out" >/dev/null || fail "--list-machines does not list exactly the built-in machines: $(cat "$WORK/list.out")"

run_tool help 0 "$REPORT" --help
grep -q -- "--json" "$WORK/help.out" || fail "--help does not describe --json"

run_tool bad-argument 64 "$REPORT" --frobnicate
grep -q 'unknown argument "--frobnicate"' "$WORK/bad-argument.err" || fail "bad argument: $(cat "$WORK/bad-argument.err")"
run_tool bad-interval 64 "$REPORT" --interval 99999
run_tool empty-interval 64 "$REPORT" --interval ""
run_tool missing-interval 64 "$REPORT" --interval
grep -q -- "--interval takes" "$WORK/missing-interval.err" || fail "--interval alone: $(cat "$WORK/missing-interval.err")"

run_tool unknown-machine 2 KESTRUNE_MACHINE=no-such "$REPORT"
[ "$(wc -l <"$WORK/unknown-machine.err")" -eq 1 ] || fail "unknown machine: not one line: $(cat "$WORK/unknown-machine.err")"
# A FIFO for a machine file is refused, not waited on (the run's time limit would end a wait).
mkfifo "$WORK/fifo.json"
run_tool fifo-machine 2 KESTRUNE_MACHINE="$WORK/fifo.json" "$REPORT"
grep -q 'is not a regular file' "$WORK/fifo-machine.err" || fail "FIFO machine file: $(cat "$WORK/fifo-machine.err")"

run_tool unsupported 1 KESTRUNE_MACHINE=tenebris-f06 "$REPORT"
grep -q "Your system does not have a processor that is supported by this application." "$WORK/unsupported.err" ||
    fail "unsupported processor: the program's message is missing: $(cat "$WORK/unsupported.err")"

# This computer: on a processor the program does not handle the report says so, like the program.
family=$(awk -F: '/^cpu family/ { gsub(/ /, "", $2); print $2; exit }' /proc/cpuinfo)
if [ -n "$family" ] && [ "$family" -ge 15 ] && [ "$family" -le 19 ]; then
    log "this computer's processor is of family $family, which the program handles: host half not checked"
else
    run_tool host 1 "$REPORT" --interval 0
    grep -q "Your system does not have a processor" "$WORK/host.err" || fail "host: $(cat "$WORK/host.err")"
fi

run_tool demo-text 0 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --interval 50
grep -q "^Machine: orv-f10-quad" "$WORK/demo-text.out" || fail "text report: $(head -5 "$WORK/demo-text.out")"
grep -q "P-states:" "$WORK/demo-text.out" || fail "text report has no P-state lists"
run_tool demo-json 0 KESTRUNE_MACHINE=orv-f10-quad "$REPORT" --json --interval 50
head -c 1 "$WORK/demo-json.out" | grep -q '{' || fail "JSON report does not start with an object"
grep -q '"machine": "orv-f10-quad"' "$WORK/demo-json.out" || fail "JSON report does not name the machine"
# More processors than 32: the four-socket server's 48 cores are all listed, once each.
run_tool server48 0 KESTRUNE_MACHINE=orv-f10-48 "$REPORT" --json --interval 50
cores48=$(python3 -c 'import json, sys; r = json.load(sys.stdin); print(len({c["osIndex"] for c in r["cores"]}))' \
    <"$WORK/server48.out") || fail "orv-f10-48: the report is not JSON"
[ "$cores48" = 48 ] || fail "orv-f10-48: $cores48 cores listed, not 48"
# Strings from outside the program: a brand string of invalid bytes and an escape
# sequence, and a machine file whose name is not UTF-8. The JSON stays valid, and
# the terminal gets no control character.
python3 - "$KESTRUNE_SOURCE_DIR/sim/machine/machines/orv-f10-quad.json" "$WORK" <<'PY'
import json, sys
machine = json.load(open(sys.argv[1]))
for p in machine["processors"]:
    # Bytes FE FF 1B 5B: two that are never UTF-8, then ESC [.
    p["cpuid"] = {"0x80000002": {"eax": "0x5B1BFFFE"}}
json.dump(machine, open(sys.argv[2] + "/bad-brand.json", "w"))
PY
run_tool bad-brand-json 0 KESTRUNE_MACHINE="$WORK/bad-brand.json" "$REPORT" --json --interval 0
python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$WORK/bad-brand-json.out" ||
    fail "the JSON report of a machine with a broken brand string is not valid JSON"
run_tool bad-brand-text 0 KESTRUNE_MACHINE="$WORK/bad-brand.json" "$REPORT" --interval 0
if grep -q $'\x1b' "$WORK/bad-brand-text.out"; then fail "an escape character reached the terminal"; fi
grep -qF '\x1B[' "$WORK/bad-brand-text.out" || fail "the escape character is not shown escaped"
odd_name=$(printf '%s/machine-\377.json' "$WORK")
cp "$WORK/bad-brand.json" "$odd_name"
run_tool odd-name-json 0 KESTRUNE_MACHINE="$odd_name" "$REPORT" --json --interval 0
python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$WORK/odd-name-json.out" ||
    fail "the JSON report of a machine file whose name is not UTF-8 is not valid JSON"

# Start-up lines keep their order across the two streams: the table checks (standard
# output) come before the P-state package lines (standard error) they precede.
python3 - "$KESTRUNE_SOURCE_DIR/sim/machine/machines/orv-f10-pss-mismatch.json" "$WORK" <<'PY'
import json, sys
machine = json.load(open(sys.argv[1]))
machine.setdefault("acpi", {})["badChecksums"] = ["DSDT"]
json.dump(machine, open(sys.argv[2] + "/order.json", "w"))
PY
run_tool order 0 KESTRUNE_MACHINE="$WORK/order.json" "$REPORT" --json --interval 0
python3 - "$WORK/order.out" <<'PY' || fail "start-up lines out of order: $(grep -A6 diagnostics "$WORK/order.out")"
import json, sys
lines = json.load(open(sys.argv[1]))["diagnostics"]
checksum = [i for i, l in enumerate(lines) if "invalid checksum" in l]
package = [i for i, l in enumerate(lines) if "does not match" in l]
assert checksum and package and max(checksum) < min(package), lines
PY

log "exit codes 0, 1, 2 and 64 as documented; reports printed; outside strings made safe; start-up lines in order"
