#!/usr/bin/env bash
# Compares our TIFF load and our writers with their floors and with the tools a
# user would otherwise pick (cjpeg, ImageMagick, GraphicsMagick, vips) on a
# 20-megapixel photo-like TIFF, and prints one Markdown table per format with
# the goals marked PASS or MISS. bench/README.md explains the columns.
#
# Usage: bench/compare.sh [--runs N] [--warmup N] [--only FORMATS] [--input TIFF] [--goals FILE]
#   --runs N        timed runs per command after the warm-up (default 5)
#   --warmup N      untimed runs per command before them (default 1)
#   --only FORMATS  comma-separated, from: load jpeg png gif bmp32 bmp24 bmp8 bmp4
#                   (default: all of them)
#   --input TIFF    another 8-bit RGB TIFF to measure instead of the plasma picture
#   --goals FILE    also append every goal's verdict to FILE, one per line:
#                   format, goal, measured, verdict, separated by tabs
# Environment: ULVENAR_BUILD_DIR (default build-bench in the repository),
#   ULVENAR_BENCH_DATA (inputs and outputs, default /work/bench-data),
#   ULVENAR_IMAGEMAGICK (ImageMagick's convert, default /usr/bin/convert).
#
# A tool that is missing or a command that fails is shown as n/a with its
# reason; the other commands and formats still run.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
export ULVENAR_BUILD_DIR=${ULVENAR_BUILD_DIR:-$repo/build-bench}
export ULVENAR_BENCH_DATA=${ULVENAR_BENCH_DATA:-/work/bench-data}
build=$ULVENAR_BUILD_DIR
data=$ULVENAR_BENCH_DATA
imagemagick=${ULVENAR_IMAGEMAGICK:-$( [ -x /usr/bin/convert ] && echo /usr/bin/convert || command -v convert )}
imagemagick_compare=$(dirname "${imagemagick:-/usr/bin/convert}")/compare

all_formats="load jpeg png gif bmp32 bmp24 bmp8 bmp4"
runs=5
warmup=1
only=$all_formats
input=$data/plasma-20mp.tiff
goals_file=""
# What is known about a goal that is missed: printed under its MISS line.
readonly NOTES_FILE=$repo/bench/goal-notes.txt

# ---------------------------------------------------------------------------
# What is measured. Placeholders: @BIN@ our programs, @IN@ the TIFF, @PPM@ its
# PPM twin, @OUT@ this command's output file, @DATA@ the data folder, @IM@
# ImageMagick's convert. Words are split on blanks before the placeholders are
# filled in, so paths with blanks stay whole.

# format | title | output extension | memory budget of ours
#   bitmap:        4 bytes per pixel + 40 MB
#   bitmap+output: 4 bytes per pixel + the output file + 40 MB
#   bitmap+index:  4 bytes per pixel + 1 byte per pixel + 40 MB
readonly FORMAT_TABLE='
load  | Load: TIFF to bitmap        | -   | bitmap
jpeg  | JPEG (format 0)            | jpg | bitmap+output
png   | PNG (format 3)             | png | bitmap+output
gif   | GIF (format 1)             | gif | bitmap+index
bmp32 | BMP 32 bits (format 2)     | bmp | bitmap+index
bmp24 | BMP 24 bits (format 5)     | bmp | bitmap+index
bmp8  | BMP 8 bits (format 6)      | bmp | bitmap+index
bmp4  | BMP 4 bits (format 7)      | bmp | bitmap+index
'

