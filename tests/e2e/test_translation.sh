#!/usr/bin/env bash
# The translation "kestrune_" + the system's locale name is read from the working
# directory: on a German system a kestrune_de_DE.qm there translates the box, while
# the same file beside the program is not used.
source "$(dirname "$0")/lib.sh"

: "${KESTRUNE_TEST_QM:?KESTRUNE_TEST_QM must name the test translation the build makes}"
[ -s "$KESTRUNE_TEST_QM" ] || fail "$KESTRUNE_TEST_QM is missing; build first"

# A copy of the program with the translation beside it, and two working directories.
mkdir "$WORK/program" "$WORK/plain" "$WORK/translated"
cp "$KESTRUNE" "$WORK/program/kestrune"
cp "$KESTRUNE_TEST_QM" "$WORK/program/kestrune_de_DE.qm"
cp "$KESTRUNE_TEST_QM" "$WORK/translated/kestrune_de_DE.qm"
KESTRUNE=$WORK/program/kestrune

start_xvfb
start_window_watch
expect_unsupported_box beside-program "ORV Kestrune" "$WORK/plain" \
    KESTRUNE_MACHINE=tenebris-f06 LC_ALL=de_DE.UTF-8
expect_unsupported_box working-directory "ORV Kestrune (Testsprache)" "$WORK/translated" \
    KESTRUNE_MACHINE=tenebris-f06 LC_ALL=de_DE.UTF-8
# Another locale name does not pick the German file up.
expect_unsupported_box other-locale "ORV Kestrune" "$WORK/translated" \
    KESTRUNE_MACHINE=tenebris-f06 LC_ALL=fr_FR.UTF-8
