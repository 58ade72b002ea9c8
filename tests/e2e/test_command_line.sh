#!/usr/bin/env bash
# Command-line manners of every program: --help prints its usage and exits 0,
# --version prints the name and the project's version and exits 0, and a wrong
# argument exits 64 with one line on standard error that names the program. None of
# them needs a display, a machine or the hardware for it.
source "$(dirname "$0")/lib.sh"

version=$(sed -n 's/^project(kestrune VERSION \([0-9.]*\).*/\1/p' "$KESTRUNE_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
unset DISPLAY WAYLAND_DISPLAY
export KESTRUNE_MACHINE=no-such-machine # would end with 2 if a program went on to start

# program | wrong arguments, separated by blanks ('_' stands for an empty argument)
cases=(
    "kestrune|--frobnicate"
    "kestrune|extra"
    "kestrune|-platform"
    "kestrune-report|--frobnicate"
    "kestrune-report|--interval"
    "kestrune-report|--show-scheme --set-scheme Balanced"
    "kestrune-snapshot|"
    "kestrune-snapshot|--frobnicate"
    "kestrune-snapshot|dir --refreshes"
    "kestrune-snapshot|dir other"
    "kestrune-toolsd|--frobnicate"
    "kestrune-toolsd|--socket"
    "kestrune-toolsd|--socket-mode 999"
)
for program in kestrune kestrune-report kestrune-snapshot kestrune-toolsd; do
    [ -x "$BIN_DIR/$program" ] || fail "$BIN_DIR/$program is missing; build first"
    run_tool "$program-help" 0 "$BIN_DIR/$program" --help
    grep -qi "^usage: $program" "$WORK/$program-help.out" ||
        fail "$program --help: $(head -3 "$WORK/$program-help.out")"
    grep -q -- "--version" "$WORK/$program-help.out" || fail "$program --help does not name --version"
    [ ! -s "$WORK/$program-help.err" ] || fail "$program --help wrote to stderr: $(cat "$WORK/$program-help.err")"
    run_tool "$program-version" 0 "$BIN_DIR/$program" --version
    [ "$(cat "$WORK/$program-version.out")" = "$program $version" ] ||
        fail "$program --version printed '$(cat "$WORK/$program-version.out")', not '$program $version'"
done
n=0
for c in "${cases[@]}"; do
    program=${c%%|*}
    read -r -a args <<<"${c#*|}"
    n=$((n + 1))
    run_tool "bad-$n" 64 "$BIN_DIR/$program" "${args[@]}"
    lines=$(wc -l <"$WORK/bad-$n.err")
    [ "$lines" -eq 1 ] || fail "$program ${args[*]}: $lines lines on stderr: $(cat "$WORK/bad-$n.err")"
    grep -q "^$program: " "$WORK/bad-$n.err" || fail "$program ${args[*]}: $(cat "$WORK/bad-$n.err")"
done
log "--help, --version (=$version) and $n wrong command lines as documented"
