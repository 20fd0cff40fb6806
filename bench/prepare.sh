#!/usr/bin/env bash
# Installs the benchmark packages and builds our benchmark programs (Release)
# into $ULVENAR_BUILD_DIR (default build-bench in the repository). A new
# folder gets neither the window nor the tests; a folder configured already
# keeps its choices. Each program is built on its own, so that one that does
# not compile (a writer in the middle of being written) leaves the others
# measurable; the stale copy of a program that failed is removed, so that the
# benchmarks show it as not built rather than measure old code. Logs go to
# $ULVENAR_BUILD_DIR/bench-logs.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ULVENAR_BUILD_DIR:-$repo/build-bench}
targets=(ulvenar-writer ulvenar-loadonly ulvenar-loadfloor ulvenar-pngfloor ulvenar-dump-palettes
         ulvenar-nearest-check ulvenar-run ulvenar-make-raw)

note() { echo "prepare: $*" >&2; }

"$repo/scripts/install-deps.sh" bench || note "installing the benchmark packages failed; going on with what is there"
logs=$build/bench-logs
mkdir -p "$logs"
choices=(-DCMAKE_BUILD_TYPE=Release)
[ -f "$build/CMakeCache.txt" ] || choices+=(-DULVENAR_BUILD_APP=OFF -DULVENAR_BUILD_TESTS=OFF)
note "building into $build"
if ! cmake -S "$repo" -B "$build" "${choices[@]}" >"$logs/configure.log" 2>&1; then
  note "configuring failed (see $logs/configure.log); none of our programs is built"
  exit 0
fi
for target in "${targets[@]}"; do
  if ! cmake --build "$build" -j2 --target "$target" >"$logs/$target.log" 2>&1; then
    note "building $target failed (see $logs/$target.log)"
    rm -f "$build/bin/$target"
  fi
done
