#!/usr/bin/env bash
# A simulated machine whose tools device is missing, as when its driver is not
# installed: the program shows "ORV Tools Driver failed to load." in a critical box
# titled "ORV Kestrune" as its only window (no main window, no icon in the tray
# host), waits for it, and exits 0 once it is closed.
source "$(dirname "$0")/lib.sh"

cat >"$WORK/no-tools-device.json" <<'JSON'
{
  "description": "Two family 10h cores whose tools device cannot be opened",
  "nodes": [{"cores": 2}],
  "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}],
  "faults": {"deviceAbsent": true}
}
JSON

start_xvfb
start_tray
start_window_watch
expect_unsupported_box no-tools-device "ORV Kestrune" "$WORK" KESTRUNE_MACHINE="$WORK/no-tools-device.json"
has_tray_icon && fail "an icon appeared in the tray"
[ ! -e "$SETTINGS_FILE" ] || fail "the settings file was made although no window was"
exit 0
