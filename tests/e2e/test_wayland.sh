#!/usr/bin/env bash
# The program on a Wayland desktop: under weston with its headless backend (no X
# server at all) it starts, opens its window and draws its panels, which shows on the
# compositor's own screenshot as the panels' green value text.
source "$(dirname "$0")/lib.sh"

command -v weston >/dev/null || fail "weston is missing; scripts/bootstrap installs it"
command -v weston-screenshooter >/dev/null || fail "weston-screenshooter is missing (package weston)"
readonly SOCKET=kestrune-e2e-wayland

start_bg weston "$WORK" weston --backend=headless-backend.so --socket="$SOCKET" --width=1024 --height=768 \
    --use-pixman --debug --idle-time=0
wait_until 20 test -S "$XDG_RUNTIME_DIR/$SOCKET" || fail "weston did not start: $(tail -20 "$WORK/weston.err")"
export WAYLAND_DISPLAY=$SOCKET

# The compositor's picture of its whole output; prints how many pixels have the exact
# colour of the panels' values.
green_pixels() {
    local dir=$WORK/shot
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && weston-screenshooter >/dev/null 2>&1) || return 1
    local shot
    shot=$(ls "$dir"/*.png 2>/dev/null | head -n 1)
    [ -n "$shot" ] || return 1
    cp "$shot" "$WORK/$1.png"
    convert "$shot" -fill black +opaque '#00ff00' -fill white -opaque '#00ff00' -format '%[fx:round(mean*w*h)]' info:
}
before=$(green_pixels before) || fail "weston-screenshooter cannot take a picture of the output"
[ "$before" -eq 0 ] || fail "the empty desktop already shows $before pixels of the value colour"

start_bg kestrune "$WORK" env QT_QPA_PLATFORM=wayland KESTRUNE_MACHINE=orv-f10-quad "$KESTRUNE"
drawn() { has_exited kestrune || [ "$(green_pixels wayland)" -gt 50 ]; }
wait_until 30 drawn || fail "no panels on the screen after 30 s; stderr: $(cat "$WORK/kestrune.err")"
has_exited kestrune && fail "the program ended with $(exit_code_of kestrune) on Wayland: $(cat "$WORK/kestrune.err")"
grep -q "Could not load the Qt platform plugin" "$WORK/kestrune.err" && fail "Qt has no Wayland plugin"
log "the program runs on Wayland and draws its panels: $WORK/wayland.png"
