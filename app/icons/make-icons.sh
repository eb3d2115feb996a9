#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the program's icon as SVG and renders it at every size a desktop
# asks for, from 16 to 256 pixels; the four smallest are also packed into
# sonarell.ico for the Windows executable. sonarell.svg is the scalable icon
# itself. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and bc.
# The images are committed; the build never runs this script.
#
# The picture: a speaker sending two sound waves, white and amber on a blue
# tile, on a 48-unit grid. The smallest size keeps only the outer wave and
# draws it thicker, because two thin arcs blur into one at 16 pixels.
set -eu
cd "$(dirname "$0")"
convert=${CONVERT:-/usr/bin/convert}
rsvg=${RSVG_CONVERT:-rsvg-convert}

# Writes the picture as SVG to standard output. $1 is "full" for both waves
# or "bold" for the outer wave alone, drawn thicker.
svg() {
    if [ "$1" = bold ]; then wave=4.5; radii="13"; else wave=3.5; radii="7 13"; fi

    arcs=""
    for r in $radii; do
        # A circle around the speaker's mouth at (24,24), from -50 to +50 degrees.
        x=$(echo "scale=3; 24 + $r * 0.6428 / 1" | bc)
        y0=$(echo "scale=3; 24 - $r * 0.7660 / 1" | bc)
        y1=$(echo "scale=3; 24 + $r * 0.7660 / 1" | bc)
        arcs="${arcs}M $x,$y0 A $r,$r 0 0,1 $x,$y1 "
    done

    cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#3a8ee6"/>
      <stop offset="1" stop-color="#14407f"/>
    </linearGradient>
  </defs>
  <rect x="1.5" y="1.5" width="45" height="45" rx="9" fill="url(#tile)"/>
  <polygon points="8,18 15,18 24,9 24,39 15,30 8,30" fill="#ffffff"/>
  <path d="${arcs% }" fill="none" stroke="#ffc23d" stroke-width="$wave" stroke-linecap="round"/>
</svg>
EOF
}

svg full > sonarell.svg
bold=$(mktemp)
trap 'rm -f "$bold"' EXIT
svg bold > "$bold"

for size in 16 24 32 48 64 128 256; do
    source=sonarell.svg
    [ "$size" -le 16 ] && source=$bold
    # Rendered eight times larger and scaled down with Lanczos, which keeps the
    # thin arcs crisper at the small sizes than rendering at the size itself.
    # No time stamps, so drawing again changes no file that did not change.
    big=$((size * 8))
    "$rsvg" --format=png --width="$big" --height="$big" "$source" \
        | "$convert" png:- -filter Lanczos -resize "${size}x${size}" \
            -depth 8 -define png:exclude-chunks=date,time -strip "PNG32:sonarell-$size.png"
done
"$convert" sonarell-16.png sonarell-24.png sonarell-32.png sonarell-48.png sonarell.ico
