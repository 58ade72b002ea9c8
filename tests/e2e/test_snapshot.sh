#!/usr/bin/env bash
# kestrune-snapshot from the command line: pictures of both views on simulated
# machines of one and of two nodes and of a tall one, and its exit codes.
source "$(dirname "$0")/lib.sh"

SNAPSHOT=$BIN_DIR/kestrune-snapshot
[ -x "$SNAPSHOT" ] || fail "$SNAPSHOT is missing; build first"

# width x height of a PNG, from its header
png_size() {
    local header
    header=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' ')
    read -r w3 w2 w1 w0 h3 h2 h1 h0 <<<"$header"
    echo "$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 ))x$(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))"
}

run_tool help 0 "$SNAPSHOT" --help
run_tool no-directory 64 "$SNAPSHOT"
run_tool bad-refreshes 64 "$SNAPSHOT" "$WORK/x" --refreshes 0
run_tool unknown-machine 2 KESTRUNE_MACHINE=no-such "$SNAPSHOT" "$WORK/x"
run_tool unsupported 1 KESTRUNE_MACHINE=tenebris-f06 "$SNAPSHOT" "$WORK/x"
[ ! -e "$WORK/x" ] || fail "a machine that does not start left a picture folder behind"

declare -A widths
for machine in orv-f10-quad orv-f10-server; do
    run_tool "$machine" 0 KESTRUNE_MACHINE=$machine "$SNAPSHOT" "$WORK/$machine" --refreshes 2 --panels
    for view in full compact; do
        picture=$WORK/$machine/$view.png
        [ -s "$picture" ] || fail "$machine: no $view.png"
        head -c 8 "$picture" | od -An -tx1 | grep -q "89 50 4e 47" || fail "$machine: $view.png is no PNG"
        grep -qx "$picture" "$WORK/$machine.out" || fail "$machine: $view.png not named on standard output"
    done
    [ "$(png_size "$WORK/$machine/core.png")" = 200x79 ] || fail "$machine: core panel $(png_size "$WORK/$machine/core.png")"
    [ "$(png_size "$WORK/$machine/northbridge.png")" = 200x52 ] ||
        fail "$machine: north-bridge panel $(png_size "$WORK/$machine/northbridge.png")"
    widths[$machine]=$(png_size "$WORK/$machine/full.png" | cut -dx -f1)
    log "$machine: full $(png_size "$WORK/$machine/full.png"), compact $(png_size "$WORK/$machine/compact.png")"
done
# Two nodes stand side by side: the full view is two panels of 200 pixels wide plus the border.
[ "${widths[orv-f10-server]}" -ge 450 ] || fail "two nodes: full view only ${widths[orv-f10-server]} pixels wide"
[ "${widths[orv-f10-server]}" -gt "${widths[orv-f10-quad]}" ] || fail "two nodes are no wider than one"
# Six cores in one node are taller than two thirds of the offscreen screen: the
# picture is the view's natural size all the same, with every core panel whole
# (six of 79 pixels below a north-bridge panel of 52, in a border).
run_tool orv-f10-boost 0 KESTRUNE_MACHINE=orv-f10-boost "$SNAPSHOT" "$WORK/orv-f10-boost" --refreshes 1
boost_height=$(png_size "$WORK/orv-f10-boost/full.png" | cut -dx -f2)
[ "$boost_height" -ge $(( 6 * 79 + 52 + 50 )) ] || fail "orv-f10-boost: the full view is cut at $boost_height pixels"
log "orv-f10-boost: full $(png_size "$WORK/orv-f10-boost/full.png"), compact $(png_size "$WORK/orv-f10-boost/compact.png")"
# Family 0Fh has no north-bridge panel, so there is no close-up of one.
run_tool orv-f0f-dual 0 KESTRUNE_MACHINE=orv-f0f-dual "$SNAPSHOT" "$WORK/orv-f0f-dual" --refreshes 1 --panels
[ -s "$WORK/orv-f0f-dual/core.png" ] || fail "orv-f0f-dual: no core.png"
[ ! -e "$WORK/orv-f0f-dual/northbridge.png" ] || fail "orv-f0f-dual: a north-bridge panel on family 0Fh"
log "pictures of both views written; exit codes 1, 2 and 64 as documented"
