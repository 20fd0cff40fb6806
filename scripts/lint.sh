#!/usr/bin/env bash
# Checks the code's layout (clang-format, against .clang-format) and runs
# clang-tidy's bug-prone and performance checks (.clang-tidy) over our own
# sources. With --format-only, only the layout: quick enough for every test run.
# Usage: scripts/lint.sh [--format-only]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh format

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "lint: clang-format on ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"
[ "${1:-}" = "--format-only" ] && exit 0
scripts/install-deps.sh lint

build_dir=${ULVENAR_BUILD_DIR:-build}
[ -f "$build_dir/compile_commands.json" ] || scripts/build.sh
echo "lint: clang-tidy over imaging, convert, app, bench and tests"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -p "$build_dir" -quiet "$(pwd)/(imaging|convert|app|bench|tests)/" >"$log" 2>&1 || true
if grep -E "warning:|error:" "$log"; then
  echo "lint: clang-tidy found the above" >&2
  exit 1
fi
echo "lint: clean"
