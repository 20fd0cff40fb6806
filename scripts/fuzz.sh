#!/usr/bin/env bash
# Fuzzes the TIFF loader with libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer.
# Usage: scripts/fuzz.sh [SECONDS]   (default 600)
# The seed corpus is made here from our own small TIFFs; findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh fuzz test
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVENAR_FUZZ=ON \
  -DULVENAR_BUILD_APP=OFF -DULVENAR_BUILD_TESTS=OFF -DULVENAR_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target tiff_loader_fuzzer

seeds="$build/seeds"
corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$seeds" "$corpus" "$findings"
fuzz/make-seeds.sh "$seeds"

# Pictures the size of a few megabytes are legitimate; far beyond is a finding.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/bin/tiff_loader_fuzzer" "$corpus" "$seeds" \
  -max_total_time="$seconds" -rss_limit_mb=6144 -malloc_limit_mb=6144 -max_len=65536 \
  -timeout=30 -use_value_profile=1 -artifact_prefix="$findings/" -print_final_stats=1
