#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: scripts/install-deps.sh [run|test|bench|fuzz|format|lint|package|package-test|package-lint|window-driver|
#                                 wayland|bare-root|kernels]...
#   (default: run)
set -euo pipefail

run_pkgs=(cmake g++ make pkg-config dcraw libtiff-dev libjpeg62-turbo-dev zlib1g-dev
          qt6-base-dev libqt6svg6 qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core xdg-utils)
# FAT and exFAT images mounted through FUSE, for the tests of outputs on memory cards;
# dbus-daemon for the private buses of the desktop tests.
# libgtest-dev brings no GoogleMock: its CMake targets are in libgmock-dev.
test_pkgs=(libgtest-dev libgmock-dev xvfb xauth x11-utils imagemagick libtiff-tools libjpeg-turbo-progs strace clang-format
           fusefat exfat-fuse dosfstools exfatprogs python3 dbus-daemon)
bench_pkgs=(hyperfine time python3 imagemagick graphicsmagick libvips-tools libjpeg-turbo-progs libtiff-tools)
# Unversioned names throughout: each release's defaults pick the versions
# (libclang-rt-dev brings the runtime of the release's own clang, 14 on
# Debian 12, 19 on Debian 13).
fuzz_pkgs=(clang libclang-rt-dev)
format_pkgs=(clang-format git)
lint_pkgs=(clang-format clang-tidy git)
# dpkg-shlibdeps (dpkg-dev) computes the Depends; CPack finds the ELF files with file.
package_pkgs=(dpkg-dev file gzip python3)
# The window on a virtual screen, driven with xdotool as a user would, and its
# outputs read back (check-window.sh, convert-through-window.py). Also what
# test-package.sh --bare installs into its bare root, after the package.
window_driver_pkgs=(python3 xvfb xauth x11-utils xdotool imagemagick)
# Checks a built package: libraries, desktop entry, metainfo, Debian's policy
# (lintian), the window; a bare Debian root to install it into (mmdebstrap).
package_test_pkgs=(binutils python3 appstream desktop-file-utils lintian mmdebstrap "${window_driver_pkgs[@]}")
# A release's own lintian, for a package checked in a bare root of that release.
package_lint_pkgs=(lintian)
# Bare Debian roots made from this machine's Debian archive (bare-root.sh).
bare_root_pkgs=(mmdebstrap python3)
# Other Debian releases' kernels booted in qemu on a bare Debian 12 root made
# into an ext4 image (test-kernels.sh); TCG where KVM is missing.
kernels_pkgs=(qemu-system-x86 e2fsprogs mmdebstrap python3)
# A headless Wayland compositor and Qt's Wayland platform, for screenshot-wayland.sh.
wayland_pkgs=(weston qt6-wayland imagemagick)

want=()
[ $# -eq 0 ] && set -- run
for task in "$@"; do
  case "$task" in
    run)   want+=("${run_pkgs[@]}") ;;
    test)  want+=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
    bench) want+=("${run_pkgs[@]}" "${bench_pkgs[@]}") ;;
    fuzz)  want+=("${run_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
    format) want+=("${format_pkgs[@]}") ;;
    lint)  want+=("${lint_pkgs[@]}") ;;
    package) want+=("${run_pkgs[@]}" "${package_pkgs[@]}") ;;
    package-test) want+=("${package_test_pkgs[@]}") ;;
    package-lint) want+=("${package_lint_pkgs[@]}") ;;
    bare-root) want+=("${bare_root_pkgs[@]}") ;;
    kernels) want+=("${kernels_pkgs[@]}") ;;
    window-driver) want+=("${window_driver_pkgs[@]}") ;;
    wayland) want+=("${run_pkgs[@]}" "${wayland_pkgs[@]}") ;;
    *) echo "install-deps: unknown task '$task' (run, test, bench, fuzz, format, lint, package, package-test, package-lint, window-driver, wayland, bare-root, kernels)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# De-duplicate while keeping order.
missing=($(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++'))
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
