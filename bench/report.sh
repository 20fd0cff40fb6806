#!/usr/bin/env bash
# Writes the benchmark report, docs/benchmarks.md: our writers against their
# floors and the tools a user would otherwise pick, on two 20-megapixel
# pictures (bench/compare.sh), and the whole conversion of a 20-megapixel raw
# file against the decoder alone and against the decoder plus our transcoding
# alone, per format, with every goal marked PASS or MISS.
#
# Usage: bench/report.sh [--quick] [--runs N] [--warmup N] [--only FORMATS] [--output FILE]
#   --quick         2 timed runs and no warm-up per command: a rough report in
#                   a fraction of the time (say so before quoting its figures)
#   --runs N        timed runs per command (default 5)
#   --warmup N      untimed runs per command before them (default 1)
#   --only FORMATS  comma-separated, from: load jpeg png gif bmp32 bmp24 bmp8 bmp4 tiff
#                   (default: all; tiff has only the whole conversion)
#   --output FILE   where the report goes (default docs/benchmarks.md)
# Environment: ULVENAR_BUILD_DIR (default build-report in the repository;
#   configured with the tests on, which the raw file's maker needs, and the
#   window off), ULVENAR_BENCH_DATA (default /work/bench-data).
#
# A whole run takes about half an hour on two quiet cores. Progress goes to
# standard error; the report is written only when the run is over.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
export ULVENAR_BUILD_DIR=${ULVENAR_BUILD_DIR:-$repo/build-report}
export ULVENAR_BENCH_DATA=${ULVENAR_BENCH_DATA:-/work/bench-data}
build=$ULVENAR_BUILD_DIR
bin=$build/bin
data=$ULVENAR_BENCH_DATA

all_formats="load jpeg png gif bmp32 bmp24 bmp8 bmp4 tiff"
only=$all_formats
runs=5
warmup=1
quick=""
output=$repo/docs/benchmarks.md
invocation="bench/report.sh${*:+ $*}"

# The two pictures bench/compare.sh measures, each under its own heading.
plasma=$data/plasma-20mp.tiff
raw=$data/photo-20mp.cr2
raw_tiff=$data/photo-20mp-dcraw.tiff

# format | index | title: the whole conversions, in the order of the report.
readonly CONVERSION_TABLE='
jpeg  | 0 | JPEG (format 0)
png   | 3 | PNG (format 3)
gif   | 1 | GIF (format 1)
bmp32 | 2 | BMP 32 bits (format 2)
bmp24 | 5 | BMP 24 bits (format 5)
bmp8  | 6 | BMP 8 bits (format 6)
bmp4  | 7 | BMP 4 bits (format 7)
tiff  | 4 | TIFF, the decoder'"'"'s file copied (format 4)
'
readonly CONVERSION_TIME_FACTOR=1.05
readonly NOTES_FILE=$repo/bench/goal-notes.txt
readonly OUR_TARGETS="ulvenar-make-raw ulvenar-convert-one ulvenar-transcode"

usage() {
  sed -n '8,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

note() { echo "report: $*" >&2; }
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }
selected() { [[ " $only " == *" $1 "* ]]; }

parse_arguments() {
  local runs_given="" warmup_given=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --quick) quick=1; shift ;;
      --runs) [ $# -ge 2 ] || usage; runs_given=$2; shift 2 ;;
      --warmup) [ $# -ge 2 ] || usage; warmup_given=$2; shift 2 ;;
      --only) [ $# -ge 2 ] || usage; only=${2//,/ }; shift 2 ;;
      --output) [ $# -ge 2 ] || usage; output=$(realpath -m -- "$2"); shift 2 ;;
      -h|--help) usage ;;
      *) note "unknown argument '$1'"; usage ;;
    esac
  done
  if [ -n "$quick" ]; then
    runs=2
    warmup=0
  fi
  runs=${runs_given:-$runs}
  warmup=${warmup_given:-$warmup}
  [[ $runs =~ ^[1-9][0-9]*$ ]] || { note "--runs needs a positive number"; usage; }
  [[ $warmup =~ ^[0-9]+$ ]] || { note "--warmup needs a number"; usage; }
  local format
  for format in $only; do
    [[ " $all_formats " == *" $format "* ]] || { note "unknown format '$format'"; usage; }
  done
}

