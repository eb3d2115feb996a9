#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the zip for Windows users under Wine, the way a user would meet it:
# unpacked into a fresh folder, run from there with nothing else on the DLL
# search path.
#   bash scripts/check-windows.sh ZIP LINUX-SONARELL-CLI
# 1. sonarell-cli.exe --fix on the test recordings leaves the same bytes in
#    every file and backup, prints the same lines and exits with the same
#    status as the Linux build (given) does on its own copies;
# 2. sonarell-cli.exe --restore --remove-backups puts every original back,
#    byte for byte, with the same lines and status as the Linux build;
# 3. sonarell.exe opens its window on a virtual display (Xvfb) with the test
#    recordings listed, and ends once the window is closed (a screenshot is
#    left beside the zip as sonarell-window.png).
# WINEPREFIX is used as given (the caller keeps one in its cache).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
linux_cli="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
# The 64-bit loader itself: the wine wrapper asks for a 32-bit Wine first
# and says so on standard error, which would be taken for the program's.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
unset WINEPATH
export WINEDEBUG=-all

work="$(mktemp -d)"
xvfb_pid=""
window_pid=""
cleanup() {
    [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null || true
    # Wine's desktop process leaves once no program is left; the display
    # goes after it.
    timeout 30 wineserver -w 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

unzip -q "$zip" -d "$work/unpacked"
app="$work/unpacked/$(basename "$zip" .zip)"
[ -f "$app/platforms/qwindows.dll" ] || { echo "the zip has no platforms/qwindows.dll" >&2; exit 1; }

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# What a run printed, with the folder it worked on written FOLDER and the
# Windows spelling of paths made the Linux one: what is left must agree.
normalise() {
    FOLDER="$2" perl -pe 's/\r$//; s/\Q$ENV{FOLDER}\E/FOLDER/g; s{\\}{/}g' "$1"
}

# Runs one step on both builds, each on its own copy, and compares lines,
# status and the folders' bytes.
both() {
    local step="$1"; shift
    local rc_linux=0 rc_windows=0
    "$linux_cli" "$@" "$work/linux" >"$work/$step.linux.out" 2>"$work/$step.linux.err" || rc_linux=$?
    "$wine" "$app/sonarell-cli.exe" "$@" "$windows_folder" >"$work/$step.windows.out" \
        2>"$work/$step.windows.err" || rc_windows=$?
    [ "$rc_linux" = "$rc_windows" ] || fail "$step: exit status $rc_windows under Wine, $rc_linux on Linux"
    local stream
    for stream in out err; do
        if ! diff -u <(normalise "$work/$step.linux.$stream" "$work/linux") \
            <(normalise "$work/$step.windows.$stream" "$windows_folder") >"$work/$step.$stream.diff"; then
            fail "$step: standard ${stream/err/error} differs from Linux:"
            cat "$work/$step.$stream.diff" >&2
        fi
    done
    diff -r "$work/linux" "$work/windows" >&2 || fail "$step: the files differ from the Linux build's"
    echo "$step: $(normalise "$work/$step.windows.err" "$windows_folder" | tail -n 1) (exit status $rc_windows, as on Linux)"
}

# A display of its own for every run, started before the first: Wine's
# desktop process, started with the prefix's first program, serves every
# program that follows while the prefix's server lives, and one started
# without a display would leave the window with no way to show itself. A
# server still running from before is waited for, for the same reason.
timeout 60 wineserver -w || true
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

mkdir "$work/linux" "$work/windows"
cp "$here"/tests/data/*.swf "$work/linux/"
cp "$here"/tests/data/*.swf "$work/windows/"
windows_folder="$(WINEDEBUG=-all winepath -w "$work/windows")"
"$wine" "$app/sonarell-cli.exe" --version | tr -d '\r' | grep -q . || fail "sonarell-cli.exe --version printed nothing"

both fix --fix
[ "$(find "$work/windows" -name '*_bk.swf' | wc -l)" -gt 0 ] || fail "fix: no backups were made"
both restore --restore --remove-backups
for original in "$here"/tests/data/*.swf; do
    cmp -s "$original" "$work/windows/$(basename "$original")" \
        || fail "restore: $(basename "$original") is not the original again"
done
[ "$(find "$work/windows" -name '*_bk.swf' | wc -l)" -eq 0 ] || fail "restore: backups were left"

# The window, with the recordings listed as "Open With" lists them: reading
# them starts the threads whose end the program's end depends on.
"$wine" "$app/sonarell.exe" "$windows_folder" >"$work/window.log" 2>&1 &
window_pid=$!
seen=""
for second in $(seq 120); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Sonarell"'; then
        seen="$second"
        break
    fi
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 1
done
if [ -n "$seen" ]; then
    # A moment for the first paint before the picture.
    sleep 3
    import -window root "$(dirname "$zip")/sonarell-window.png"
    echo "window: sonarell.exe showed its window within $seen s (screenshot: $(dirname "$zip")/sonarell-window.png)"
else
    fail "window: sonarell.exe showed no window within 120 s"
    cat "$work/window.log" >&2
fi
if [ -n "$seen" ]; then
    # Closed as the close button closes it: Wine's taskkill without /f sends
    # the program's windows WM_CLOSE. The window refuses it while it is still
    # reading the files, so it is asked again until it has gone. A program
    # that stays after that holds its files, and its lock, until it is killed.
    for _ in $(seq 30); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Sonarell"' || break
        "$wine" taskkill /im sonarell.exe >/dev/null 2>&1 || true
        sleep 1
    done
    ended=""
    for second in $(seq 30); do
        if ! kill -0 "$window_pid" 2>/dev/null; then
            ended="$second"
            break
        fi
        sleep 1
    done
    if [ -n "$ended" ]; then
        echo "window: sonarell.exe ended within $ended s of its window's closing"
    else
        fail "window: sonarell.exe was still running 30 s after its window was closed"
    fi
fi
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=""

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the Windows zip failed" >&2
    exit 1
fi
echo "The Windows zip checks out under Wine: the same bytes and lines as the Linux build, restored, window shown and closed."
