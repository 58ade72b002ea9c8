#!/usr/bin/env bash
# The window on small screens, with a tray host whose panel the work area leaves out:
# on 1366x768 and 1024x600, a six-core node, two nodes and four nodes of eight cores
# open without the user resizing anything. The window takes its natural size (the
# size kestrune-snapshot draws) where the work area has room for it, and never more
# than the work area; Ctrl+2 and Ctrl+1 switch views, and each view fits likewise.
# A screenshot of each machine, screen and view is kept in the test's work folder.
source "$(dirname "$0")/lib.sh"

readonly PANEL=24 ITEM_QUIT=7
SNAPSHOT=$BIN_DIR/kestrune-snapshot

# Four nodes of eight cores: more than any built-in machine shows in one column.
{
    echo '{"cpu": {"family": "0x10", "model": 2, "brand": "ORV Test Octo"},'
    echo ' "nodes": [{"cores": 8}, {"cores": 8}, {"cores": 8}, {"cores": 8}], "processors": ['
    for p in $(seq 0 31); do
        echo "  {\"os\": $p, \"apic\": $p, \"node\": $(( p / 8 ))}$([ "$p" -lt 31 ] && echo ,)"
    done
    echo ']}'
} >"$WORK/four-by-eight.json"
readonly MACHINES="orv-f10-boost orv-f10-server $WORK/four-by-eight.json"

png_size() {
    local header
    header=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' ')
    read -r w3 w2 w1 w0 h3 h2 h1 h0 <<<"$header"
    echo "$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 )) $(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))"
}

# The natural size of each view, as kestrune-snapshot draws it.
declare -A natural
for machine in $MACHINES; do
    name=$(basename "$machine" .json)
    timeout 60 env KESTRUNE_MACHINE="$machine" "$SNAPSHOT" "$WORK/natural-$name" --refreshes 1 \
        >/dev/null 2>"$WORK/snapshot.err" ||
        fail "kestrune-snapshot on $name: $(cat "$WORK/snapshot.err")"
    natural[$name-full]=$(png_size "$WORK/natural-$name/full.png")
    natural[$name-compact]=$(png_size "$WORK/natural-$name/compact.png")
done

# expect_fits NAME VIEW SCREEN_W WORK_H: the window lies in the work area, and has its
# natural size in each direction where the work area has room for that.
expect_fits() {
    local name=$1 view=$2 screen_w=$3 work_h=$4 w h nat_w nat_h
    eval "$(xdotool getwindowgeometry --shell "$(main_window)")"
    w=$WIDTH h=$HEIGHT
    read -r nat_w nat_h <<<"${natural[$name-$view]}"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $(( X + w )) -le "$screen_w" ] && [ $(( Y + h )) -le "$work_h" ] ||
        fail "$name, $view view: the window at ${X},${Y} ${w}x${h} leaves the work area of ${screen_w}x${work_h}"
    if [ "$nat_w" -le "$screen_w" ] && [ "$nat_h" -le "$work_h" ]; then
        [ "$w" -eq "$nat_w" ] && [ "$h" -eq "$nat_h" ] ||
            fail "$name, $view view: ${w}x${h} on a screen with room for its natural ${nat_w}x${nat_h}"
    else
        # Too big for the screen: as big as the work area allows in the direction that scrolls.
        [ "$nat_h" -le "$work_h" ] || [ "$h" -eq "$work_h" ] ||
            fail "$name, $view view: $h pixels high, where the work area has $work_h for a natural $nat_h"
        [ "$nat_w" -le "$screen_w" ] || [ "$w" -eq "$screen_w" ] ||
            fail "$name, $view view: $w pixels wide, where the screen has $screen_w for a natural $nat_w"
    fi
    log "$name, $view view: ${w}x${h} at ${X},${Y} (natural ${nat_w}x${nat_h})"
}
view_is() { [ "$(height_of "$(main_window)")" -ne "$1" ]; }

for screen in 1366x768 1024x600; do
    screen_w=${screen%x*} screen_h=${screen#*x}
    work_h=$(( screen_h - PANEL ))
    start_xvfb "$screen"
    # What a window manager reserves for the panel at the bottom.
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0,0,$screen_w,$work_h"
    start_tray
    for machine in $MACHINES; do
        name=$(basename "$machine" .json)
        run=$name-$screen
        rm -rf "$HOME/.ORV Kestrune Settings"
        start_bg "$run" "$WORK" env KESTRUNE_MACHINE="$machine" "$KESTRUNE"
        wait_until 30 has_main_window || fail "$run: no main window; stderr: $(cat "$WORK/$run.err")"
        sleep 1
        expect_fits "$name" full "$screen_w" "$work_h"
        screenshot "$run-full"

        # The view keys work in both views, the compact one having no menu bar.
        full_h=$(height_of "$(main_window)")
        timeout 5 xdotool windowfocus --sync "$(main_window)" || fail "$run: cannot focus the window"
        xdotool key ctrl+2
        wait_until 10 view_is "$full_h" || fail "$run: Ctrl+2 did not switch to the compact view"
        sleep 0.5
        compact_h=$(height_of "$(main_window)")
        expect_fits "$name" compact "$screen_w" "$work_h"
        screenshot "$run-compact"
        xdotool key ctrl+1
        wait_until 10 view_is "$compact_h" || fail "$run: Ctrl+1 did not leave the compact view"

        choose_in_tray_menu "$ITEM_QUIT"
        wait_exit "$run" 10
        [ "$(exit_code_of "$run")" = 0 ] || fail "$run: Quit ended the program with $(exit_code_of "$run")"
    done
done
log "every machine's window fits both screens in both views"