# ---------------------------------------------------------------------------
# Preparation

build_programs() {
  note "building into $build"
  local choices=(-DCMAKE_BUILD_TYPE=Release)
  [ -f "$build/CMakeCache.txt" ] || choices+=(-DULVENAR_BUILD_APP=OFF)
  choices+=(-DULVENAR_BUILD_TESTS=ON)
  cmake -S "$repo" -B "$build" "${choices[@]}" >"$results/cmake-configure.log" 2>&1 ||
    { note "configuring failed (see $results/cmake-configure.log)"; exit 1; }
  local target
  for target in $OUR_TARGETS; do
    cmake --build "$build" -j2 --target "$target" >"$results/build-$target.log" 2>&1 ||
      { note "building $target failed (see $results/build-$target.log)"; exit 1; }
  done
}

package_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

print_machine() {
  local cpu memory
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  echo "## The machine and the run"
  echo
  echo "- CPU: ${cpu:-unknown}, $(nproc) cores available"
  echo "- Memory: $memory; Debian $(cat /etc/debian_version 2>/dev/null), Linux $(uname -r)"
  echo "- Load average (1, 5, 15 minutes): $load_at_start at the start, $load_at_end at the end." \
       "Every timed command shares the cores with whatever else runs, so only ratios within one table are meant to be compared."
  echo "- Started $started, finished $finished ($(( (finished_seconds - started_seconds + 30) / 60 )) minutes)"
  echo "- Tools: dcraw $(package_version dcraw), hyperfine $(package_version hyperfine)," \
       "ImageMagick $(package_version imagemagick), GraphicsMagick $(package_version graphicsmagick)," \
       "vips $(package_version libvips-tools), libjpeg-turbo $(package_version libjpeg-turbo-progs)," \
       "libtiff $(package_version libtiff6), zlib $(package_version zlib1g), g++ $(package_version g++), cmake $(package_version cmake)"
  echo "- Our build: \`$build\` (Release), commit $commit"
  echo "- Made by: \`$invocation\`, $warmup warm-up and $runs timed runs per command${quick:+ (the quick mode: rough figures)}"
  [ "$only" = "$all_formats" ] || echo "- Only these formats: $only"
  echo
}

# ---------------------------------------------------------------------------
# The writers on the two pictures: bench/compare.sh, its headings one level down.

run_comparison() {
  local label=$1 title=$2 picture=$3 introduction=$4
  local formats="" format
  for format in $only; do
    [ "$format" = tiff ] || formats+="${formats:+,}$format"
  done
  [ -n "$formats" ] || return 0
  note "comparing on $picture"
  echo "## The writers on $title"
  echo
  echo "$introduction"
  echo
  if ! "$repo/bench/compare.sh" --runs "$runs" --warmup "$warmup" --only "$formats" --input "$picture" \
      --goals "$results/goals-$label.tsv" 2>"$results/compare-$label.log" >"$results/compare-$label.md"; then
    note "bench/compare.sh failed on $picture (see $results/compare-$label.log)"
    echo "bench/compare.sh failed on this picture: $(tail -1 "$results/compare-$label.log")"
    echo
  fi
  # Its title, machine and build lines are said once at the top of this report.
  awk '
    /^# / { skip_blank = 1; next }
    skip_blank && /^$/ { skip_blank = 0; next }
    /^- (Machine|Tools|Method|Our build): / { next }
    /^#/ { print "#" $0; next }
    { print }
  ' "$results/compare-$label.md"
  [ -f "$results/goals-$label.tsv" ] &&
    awk -v label="$label" '{ print label "\t" $0 }' "$results/goals-$label.tsv" >>"$goals_file"
  echo
}

# ---------------------------------------------------------------------------
# The whole conversion of the raw file.

# Quotes a word for sh, hyperfine's shell.
sh_quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

