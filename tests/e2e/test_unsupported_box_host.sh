#!/usr/bin/env bash
# This computer's own processor, found through CPUID: one outside families 0Fh to 13h
# is refused with the critical box alone. Skipped (77) on a processor the program
# supports, where the box cannot appear.
source "$(dirname "$0")/lib.sh"

family=$(awk -F: '/^cpu family/ { print $2 + 0; exit }' /proc/cpuinfo)
[ -n "$family" ] || skip "/proc/cpuinfo names no processor family; not an x86 machine"
if [ "$family" -ge 15 ] && [ "$family" -le 19 ]; then
    skip "this computer's processor is of family $family, which the program supports: no box to check"
fi
log "this computer's processor is of family $family"

start_xvfb
start_window_watch
# KESTRUNE_MACHINE is unset by lib.sh: the program runs on this computer.
expect_unsupported_box host-processor "ORV Kestrune" "$WORK"