# format | name | command
readonly COMMAND_TABLE='
load  | ours        | @BIN@/ulvenar-loadonly @IN@
load  | loadfloor   | @BIN@/ulvenar-loadfloor @IN@
jpeg  | ours        | @BIN@/ulvenar-transcode 0 @IN@ @OUT@
jpeg  | cjpeg       | cjpeg -quality 100 -dct float -sample 2x2,1x1,1x1 -outfile @OUT@ @PPM@
jpeg  | imagemagick | @IM@ @IN@ -quality 100 -sampling-factor 2x2,1x1,1x1 -define jpeg:dct-method=float -define jpeg:optimize-coding=false JPEG:@OUT@
jpeg  | vips        | vips jpegsave @IN@ @OUT@ --Q 100 --subsample-mode on
png   | ours        | @BIN@/ulvenar-transcode 3 @IN@ @OUT@
png   | pngfloor    | @BIN@/ulvenar-pngfloor @IN@ @OUT@
png   | imagemagick | @IM@ @IN@ -quality 71 PNG24:@OUT@
png   | vips        | vips pngsave @IN@ @OUT@ --compression 7 --filter sub
gif   | ours        | @BIN@/ulvenar-transcode 1 @IN@ @OUT@
gif   | imagemagick | @IM@ @IN@ -dither FloydSteinberg -colors 256 GIF87:@OUT@
gif   | vips        | vips gifsave @IN@ @OUT@
bmp32 | ours        | @BIN@/ulvenar-transcode 2 @IN@ @OUT@
bmp32 | gm          | gm convert @IN@ BMP3:@OUT@
bmp32 | imagemagick | @IM@ @IN@ -alpha set -define bmp3:alpha=true BMP3:@OUT@
bmp24 | ours        | @BIN@/ulvenar-transcode 5 @IN@ @OUT@
bmp24 | gm          | gm convert @IN@ BMP3:@OUT@
bmp24 | imagemagick | @IM@ @IN@ -type TrueColor BMP3:@OUT@
bmp8  | ours        | @BIN@/ulvenar-transcode 6 @IN@ @OUT@
bmp8  | gm-map      | gm convert @IN@ +dither -map @DATA@/palette-halftone.ppm -compress None BMP3:@OUT@
bmp4  | ours        | @BIN@/ulvenar-transcode 7 @IN@ @OUT@
bmp4  | gm-map      | gm convert @IN@ +dither -map @DATA@/palette-sixteen.ppm -compress None BMP3:@OUT@
'

# format | name | comparison | factor | reference: the first row of a format is
# the reference of its table's ratio column.
readonly GOAL_TABLE='
load  | ours | <= | 1.1  | loadfloor
jpeg  | ours | <= | 0.6  | imagemagick
jpeg  | ours | <= | 1    | vips
png   | ours | <= | 1.15 | pngfloor
png   | ours | <  | 1    | vips
png   | ours | <= | 1    | imagemagick
gif   | ours | <= | 0.35 | imagemagick
bmp32 | ours | <= | 0.5  | gm
bmp24 | ours | <= | 0.5  | gm
bmp8  | ours | <= | 0.1  | gm-map
bmp4  | ours | <= | 0.1  | gm-map
'

# Correctness seen for free from the outputs already written.
#   bytes:   the two files are byte-identical
#   pixels:  the two pictures decode to the same pixels (name "input": the TIFF)
#   zstream: the PNG carries exactly as many bytes as the floor's zlib stream
#            wrapped in 65535-byte IDAT chunks
#   nearest: every pixel of the indexed BMP is the nearest entry of its colour
#            table to the input pixel, the lowest index among equals
# format | kind | name | other
readonly CHECK_TABLE='
jpeg  | bytes   | ours        | cjpeg
jpeg  | bytes   | imagemagick | cjpeg
png   | pixels  | ours        | input
png   | zstream | ours        | pngfloor
bmp32 | pixels  | ours        | input
bmp24 | pixels  | ours        | input
bmp8  | nearest | ours        | input
bmp8  | pixels  | ours        | gm-map
bmp4  | nearest | ours        | input
bmp4  | pixels  | ours        | gm-map
'

# Our programs and the build targets they come from.
readonly OUR_TARGETS="ulvenar-transcode ulvenar-loadonly ulvenar-loadfloor ulvenar-pngfloor ulvenar-dump-palettes
  ulvenar-nearest-check"

# ---------------------------------------------------------------------------

usage() {
  sed -n '7,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

note() { echo "compare: $*" >&2; }

# Rows of a |-table whose first field is $2, fields trimmed, joined by |.
table_rows() {
  local table=$1 key=$2
  awk -F'|' -v key="$key" '
    { for (i = 1; i <= NF; i++) gsub(/^[ \t]+|[ \t]+$/, "", $i) }
    NF > 1 && $1 == key { line = $2; for (i = 3; i <= NF; i++) line = line "|" $i; print line }
  ' <<<"$table"
}

# Floating-point helpers over awk.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }

parse_arguments() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
      --warmup) [ $# -ge 2 ] || usage; warmup=$2; shift 2 ;;
      --only) [ $# -ge 2 ] || usage; only=${2//,/ }; shift 2 ;;
      --input) [ $# -ge 2 ] || usage; input=$(realpath -- "$2"); shift 2 ;;
      --goals) [ $# -ge 2 ] || usage; goals_file=$2; shift 2 ;;
      -h|--help) usage ;;
      *) note "unknown argument '$1'"; usage ;;
    esac
  done
  [[ $runs =~ ^[1-9][0-9]*$ ]] || { note "--runs needs a positive number"; usage; }
  [[ $warmup =~ ^[0-9]+$ ]] || { note "--warmup needs a number"; usage; }
  local format
  for format in $only; do
    [[ " $all_formats " == *" $format "* ]] || { note "unknown format '$format'"; usage; }
  done
}

