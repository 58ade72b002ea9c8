#!/usr/bin/env bash
# A simulated processor of family 6 is refused with the critical box alone; the
# program waits for the box and exits 0 once it is closed.
source "$(dirname "$0")/lib.sh"

start_xvfb
start_window_watch
expect_unsupported_box tenebris-f06 "ORV Kestrune" "$WORK" KESTRUNE_MACHINE=tenebris-f06
