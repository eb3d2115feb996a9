#!/bin/sh
# Draws the program's icon with ImageMagick at 48, 32, 24 and 16 pixels and
# packs the four images into sonarell.ico for the Windows executable.
# The images are committed; the build never runs this script.
#
# The picture: a speaker sending two sound waves, white and amber on a blue
# tile. Each size is drawn eight times larger on a 48-unit grid and scaled
# down, so edges stay smooth; the smallest size keeps only the outer wave and
# thicker strokes, because two thin arcs blur into one at 16 pixels.
set -eu
cd "$(dirname "$0")"
convert=${CONVERT:-/usr/bin/convert}

draw() {
    size=$1
    big=$((size * 8))
    # Grid units per output pixel times eight: every coordinate below is on
    # the 48-unit grid and scaled by this factor.
    s=$(echo "scale=4; $big / 48" | bc)
    p() { echo "scale=2; $1 * $s" | bc; }

    if [ "$size" -le 16 ]; then wave=4.5; waves="outer"; else wave=3.5; waves="inner outer"; fi

    arcs=""
    for w in $waves; do
        case $w in
            inner) r=7 ;;
            outer) r=13 ;;
        esac
        # A circle around the speaker's mouth at (24,24), from -50 to +50 degrees.
        x=$(echo "scale=4; 24 + $r * 0.6428" | bc)
        y0=$(echo "scale=4; 24 - $r * 0.7660" | bc)
        y1=$(echo "scale=4; 24 + $r * 0.7660" | bc)
        arcs="$arcs M $(p "$x"),$(p "$y0") A $(p $r),$(p $r) 0 0,1 $(p "$x"),$(p "$y1")"
    done

    "$convert" -size "${big}x${big}" gradient:'#3a8ee6'-'#14407f' \
        \( -size "${big}x${big}" xc:none -fill white \
           -draw "roundrectangle $(p 1.5),$(p 1.5) $(p 46.5),$(p 46.5) $(p 9),$(p 9)" \) \
        -compose CopyOpacity -composite -compose Over \
        -fill white -stroke none \
        -draw "polygon $(p 8),$(p 18) $(p 15),$(p 18) $(p 24),$(p 9) $(p 24),$(p 39) $(p 15),$(p 30) $(p 8),$(p 30)" \
        -fill none -stroke '#ffc23d' -strokewidth "$(p $wave)" -draw "stroke-linecap round path '$arcs'" \
        -filter Lanczos -resize "${size}x${size}" \
        -depth 8 -define png:exclude-chunks=date,time -strip "PNG32:sonarell-$size.png"
}

for size in 48 32 24 16; do
    draw "$size"
done
"$convert" sonarell-16.png sonarell-24.png sonarell-32.png sonarell-48.png sonarell.ico