declare -A MEDIAN=() CPU=() OWN_KB=() DECODER_KB=() OWN_CPU=() BYTES=() COMMAND=() STATE=()
PAIRED_RATIO=""
ROUND_RATIOS=""

# Runs the three commands of one format once, under /usr/bin/time, for their
# peak memory and their outputs. A command that fails is left out of the timing.
probe_conversion() {
  local format=$1 index=$2 extension=$3
  local log=$results/convert-$format
  rm -f "$ours_folder/photo-20mp.$extension" "$pair_output.$extension"

  STATE[ours]="exit status"
  if /usr/bin/time -f '%M' -o "$log.ours.peak" "$bin/ulvenar-convert-one" "$index" "$raw" "$ours_folder" \
      >"$log.ours.stdout" 2>"$log.ours.stderr"; then
    local own decoder
    read -r _ _ own _ decoder < <(grep '^peak_rss_kb ' "$log.ours.stdout")
    OWN_KB[ours]=$own
    DECODER_KB[ours]=$decoder
    read -r _ _ own _ decoder < <(grep '^cpu_s ' "$log.ours.stdout")
    OWN_CPU[ours]=$own
    BYTES[ours]=$(stat -c %s "$ours_folder/photo-20mp.$extension")
    STATE[ours]=ok
  else
    STATE[ours]="failed: $(grep -v '^Command exited' "$log.ours.stderr" | tail -1)"
  fi

  rm -f "$scratch/photo-20mp.tiff"
  if /usr/bin/time -f '%M' -o "$log.dcraw.peak" "$bin/dcraw" -T "$scratch/photo-20mp.cr2" \
      >/dev/null 2>"$log.dcraw.stderr"; then
    DECODER_KB[dcraw]=$(tail -1 "$log.dcraw.peak")
    DECODER_KB[pair]=${DECODER_KB[dcraw]}
    BYTES[dcraw]=$(stat -c %s "$scratch/photo-20mp.tiff")
    STATE[dcraw]=ok
  else
    STATE[dcraw]="failed: $(tail -1 "$log.dcraw.stderr")"
  fi

  STATE[pair]="needs the decoder's TIFF"
  if [ "${STATE[dcraw]}" = ok ]; then
    if /usr/bin/time -f '%M %U %S' -o "$log.pair.peak" "$bin/ulvenar-transcode" "$index" "$scratch/photo-20mp.tiff" \
        "$pair_output.$extension" >/dev/null 2>"$log.pair.stderr"; then
      local user system
      read -r own user system < <(tail -1 "$log.pair.peak")
      OWN_KB[pair]=$own
      OWN_CPU[pair]=$(calc "$user + $system")
      BYTES[pair]=$(stat -c %s "$pair_output.$extension")
      STATE[pair]=ok
    else
      STATE[pair]="failed: $(grep -v '^Command exited' "$log.pair.stderr" | tail -1)"
    fi
  fi
}

