#!/usr/bin/env bash
# On a machine whose power schemes are the index-based kind (operating system version
# 5), nothing announces a change of the active scheme: the program polls it on every
# tick. A scheme set from outside, as in the system's control panel, moves the check
# mark; a scheme chosen in the tray menu becomes the system's active one. The pictures
# of the submenu are kept in the test's work folder.
source "$(dirname "$0")/lib.sh"

readonly MACHINE=orv-f0f-dual # version 5: "Laptop" active, "Max Battery", "Always On", ...

start_xvfb
start_tray

start_bg first "$WORK" env KESTRUNE_MACHINE="$MACHINE" "$KESTRUNE"
wait_until 30 has_main_window || fail "no main window appeared; stderr: $(cat "$WORK/first.err")"
wait_until 10 has_tray_icon || fail "no icon in the notification area"
expect_active_scheme "Laptop"

open_scheme_menu schemes-laptop
screenshot 01-power-scheme-menu-laptop
xdotool key Escape Escape
wait_until 10 no_menu_open || fail "the menus stayed open"

# From outside: the poll moves the check mark away from Laptop.
set_scheme_from_outside "Max Battery"
sleep 0.5 # a few ticks
open_scheme_menu schemes-max-battery
screenshot 02-max-battery-set-from-outside
# The menu lists the schemes by name: the first, highlighted, is Always On, chosen with Return.
xdotool key Return
wait_until 10 no_menu_open || fail "the menu stayed open after choosing a scheme"
[ "$(differing_pixels schemes-laptop schemes-max-battery)" != 0 ] || fail "the check mark did not leave Laptop"
expect_active_scheme "Always On"
open_scheme_menu schemes-always-on
screenshot 03-always-on-chosen-in-menu
xdotool key Escape Escape
wait_until 10 no_menu_open || fail "the menus stayed open"
[ "$(differing_pixels schemes-max-battery schemes-always-on)" != 0 ] || fail "the check mark did not move to Always On"

# Back to Laptop from outside: the submenu looks as it did at the start.
set_scheme_from_outside "Laptop"
expect_scheme_menu_like schemes-laptop schemes-laptop-again
log "a scheme set from outside moved the check mark by the poll; one chosen in the menu became the system's"

# A core's load set from outside is taken (the report refuses what the machine lacks).
"$REPORT" --set-load 1 100 || fail "kestrune-report --set-load failed"
"$REPORT" --set-load 7 100 2>/dev/null && fail "a load for a processor the machine lacks was taken"
"$REPORT" --set-scheme "No such scheme" 2>/dev/null && fail "an unknown scheme was taken"
grep -q '"1": 100' "$XDG_RUNTIME_DIR/kestrune-sim/$(pid_of first).control" || fail "the load request was not written"
sleep 0.5
[ "$(grep -c 'is ignored' "$WORK/first.err")" = 0 ] || fail "the program ignored a request: $(cat "$WORK/first.err")"
has_exited first && fail "the program ended (exit code $(exit_code_of first))"

choose_in_tray_menu 7
wait_exit first 10
[ "$(exit_code_of first)" = 0 ] || fail "Quit ended the program with $(exit_code_of first)"
