#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. No display is needed:
# widget tests use Qt's offscreen platform, and tests that need a real X
# server start their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# The layout first: a change that breaks it fails at once.
scripts/lint.sh --format-only
scripts/build.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "${ULVENAR_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
