#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes small real recorder videos for the tests: ffmpeg records a test
# picture (a real flv1 or flashsv video track; ffmpeg's audio-only SWF output
# is broken) with real MP3 sound from LAME, and recorder_video.py turns each
# file into a recorder video whose sound cut is damaged the way Sonarell
# mends it.
#
#   bash tools/make-fixtures.sh OUTDIR           the fixtures in tests/data
#   bash tools/make-fixtures.sh OUTDIR --matrix  every rate, channel count and
#                                                frame rate, for wider checks
#
# Needs Debian's ffmpeg (built with libmp3lame) and python3. The output is
# byte for byte the same on every run with the same ffmpeg: the sources are
# synthetic and everything is written in bitexact mode.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:?usage: make-fixtures.sh OUTDIR [--matrix]}"
mode="${2:-}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A rising tone with a little noise on the left and a warbling tone on the
# right: the channels differ, and noise keeps the encoder's bit reservoir busy,
# so frames borrow bytes from earlier ones.
left='0.4*sin(2*PI*(220+330*t)*t)+0.1*(random(0)-0.5)'
right='0.4*sin(2*PI*523*t)*sin(2*PI*3*t)'

# make NAME VIDEO_CODEC FPS SAMPLE_RATE CHANNELS BITRATE SECONDS SEED [--compress]
make() {
    local name="$1" vcodec="$2" fps="$3" rate="$4" channels="$5" bitrate="$6" seconds="$7"
    local seed="$8" compress="${9:-}"
    local exprs="$left"
    [ "$channels" -eq 2 ] && exprs="$left|$right"
    ffmpeg -nostdin -hide_banner -v error -y \
        -f lavfi -i "testsrc=size=64x48:rate=$fps:duration=$seconds" \
        -f lavfi -i "aevalsrc=exprs=$exprs:sample_rate=$rate:duration=$seconds" \
        -c:v "$vcodec" -c:a libmp3lame -b:a "$bitrate" -ac "$channels" \
        -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
        -f swf "$work/$name.swf"
    python3 "$here/recorder_video.py" "$work/$name.swf" "$out/$name.swf" \
        --version 04.2.1 --seed "$seed" $compress
    echo "$out/$name.swf"
}

if [ "$mode" = "--matrix" ]; then
    seed=100
    for rate in 44100 22050 11025; do
        for channels in 1 2; do
            case "$rate" in
            44100) bitrate=$((channels * 32))k ;;
            22050) bitrate=$((channels * 24))k ;;
            11025) bitrate=$((channels * 16))k ;;
            esac
            for fps in 10 12 15 25; do
                seed=$((seed + 1))
                make "matrix-${rate}hz-${channels}ch-${bitrate}-${fps}fps" flv1 "$fps" "$rate" \
                    "$channels" "$bitrate" 1.5 "$seed"
            done
        done
    done
    exit 0
fi
[ -z "$mode" ] || { echo "unknown option: $mode" >&2; exit 2; }

make rec-44k-stereo-64k-15fps    flv1    15 44100 2 64k 1.5 1
make rec-44k-mono-32k-12fps      flashsv 12 44100 1 32k 1.5 2
make rec-22k-stereo-48k-10fps    flv1    10 22050 2 48k 2   3
make rec-22k-mono-24k-25fps      flv1    25 22050 1 24k 1   4
make rec-11k-mono-16k-15fps      flv1    15 11025 1 16k 2   5
make rec-11k-stereo-24k-12fps    flv1    12 11025 2 24k 1.5 6
make rec-44k-mono-48k-25fps-cws  flv1    25 44100 1 48k 1   7 --compress
