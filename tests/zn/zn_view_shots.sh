#!/bin/sh
# Renders the batch viewer and the order detail form to PNG files under a virtual X server:
#   zn_view_shots.sh BUILD_FOLDER [OUTPUT_FOLDER]
set -eu
build=$1
out=${2:-$build/zn-view-shots}
program=$(find "$build" -name zn_view_shots -type f -perm -u+x | head -n 1)
if [ -z "$program" ]; then
    echo "$0: build the target zn_view_shots first" >&2
    exit 1
fi
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$out"
