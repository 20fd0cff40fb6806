#!/usr/bin/env bash
# Makes the benchmark inputs in the data folder ($ULVENAR_BENCH_DATA, default
# /work/bench-data). The two big pictures are made only when missing, so every
# run and every developer measures the same pixels:
#   plasma-20mp.tiff  5472x3648 photo-like 8-bit RGB, laid out as dcraw lays it
#                     (uncompressed, contiguous samples, one strip), fixed seed;
#   plasma-20mp.ppm   the same pixels as PPM, for cjpeg;
#   photo-20mp.cr2    a decodable 5472x3648 raw file of a photo-like scene
#                     (the tests' raw fixture, fixed seed), made by
#                     ulvenar-make-raw when it is built in $ULVENAR_BUILD_DIR
#                     (it is built only where the tests are);
#   photo-20mp-dcraw.tiff  what `dcraw -T` makes of that raw file, remade
#                     whenever the raw file is newer.
# The colour tables of the 8- and 4-bit BMP writer are written afresh each time
# (they are tiny and must follow the code), when ulvenar-dump-palettes is built
# in $ULVENAR_BUILD_DIR (default build-bench beside this repository's root):
#   palette-halftone.ppm, palette-sixteen.ppm  one pixel per entry, for gm -map.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=${ULVENAR_BENCH_DATA:-/work/bench-data}
build=${ULVENAR_BUILD_DIR:-$repo/build-bench}
# The real ImageMagick, not whatever shadows it earlier in PATH.
imagemagick=${ULVENAR_IMAGEMAGICK:-$( [ -x /usr/bin/convert ] && echo /usr/bin/convert || command -v convert )}

mkdir -p "$data"
# Half-made files of a failed or interrupted step go; finished inputs stay.
partial=()
trap 'rm -rf "${partial[@]}"' EXIT
tiff=$data/plasma-20mp.tiff
ppm=$data/plasma-20mp.ppm

# What dcraw writes: 8-bit RGB, uncompressed, contiguous, the whole picture in one strip.
has_decoder_layout() {
  local info
  info=$(tiffinfo "$1" 2>/dev/null) || return 1
  grep -q 'Image Width: 5472 Image Length: 3648' <<<"$info" &&
    grep -q 'Bits/Sample: 8$' <<<"$info" &&
    grep -q 'Samples/Pixel: 3$' <<<"$info" &&
    grep -q 'Compression Scheme: None' <<<"$info" &&
    grep -q 'Planar Configuration: single image plane' <<<"$info" &&
    grep -q 'Rows/Strip: 3648$' <<<"$info"
}

if [ -s "$tiff" ] && ! has_decoder_layout "$tiff"; then
  echo "make-inputs: $tiff is not laid out as the decoder writes it (8-bit RGB, one uncompressed strip); remaking it" >&2
fi
if ! has_decoder_layout "$tiff"; then
  echo "make-inputs: making $tiff (takes a while)" >&2
  scratch=$(mktemp "$data/.plasma-XXXXXX.tiff")
  partial+=("$scratch" "$tiff.part")
  "$imagemagick" -seed 7 -size 5472x3648 plasma:fractal -alpha off -type TrueColor -depth 8 \
    -compress none "TIFF:$scratch"
  tiffcp -c none -p contig -r 3648 "$scratch" "$tiff.part"
  mv "$tiff.part" "$tiff"
  rm -f "$scratch" "$ppm"
fi

if [ ! -s "$ppm" ] || [ "$ppm" -ot "$tiff" ]; then
  echo "make-inputs: making $ppm" >&2
  partial+=("$ppm.part")
  "$imagemagick" "$tiff" -depth 8 "PPM:$ppm.part"
  mv "$ppm.part" "$ppm"
fi

raw=$data/photo-20mp.cr2
raw_tiff=$data/photo-20mp-dcraw.tiff
make_raw=$build/bin/ulvenar-make-raw
if [ ! -s "$raw" ]; then
  if [ -x "$make_raw" ]; then
    echo "make-inputs: making $raw" >&2
    partial+=("$raw.part")
    "$make_raw" "$raw.part"
    mv "$raw.part" "$raw"
  else
    echo "make-inputs: $make_raw is not built (it needs the tests switched on); the raw file is pending" >&2
  fi
fi

# The bundled copy when there is one: the very decoder a conversion runs.
decoder=$build/bin/dcraw
[ -x "$decoder" ] || decoder=$(command -v dcraw || true)
if [ -s "$raw" ] && { [ ! -s "$raw_tiff" ] || [ "$raw_tiff" -ot "$raw" ]; }; then
  if [ -n "$decoder" ]; then
    echo "make-inputs: making $raw_tiff with $decoder -T" >&2
    # dcraw writes its TIFF beside the raw file, under the raw file's name.
    scratch_dir=$(mktemp -d "$data/.dcraw-XXXXXX")
    partial+=("$scratch_dir")
    cp "$raw" "$scratch_dir/photo.cr2"
    "$decoder" -T "$scratch_dir/photo.cr2"
    mv "$scratch_dir/photo.tiff" "$raw_tiff"
    rm -rf "$scratch_dir"
  else
    echo "make-inputs: dcraw is not installed; $raw_tiff is pending" >&2
  fi
fi

dump=$build/bin/ulvenar-dump-palettes
if [ -x "$dump" ]; then
  for table in halftone sixteen; do
    partial+=("$data/palette-$table.ppm.part")
    "$dump" "$table" > "$data/palette-$table.ppm.part"
    mv "$data/palette-$table.ppm.part" "$data/palette-$table.ppm"
  done
else
  echo "make-inputs: $dump is not built; the BMP palettes are pending" >&2
fi
