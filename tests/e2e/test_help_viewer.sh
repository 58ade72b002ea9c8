#!/usr/bin/env bash
# The built help book opens in the CHM viewer: its window appears with the book's
# title, showing the first page beside the table of contents, and it closes again.
source "$(dirname "$0")/lib.sh"

command -v xchm >/dev/null || skip "xchm (the CHM viewer) is not installed"
BOOK=$BIN_DIR/ORVKestrune.chm
[ -s "$BOOK" ] || fail "$BOOK is missing; build first"

start_xvfb
# The viewer keeps its preferences in ~/.config/xchm.conf and complains on exit
# when it cannot write them: give it a home of its own, with that folder.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config
mkdir -p "$XDG_CONFIG_HOME"

start_bg xchm "$WORK" xchm "$BOOK"

# The viewer's main window (it has hidden helper windows of the same class), by its title.
book_window() {
    local w
    for w in $(xdotool search --onlyvisible --class '^xchm$' 2>/dev/null); do
        case "$(window_title "$w")" in *"ORV Kestrune Help"*) echo "$w"; return ;; esac
    done
}
window_up() { [ -n "$(book_window)" ] || has_exited xchm; }
wait_until 30 window_up || fail "no window of the viewer within 30 s"
has_exited xchm && fail "xchm ended with $(exit_code_of xchm) without a window: $(tail -c 2000 "$WORK/xchm.err")"
# xchm maps its window, unmaps it and maps it again while the book loads: a look in
# between finds none, so look again until the window is back.
book_found() { window=$(book_window); [ -n "$window" ]; }
wait_until 10 book_found || fail "the viewer's window went away again"
title=$(window_title "$window")
case "$title" in
    *"ORV Kestrune Help"*) ;;
    *) fail "the viewer's title is '$title', not the book's" ;;
esac
[ "$(window_pid "$window")" = "$(pid_of xchm)" ] || fail "the window belongs to another process"
log "viewer window $window: '$title'"

# Large enough to read the first page, then a picture of it for the record.
xdotool windowmove "$window" 0 0 windowsize "$window" 1000 740
sleep 1.5
screenshot book

# Close it as a user would: click into the page (the viewer takes keys only once it
# has seen the pointer), then Ctrl+X, the viewer's own File, Exit.
xdotool mousemove --sync 600 400 click 1
timeout 5 xdotool windowfocus --sync "$window" || fail "cannot focus the viewer's window"
xdotool key ctrl+x
wait_exit xchm 15
[ -z "$(book_window)" ] || fail "the viewer's window is still there after it ended"
log "viewer closed with exit code $(exit_code_of xchm)"
