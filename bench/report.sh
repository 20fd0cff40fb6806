#!/usr/bin/env bash
# Writes the benchmark report, docs/benchmarks.md (bench/README.md says what is in it).
# Installs and builds what it needs (bench/prepare.sh), then runs the
# benchmark program; `bench/report.sh --help` lists the arguments.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
"$bench/prepare.sh"
exec /usr/bin/python3 "$bench/ulvenar_bench" report "$@"
