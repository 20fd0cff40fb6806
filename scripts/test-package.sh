#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made.
#
# Usage: scripts/test-package.sh [--install | --bare RELEASE] [DEB]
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
# With --bare RELEASE (as root; bookworm or trixie), on a root of that Debian
# release that mmdebstrap makes from the Debian archive this machine's apt
# uses (scripts/bare-root.sh; variant apt: the essential packages and apt,
# nothing else): copies the package in and installs it with
# apt-get, Recommends left out, so that Depends alone must do; prints what apt
# pulled in; runs the decoder copy; only then installs the window driver's own
# tools (install-deps.sh window-driver) and, on an Xvfb inside the root,
# checks the window (check-window.sh) and converts the camera raw file
# tests/data/real/RAW_CANON_D30_SRGB.CRW to every format through it
# (convert-through-window.py --raw; findings in findings/bare/ beside the
# package). Every system file the program mapped meanwhile must come from a
# package that was there before those tools. Nothing of the build goes into Last, that release's own lintian checks
# the package there too (its tags and their contexts differ between releases).
# the root. Its mounts are undone and it is removed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

install=""
bare=""
release=""
deb=""
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=yes ;;
    --bare)
      bare=yes
      release=${2:-}
      case "$release" in
        bookworm|trixie) shift ;;
        *) echo "test-package: --bare takes a release: bookworm or trixie" >&2; exit 2 ;;
      esac ;;
    -*) echo "test-package: unknown option '$1'" >&2; exit 2 ;;
    *) [ -z "$deb" ] || { echo "test-package: one package at a time" >&2; exit 2; }; deb=$1 ;;
  esac
  shift
done
if [ -n "$install" ] && [ -n "$bare" ]; then
  echo "test-package: --install and --bare are runs of their own" >&2
  exit 2
fi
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
  for tool in ulvenar-run ulvenar-make-raw ulvenar-writer; do
    [ -x "$bin_dir/$tool" ] || { echo "test-package: $bin_dir/$tool is missing (scripts/package.sh builds it)" >&2; exit 1; }
  done
  if dpkg-query -W -f='${Status}' ulvenar 2>/dev/null | grep -q 'installed'; then
    echo "test-package: ulvenar is already installed here; remove it first" >&2
    exit 1
  fi
fi
if [ -n "$bare" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "test-package: --bare needs root (mmdebstrap, mount, chroot)" >&2; exit 1; }
  [ -x "$bin_dir/ulvenar-writer" ] ||
    { echo "test-package: $bin_dir/ulvenar-writer is missing (scripts/package.sh builds it)" >&2; exit 1; }