# The three commands run in rounds, one hyperfine run of all three per round,
# so that a load that changes during the table weighs on each of them alike;
# the goal is judged on the median of the per-round ratios.
time_conversion() {
  local format=$1
  shift
  local args=() name
  for name in "$@"; do
    args+=(-n "$name" "${COMMAND[$name]}")
  done
  note "timing the conversion to $format: $* ($warmup + $runs rounds)"
  local round jsons=()
  for ((round = 1; round <= warmup + runs; round++)); do
    local json=$results/convert-$format-round$round.json
    # Through sh, whose own start hyperfine measures and takes off, so that
    # the decoder and our transcoding can run one after the other.
    if ! hyperfine -i --runs 1 --export-json "$json" "${args[@]}" \
        >"$results/convert-$format-round$round.log" 2>&1; then
      note "hyperfine failed for the conversion to $format (see $results/convert-$format-round$round.log)"
      return
    fi
    [ "$round" -gt "$warmup" ] && jsons+=("$json")
  done
  local median cpu failed
  while IFS=$'\t' read -r name median cpu failed; do
    if [ "$failed" = 0 ]; then
      MEDIAN[$name]=$median
      CPU[$name]=$cpu
    else
      STATE[$name]="failed in $failed of the timed rounds"
    fi
  done < <(jq -rs '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    [.[].results[]] | group_by(.command)[] |
    [.[0].command, ([.[].mean] | median), ([.[] | .user + .system] | add / length),
     ([.[].exit_codes[] | select(. != 0)] | length)] | @tsv' "${jsons[@]}")
  # Rounds in which both the conversion and the pair ran.
  ROUND_RATIOS=$(jq -rs '
    [.[] | (.results | map({(.command): .mean}) | add) | select(.ours and .pair) | .ours / .pair * 1000 | round / 1000] |
    map(tostring) | join(" ")' "${jsons[@]}")
  PAIRED_RATIO=$(tr ' ' '\n' <<<"$ROUND_RATIOS" | sort -g | awk 'NF { v[++n] = $1 }
    END { if (n) printf "%s", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }')
}

seconds() { [ -n "${1:-}" ] && calc "sprintf(\"%.3f\", $1)" || echo "n/a"; }
megabytes() { [ -n "${1:-}" ] && calc "sprintf(\"%.1f\", $1 * 1024 / 1e6)" || echo "-"; }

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

record_goal() { printf 'raw\t%s\t%s\t%s\t%s\n' "$@" >>"$goals_file"; }

print_conversion() {
  local format=$1 index=$2 title=$3 extension=$4
  local names=(ours dcraw pair) name
  local -A label=([ours]="ours, whole conversion" [dcraw]="dcraw -T alone" [pair]="dcraw -T + our transcoding alone")
  local reference=${MEDIAN[pair]:-}
  echo "### $title"
  echo
  echo "| command | median wall s | ratio to dcraw + ours | CPU s | our peak MB | decoder peak MB | output bytes |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for name in "${names[@]}"; do
    local median=${MEDIAN[$name]:-} ratio=n/a
    [ -n "$median" ] && [ -n "$reference" ] && ratio=$(calc "sprintf(\"%.3f\", $median / $reference)")
    local own=- decoder=- bytes=-
    if [ "${STATE[$name]}" = ok ]; then
      own=$(megabytes "${OWN_KB[$name]:-}")
      decoder=$(megabytes "${DECODER_KB[$name]:-}")
      bytes=${BYTES[$name]:--}
    fi
    echo "| ${label[$name]} | $(seconds "$median") | $ratio | $(seconds "${CPU[$name]:-}") | $own | $decoder | $bytes |"
  done
  echo
  for name in "${names[@]}"; do
    echo "- ${label[$name]}: \`${COMMAND[$name]}\`"
  done
  for name in "${names[@]}"; do
    [ "${STATE[$name]}" = ok ] || echo "- ${label[$name]} is n/a: ${STATE[$name]}"
  done
  echo

  local key=convert-$format
  local time_goal="ours / (dcraw -T + our transcoding) <= $CONVERSION_TIME_FACTOR"
  local ours=${MEDIAN[ours]:-}
  if [ -n "$PAIRED_RATIO" ] && [ -n "$ours" ] && [ -n "$reference" ]; then
    local ratio verdict=MISS cpu_ratio=n/a
    ratio=$(calc "sprintf(\"%.3f\", $PAIRED_RATIO)")
    holds "$PAIRED_RATIO <= $CONVERSION_TIME_FACTOR" && verdict=PASS
    [ -n "${CPU[ours]:-}" ] && [ -n "${CPU[pair]:-}" ] &&
      cpu_ratio=$(calc "sprintf(\"%.3f\", ${CPU[ours]} / ${CPU[pair]})")
    echo "- $verdict time: $time_goal: $ratio, the median of the per-round ratios $ROUND_RATIOS" \
         "(medians $(seconds "$ours") s against $(seconds "$reference") s; CPU time ratio $cpu_ratio)"
    record_goal "$key" "$time_goal" "$ratio (CPU $cpu_ratio)" "$verdict"
    if [ $verdict = MISS ]; then
      [ "$cpu_ratio" != n/a ] && holds "$cpu_ratio <= $CONVERSION_TIME_FACTOR" &&
        echo "  - The CPU-time ratio meets the goal: the miss is in wall time only, which the other work on the machine skews."
      print_miss_notes "$key" "$time_goal"
    fi
  else
    echo "- n/a time: $time_goal (a median is missing)"
    record_goal "$key" "$time_goal" "a median is missing" n/a
  fi

  local memory_goal="our peak memory <= 4 B/px + output + 40 MB"
  if [ "${STATE[ours]}" = ok ]; then
    local peak=$((OWN_KB[ours] * 1024)) budget=$((4 * pixels + BYTES[ours] + 40000000)) verdict=MISS
    [ "$peak" -le "$budget" ] && verdict=PASS
    local measured
    measured="$(calc "sprintf(\"%.1f\", $peak / 1e6)") MB of $(calc "sprintf(\"%.1f\", $budget / 1e6)") MB"
    echo "- $verdict memory: our process peaks at ${measured/ of / against a budget of }, 4 B/px + output + 40 MB;" \
         "the decoder, a process of its own, at $(megabytes "${DECODER_KB[ours]}") MB"
    record_goal "$key" "$memory_goal" "$measured" "$verdict"
    [ $verdict = PASS ] || print_miss_notes "$key" "$memory_goal"
  else
    echo "- n/a memory: the whole conversion has no measurement"
    record_goal "$key" "$memory_goal" "no measurement" n/a
  fi

  if [ -n "${OWN_CPU[ours]:-}" ] && [ -n "${OWN_CPU[pair]:-}" ]; then
    echo "- CPU seconds of our process alone, the decoder apart (the runs under /usr/bin/time):" \
         "$(seconds "${OWN_CPU[ours]}") in the whole conversion, $(seconds "${OWN_CPU[pair]}") in the transcoding alone"
  fi
  if [ -n "$ours" ] && [ -n "${MEDIAN[dcraw]:-}" ]; then
    echo "- Our share of the whole conversion's wall time, (ours - dcraw) / ours:" \
         "$(calc "sprintf(\"%.1f\", 100 * ($ours - ${MEDIAN[dcraw]}) / $ours)")%"
  fi
  if [ "${STATE[ours]}" = ok ] && [ "${STATE[pair]}" = ok ]; then
    if cmp -s "$ours_folder/photo-20mp.$extension" "$pair_output.$extension"; then
      echo "- check: the whole conversion writes the same file as our transcoding of the decoder's TIFF"
    else
      echo "- check: the whole conversion and our transcoding of the decoder's TIFF write different files"
    fi
  fi
  echo
}

run_conversions() {
  local any="" format
  for format in $only; do [ "$format" = load ] || any=1; done
  [ -n "$any" ] || return 0
  scratch=$data/conversion
  ours_folder=$scratch/ours
  pair_output=$scratch/pair-photo-20mp
  mkdir -p "$ours_folder"
  # The decoder alone works on a copy, as a conversion does, and writes its
  # TIFF beside it.
  cp "$raw" "$scratch/photo-20mp.cr2"

  echo "## The whole conversion of a raw file"
  echo
  echo "\`$raw\`: $(stat -c %s "$raw") bytes, a ${width}x${height} photo-like scene mosaicked through an RGGB filter" \
       "and stored as an uncompressed 16-bit DNG under a .cr2 name (\`ulvenar-make-raw\`, the tests' raw fixture, fixed seed)."
  echo "The whole conversion is \`ulvenar-convert-one\`: the program's own conversion run for one file (the checks," \
       "the copy of the raw file into the private temporary folder, the bundled decoder, the load, the writer," \
       "the output test and the clean-up), with a console for the window that answers Yes (the output exists from" \
       "the run before) and opens nothing. It is timed against the decoder alone and against the decoder followed by" \
       "\`ulvenar-transcode\`, our load and writer alone: per format, $runs rounds (after $warmup untimed) of one" \
       "hyperfine run of the three commands back to back, through \`sh\` (whose own start hyperfine measures and" \
       "subtracts), so that a changing load weighs on the three alike. Wall times are medians over the rounds;" \
       "the time goal is judged on the median of the per-round ratios. CPU seconds are means and include the decoder's." \
       "Our peak is the maximum resident set of our process alone (the conversion prints its own and the decoder's;" \
       "for the pair, \`ulvenar-transcode\` under \`/usr/bin/time\`); the decoder's is its own process's."
  echo
  local index title
  while IFS='|' read -r format index title; do
    selected "$format" || continue
    local extension
    case $index in 0) extension=jpg ;; 1) extension=gif ;; 3) extension=png ;; 4) extension=tiff ;; *) extension=bmp ;; esac
    MEDIAN=() CPU=() OWN_KB=() DECODER_KB=() OWN_CPU=() BYTES=() STATE=()
    PAIRED_RATIO="" ROUND_RATIOS=""
    COMMAND[ours]="$(sh_quote "$bin/ulvenar-convert-one") $index $(sh_quote "$raw") $(sh_quote "$ours_folder")"
    COMMAND[dcraw]="$(sh_quote "$bin/dcraw") -T $(sh_quote "$scratch/photo-20mp.cr2")"
    COMMAND[pair]="${COMMAND[dcraw]} && $(sh_quote "$bin/ulvenar-transcode") $index $(sh_quote "$scratch/photo-20mp.tiff") $(sh_quote "$pair_output.$extension")"
    note "probing the conversion to $format"
    probe_conversion "$format" "$index" "$extension"
    local working=() name
    for name in ours dcraw pair; do [ "${STATE[$name]}" = ok ] && working+=("$name"); done
    [ ${#working[@]} -gt 0 ] && time_conversion "$format" "${working[@]}"
    print_conversion "$format" "$index" "$title" "$extension"
  done < <(awk -F'|' 'NF > 1 { for (i = 1; i <= NF; i++) gsub(/^[ \t]+|[ \t]+$/, "", $i); print $1 "|" $2 "|" $3 }' \
             <<<"$CONVERSION_TABLE")
}

# ---------------------------------------------------------------------------
# The summary: every goal of every table, the misses with their notes.

print_summary() {
  echo "## Goals"
  echo
  echo "Time goals are ratios of median wall times in one table; memory goals are the peak resident memory of" \
       "our own process. The goals: JPEG at most 0.6x ImageMagick and no slower than vips; PNG within 1.15x of" \
       "the Sub filter + zlib level 7 floor (and faster than vips, no slower than ImageMagick's unfiltered file);" \
       "GIF at most 0.35x ImageMagick; BMP 32 and 24 at most 0.5x GraphicsMagick; BMP 8 and 4 at most 0.1x" \
       "GraphicsMagick's \`+dither -map\`; our load within 1.1x of a bare libtiff load; a whole conversion within" \
       "${CONVERSION_TIME_FACTOR}x of \`dcraw -T\` plus our transcoding alone; the peak memory of a conversion at most" \
       "4 bytes per pixel plus the output plus 40 MB beyond the decoder's own (for GIF and BMP, whose output" \
       "is no more than a byte per pixel in memory, 4 + 1 bytes per pixel + 40 MB)."
  echo
  if [ ! -s "$goals_file" ]; then
    echo "No goal was measured."
    echo
    return
  fi
  # The writers: one row per goal, the two pictures side by side.
  if awk -F'\t' '$1 != "raw" { found = 1 } END { exit !found }' "$goals_file"; then
    echo "The writers (bench/compare.sh), measured / verdict on each picture:"
    echo
    echo "| format | goal | plasma picture | raw file's TIFF |"
    echo "|---|---|---|---|"
    awk -F'\t' '
      $1 == "raw" { next }
      { key = $2 "\t" $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key } cell[key, $1] = $4 " " $5 }
      END {
        for (i = 1; i <= n; i++) {
          split(order[i], part, "\t")
          plasma = ((order[i], "plasma") in cell) ? cell[order[i], "plasma"] : "-"
          tiff = ((order[i], "raw-tiff") in cell) ? cell[order[i], "raw-tiff"] : "-"
          printf "| %s | %s | %s | %s |\n", part[1], part[2], plasma, tiff
        }
      }' "$goals_file"
    echo
  fi
  if awk -F'\t' '$1 == "raw" { found = 1 } END { exit !found }' "$goals_file"; then
    echo "The whole conversion of the raw file:"
    echo
    echo "| format | goal | measured | verdict |"
    echo "|---|---|---|---|"
    awk -F'\t' '$1 == "raw" { sub(/^convert-/, "", $2); printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }' "$goals_file"
    echo
  fi
  local passes misses missing
  passes=$(awk -F'\t' '$5 == "PASS"' "$goals_file" | wc -l)
  misses=$(awk -F'\t' '$5 == "MISS"' "$goals_file" | wc -l)
  missing=$(awk -F'\t' '$5 == "n/a"' "$goals_file" | wc -l)
  echo "$passes met, $misses missed, $missing not measured."
  if [ "$misses" -gt 0 ]; then
    echo
    echo "Misses (their tables below say more):"
    echo
    local input format goal measured verdict
    while IFS=$'\t' read -r input format goal measured verdict; do
      [ "$verdict" = MISS ] || continue
      echo "- $input, $format: $goal: $measured"
      print_miss_notes "$format" "$goal"
    done <"$goals_file"
  fi
  echo
}

