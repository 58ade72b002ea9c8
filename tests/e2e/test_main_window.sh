#!/usr/bin/env bash
# The real program on the demo machine under a tray host, used as a person uses it:
# the window with its panels and the icon appear; the title bar's close button sends
# the window to the notification area; a double click on the icon brings it back; the
# tray menu switches to the compact view and back; a second copy wakes a hidden first
# one; a power scheme chosen in the tray menu gets the check mark and becomes the
# simulated system's active one, and one set from outside moves the mark; a restarted tray
# host gets the icon back; "&Quit" ends the program with exit code 0 and the icon gone.
# A screenshot of each state is kept in the test's work folder.
source "$(dirname "$0")/lib.sh"

readonly MACHINE=orv-f10-quad

# The tray menu's items by keyboard, counted from the first enabled one (Show or Hide).
readonly ITEM_COMPACT=2 ITEM_SCHEMES=3 ITEM_QUIT=7

start_xvfb
start_tray

start_bg first "$WORK" env KESTRUNE_MACHINE="$MACHINE" "$KESTRUNE"
wait_until 30 has_main_window || fail "no main window appeared; stderr: $(cat "$WORK/first.err")"
wait_until 10 has_tray_icon || fail "no icon in the notification area"
window=$(main_window)
[ "$(window_pid "$window")" = "$(pid_of first)" ] || fail "the main window belongs to another process"
[ "$(window_pid "$(tray_icon)")" = "$(pid_of first)" ] || fail "the icon belongs to another process"
grep -qxF "fullcomp = 2" "$SETTINGS_FILE" || fail "no settings file with the defaults at $SETTINGS_FILE"
sleep 1 # a few refreshes of the panels
colours=$(colours_in "$window")
[ "$colours" -gt 200 ] || fail "the window shows $colours colours: its panels are not drawn"
full_height=$(height_of "$window")
screenshot 01-full-view
log "window $(hex_id "$window") with $colours colours, $full_height pixels high; icon $(hex_id "$(tray_icon)")"

# The title bar's close button hides the window; the icon and the program stay.
press_close_button "$window"
wait_until 10 has_no_main_window || fail "the close button did not hide the window"
sleep 0.3
has_tray_icon || fail "the icon left with the window"
has_exited first && fail "the close button ended the program (exit code $(exit_code_of first))"
screenshot 02-closed-to-tray
log "the close button hid the window; the icon stays"

double_click_tray_icon
wait_until 10 has_main_window || fail "a double click on the icon did not show the window"
screenshot 03-shown-by-double-click
log "a double click on the icon shows the window"

# Compact from the tray menu, then full again.
is_compact() { [ "$(height_of "$(main_window)")" -lt "$full_height" ]; }
is_full() { [ "$(height_of "$(main_window)")" -eq "$full_height" ]; }
choose_in_tray_menu "$ITEM_COMPACT"
wait_until 10 is_compact || fail "Compact did not switch to the compact view (height $(height_of "$(main_window)"))"
sleep 0.5
screenshot 04-compact-view
log "Compact: the window is $(height_of "$(main_window)") pixels high"
choose_in_tray_menu "$ITEM_COMPACT"
wait_until 10 is_full || fail "Compact again did not bring the full view back"

# A second copy wakes the hidden first one and ends at once, without a window of its own.
press_close_button "$(main_window)"
wait_until 10 has_no_main_window || fail "the close button did not hide the window"
start_bg second "$WORK" env KESTRUNE_MACHINE="$MACHINE" "$KESTRUNE"
wait_exit second 10
[ "$(exit_code_of second)" = 0 ] || fail "the second copy ended with $(exit_code_of second)"
[ ! -s "$WORK/second.err" ] || fail "the second copy printed: $(cat "$WORK/second.err")"
wait_until 10 has_main_window || fail "the second copy did not wake the first"
[ "$(window_pid "$(main_window)")" = "$(pid_of first)" ] || fail "the window shown is not the first copy's"
screenshot 05-woken-by-a-second-copy
log "a second copy woke the hidden first one and ended with 0 after $(lifetime_ms second) ms"

# The power-scheme submenu: a picture of it before and after choosing a scheme. The
# first item is highlighted each time, so only the check marks can tell them apart.
# The simulated system's own idea of the active scheme is read from outside.
open_scheme_menu schemes-before
screenshot 06-power-scheme-menu
xdotool key --delay 60 Down Down Return # Balanced, High performance, Power saver
wait_until 10 no_menu_open || fail "the menu stayed open after choosing a scheme"
open_scheme_menu schemes-after
screenshot 07-power-saver-checked
xdotool key Escape Escape
[ "$(differing_pixels schemes-before schemes-after)" != 0 ] || fail "the check mark did not move to Power saver"
expect_active_scheme "Power saver"
# Back to Balanced: the submenu looks as it did at the start.
wait_until 10 no_menu_open || fail "the menus stayed open"
open_scheme_menu schemes-unused
xdotool key Return
wait_until 10 no_menu_open || fail "the menu stayed open after choosing Balanced"
open_scheme_menu schemes-back
xdotool key Escape Escape
[ "$(differing_pixels schemes-before schemes-back)" = 0 ] || fail "choosing Balanced again did not put the mark back"
wait_until 10 no_menu_open || fail "the menus stayed open"
expect_active_scheme "Balanced"
log "the power-scheme submenu moved its check mark to Power saver and back to Balanced; the system followed"

# The scheme changed from outside, as in the system's control panel: version 6 announces
# it, and the check mark moves without the menu's refresh.
set_scheme_from_outside "Power saver"
expect_scheme_menu_like schemes-after schemes-outside-power-saver # the submenu's picture is kept
set_scheme_from_outside "Balanced"
expect_scheme_menu_like schemes-before schemes-outside-balanced
log "a scheme changed from outside moved the check mark"

# The tray host goes away and comes back: so does the icon, by itself.
stop_tray
wait_until 10 has_no_tray_icon || fail "the icon is still embedded after the tray host ended"
start_tray
wait_until 15 has_tray_icon || fail "the icon did not come back to the restarted tray host"
sleep 0.3
screenshot 08-icon-back-after-tray-restart
log "the icon came back to the restarted tray host"

choose_in_tray_menu "$ITEM_QUIT"
wait_exit first 10
[ "$(exit_code_of first)" = 0 ] || fail "Quit ended the program with $(exit_code_of first)"
has_tray_icon && fail "the icon stayed after Quit"
[ ! -e "$LOCK_FILE" ] || fail "the lock $LOCK_FILE is left behind"
screenshot 09-after-quit
log "Quit ended the program with 0; the icon is gone"
