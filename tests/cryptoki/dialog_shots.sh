#!/bin/sh
# Renders the card layer's windows to PNG files under a virtual X server:
#   dialog_shots.sh BUILD_FOLDER [OUTPUT_FOLDER]
set -eu
build=$1
out=${2:-$build/dialog-shots}
program=$(find "$build" -name cryptoki_dialog_shots -type f -perm -u+x | head -n 1)
if [ -z "$program" ]; then
    echo "$0: build the target cryptoki_dialog_shots first" >&2
    exit 1
fi
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"
