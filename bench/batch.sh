#!/usr/bin/env bash
# Converts a batch of raw files in one run, as the Convert button does, and
# shows that memory stays flat across the batch: the same run over the first
# few files and over all of them must reach about the same peak. Prints
# Markdown on standard output; progress goes to standard error.
#
# Usage: bench/batch.sh [--count N] [--few M] [--size WxH] [--format F]
#   --count N   files in the whole batch (default 50)
#   --few M     files in the short run it is compared with (default 5)
#   --size WxH  pixels of each raw file (default 1392x928, 1.3 megapixels)
#   --format F  output format index, 0 to 7 (default 0, JPEG)
# Environment: ULVENAR_BUILD_DIR (default build-bench in the repository; a
#   folder not configured yet is configured without the window and the tests),
#   ULVENAR_BENCH_DATA (raw files and outputs, default /work/bench-data).
#
# Each run is timed by /usr/bin/time -v. Its "Maximum resident set size" is
# the largest of our process and the decoder processes it waited for, so the
# driver also prints its own peak and the largest decoder's apart.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ULVENAR_BUILD_DIR:-$repo/build-bench}
data=${ULVENAR_BENCH_DATA:-/work/bench-data}
count=50
few=5
size=1392x928
format=0

while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --few) few=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --format) format=$2; shift 2 ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
width=${size%x*}
height=${size#*x}
if ! [[ $count =~ ^[0-9]+$ && $few =~ ^[0-9]+$ && $width =~ ^[0-9]+$ && $height =~ ^[0-9]+$ &&
        $format =~ ^[0-7]$ ]] || [ "$few" -lt 1 ] || [ "$few" -gt "$count" ]; then
  echo "batch.sh: bad arguments (see --help)" >&2
  exit 2
fi
[ -x /usr/bin/time ] || { echo "batch.sh: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

note() { echo "batch.sh: $*" >&2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  note "configuring $build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DULVENAR_BUILD_APP=OFF -DULVENAR_BUILD_TESTS=OFF >&2
fi
note "building ulvenar-batch and ulvenar-make-raws in $build"
cmake --build "$build" -j2 --target ulvenar-batch ulvenar-make-raws >&2
bin=$build/bin

raws=$data/batch-raws-${width}x${height}
mkdir -p "$raws"
existing=$(find "$raws" -maxdepth 1 -name 'IMG_*.CR2' | wc -l)
if [ "$existing" -lt "$count" ]; then
  note "making $count raw files of ${width}x${height} in $raws"
  "$bin/ulvenar-make-raws" "$raws" "$count" "$width" "$height"
fi
mapfile -t files < <(find "$raws" -maxdepth 1 -name 'IMG_*.CR2' | sort | head -n "$count")

# run N: converts the first N files into a fresh folder; leaves the driver's
# output in $log_N and time's report in $time_N.
results=$data/batch-results
mkdir -p "$results"
run() {
  local n=$1 out=$data/batch-out-$1
  rm -rf "$out"
  mkdir -p "$out"
  note "converting $n files with format $format"
  if ! /usr/bin/time -v -o "$results/time-$n.txt" "$bin/ulvenar-batch" --format "$format" "$out" \
      "${files[@]:0:$n}" >"$results/log-$n.txt"; then
    note "the run over $n files did not convert every file; see $results/log-$n.txt"
    exit 1
  fi
  local written
  written=$(find "$out" -maxdepth 1 -type f ! -name '.*' | wc -l)
  if [ "$written" -ne "$n" ]; then
    note "$written outputs for $n files in $out"
    exit 1
  fi
}
run "$few"
run "$count"

field() { sed -n "s/^[[:space:]]*$2: //p" "$results/time-$1.txt"; }
peak_of() { awk -v who="$2" '$1 == "peak_kb" { print (who == "ours" ? $3 : $5) }' "$results/log-$1.txt"; }
# The resident memory at the start of row R, and the peak so far then.
row_memory() { awk -v row="$2" -v column="$3" '$1 == row && /resident_kb/ { for (i = 1; i <= NF; i++) if ($i == column) print $(i + 1) }' "$results/log-$1.txt"; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "## Batch run: $count raw files of ${width}x${height} in one run, format $format"
echo
echo "Machine: $cpu, $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Command: \`/usr/bin/time -v $bin/ulvenar-batch --format $format OUT FILES...\`"
echo
echo "| files | wall time | per file | peak of the run (time -v) | ours | largest decoder |"
echo "|---|---|---|---|---|---|"
for n in "$few" "$count"; do
  wall=$(field "$n" 'Elapsed (wall clock) time (h:mm:ss or m:ss)')
  seconds=$(awk -v t="$wall" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }')
  per=$(awk -v s="$seconds" -v n="$n" 'BEGIN { printf "%.2f s", s / n }')
  echo "| $n | $wall | $per | $(mb "$(field "$n" 'Maximum resident set size (kbytes)')") MB | $(mb "$(peak_of "$n" ours)") MB | $(mb "$(peak_of "$n" decoder)") MB |"
done
echo
echo "Our resident memory at the start of a row in the run over $count files (MB, current / peak so far):"
echo
line="|"
header="|"
for r in $(printf '%s\n' 1 2 "$few" $((count / 2)) "$count" | sort -n -u); do
  header="$header row $r |"
  line="$line $(mb "$(row_memory "$count" "$r" resident_kb)") / $(mb "$(row_memory "$count" "$r" peak_kb)") |"
done
echo "$header"
echo "$header" | sed 's/[^|]*|/---|/g; s/^---//'
echo "$line"
echo
ours_few=$(peak_of "$few" ours)
ours_all=$(peak_of "$count" ours)
awk -v a="$ours_few" -v b="$ours_all" -v f="$few" -v c="$count" \
  'BEGIN { printf "Our peak over %d files is %.2fx our peak over %d files (flat means about 1).\n", c, b / a, f }'
