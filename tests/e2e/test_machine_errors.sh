#!/usr/bin/env bash
# A machine that cannot be used ends the program with exactly one line on stderr that
# names the machine or file (and the field), exit code 2, no window and no lock.
source "$(dirname "$0")/lib.sh"

start_xvfb
start_window_watch

printf '{"cpu": {' >"$WORK/truncated.json"
sed 's/"family": 6,/"family": "six",/' "$KESTRUNE_SOURCE_DIR/sim/machine/machines/tenebris-f06.json" >"$WORK/bad-family.json"
grep -q '"six"' "$WORK/bad-family.json" || fail "could not make the bad-family fixture"
# A FIFO where a file is expected would hold the program forever if it were read.
mkfifo "$WORK/fifo"
one_core='"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]'
printf '{%s, "memory": [{"address": 0, "file": "fifo"}]}' "$one_core" >"$WORK/fifo-region.json"
printf '{%s, "acpi": {"rawTables": [{"path": "fifo"}]}}' "$one_core" >"$WORK/fifo-table.json"
printf '{"cpu": {"family": 16, "family": 6}, %s}' "$one_core" >"$WORK/twice.json"

# case name | KESTRUNE_MACHINE | words the line must contain (| separated)
cases=(
    "unknown-name|no-such|\"no-such\""
    "truncated-file|$WORK/truncated.json|\"$WORK/truncated.json\"|JSON"
    "bad-field|$WORK/bad-family.json|\"$WORK/bad-family.json\"|cpu.family|six"
    "missing-file|$WORK/missing.json|\"$WORK/missing.json\""
    "fifo-machine|$WORK/fifo|\"$WORK/fifo\"|not a regular file"
    "fifo-region|$WORK/fifo-region.json|\"$WORK/fifo-region.json\"|memory[0].file|not a regular file"
    "fifo-table|$WORK/fifo-table.json|\"$WORK/fifo-table.json\"|acpi.rawTables[0].path|not a regular file"
    "key-twice|$WORK/twice.json|\"$WORK/twice.json\"|cpu.family|given twice"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r -a parts <<<"$entry"
    name=${parts[0]}
    start_bg "$name" "$WORK" env KESTRUNE_MACHINE="${parts[1]}" "$KESTRUNE"
    wait_exit "$name" 20
    rc=$(exit_code_of "$name")
    err=$(cat "$WORK/$name.err")
    [ "$rc" = 2 ] || fail "$name: exit code $rc, expected 2; stderr: $err"
    [ "$(wc -l <"$WORK/$name.err")" -eq 1 ] || fail "$name: expected exactly one line on stderr, got: $err"
    [ ! -s "$WORK/$name.out" ] || fail "$name: unexpected output on stdout: $(cat "$WORK/$name.out")"
    for word in "${parts[@]:2}"; do
        [[ "$err" == *"$word"* ]] || fail "$name: the line does not name $word: $err"
    done
    log "$name: exit 2, $err"
done

[ "$(mapped_count)" -eq 0 ] || fail "windows appeared: $(mapped_windows | tr '\n' ' ')"
[ ! -e "$LOCK_FILE" ] && [ ! -e "$SOCKET_FILE" ] || fail "a refused machine left a lock or socket in $XDG_RUNTIME_DIR"
