#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
export ULVENAR_BUILD_DIR=build-sanitize
CMAKE_BUILD_TYPE=RelWithDebInfo scripts/build.sh -DULVENAR_SANITIZE=ON -DULVENAR_BUILD_BENCH=OFF
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt keeps some allocations for the life of the process on purpose.
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
ctest --test-dir "$ULVENAR_BUILD_DIR" --output-on-failure -j"$(nproc)"