# Builds each of our programs on its own, so that one that does not compile
# (a writer in the middle of being written) leaves the others measurable.
# A program whose build failed is not measured, even if an older copy exists.
declare -A BUILT=()
build_programs() {
  note "building into $build"
  # A new folder gets neither the window nor the tests, which are not needed
  # here; a folder configured already keeps its choices (the report switches
  # the tests on for the raw file's maker).
  local choices=(-DCMAKE_BUILD_TYPE=Release)
  [ -f "$build/CMakeCache.txt" ] || choices+=(-DULVENAR_BUILD_APP=OFF -DULVENAR_BUILD_TESTS=OFF)
  if ! cmake -S "$repo" -B "$build" "${choices[@]}" >"$results/cmake-configure.log" 2>&1; then
    note "configuring failed (see $results/cmake-configure.log); none of our programs is measured"
    return
  fi
  local target
  for target in $OUR_TARGETS; do
    if cmake --build "$build" -j2 --target "$target" >"$results/build-$target.log" 2>&1; then
      BUILT[$target]=1
    else
      note "building $target failed (see $results/build-$target.log)"
    fi
  done
}

prepare_inputs() {
  "$repo/bench/make-inputs.sh" || note "bench/make-inputs.sh failed"
  [ -s "$input" ] || { note "no input picture $input"; exit 1; }
  ppm=$data/plasma-20mp.ppm
  if [ "$input" != "$data/plasma-20mp.tiff" ]; then
    ppm=$results/input.ppm
    "$imagemagick" "$input" -depth 8 "PPM:$ppm" || note "could not make a PPM of $input"
  fi
  local info
  info=$(tiffinfo "$input" 2>/dev/null)
  width=$(sed -n 's/.*Image Width: \([0-9]*\).*/\1/p' <<<"$info" | head -1)
  height=$(sed -n 's/.*Image Length: \([0-9]*\).*/\1/p' <<<"$info" | head -1)
  [ -n "$width" ] && [ -n "$height" ] || { note "cannot read the size of $input"; exit 1; }
  pixels=$((width * height))
}

package_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"
}

print_machine() {
  local cpu memory
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  echo "# Ulvenar benchmark comparison"
  echo
  echo "- Machine: $(nproc) cores, ${cpu:-unknown CPU}, $memory memory, Debian $(cat /etc/debian_version 2>/dev/null), Linux $(uname -r)"
  echo "- Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Tools: hyperfine $(package_version hyperfine), ImageMagick $(package_version imagemagick), GraphicsMagick $(package_version graphicsmagick), vips $(package_version libvips-tools), libjpeg-turbo $(package_version libjpeg-turbo-progs), libtiff $(package_version libtiff6), zlib $(package_version zlib1g), g++ $(package_version g++)"
  echo "- Input: \`$input\`, ${width}x${height} (${pixels} pixels), $(stat -c %s "$input") bytes"
  echo "- Our build: \`$build\` (Release), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null)$(git -C "$repo" diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')"
  echo "- Method: per format one hyperfine run of all its commands ($warmup warm-up, $runs timed runs each, medians of wall time); peak memory from one separate run of each command under /usr/bin/time (maximum resident set size); MB = 10^6 bytes"
  echo
}

# Per command, keyed "format/name".
declare -A COMMAND=() STATE=() PEAK_KB=() OUT_BYTES=() OUTPUT=() MEDIAN=() CPU=()

