#!/usr/bin/env bash
# Writes a seed corpus of small TIFFs in many layouts into the given folder.
set -euo pipefail
out=${1:?usage: make-seeds.sh FOLDER}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 13x7 gradient:red-blue -depth 8 "$work/rgb.tif"
i=0
emit() { i=$((i + 1)); cp "$1" "$out/seed-$(printf %02d $i)-$2.tif"; }
emit "$work/rgb.tif" rgb-none
for c in lzw zip packbits jpeg; do
  tiffcp -c "$c" "$work/rgb.tif" "$work/c.tif" && emit "$work/c.tif" "rgb-$c"
done
tiffcp -p separate "$work/rgb.tif" "$work/s.tif" && emit "$work/s.tif" rgb-separate
tiffcp -t -w 16 -l 16 "$work/rgb.tif" "$work/t.tif" && emit "$work/t.tif" rgb-tiled
tiffcp -r 2 "$work/rgb.tif" "$work/r.tif" && emit "$work/r.tif" rgb-strips
convert -size 9x5 gradient: -colorspace Gray -depth 8 "$work/g.tif" && emit "$work/g.tif" grey
convert -size 9x5 gradient: -colorspace Gray -depth 16 "$work/g16.tif" && emit "$work/g16.tif" grey16
convert -size 9x5 gradient:red-blue -depth 16 "$work/rgb16.tif" && emit "$work/rgb16.tif" rgb16
convert -size 9x5 gradient:red-blue -depth 8 -type Palette "$work/p.tif" && emit "$work/p.tif" palette
convert -size 9x5 gradient:red-blue -alpha set -channel A -evaluate set 50% "$work/a.tif" && emit "$work/a.tif" rgba
convert -size 9x5 pattern:checkerboard -monochrome -depth 1 "$work/m.tif" && emit "$work/m.tif" bilevel
convert -size 9x5 gradient:red-blue -depth 8 -orient bottom-left "$work/o.tif" && emit "$work/o.tif" bottom-left
convert -size 9x5 gradient:red-blue -colorspace CMYK "$work/k.tif" && emit "$work/k.tif" cmyk
convert "$work/rgb.tif" "$work/g.tif" "$work/multi.tif" && emit "$work/multi.tif" two-pages
