#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh -DULVENAR_BUILD_TESTS=OFF
exec "${ULVENAR_BUILD_DIR:-build}/bin/ulvenar" "$@"