main() {
  parse_arguments "$@"
  "$repo/scripts/install-deps.sh" bench test || note "installing the packages failed; going on with what is there"
  results=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-report.XXXXXX")
  goals_file=$results/goals.tsv
  : >"$goals_file"
  started=$(date -u '+%Y-%m-%d %H:%M UTC')
  started_seconds=$(date +%s)
  load_at_start=$(load_average)
  # Only what goes into the measured programs counts as a change.
  local changed
  changed=$(git -C "$repo" diff --name-only HEAD -- imaging convert bench cmake CMakeLists.txt tests/support 2>/dev/null |
            paste -sd' ')
  commit="$(git -C "$repo" rev-parse --short HEAD 2>/dev/null)${changed:+ with uncommitted changes to $changed}"

  build_programs
  "$repo/bench/make-inputs.sh" || { note "bench/make-inputs.sh failed"; exit 1; }
  local needed
  for needed in "$plasma" "$raw" "$raw_tiff"; do
    [ -s "$needed" ] || { note "no input $needed"; exit 1; }
  done
  width=$(sed -n 's/.*Image Width: \([0-9]*\).*/\1/p' < <(tiffinfo "$raw_tiff" 2>/dev/null) | head -1)
  height=$(sed -n 's/.*Image Length: \([0-9]*\).*/\1/p' < <(tiffinfo "$raw_tiff" 2>/dev/null) | head -1)
  pixels=$((width * height))

  local sections=$results/sections.md
  {
    run_comparison plasma "the plasma picture" "$plasma" \
      "\`$plasma\`: \`convert -seed 7 -size 5472x3648 plasma:fractal\` at 8 bits, laid out as the decoder lays out its TIFFs (see bench/README.md)."
    run_comparison raw-tiff "the raw file's TIFF" "$raw_tiff" \
      "\`$raw_tiff\`: what \`dcraw -T\` makes of the raw file of the whole conversions below. It carries the decoder's ICC profile, which ImageMagick copies into its JPEG (so its file is longer than cjpeg's by the profile) and the others leave out."
    run_conversions
  } >"$sections"

  load_at_end=$(load_average)
  finished=$(date -u '+%Y-%m-%d %H:%M UTC')
  finished_seconds=$(date +%s)

  mkdir -p "$(dirname "$output")"
  {
    echo "# Benchmark report"
    echo
    echo "Made by \`bench/report.sh\`; do not edit by hand. bench/README.md explains the columns and the commands."
    echo
    print_machine
    print_summary
    cat "$sections"
  } >"$output.part" && mv "$output.part" "$output"
  note "wrote $output (logs and hyperfine's JSON: $results)"
}

# On one line, so that bash never reads this file again once main returns.
main "$@"; exit $?
