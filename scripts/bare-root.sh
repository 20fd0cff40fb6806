# Sourced by the scripts that try things on a bare Debian root of their own
# (test-debian.sh, test-package.sh --bare); they run as root. Needs
# stop-process.sh sourced first, mmdebstrap and python3.
#
#   bare_root_make RELEASE ROOT [PACKAGE...]
#       Makes ROOT (an empty folder) a bare root of RELEASE (bookworm, trixie)
#       with mmdebstrap from the Debian archives this machine's apt uses:
#       variant apt (the essential packages and apt) and the PACKAGEs, nothing
#       else. Mounts its own /proc, /sys, /dev (a devtmpfs, as a booted
#       machine has, with /dev/fuse and the loop devices), shared memory and
#       terminals; nothing a package installs is started as a service. The
#       package lists are kept.
#   bare_root_run ROOT COMMAND...
#       Runs COMMAND in the root as root, in a clean environment (PATH, HOME,
#       LANG; a TMPDIR of this machine means nothing there), shown on stderr
#       with the time it took.
#   bare_root_take_down ROOT
#       Ends what still runs in the root, undoes its mounts (ours and any an
#       interrupted mmdebstrap left) and removes it, without crossing into
#       another file system; a root still mounted is left in place (status 1).

bare_root_make() {
  local release=$1 root=$2
  shift 2
  local include=""
  [ $# -eq 0 ] || include="--include=$(IFS=,; echo "$*")"
  local sources_text
  sources_text=$(python3 "$(dirname "${BASH_SOURCE[0]}")/bare-root.py" sources "$release")
  echo "$sources_text"
  local sources
  mapfile -t sources <<<"$sources_text"
  # apt downloads as its own user, who must reach the root's folders.
  chmod 755 "$(dirname "$root")"
  _bare_root_step mmdebstrap --variant=apt ${include:+"$include"} --skip=cleanup/apt/lists "$release" "$root" \
    "${sources[@]}"
  _bare_root_step mount -t proc proc "$root/proc"
  _bare_root_step mount -t sysfs -o ro sysfs "$root/sys"
  _bare_root_step mount -t devtmpfs devtmpfs "$root/dev"
  _bare_root_step mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  _bare_root_step mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  _bare_root_step mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
}

bare_root_run() {
  local root=$1
  shift
  { printf '+ chroot %q' "$root"; printf ' %q' "$@"; printf '\n'; } >&2
  local TIMEFORMAT='   (%1R s)'
  time chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

bare_root_take_down() {
  local root=$1 pid point helper
  helper="$(dirname "${BASH_SOURCE[0]}")/bare-root.py"
  for pid in $(python3 "$helper" processes "$root"); do stop "$pid"; done
  for point in $(python3 "$helper" mounts "$root"); do
    umount "$point" 2>/dev/null || umount --lazy "$point" || true
  done
  if [ -n "$(python3 "$helper" mounts "$root")" ]; then
    echo "bare-root: still mounted under $root; it is left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# A command shown on stderr, with the time it took.
_bare_root_step() {
  { printf '+'; printf ' %q' "$@"; printf '\n'; } >&2
  local TIMEFORMAT='   (%1R s)'
  time "$@"
}