fi
scripts/install-deps.sh package-test

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-package.XXXXXX")
installed=""
# The bare root, once mmdebstrap has been started on it.
root=""
# Removal of a package without configuration files already makes dpkg forget
# it, and then apt has nothing to purge.
purge() {
  if dpkg-query -W ulvenar >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ulvenar
  fi
}
source scripts/stop-process.sh
source scripts/bare-root.sh
cleanup() {
  if [ -n "$installed" ]; then purge >/dev/null || true; fi
  if [ -n "$root" ] && [ -d "$root" ]; then
    if [ -d "$root/opt/ulvenar-test/findings" ]; then
      mkdir -p "$findings"
      cp -r "$root/opt/ulvenar-test/findings/." "$findings/" || true
    fi
    bare_root_take_down "$root" || return
  fi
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

if [ -n "$bare" ]; then
  in_root() { bare_root_run "$root" "$@"; }
  findings=$(dirname "$deb")/findings/bare-$release
  rm -rf "$findings"
  test_dir=/opt/ulvenar-test
  name=$(basename "$deb")
  raw=tests/data/real/RAW_CANON_D30_SRGB.CRW

  echo "== a bare $release root from this machine's Debian archive"
  root=$scratch/bare
  mkdir "$root"
  bare_root_make "$release" "$root"
  mkdir -p "$root$test_dir/scripts"
  in_root dpkg-query -W -f='${Package} ${Version}\n' >"$scratch/packages-bare"

  echo "== the package into the bare root"
  install -m 644 "$deb" "$root/tmp/$name"
  # dpkg's account of each package goes to a log, shown if the install fails.
  in_root env -C /tmp apt-get install -y -qq --no-install-recommends "./$name" >"$scratch/apt-ulvenar.log" ||
    { cat "$scratch/apt-ulvenar.log"; exit 1; }
  in_root dpkg-query -W -f='${Status}\n' ulvenar | grep -qx 'install ok installed'
  [ "$(readlink -f "$root/usr/bin/ulvenar")" = "$root/usr/lib/ulvenar/ulvenar" ]
  in_root dpkg-query -W -f='${Package} ${Version}\n' >"$scratch/packages-with-ulvenar"
  echo "== what apt pulled in for ulvenar (Recommends left out: $(dpkg-deb --field "$deb" Recommends))"
  python3 scripts/bare-root.py new-packages "$scratch/packages-bare" "$scratch/packages-with-ulvenar"
  cp "$scratch/packages-with-ulvenar" "$root$test_dir/packages-with-ulvenar"

  echo "== the decoder copy with nothing but what ulvenar pulled in"
  install -m 644 "$raw" "$root$test_dir/"
  in_root /usr/lib/ulvenar/dcraw -i -v "$test_dir/$(basename "$raw")"
  in_root /usr/lib/ulvenar/dcraw -v -T -c "$test_dir/$(basename "$raw")" >/dev/null

  echo "== the window driver's tools, installed after the package"
  install -m 755 scripts/install-deps.sh scripts/with-xvfb.sh scripts/check-window.sh scripts/reap-children.py \
    scripts/convert-through-window.py scripts/check-package.py "$root$test_dir/scripts/"
  install -m 644 scripts/stop-process.sh "$root$test_dir/scripts/"
  # The formats as the program's own table has them, for the window driver.
  "$bin_dir/ulvenar-writer" --list-formats >"$root$test_dir/formats"
  in_root "$test_dir/scripts/install-deps.sh" window-driver >"$scratch/apt-tools.log" ||
    { cat "$scratch/apt-tools.log"; exit 1; }

  echo "== the window in the bare root"
  in_root "$test_dir/scripts/with-xvfb.sh" "$test_dir/scripts/check-window.sh" /usr/bin/ulvenar

  echo "== the camera raw file to every format through the window in the bare root"
  in_root "$test_dir/scripts/reap-children.py" "$test_dir/scripts/with-xvfb.sh" --dpi 96 \
    python3 "$test_dir/scripts/convert-through-window.py" --formats "$test_dir/formats" --mapped "$test_dir/mapped" \
    --raw "$test_dir/$(basename "$raw")" /usr/bin/ulvenar "$test_dir/findings"

  echo "== what the program needed came with ulvenar"
  in_root python3 "$test_dir/scripts/check-package.py" mapped "$test_dir/mapped" "$test_dir/packages-with-ulvenar"

  echo "== $release's own lintian"
  in_root "$test_dir/scripts/install-deps.sh" package-lint >"$scratch/apt-lintian.log" ||
    { cat "$scratch/apt-lintian.log"; exit 1; }
  install -m 644 "$deb" "$root$test_dir/$name"
  in_root lintian --display-info --show-overrides --fail-on error,warning "$test_dir/$name"
  echo "$(in_root lintian --version 2>/dev/null): no errors or warnings"

  echo "== remove the bare root"
  bare_root_take_down "$root"
  root=""
  echo "test-package: all checks hold in the bare $release root; ${SECONDS} s in all"
  exit 0
fi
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
"$bin_dir/ulvenar-writer" --list-formats >"$scratch/formats"
scripts/reap-children.py scripts/with-xvfb.sh --dpi 96 \
  python3 scripts/convert-through-window.py --formats "$scratch/formats" /usr/bin/ulvenar "$bin_dir/ulvenar-make-raw" \
  "$findings"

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
