#!/bin/sh
# Renders the card windows to PNG files under a virtual X server:
#   card_window_shots.sh BUILD_FOLDER [OUTPUT_FOLDER]
# Needs the test PKI of the build (CTest's test_pki fixture, or made here).
set -eu
build=$1
out=${2:-$build/card-window-shots}
program=$(find "$build" -name card_window_shots -type f -perm -u+x | head -n 1)
if [ -z "$program" ]; then
    echo "$0: build the targets card_window_shots and pelorin_testtoken first" >&2
    exit 1
fi
here=$(dirname "$0")
[ -f "$build/test-pki/pki.done" ] || "$here/../fixtures/make_test_pki.sh" "$build/test-pki"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"
