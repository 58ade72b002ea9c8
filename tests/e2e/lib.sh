# Shared by the end-to-end tests; sourced, never run. $1 is the build's bin directory;
# E2E_WORK_DIR is where each test keeps its logs and screenshots (in a folder named
# after the test, emptied when the test starts).
#
# Every test gets its own X server, its own runtime and temporary folders, and no
# session bus, so tests never meet each other, the user's desktop or a copy of the
# program the user runs. Every wait is bounded; everything started is stopped on exit.
#
# Exit codes: 0 passed, 1 failed, 77 skipped (what the test checks cannot happen on
# this machine; ctest reports it as skipped through the SKIP_RETURN_CODE property).

set -euo pipefail
# A command that fails outside a test's own checks ends the test (set -e); say which,
# or a failure under load leaves nothing to go on.
trap 'log "FAIL: \"$BASH_COMMAND\" ended with $? (line $LINENO)"' ERR

E2E_NAME=$(basename "$0" .sh)

log() { echo "[$E2E_NAME] $*" >&2; }
fail() {
    log "FAIL: $*"
    exit 1
}
skip() {
    log "SKIP: $*"
    exit 77
}

[ $# -ge 1 ] || fail "usage: $0 <build bin directory>"
BIN_DIR=$(cd "$1" && pwd)
KESTRUNE=$BIN_DIR/kestrune
[ -x "$KESTRUNE" ] || fail "$KESTRUNE is missing; build first"
: "${E2E_WORK_DIR:?E2E_WORK_DIR must name a folder for the tests work}"
: "${KESTRUNE_SOURCE_DIR:?KESTRUNE_SOURCE_DIR must name the source tree}"

WORK=$E2E_WORK_DIR/$E2E_NAME
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# --- private environment -------------------------------------------------------

mkdir -m 700 "$WORK/tmp" "$WORK/runtime"
export TMPDIR=$WORK/tmp
export XDG_RUNTIME_DIR=$WORK/runtime
# The wake-up socket lives in the runtime folder, and Unix socket paths end at 107 bytes.
E2E_SHORT_RUNTIME=""
if [ $(( ${#XDG_RUNTIME_DIR} + 20 )) -gt 100 ]; then
    E2E_SHORT_RUNTIME=$(mktemp -d /tmp/kestrune-e2e.XXXXXX)
    chmod 700 "$E2E_SHORT_RUNTIME"
    export XDG_RUNTIME_DIR=$E2E_SHORT_RUNTIME
    log "the work folder's path is too long for a socket; runtime folder is $XDG_RUNTIME_DIR"
fi
# A home of its own: the program keeps its settings there and its login entry under
# XDG_CONFIG_HOME, and must never touch the user's.
mkdir -p "$WORK/home" "$WORK/home/.config"
export HOME=$WORK/home
export XDG_CONFIG_HOME=$WORK/home/.config
SETTINGS_FILE="$HOME/.ORV Kestrune Settings/settings.cfg"
LOCK_FILE=$XDG_RUNTIME_DIR/ORV_Display.lock
SOCKET_FILE=$XDG_RUNTIME_DIR/KestruneWinMessage

unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY QT_QPA_PLATFORM KESTRUNE_MACHINE DISPLAY
# English texts and a fixed locale name unless a test asks for another.
export LC_ALL=C.UTF-8
unset LANG LANGUAGE

# --- clean-up ------------------------------------------------------------------

E2E_PROGRAMS=()   # names given to start_bg
E2E_HELPERS=()    # pids of Xvfb, xev and the start_bg wrappers

e2e_cleanup() {
    local name pid
    for name in "${E2E_PROGRAMS[@]}"; do
        if [ ! -f "$WORK/$name.rc" ] && [ -s "$WORK/$name.pid" ]; then
            kill -KILL "$(cat "$WORK/$name.pid")" 2>/dev/null || true
        fi
    done
    for (( i = ${#E2E_HELPERS[@]} - 1; i >= 0; i-- )); do
        kill "${E2E_HELPERS[i]}" 2>/dev/null || true
    done
    for pid in "${E2E_HELPERS[@]}"; do
        timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
    [ -z "$E2E_SHORT_RUNTIME" ] || rm -rf "$E2E_SHORT_RUNTIME"
}
trap e2e_cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- waiting -------------------------------------------------------------------

now_ms() { date +%s%3N; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when time runs out.
wait_until() {
    local deadline=$(( $(now_ms) + $1 * 1000 ))
    shift
    while ! "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# --- programs in the background ------------------------------------------------

# start_bg NAME DIR COMMAND...: runs COMMAND in DIR in the background. Its output goes
# to NAME.out and NAME.err, its pid to NAME.pid, its start and end times (ms) to
# NAME.start and NAME.end, and its exit code to NAME.rc once it has ended (the shell's
# own notes, such as "Killed", to NAME.jobs).
start_bg() {
    local name=$1 dir=$2
    shift 2
    rm -f "$WORK/$name".{out,err,pid,rc,start,end,jobs}
    (
        now_ms >"$WORK/$name.start"
        cd "$dir"
        "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
        echo $! >"$WORK/$name.pid"
        rc=0
        wait $! || rc=$?
        now_ms >"$WORK/$name.end"
        echo "$rc" >"$WORK/$name.rc"
    ) 2>>"$WORK/$name.jobs" &
    E2E_HELPERS+=($!)
    E2E_PROGRAMS+=("$name")
    wait_until 10 test -s "$WORK/$name.pid" || fail "$name did not start"
}

pid_of() { cat "$WORK/$1.pid"; }
has_exited() { [ -s "$WORK/$1.rc" ]; }
exit_code_of() { cat "$WORK/$1.rc"; }
lifetime_ms() { echo $(( $(cat "$WORK/$1.end") - $(cat "$WORK/$1.start") )); }

# wait_exit NAME SECONDS: fails the test when NAME is still running afterwards.
wait_exit() {
    wait_until "$2" has_exited "$1" || fail "$1 still runs after $2 s; its stderr: $(cat "$WORK/$1.err")"
}

# run_tool NAME EXPECTED_EXIT [VAR=VALUE...] COMMAND...: runs a command-line program to
# its end (60 s at most) with nothing on its input, keeps its output in NAME.out and
# NAME.err, and fails the test unless it exits with EXPECTED_EXIT.
run_tool() {
    local name=$1 expected=$2
    shift 2
    local rc=0
    timeout 60 env "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null || rc=$?
    [ "$rc" = "$expected" ] ||
        fail "$name: exit code $rc, expected $expected; stderr: $(head -c 2000 "$WORK/$name.err")"
}

# --- X server and windows ------------------------------------------------------

# start_xvfb [WIDTHxHEIGHT]: a screen of that size (1024x768 unless given).
start_xvfb() {
    local fd size=${1:-1024x768}
    # Xvfb picks a free display number itself and writes it to the descriptor once it
    # accepts clients. -noreset keeps it from resetting when its last client leaves.
    exec {fd}>"$WORK/xvfb.display"
    Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    E2E_HELPERS+=($!)
    exec {fd}>&-
    wait_until 20 test -s "$WORK/xvfb.display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$WORK/xvfb.display")"
    wait_until 20 xdpyinfo_ok || fail "Xvfb on $DISPLAY does not answer"
    log "Xvfb on $DISPLAY"
}
xdpyinfo_ok() { xdpyinfo >/dev/null 2>&1; }

# Records every top-level window that gets mapped on the display from now on, so a
# test can tell that no window appeared, even one that vanished again at once.
start_window_watch() {
    xev -root -event substructure -event property >"$WORK/xev.log" 2>&1 &
    E2E_HELPERS+=($!)
    wait_until 10 xev_listens || fail "xev does not report events"
}
xev_listens() {
    xprop -root -f _KESTRUNE_E2E_PROBE 8s -set _KESTRUNE_E2E_PROBE probe 2>/dev/null
    grep -q '_KESTRUNE_E2E_PROBE' "$WORK/xev.log"
}

# The ids (0x...) of the top-level windows mapped since start_window_watch, in order.
mapped_windows() {
    awk '/^MapNotify event/ { getline; for (i = 1; i < NF; i++) if ($i == "window") { id = $(i + 1); sub(",", "", id); print id } }' \
        "$WORK/xev.log"
}
mapped_count() { mapped_windows | wc -l; }

# Visible windows of the program, as decimal ids (the program's X class is its binary name).
kestrune_windows() { xdotool search --onlyvisible --class '^kestrune$' 2>/dev/null || true; }
hex_id() { printf '0x%x' "$1"; }
window_title() { { xprop -id "$1" _NET_WM_NAME 2>/dev/null || true; } | sed -n 's/^_NET_WM_NAME([^)]*) = "\(.*\)"$/\1/p'; }
window_pid() { { xprop -id "$1" _NET_WM_PID 2>/dev/null || true; } | sed -n 's/^_NET_WM_PID(CARDINAL) = //p'; }

# --- the notification area ------------------------------------------------------

# Starts tint2 as the tray host: a panel at the bottom with a label and a system tray.
# tint2 waits for a window manager unless the root window names its desktops.
start_tray() {
    if [ ! -f "$WORK/tint2rc" ]; then
        cat >"$WORK/tint2rc" <<'TINT2'
# Background 1: the panel's.
rounded = 0
border_width = 0
background_color = #2e3440 100
border_color = #2e3440 100

# A label (a clock that shows a fixed text) keeps the panel drawn when the tray is empty.
panel_items = CS
panel_position = bottom center horizontal
panel_size = 100% 24
panel_background_id = 1
time1_format = tray:
clock_font_color = #d8dee9 100
clock_padding = 6 0
systray_padding = 4 2 4
systray_icon_size = 16
TINT2
    fi
    xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
    xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
    : >"$WORK/tint2.log"
    tint2 -c "$WORK/tint2rc" >>"$WORK/tint2.log" 2>&1 &
    E2E_TRAY_PID=$!
    E2E_HELPERS+=("$E2E_TRAY_PID")
    wait_until 20 grep -q "systray started" "$WORK/tint2.log" || fail "tint2's tray did not start: $(cat "$WORK/tint2.log")"
}
# Ends the tray host, as when the desktop's panel crashes or is restarted.
stop_tray() {
    kill "$E2E_TRAY_PID"
    timeout 5 tail --pid="$E2E_TRAY_PID" -f /dev/null || fail "tint2 does not end"
}

root_window() { xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p'; }
parent_of() { xwininfo -id "$1" -children 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
is_override_redirect() { xwininfo -id "$1" 2>/dev/null | grep -q 'Override Redirect State: yes'; }

# The program's main window (a normal window of its own, not a menu or a box) when shown.
main_window() {
    local w
    for w in $(kestrune_windows); do
        if ! is_override_redirect "$w" && xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q '_NET_WM_WINDOW_TYPE_NORMAL'; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
# The program's icon, embedded in the tray host (its parent is not the root window).
tray_icon() {
    local w root parent
    root=$(root_window)
    for w in $(kestrune_windows); do
        # A window that is gone by now (a menu closing) has no parent to tell.
        parent=$(parent_of "$w" || true)
        [ -n "$parent" ] && [ "$parent" != "$root" ] && { echo "$w"; return 0; }
    done
    return 1
}
# A menu the program opened (an override-redirect window at the root that is not the icon).
open_menus() {
    local w root
    root=$(root_window)
    for w in $(kestrune_windows); do
        is_override_redirect "$w" && [ "$(parent_of "$w")" = "$root" ] && echo "$w"
    done
    return 0
}
menu_open() { [ -n "$(open_menus)" ]; }
no_menu_open() { [ -z "$(open_menus)" ]; }
has_main_window() { main_window >/dev/null; }
has_no_main_window() { ! main_window >/dev/null; }
has_tray_icon() { tray_icon >/dev/null; }
has_no_tray_icon() { ! tray_icon >/dev/null; }

# The centre of a window on the screen, as "X Y".
centre_of() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))"
}
height_of() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$HEIGHT"
}

# Opens the tray icon's menu with a right click and waits for it.
# The icon is embedded by the tray host some time after the window shows: wait for it.
open_tray_menu() {
    local icon
    wait_until 10 has_tray_icon || fail "no tray icon to click"
    icon=$(tray_icon) || fail "the tray icon went away"
    # shellcheck disable=SC2046
    xdotool mousemove $(centre_of "$icon") click 3
    wait_until 10 menu_open || fail "the tray icon's menu did not open"
}
# Chooses an item of the tray menu by keyboard: Down lands on the first enabled item
# (Show or Hide, whichever is enabled), then on the ones after it.
choose_in_tray_menu() {
    local downs=$1
    open_tray_menu
    # shellcheck disable=SC2046
    xdotool key --delay 60 $(printf 'Down %.0s' $(seq 1 "$downs")) Return
    wait_until 10 no_menu_open || fail "the tray menu stayed open"
}
double_click_tray_icon() {
    local icon
    wait_until 10 has_tray_icon || fail "no tray icon to click"
    icon=$(tray_icon) || fail "the tray icon went away"
    # shellcheck disable=SC2046
    xdotool mousemove $(centre_of "$icon") click --repeat 2 --delay 80 1
}
# Asks the window to close as its title bar's close button does.
press_close_button() {
    "$BIN_DIR/kestrune-e2e-close" "$1" || fail "cannot send the close request to window $1"
}

# How many colours a window shows on the screen: a window with its panels drawn has
# hundreds, an empty or black one a handful.
colours_in() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$WORK/colours.png"
    identify -format '%k' "$WORK/colours.png"
}

screenshot() {
    import -window root "$WORK/$1.png"
    log "screenshot $WORK/$1.png"
}

# Presses Return in the window, as a user closing a message box with the keyboard.
press_return_in() {
    timeout 5 xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
    xdotool key Return
}

# --- the power-scheme submenu ----------------------------------------------------

# The tray menu's power-scheme item, counted by keyboard from the first enabled item.
ITEM_SCHEMES=${ITEM_SCHEMES:-3}
REPORT=$BIN_DIR/kestrune-report

capture_window() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$WORK/$2.png"
}
two_menus_open() { [ "$(open_menus | wc -l)" -ge 2 ]; }
# open_scheme_menu NAME: opens the submenu and keeps its picture as NAME.png.
open_scheme_menu() {
    local tray_menu
    open_tray_menu
    tray_menu=$(open_menus)
    # shellcheck disable=SC2046
    xdotool key --delay 60 $(printf 'Down %.0s' $(seq 1 "$ITEM_SCHEMES")) Right
    wait_until 10 two_menus_open || fail "the power-scheme submenu did not open"
    sleep 0.3
    capture_window "$(open_menus | grep -vxF "$tray_menu" | head -n 1)" "$1"
}
differing_pixels() { compare -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 || true; }

# The running simulated machine's active scheme, as the system sees it.
active_scheme() { "$REPORT" --show-scheme 2>>"$WORK/report.err"; }
expect_active_scheme() {
    local now
    now=$(active_scheme) || fail "kestrune-report --show-scheme failed: $(cat "$WORK/report.err")"
    [ "$now" = "$1" ] || fail "the system's active scheme is '$now', not '$1'"
    log "the system's active scheme is '$1'"
}
# Changes the active scheme as the system's control panel would, and waits for the
# system to take it (the simulated system reads the request when next asked).
set_scheme_from_outside() {
    "$REPORT" --set-scheme "$1" 2>>"$WORK/report.err" || fail "kestrune-report --set-scheme '$1' failed: $(cat "$WORK/report.err")"
    scheme_is() { [ "$(active_scheme)" = "$1" ]; }
    wait_until 10 scheme_is "$1" || fail "the system did not take the scheme '$1' set from outside"
    log "the scheme '$1' was set from outside"
}
# expect_scheme_menu_like WANTED NAME: the submenu, kept as NAME.png, looks as WANTED.png
# did (the check mark on the same item), within a few seconds.
scheme_menu_matches() {
    open_scheme_menu "$2"
    xdotool key Escape Escape
    wait_until 10 no_menu_open || fail "the menus stayed open"
    [ "$(differing_pixels "$1" "$2")" = 0 ]
}
expect_scheme_menu_like() {
    wait_until 5 scheme_menu_matches "$1" "$2" || fail "the submenu $2.png does not show the check mark of $1.png"
}

# --- the unsupported-processor box ---------------------------------------------

window_or_exit() { [ -n "$(kestrune_windows)" ] || has_exited "$1"; }

# expect_unsupported_box CASE TITLE DIR [VAR=VALUE...]: runs the program in DIR with
# the given environment and checks that the critical box with TITLE is the one window
# that appears, that the program waits for it, and that it exits 0 once the box is
# closed with Return, leaving no lock behind. A screenshot CASE.png shows the box.
expect_unsupported_box() {
    local case_name=$1 title=$2 dir=$3
    shift 3
    local before box boxes new_windows
    before=$(mapped_count)
    start_bg "$case_name" "$dir" env "$@" "$KESTRUNE"

    wait_until 30 window_or_exit "$case_name" || fail "$case_name: no window appeared within 30 s"
    has_exited "$case_name" && fail "$case_name: exited with $(exit_code_of "$case_name") without showing the box;" \
        "stderr: $(cat "$WORK/$case_name.err")"
    box=$(kestrune_windows)
    [ "$(echo "$box" | wc -l)" -eq 1 ] || fail "$case_name: more than one window: $box"
    [ "$(window_title "$box")" = "$title" ] || fail "$case_name: box title is '$(window_title "$box")', not '$title'"
    [ "$(window_pid "$box")" = "$(pid_of "$case_name")" ] || fail "$case_name: the box belongs to another process"

    # Give any further window the time to show up, then look at the screen.
    sleep 0.5
    screenshot "$case_name"
    new_windows=$(mapped_windows | tail -n +$(( before + 1 )))
    [ "$new_windows" = "$(hex_id "$box")" ] || fail "$case_name: windows mapped: $(echo $new_windows), expected only the box $(hex_id "$box")"
    has_exited "$case_name" && fail "$case_name: exited while its box was still up"

    press_return_in "$box"
    wait_exit "$case_name" 10
    [ "$(exit_code_of "$case_name")" = 0 ] || fail "$case_name: exit code $(exit_code_of "$case_name") after the box, expected 0"
    [ "$(mapped_count)" -eq $(( before + 1 )) ] || fail "$case_name: another window appeared after the box was closed"
    [ ! -e "$LOCK_FILE" ] || fail "$case_name: the lock $LOCK_FILE is left behind after a normal exit"
    log "$case_name: box '$title' shown alone, exit code 0 after Return"
}
