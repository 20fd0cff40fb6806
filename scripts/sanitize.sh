#!/usr/bin/env bash
# Builds with sanitizers and runs the tests under them.
# Usage: scripts/sanitize.sh [address|thread]   (default address)
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, every test (build-sanitize/)
#   thread   ThreadSanitizer, every test but the end-to-end one (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
scripts/install-deps.sh test
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
case "$kind" in
  address)
    export ULVENAR_BUILD_DIR=build-sanitize
    CMAKE_BUILD_TYPE=RelWithDebInfo scripts/build.sh -DULVENAR_SANITIZE=ON -DULVENAR_BUILD_BENCH=OFF
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Qt keeps some allocations for the life of the process on purpose.
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
    ctest --test-dir "$ULVENAR_BUILD_DIR" --output-on-failure -j"$(nproc)"
    ;;
  thread)
    export ULVENAR_BUILD_DIR=build-tsan
    CMAKE_BUILD_TYPE=RelWithDebInfo scripts/build.sh -DULVENAR_SANITIZE_THREAD=ON -DULVENAR_BUILD_BENCH=OFF
    # A report is a failure; children forked by the tests report too.
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan-suppressions.txt
    # The threads live in the writers and in the run's look-ahead; the window's
    # tests drive the same run. The end-to-end test repeats them under Xvfb.
    ctest --test-dir "$ULVENAR_BUILD_DIR" --output-on-failure -j"$(nproc)" -E '^e2e_tests$'
    ;;
  *) echo "sanitize: unknown kind '$kind' (address, thread)" >&2; exit 2 ;;
esac
