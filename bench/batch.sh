#!/usr/bin/env bash
# Converts a batch of raw files in one run and shows whether memory stays flat; Markdown on standard output.
# Installs and builds what it needs (bench/prepare.sh), then runs the
# benchmark program; `bench/batch.sh --help` lists the arguments.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
"$bench/prepare.sh"
exec /usr/bin/python3 "$bench/ulvenar_bench" batch "$@"
