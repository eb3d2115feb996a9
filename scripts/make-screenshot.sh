#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the window's picture for the README and the AppStream metainfo, the
# same on every run: a folder of lessons from the test recordings, one of
# them repaired by sonarell-cli first (its backup kept), is listed by the
# window on a virtual X display (Xvfb), and the window alone is taken with
# ImageMagick's import.
#   bash scripts/make-screenshot.sh [BUILD_DIR] [OUTPUT]
#       (defaults: build, packaging/screenshots/main-window.png)
# Needs Xvfb and ImageMagick; BUILD_DIR must hold the built sonarell and
# sonarell-cli.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
output="${2:-$here/packaging/screenshots/main-window.png}"
for tool in Xvfb import; do
    command -v "$tool" >/dev/null || { echo "make-screenshot: $tool is needed" >&2; exit 1; }
done

# A fixed folder, so that the paths in the picture are the same each time.
work=/tmp/sonarell-screenshot
if [ -e "$work" ]; then
    echo "make-screenshot: $work is in the way; remove it first" >&2
    exit 1
fi
mkdir "$work"
server=""
window=""
cleanup() {
    [ -n "$window" ] && kill "$window" 2>/dev/null || true
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

lessons="$work/Lessons"
mkdir -p "$lessons"
cp "$here/tests/data/rec-44k-stereo-64k-15fps.swf" "$lessons/01 Welcome.swf"
cp "$here/tests/data/rec-22k-mono-24k-25fps.swf" "$lessons/02 The editor.swf"
cp "$here/tests/data/rec-11k-mono-16k-15fps.swf" "$lessons/03 Shortcuts.swf"
cp "$here/tests/data/rec-44k-mono-32k-12fps.swf" "$lessons/04 Exporting.swf"
"$build/cli/sonarell-cli" --fix --quiet "$lessons/01 Welcome.swf"

# A display number no other X server holds.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

# The same look wherever it is made: Qt's own style, no desktop settings.
DISPLAY=":$display" QT_QPA_PLATFORMTHEME="" QT_STYLE_OVERRIDE=Fusion LANG=C.UTF-8 \
    "$build/app/sonarell" "$lessons" >/dev/null 2>&1 &
window=$!
# Listed, analysed and read whole in the background well within this.
sleep 4
mkdir -p "$(dirname "$output")"
DISPLAY=":$display" import -window Sonarell "$output"
echo "make-screenshot: $output"
