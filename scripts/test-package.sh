#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made.
#
# Usage: scripts/test-package.sh [--install] [DEB]
#   (default DEB: the one ulvenar_*.deb in build-package/ or $ULVENAR_PACKAGE_BUILD_DIR)
#
# Always, on the package unpacked into a scratch folder: its files and their
# modes, every library its ELF files need provided by a package in Depends,
# the copyright file in Debian's machine-readable format, the change log, the
# desktop entry (desktop-file-validate) and the AppStream metainfo
# (appstreamcli validate --no-net); then lintian, which must find no error
# and no warning.
# With --install (as root, on a machine without ulvenar installed): installs
# it with apt-get, starts /usr/bin/ulvenar on a virtual X screen
# (scripts/check-window.sh), converts a made raw file to every format through
# the installed program's window, driven with the keyboard and mouse
# (scripts/convert-through-window.py; on a failure a screenshot and the
# program's output land in findings/window/ beside the package), converts it
# again with the package's ulvenar-run and the installed decoder copy
# (--decoder-dir /usr/lib/ulvenar), which must refuse a copy of that decoder
# with one byte changed, removes the package and checks that nothing of it is
# left, then purges it. The package is purged on every way out once installed.
set -euo pipefail
cd "$(dirname "$0")/.."

install=""
deb=""
for argument in "$@"; do
  case "$argument" in
    --install) install=yes ;;
    -*) echo "test-package: unknown option '$argument'" >&2; exit 2 ;;
    *) [ -z "$deb" ] || { echo "test-package: one package at a time" >&2; exit 2; }; deb=$argument ;;
  esac
done
build=${ULVENAR_PACKAGE_BUILD_DIR:-build-package}
if [ -z "$deb" ]; then
  debs=("$build"/ulvenar_*.deb)
  [ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || { echo "test-package: no single package in $build (scripts/package.sh makes it)" >&2; exit 1; }
  deb=${debs[0]}
fi
[ -f "$deb" ] || { echo "test-package: $deb is not a file" >&2; exit 1; }
deb=$(realpath "$deb")
bin_dir=$(dirname "$deb")/bin
if [ -n "$install" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "test-package: --install needs root" >&2; exit 1; }
  for tool in ulvenar-run ulvenar-make-raw ulvenar-transcode; do
    [ -x "$bin_dir/$tool" ] || { echo "test-package: $bin_dir/$tool is missing (scripts/package.sh builds it)" >&2; exit 1; }
  done
  if dpkg-query -W -f='${Status}' ulvenar 2>/dev/null | grep -q 'installed'; then
    echo "test-package: ulvenar is already installed here; remove it first" >&2
    exit 1
  fi
fi
scripts/install-deps.sh package-test

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-package.XXXXXX")
installed=""
# Removal of a package without configuration files already makes dpkg forget
# it, and then apt has nothing to purge.
purge() {
  if dpkg-query -W ulvenar >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ulvenar
  fi
}
cleanup() {
  if [ -n "$installed" ]; then purge >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

echo "== $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends
echo "Installed-Size: $(dpkg-deb --field "$deb" Installed-Size) KiB"

echo "== contents"
dpkg-deb -x "$deb" "$scratch/root"
python3 scripts/check-package.py contents "$deb" "$scratch/root"
appstreamcli validate --no-net "$scratch"/root/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$scratch"/root/usr/share/applications/*.desktop
echo "desktop-file-validate: no findings"

echo "== lintian"
# Information tags and the package's overrides are shown; errors and
# warnings fail.
lintian --display-info --show-overrides --fail-on error,warning "$deb"
echo "lintian: no errors or warnings"
[ -n "$install" ] || exit 0

echo "== install"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
dpkg-query -W -f='${Status}\n' ulvenar | grep -qx 'install ok installed'
[ "$(command -v ulvenar)" = /usr/bin/ulvenar ]
[ "$(readlink -f /usr/bin/ulvenar)" = /usr/lib/ulvenar/ulvenar ]

echo "== the installed program's window"
scripts/with-xvfb.sh scripts/check-window.sh /usr/bin/ulvenar

echo "== every format through the installed program's window"
findings=$(dirname "$deb")/findings/window
rm -rf "$findings"
# The program hands its output to a stand-in opener that it starts detached:
# reap-children.py stays the parent of what is left behind.
scripts/reap-children.py scripts/with-xvfb.sh --dpi 96 \
  python3 scripts/convert-through-window.py /usr/bin/ulvenar "$bin_dir/ulvenar-make-raw" "$findings"

echo "== conversions with the installed decoder copy"
mkdir "$scratch/convert"
python3 scripts/check-package.py convert "$bin_dir" /usr/lib/ulvenar "$scratch/convert"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq ulvenar
python3 scripts/check-package.py leftovers "$deb"
purge
installed=""
if dpkg-query -W ulvenar >/dev/null 2>&1; then
  echo "test-package: ulvenar is still known to dpkg after the purge" >&2
  exit 1
fi
echo "test-package: all checks hold"
