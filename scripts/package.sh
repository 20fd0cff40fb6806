#!/usr/bin/env bash
# Builds the Debian package: a Release build of its own in build-package/ (or
# $ULVENAR_PACKAGE_BUILD_DIR), then CPack's DEB generator. Leaves
# ulvenar_<version>_amd64.deb in that folder and prints its path last.
# The build also makes the runner and raw maker that scripts/test-package.sh uses.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

build=${ULVENAR_PACKAGE_BUILD_DIR:-build-package}
# The hardening a Debian package build gets from dpkg-buildflags: the program
# reads TIFFs the decoder makes from raw files of any origin. The Release
# build's -O3 comes after these flags and wins over their -O2.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
ULVENAR_BUILD_DIR=$build CMAKE_BUILD_TYPE=Release \
  scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr -DULVENAR_BUILD_TESTS=OFF -DULVENAR_BUILD_BENCH=ON \
  "-DCMAKE_C_FLAGS=$(flags CPPFLAGS) $(flags CFLAGS)" "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"

# A package left from an earlier version must not pass for this one.
rm -f "$build"/ulvenar_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/ulvenar_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: CPack made no single ulvenar_*.deb in $build" >&2
  exit 1
fi
realpath "${debs[0]}"