# Fills in the placeholders of one command row; prints the words one per line.
expand_command() {
  local template=$1 out=$2 word words
  read -ra words <<<"$template"
  for word in "${words[@]}"; do
    word=${word//@BIN@/$build/bin}
    word=${word//@IN@/$input}
    word=${word//@PPM@/$ppm}
    word=${word//@OUT@/$out}
    word=${word//@DATA@/$data}
    word=${word//@IM@/$imagemagick}
    printf '%s\n' "$word"
  done
}

# Joins words into one command line for hyperfine and the reader, quoting only
# the words that need it.
quote_words() {
  local word line=""
  for word in "$@"; do
    [[ $word =~ ^[][A-Za-z0-9_./:=,+@%-]+$ ]] || word=$(printf '%q' "$word")
    line+="${line:+ }$word"
  done
  printf '%s' "$line"
}

# Runs one command once under /usr/bin/time: whether it works at all, its peak
# memory and its output size. Sets STATE to "ok" or the reason it is n/a.
probe_command() {
  local key=$1 out=$2
  shift 2
  local program=$1
  if [[ $program == "$build/bin/"* ]] && [ -z "${BUILT[$(basename "$program")]:-}" ]; then
    STATE[$key]="not built"
    return
  fi
  if ! command -v "$program" >/dev/null 2>&1; then
    STATE[$key]="$(basename "$program") is not installed"
    return
  fi
  [ "$out" = "-" ] || rm -f "$out"
  local log=$results/${key//\//-}
  /usr/bin/time -f '%M' -o "$log.peak" "$@" >"$log.stdout" 2>"$log.stderr"
  local status=$?
  if [ $status -ne 0 ]; then
    local why
    why=$(grep -v '^Command exited with non-zero status' "$log.stderr" | tail -1)
    STATE[$key]="exit status $status${why:+: $why}"
    return
  fi
  STATE[$key]=ok
  PEAK_KB[$key]=$(tail -1 "$log.peak")
  if [ "$out" != "-" ]; then
    OUT_BYTES[$key]=$(stat -c %s "$out" 2>/dev/null || echo 0)
  fi
}

# Times every working command of a format side by side in one hyperfine run.
time_commands() {
  local format=$1
  shift
  local keys=("$@") args=() key
  for key in "${keys[@]}"; do
    args+=(-n "${key#*/}" "${COMMAND[$key]}")
  done
  local json=$results/$format.json
  note "timing $format: ${keys[*]#*/}"
  if ! hyperfine -N -i --warmup "$warmup" --runs "$runs" --export-json "$json" "${args[@]}" >"$results/$format.hyperfine.log" 2>&1; then
    note "hyperfine failed for $format (see $results/$format.hyperfine.log)"
    return
  fi
  # A command that failed in any timed run gets no median.
  local name median cpu failed
  while IFS=$'\t' read -r name median cpu failed; do
    key=$format/$name
    if [ "$failed" = "0" ]; then
      MEDIAN[$key]=$median
      CPU[$key]=$cpu
    else
      STATE[$key]="failed in $failed of the timed runs"
    fi
  done < <(jq -r '.results[] | [.command, .median, .user + .system,
                                ([.exit_codes[] | select(. != 0)] | length)] | @tsv' "$json")
}

format_seconds() { [ -n "${1:-}" ] && calc "sprintf(\"%.3f\", $1)" || echo "n/a"; }
format_mb() { [ -n "${1:-}" ] && calc "sprintf(\"%.1f\", $1 * 1024 / 1e6)" || echo "n/a"; }

memory_budget_bytes() {
  local kind=$1 output_bytes=${2:-0}
  case "$kind" in
    bitmap) echo $((4 * pixels + 40000000)) ;;
    bitmap+output) echo $((4 * pixels + output_bytes + 40000000)) ;;
    bitmap+index) echo $((5 * pixels + 40000000)) ;;
  esac
}

describe_budget() {
  case "$1" in
    bitmap) echo "4 B/px + 40 MB" ;;
    bitmap+output) echo "4 B/px + output + 40 MB" ;;
    bitmap+index) echo "4 B/px + 1 B/px + 40 MB" ;;
  esac
}

print_table() {
  local format=$1 reference=$2
  shift 2
  local keys=("$@") key ratio median
  echo "| command | median wall s | ratio to $reference | peak MB | output bytes | CPU s |"
  echo "|---|---:|---:|---:|---:|---:|"
  for key in "${keys[@]}"; do
    median=${MEDIAN[$key]:-}
    ratio="n/a"
    local reference_median=${MEDIAN[$format/$reference]:-}
    if [ -n "$median" ] && [ -n "$reference_median" ]; then
      ratio=$(calc "sprintf(\"%.2f\", $median / $reference_median)")
    fi
    local peak=n/a bytes=n/a
    if [ "${STATE[$key]}" = ok ]; then
      peak=$(format_mb "${PEAK_KB[$key]:-}")
      bytes=${OUT_BYTES[$key]:--}
    fi
    echo "| ${key#*/} | $(format_seconds "$median") | $ratio | $peak | $bytes | $(format_seconds "${CPU[$key]:-}") |"
  done
  echo
  for key in "${keys[@]}"; do
    echo "- ${key#*/}: \`${COMMAND[$key]}\`"
  done
  for key in "${keys[@]}"; do
    [ "${STATE[$key]}" = ok ] || echo "- ${key#*/} is n/a: ${STATE[$key]}"
  done
  echo
}

record_goal() {
  [ -z "$goals_file" ] || printf '%s\t%s\t%s\t%s\n' "$@" >>"$goals_file"
}

# The notes of bench/goal-notes.txt for one missed goal, as sub-items.
print_miss_notes() {
  local format=$1 goal=$2
  [ -f "$NOTES_FILE" ] || return 0
  awk -F'|' -v format="$format" -v goal="$goal" '
    /^#/ { next }
    { for (i = 1; i <= 3; i++) gsub(/^[ \t]+|[ \t]+$/, "", $i) }
    function names(pattern) { return pattern ~ /\*$/ ? index(format, substr(pattern, 1, length(pattern) - 1)) == 1 : pattern == format }
    NF >= 3 && names($1) && $2 == goal { print "  - " $3 }
  ' "$NOTES_FILE"
}

print_goals() {
  local format=$1 budget_kind=$2 name comparison factor reference
  while IFS='|' read -r name comparison factor reference; do
    local ours=${MEDIAN[$format/$name]:-} theirs=${MEDIAN[$format/$reference]:-}
    local goal="$name / $reference $comparison $factor"
    if [ -z "$ours" ] || [ -z "$theirs" ]; then
      echo "- n/a time: $goal (a median is missing)"
      record_goal "$format" "$goal" "a median is missing" "n/a"
      continue
    fi
    local ratio verdict=MISS
    ratio=$(calc "sprintf(\"%.3f\", $ours / $theirs)")
    holds "$ours $comparison $factor * $theirs" && verdict=PASS
    local cpu_ratio="n/a" ours_cpu=${CPU[$format/$name]:-} theirs_cpu=${CPU[$format/$reference]:-}
    [ -n "$ours_cpu" ] && [ -n "$theirs_cpu" ] && holds "$theirs_cpu > 0" &&
      cpu_ratio=$(calc "sprintf(\"%.2f\", $ours_cpu / $theirs_cpu)")
    echo "- $verdict time: $goal: $ratio ($(format_seconds "$ours") s against $(format_seconds "$theirs") s; CPU time ratio $cpu_ratio)"
    record_goal "$format" "$goal" "$ratio (CPU $cpu_ratio)" "$verdict"
    if [ $verdict = MISS ]; then
      [ "$cpu_ratio" != n/a ] && holds "$cpu_ratio $comparison $factor" &&
        echo "  - The CPU-time ratio meets the goal: the miss is in wall time only, which the other work on the machine skews."
      print_miss_notes "$format" "$goal"
    fi
  done < <(table_rows "$GOAL_TABLE" "$format")

  local key=$format/ours
  local memory_goal="peak memory <= $(describe_budget "$budget_kind")"
  if [ "${STATE[$key]:-}" != ok ]; then
    echo "- n/a memory: ours has no measurement"
    record_goal "$format" "$memory_goal" "no measurement" "n/a"
    return
  fi
  local peak_bytes=$((PEAK_KB[$key] * 1024)) budget verdict=MISS
  budget=$(memory_budget_bytes "$budget_kind" "${OUT_BYTES[$key]:-0}")
  [ "$peak_bytes" -le "$budget" ] && verdict=PASS
  local measured
  measured="$(calc "sprintf(\"%.1f\", $peak_bytes / 1e6)") MB of $(calc "sprintf(\"%.1f\", $budget / 1e6)") MB"
  echo "- $verdict memory: ours peaks at ${measured/ of / against a budget of }, $(describe_budget "$budget_kind")"
  record_goal "$format" "$memory_goal" "$measured" "$verdict"
  [ $verdict = PASS ] || print_miss_notes "$format" "$memory_goal"
}

# Where a key names a command's output; "input" is the TIFF itself.
output_of() {
  if [ "$2" = input ]; then echo "$input"; else echo "${OUTPUT[$1/$2]:-}"; fi
}

usable() { [ "$2" = input ] || [ "${STATE[$1/$2]:-}" = ok ]; }

print_checks() {
  local format=$1 kind name other
  while IFS='|' read -r kind name other; do
    if ! usable "$format" "$name" || ! usable "$format" "$other"; then
      echo "- check n/a: $name against $other ($kind): an output is missing"
      continue
    fi
    local mine theirs
    mine=$(output_of "$format" "$name")
    theirs=$(output_of "$format" "$other")
    case "$kind" in
      bytes)
        if cmp -s "$mine" "$theirs"; then
          echo "- check: $name and $other write identical files"
        else
          echo "- check: $name and $other write different files"
        fi ;;
      pixels)
        # ImageMagick's absolute-error count: pixels that differ in any channel.
        local differing
        differing=$("$imagemagick_compare" -metric AE "$mine" "$theirs" null: 2>&1 >/dev/null)
        if [[ $differing =~ ^[0-9]+$ ]]; then
          echo "- check: $name against $other: $differing of $pixels pixels differ"
        else
          echo "- check n/a: $name against $other: compare said '${differing//$'\n'/ }'"
        fi ;;
      nearest)
        local wrong
        if [ -z "${BUILT[ulvenar-nearest-check]:-}" ]; then
          echo "- check n/a: nearest colours of $name: ulvenar-nearest-check is not built"
        elif wrong=$("$build/bin/ulvenar-nearest-check" "$theirs" "$mine" 2>&1) || [[ $wrong =~ ^[0-9]+$ ]]; then
          echo "- check: nearest colours of $name: $wrong of $pixels pixels are not the nearest entry of the table (lowest index among equals)"
        else
          echo "- check n/a: nearest colours of $name: ${wrong//$'\n'/ }"
        fi ;;
      zstream)
        local stream=${OUT_BYTES[$format/$other]} size=${OUT_BYTES[$format/$name]}
        local expected=$((stream + 8 + 25 + 12 + 12 * ((stream + 65534) / 65535)))
        if [ "$size" -eq "$expected" ]; then
          echo "- check: the file of $name has exactly the size of $other's zlib stream in 65535-byte IDAT chunks"
        else
          echo "- check: the file of $name is $((size - expected)) bytes off the size of $other's zlib stream in 65535-byte IDAT chunks"
        fi ;;
    esac
  done < <(table_rows "$CHECK_TABLE" "$format")
}

