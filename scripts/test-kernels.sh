#!/usr/bin/env bash
# Boots the kernels of Debian 11, 12 and 13 (bullseye 5.10, bookworm 6.1,
# trixie 6.12) in qemu, each on the same Debian 12 root with the program's
# package installed, and tries the decoder's sandbox there as a user would
# meet it: the sandbox leans on what the kernel offers (a file namespace
# needs unprivileged user namespaces, Landlock came in 5.13 and grew with
# each ABI), and this machine's own kernel says nothing about a user's.
#
# The root: a bare Debian 12 root from this machine's Debian archive
# (scripts/bare-root.sh), the package installed with apt-get, Recommends
# left out; a user "photographer"; each release's linux-image-amd64 kernel,
# with an initrd that the root's own initramfs-tools makes; made into one ext4
# image that every boot reads through a snapshot of its own. The guest's
# init (scripts/kernel-guest-init.sh) runs as that user, on the kernel's
# default settings:
#   ulvenar-sandbox-trial PROBE and again with --no-namespace (what Landlock
#     and the filter give alone), the sandbox probe in the decoder's place;
#   ulvenar-run --format tiff with the package's decoder on the real raw file
#     tests/data/real/RAW_CANON_D30_SRGB.CRW, whose TIFF must be the very
#     bytes of that decoder's own `dcraw -T -c`, run plainly beside it.
# Prints each boot's kernel, the sandbox's report lines, the probe's rows,
# the conversion's verdict and the times, then a table of attempts by
# kernel. Where a kernel builds Landlock in but does not start it, a second
# boot with lsm=landlock,... gets a row of its own: the default boot is the
# one a user has.
#
# Exit status 1 when a kernel did not boot through, a conversion failed or
# differed, or the full sandbox let an attempt through. Each boot's serial
# console, qemu's messages, the guest's report and what was shown of it, the
# table and the set-up steps' logs stay in findings/kernels/ (or
# $ULVENAR_FINDINGS_DIR). KVM where it runs guests, else qemu's TCG: a
# few minutes a kernel there; a boot still running after
# $ULVENAR_KERNEL_TIMEOUT seconds (default 1200) is ended and counts as failed.
# Not part of CI: run by hand, as root, when the sandbox changes.
#
# Usage: scripts/test-kernels.sh [--deb DEB] [bullseye|bookworm|trixie]...
#   (default: all three; DEB: scripts/package.sh's, built now; ulvenar-run
#   comes from bin/ beside it, the probe and the trial from build/bin/)
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

deb=""
releases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --deb)
      if [ $# -lt 2 ] || [ ! -f "$2" ]; then echo "test-kernels: --deb takes a package file" >&2; exit 2; fi
      deb=$(realpath "$2")
      shift ;;
    bullseye|bookworm|trixie) releases+=("$1") ;;
    *) echo "usage: scripts/test-kernels.sh [--deb DEB] [bullseye|bookworm|trixie]..." >&2; exit 2 ;;
  esac
  shift
