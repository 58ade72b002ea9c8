#!/usr/bin/env bash
# Help from the program's tray menu. With the CHM viewer installed, the first Help
# opens the book in it; a second Help while it is open raises its window above the
# program's instead of starting a second copy. Without a viewer, Help says so in a
# message box and hands the book's HTML pages to the desktop's opener (a stand-in
# xdg-open here, which records what it was asked to open).
source "$(dirname "$0")/lib.sh"

command -v xchm >/dev/null || skip "xchm (the CHM viewer) is not installed"
BOOK=$BIN_DIR/ORVKestrune.chm
PAGES=$(cd "$BIN_DIR/.." && pwd)/share/kestrune/help/welcome.html
[ -s "$BOOK" ] && [ -s "$PAGES" ] || skip "the help book is not built (KESTRUNE_BUILD_HELP=OFF)"
readonly MACHINE=orv-f10-quad ITEM_HELP=5 ITEM_QUIT=7

# The viewers the program starts are not its children: end them with the test.
viewer_pids=()
end_viewers() {
    local pid
    for pid in "${viewer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap 'end_viewers; e2e_cleanup' EXIT

book_windows() {
    local w
    for w in $(xdotool search --onlyvisible --class '^xchm$' 2>/dev/null); do
        case "$(window_title "$w")" in *"ORV Kestrune Help"*) echo "$w" ;; esac
    done
}
book_shown() { [ -n "$(book_windows)" ]; }
# The viewer's window as it is now: xchm maps its window, unmaps it and maps it again
# while the book loads, so a look in between finds none. Asked afresh at every step;
# empty when no window of the book is up or its owner cannot be read yet.
viewer_window() {
    local w
    w=$(book_windows | head -n 1)
    [ -n "$w" ] && [ -n "$(window_pid "$w")" ] && echo "$w"
    return 0
}
# Keeps the viewer's window and process in $viewer and $viewer_pid once both can be read.
viewer_found() {
    viewer=$(viewer_window)
    [ -n "$viewer" ] && viewer_pid=$(window_pid "$viewer") && [ -n "$viewer_pid" ]
}
# Position of a window among the root's children, as xwininfo lists them: top first.
stack_position() {
    xwininfo -root -children | awk -v id="$(hex_id "$1")" '$1 == id { print NR; exit }'
}
above() {
    local a b
    a=$(stack_position "$1") b=$(stack_position "$2")
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
main_above_viewer() { above "$main" "$(viewer_window)"; }
viewer_above_main() { above "$(viewer_window)" "$main"; }

start_xvfb
start_tray
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config

start_bg first "$WORK" env KESTRUNE_MACHINE="$MACHINE" "$KESTRUNE"
wait_until 30 has_main_window || fail "no main window appeared; stderr: $(cat "$WORK/first.err")"
main=$(main_window)
choose_in_tray_menu "$ITEM_HELP"
wait_until 30 viewer_found || fail "Help did not open the book in the viewer: $(cat "$WORK/first.err")"
viewer_pids+=("$viewer_pid")
log "Help opened the viewer's window $(hex_id "$viewer") (process ${viewer_pids[0]})"

# The program's window over the viewer's, then Help again.
raise_main() { xdotool windowraise "$main" && main_above_viewer; }
wait_until 5 raise_main || fail "the main window cannot be put above the viewer"
choose_in_tray_menu "$ITEM_HELP"
wait_until 10 viewer_above_main || fail "a second Help did not raise the viewer's window"
sleep 1.5
pids=$(for w in $(book_windows); do window_pid "$w"; done | sort -u)
for pid in $pids; do [ "$pid" = "${viewer_pids[0]}" ] || viewer_pids+=("$pid"); done
[ "${#viewer_pids[@]}" -eq 1 ] || fail "a second Help started another viewer: processes ${viewer_pids[*]}"
screenshot help-raised
log "a second Help raised the open viewer and started no other"

choose_in_tray_menu "$ITEM_QUIT"
wait_exit first 15
end_viewers
wait_until 10 eval '! book_shown' || fail "the viewer does not end"

# No viewer on PATH: a stand-in for the desktop's opener records what it gets.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/opened"\n' "$WORK" >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
start_bg second "$WORK" env PATH="$WORK/bin" KESTRUNE_MACHINE="$MACHINE" "$KESTRUNE"
wait_until 30 has_main_window || fail "no main window appeared; stderr: $(cat "$WORK/second.err")"
choose_in_tray_menu "$ITEM_HELP"
dialogs() {
    local w
    for w in $(kestrune_windows); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' && echo "$w"
    done
    return 0
}
has_dialog() { [ -n "$(dialogs)" ]; }
wait_until 10 has_dialog || fail "no message box when there is no viewer"
wait_until 10 test -s "$WORK/opened" || fail "the pages were not handed to the desktop's opener"
[ "$(cat "$WORK/opened")" = "file://$PAGES" ] || fail "the opener got '$(cat "$WORK/opened")', not file://$PAGES"
screenshot help-without-viewer
press_return_in "$(dialogs | head -n 1)"
wait_until 10 eval '! has_dialog' || fail "the message box did not close"
book_shown && fail "a viewer's window appeared although none is installed"
log "without a viewer: a message box, and the pages opened as $(cat "$WORK/opened")"
choose_in_tray_menu "$ITEM_QUIT"
wait_exit second 15
