#!/usr/bin/env bash
# Compares our load and writers with the other tools on one picture; Markdown on standard output.
# Installs and builds what it needs (bench/prepare.sh), then runs the
# benchmark program; `bench/compare.sh --help` lists the arguments.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
"$bench/prepare.sh"
exec /usr/bin/python3 "$bench/ulvenar_bench" compare "$@"