run_format() {
  local format=$1 title extension budget_kind
  IFS='|' read -r title extension budget_kind < <(table_rows "$FORMAT_TABLE" "$format")
  local keys=() working=() name template key out
  while IFS='|' read -r name template; do
    key=$format/$name
    out=-
    [ "$extension" = "-" ] || out=$outputs/$format-$name.$extension
    local words=()
    mapfile -t words < <(expand_command "$template" "$out")
    COMMAND[$key]=$(quote_words "${words[@]}")
    OUTPUT[$key]=$out
    keys+=("$key")
    note "probing $key"
    probe_command "$key" "$out" "${words[@]}"
    [ "${STATE[$key]}" = ok ] && working+=("$key")
  done < <(table_rows "$COMMAND_TABLE" "$format")

  [ ${#working[@]} -gt 0 ] && time_commands "$format" "${working[@]}"

  local reference
  reference=$(table_rows "$GOAL_TABLE" "$format" | head -1 | cut -d'|' -f4)
  echo "## $title"
  echo
  print_table "$format" "$reference" "${keys[@]}"
  print_goals "$format" "$budget_kind"
  print_checks "$format"
  echo
}

main() {
  parse_arguments "$@"
  "$repo/scripts/install-deps.sh" bench || note "installing the benchmark packages failed; going on with what is there"
  results=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-compare.XXXXXX")
  outputs=$data/out
  mkdir -p "$outputs"
  build_programs
  prepare_inputs
  print_machine
  local format
  for format in $all_formats; do
    [[ " $only " == *" $format "* ]] && run_format "$format"
  done
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). Logs and hyperfine's JSON: \`$results\`."
}

# On one line, so that bash never reads this file again once main returns
# (an edit during a long run would otherwise run whatever lies at that offset).
main "$@"; exit $?