done
[ ${#releases[@]} -gt 0 ] || releases=(bullseye bookworm trixie)
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-kernels: needs root (mmdebstrap, mount, chroot)" >&2; exit 1; }
scripts/install-deps.sh kernels
# shellcheck source=stop-process.sh
source scripts/stop-process.sh
# shellcheck source=bare-root.sh
source scripts/bare-root.sh
helper=scripts/test-kernels.py
bound=${ULVENAR_KERNEL_TIMEOUT:-1200}
guest=/opt/kernel-test
user=photographer
raw=tests/data/real/RAW_CANON_D30_SRGB.CRW

findings=$(realpath -m "${ULVENAR_FINDINGS_DIR:-findings/kernels}")
rm -rf "$findings"
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-kernels.XXXXXX")
root=$scratch/root
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ]; then stop "$qemu_pid"; fi
  if [ -d "$root" ]; then
    bare_root_take_down "$root" || return
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs a set-up step with its output in findings/LOG; on a failure its end is shown.
logged() {
  local log=$findings/$1 start=$SECONDS
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "test-kernels: failed: $* (the log: $log)" >&2
    return 1
  fi
  echo "   ($((SECONDS - start)) s; the log: $log)"
}

echo "== the probe and the trial (scripts/build.sh), the package (scripts/package.sh), at $(git rev-parse --short HEAD)"
logged build.log scripts/build.sh
if [ -z "$deb" ]; then
  logged package.log scripts/package.sh
  deb=$(tail -n 1 "$findings/package.log")
fi
tools=(build/bin/ulvenar-sandbox-probe build/bin/ulvenar-sandbox-trial "$(dirname "$deb")/bin/ulvenar-run")
for tool in "${tools[@]}"; do
  [ -x "$tool" ] || { echo "test-kernels: $tool is missing" >&2; exit 1; }
done

echo "== a bare Debian 12 root with $(basename "$deb")"
mkdir "$root"
# mount and iproute2 for the guest's init (no service manager does it there),
# passwd for the user, initramfs-tools and kmod for the kernels' initrds.
logged root.log bare_root_make bookworm "$root" initramfs-tools kmod mount iproute2 passwd
cp "$deb" "$root/var/tmp/"
logged package-install.log bare_root_run "$root" sh -c \
  "cd /var/tmp && apt-get install -y --no-install-recommends ./$(basename "$deb")"
rm "$root/var/tmp/$(basename "$deb")"
logged user.log bare_root_run "$root" useradd --create-home --shell /bin/sh "$user"
mkdir -p "$root$guest"
install -m 755 "${tools[@]}" "$root$guest/"
install -m 755 scripts/kernel-guest-init.sh "$root$guest/init"
install -m 644 "$raw" "$root$guest/"
for tool in "${tools[@]}"; do
  # Every library from the package's dependencies, nothing from this machine.
  if bare_root_run "$root" ldd "$guest/$(basename "$tool")" 2>/dev/null | grep 'not found'; then
    echo "test-kernels: $(basename "$tool") lacks libraries in the root" >&2
    exit 1
  fi
done
echo "   the trial, the probe and ulvenar-run find their libraries in the root"

# The initrd loads these itself: nothing in it need know what the machine is.
printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules"
declare -A version
for release in "${releases[@]}"; do
  echo "== the $release kernel"
  apt_dir=/var/tmp/kernels/$release
  mkdir -p "$root$apt_dir/lists/partial" "$root$apt_dir/cache/archives/partial"
  python3 scripts/bare-root.py sources "$release" >"$root$apt_dir/sources.list"
  : >"$root$apt_dir/status"
  bare_root_run "$root" chown -R _apt "$apt_dir" 2>/dev/null
  # That release's archive on its own, beside the root's own apt and apart from it.
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "Dir::State::status=$apt_dir/status")
  logged "kernel-$release.log" bare_root_run "$root" apt-get -q "${apt_options[@]}" update
  package=$(bare_root_run "$root" apt-cache "${apt_options[@]}" show --no-all-versions linux-image-amd64 2>/dev/null |
            python3 "$helper" image-package)
  logged "kernel-$release-download.log" bare_root_run "$root" sh -c \
    "cd $apt_dir && apt-get -q $(printf '%q ' "${apt_options[@]}") download $package"
  debs=("$root$apt_dir"/"$package"_*.deb)
  echo "   $(basename "${debs[0]}")"
  unpacked=$scratch/$release-kernel
  dpkg-deb -x "${debs[0]}" "$unpacked"
  version[$release]=${package#linux-image-}
  [ -f "$unpacked/boot/vmlinuz-${version[$release]}" ] ||
    { echo "test-kernels: $package holds no boot/vmlinuz-${version[$release]}" >&2; exit 1; }
  # Its files put in place by hand: its maintainer scripts want a newer linux-base than Debian 12's.
  cp -a "$unpacked/boot/." "$root/boot/"
  mkdir -p "$root/usr/lib/modules"
  for modules in "$unpacked/lib/modules/${version[$release]}" "$unpacked/usr/lib/modules/${version[$release]}"; do
    if [ -d "$modules" ]; then cp -a "$modules" "$root/usr/lib/modules/"; fi
  done
  rm -rf "$unpacked"
  logged "initrd-$release.log" bare_root_run "$root" sh -c \
    "depmod ${version[$release]} && update-initramfs -c -k ${version[$release]}"
done
rm -rf "$root/var/tmp/kernels"

echo "== the root made into an ext4 image"
for point in $(python3 scripts/bare-root.py mounts "$root"); do umount "$point"; done
image=$scratch/root.img
logged image.log mkfs.ext4 -F -L ulvenar-kernels -d "$root" "$image" "$(python3 "$helper" image-size "$root")"

# run_qemu NAME ARG...: qemu with ARGs, its serial console in findings/NAME.console.log,
# ended after $bound seconds (status 124); qemu_seconds is how long it ran.
run_qemu() {
  local name=$1 start=$SECONDS status=0
  shift
  qemu-system-x86_64 -display none -nodefaults -no-reboot -serial "file:$findings/$name.console.log" "$@" \
    </dev/null >"$findings/$name.qemu.log" 2>&1 &
  qemu_pid=$!
  while kill -0 "$qemu_pid" 2>/dev/null && [ $((SECONDS - start)) -lt "$bound" ]; do sleep 1; done
  if kill -0 "$qemu_pid" 2>/dev/null; then
    stop "$qemu_pid"
    status=124
  else
    wait "$qemu_pid" || status=$?
  fi
  qemu_pid=""
  qemu_seconds=$((SECONDS - start))
  return "$status"
}

echo "== KVM or TCG"
# /dev/kvm may be there and still run no guest (no virtualisation in this
# machine's CPU): a kernel with nothing to mount must get as far as its panic.
accel=(-accel tcg -cpu max)
probe_vmlinuz=$root/boot/vmlinuz-${version[${releases[0]}]}
if [ -c /dev/kvm ] && bound=30 run_qemu kvm-check -accel kvm -cpu host -m 512M -kernel "$probe_vmlinuz" \
     -append "console=ttyS0 panic=-1" && grep -q 'Kernel panic' "$findings/kvm-check.console.log"; then
  accel=(-accel kvm -cpu host)
  echo "KVM runs guests here"
else
  echo "KVM runs no guest here: TCG (software emulation, -cpu max)"
fi
accel_name=${accel[1]}

status=0
rows=()
# boot NAME RELEASE [KERNEL ARGUMENT...]: one boot of RELEASE's kernel, shown (and kept in
# findings/NAME.txt); the guest's own report in findings/NAME.report.
boot() {
  local name=$1 release=$2 ver=${version[$2]} boot_status=0
  shift 2
  local results=$scratch/$name.results
  truncate -s 16M "$results"
  run_qemu "$name" "${accel[@]}" -m 3G -smp 2 \
    -kernel "$root/boot/vmlinuz-$ver" -initrd "$root/boot/initrd.img-$ver" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 init=$guest/init $*" \
    -drive "file=$image,format=raw,if=virtio,snapshot=on" \
    -drive "file=$results,format=raw,if=virtio" || boot_status=$?
  if [ "$boot_status" -eq 124 ]; then echo "test-kernels: $name still running after $bound s; ended" >&2; fi
  python3 "$helper" report-text "$results" >"$findings/$name.report"
  rm -f "$results"
  echo
  python3 "$helper" show "$name ($accel_name)" "$findings/$name.report" "$qemu_seconds" |
    tee "$findings/$name.txt" || boot_status=1
  if [ "$boot_status" -ne 0 ]; then
    status=1
    echo "   (its serial console: $findings/$name.console.log)"
  fi
  rows+=("$name=$findings/$name.report")
}

for release in "${releases[@]}"; do
  boot "$release" "$release"
  if python3 "$helper" wants-lsm "$findings/$release.report" "$root/boot/config-${version[$release]}"; then
    echo "   Landlock is built into ${version[$release]} but not started by default; once more with lsm=:"
    boot "$release-lsm" "$release" lsm=landlock,lockdown,yama,integrity,apparmor
  fi
done

echo
echo "== attempts by kernel (sandbox: as the program runs its decoder; no namespace: --no-namespace)"
python3 "$helper" table "${rows[@]}" | tee "$findings/table.txt"
if [ "$status" -ne 0 ]; then
  echo "test-kernels: a kernel failed (see above and $findings)" >&2
  exit 1
fi
echo "test-kernels: the sandbox holds and the conversion is dcraw's own on ${releases[*]} ($accel_name);" \
  "${SECONDS} s in all"
