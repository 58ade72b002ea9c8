#!/usr/bin/env bash
# Two copies started together: exactly one keeps running (here behind the box of a
# refused processor, so it stays up), the other wakes it and exits 0 at once without a
# window. Repeated to catch a race. A copy killed with SIGKILL leaves its lock behind,
# and the next copy still becomes the running one.
source "$(dirname "$0")/lib.sh"

readonly WAKE_UP_LINE="kestrune: wake-up message KestruneWinMessage received (wParam 0x301, lParam 0)"
readonly ROUNDS=5
# A second copy normally ends within a few tens of milliseconds; it gives up trying to
# reach the first after 3 s, so anything near that means the wake-up did not go through.
readonly SECOND_COPY_LIMIT_MS=2500

start_xvfb
start_window_watch

wake_ups_of() { grep -cxF "$WAKE_UP_LINE" "$WORK/$1.err" || true; }
one_exited() { has_exited "$1" || has_exited "$2"; }
logged_wake_ups() { [ "$(wake_ups_of "$1")" -ge "$2" ]; }
has_box() { [ -n "$(xdotool search --onlyvisible --pid "$(pid_of "$1")" 2>/dev/null || true)" ]; }

# check_second_copy NAME RUNNING: NAME was the later copy while RUNNING ran.
check_second_copy() {
    local name=$1 running=$2
    [ "$(exit_code_of "$name")" = 0 ] || fail "$name: exit code $(exit_code_of "$name"), expected 0"
    [ ! -s "$WORK/$name.err" ] && [ ! -s "$WORK/$name.out" ] || fail "$name printed something: $(cat "$WORK/$name".{out,err})"
    [ "$(lifetime_ms "$name")" -lt "$SECOND_COPY_LIMIT_MS" ] || fail "$name ran $(lifetime_ms "$name") ms"
    has_exited "$running" && fail "$running exited; it should keep running. stderr: $(cat "$WORK/$running.err")"
    return 0
}

# check_running_copy NAME WAKE_UPS: NAME runs, shows the one box, and logged WAKE_UPS wake-ups.
check_running_copy() {
    local name=$1 wake_ups=$2 box
    wait_until 30 has_box "$name" || fail "$name shows no box"
    box=$(kestrune_windows)
    [ "$(echo "$box" | wc -l)" -eq 1 ] || fail "more than one window: $box"
    [ "$(window_pid "$box")" = "$(pid_of "$name")" ] || fail "the box does not belong to $name"
    wait_until 10 logged_wake_ups "$name" "$wake_ups" || fail "$name did not log the wake-up message; stderr: $(cat "$WORK/$name.err")"
    [ "$(wake_ups_of "$name")" -eq "$wake_ups" ] || fail "$name logged $(wake_ups_of "$name") wake-ups, expected $wake_ups"
    [ -e "$LOCK_FILE" ] && [ -S "$SOCKET_FILE" ] || fail "no lock or no socket while $name runs"
}

for round in $(seq 1 "$ROUNDS"); do
    windows_before=$(mapped_count)
    a=race$round-a
    b=race$round-b
    start_bg "$a" "$WORK" env KESTRUNE_MACHINE=tenebris-f06 "$KESTRUNE"
    start_bg "$b" "$WORK" env KESTRUNE_MACHINE=tenebris-f06 "$KESTRUNE"
    wait_until 20 one_exited "$a" "$b" || fail "round $round: neither copy exited"
    sleep 0.5 # a copy that wrongly thinks it is second too would exit by now
    if has_exited "$a" && has_exited "$b"; then
        fail "round $round: both copies exited ($(exit_code_of "$a"), $(exit_code_of "$b")); stderr:" \
            "$(cat "$WORK/$a.err" "$WORK/$b.err")"
    fi
    if has_exited "$a"; then second=$a running=$b; else second=$b running=$a; fi
    check_second_copy "$second" "$running"
    check_running_copy "$running" 1
    [ "$(mapped_count)" -eq $(( windows_before + 1 )) ] || fail "round $round: windows mapped: $(mapped_windows | tail -n +$(( windows_before + 1 )) | tr '\n' ' ')"
    log "round $round: $running runs, $second exited 0 after $(lifetime_ms "$second") ms"

    if [ "$round" -lt "$ROUNDS" ]; then
        press_return_in "$(kestrune_windows)"
        wait_exit "$running" 10
        [ "$(exit_code_of "$running")" = 0 ] || fail "$running: exit code $(exit_code_of "$running") after its box"
        [ ! -e "$LOCK_FILE" ] || fail "$running left its lock behind after a normal exit"
    fi
done

# The running copy dies without any clean-up: its lock file and socket stay behind.
kill -KILL "$(pid_of "$running")"
wait_exit "$running" 10
[ -e "$LOCK_FILE" ] && [ -S "$SOCKET_FILE" ] || fail "the killed copy left no lock or socket to recover from"

start_bg after-kill "$WORK" env KESTRUNE_MACHINE=tenebris-f06 "$KESTRUNE"
wait_until 30 has_box after-kill || fail "the copy after the kill shows no box; stderr: $(cat "$WORK/after-kill.err")"
has_exited after-kill && fail "the copy after the kill exited: $(exit_code_of after-kill)"
start_bg late "$WORK" env KESTRUNE_MACHINE=tenebris-f06 "$KESTRUNE"
wait_exit late 10
check_second_copy late after-kill
check_running_copy after-kill 1
log "after SIGKILL: the next copy runs and is woken by a later one"

press_return_in "$(kestrune_windows)"
wait_exit after-kill 10
[ "$(exit_code_of after-kill)" = 0 ] || fail "after-kill: exit code $(exit_code_of after-kill)"
