#!/bin/sh
# Renders the file windows (signing dialog, batch viewer with one and three units, order detail) to
# PNG files under a virtual X server:
#   file_window_shots.sh BUILD_FOLDER [OUTPUT_FOLDER]
set -eu
build=$1
out=${2:-$build/file-window-shots}
program=$(find "$build" -name file_window_shots -type f -perm -u+x | head -n 1)
if [ -z "$program" ]; then
    echo "$0: build the target file_window_shots first" >&2
    exit 1
fi
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"
