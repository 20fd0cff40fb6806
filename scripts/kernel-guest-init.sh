#!/bin/sh
# The first and only process of a guest that scripts/test-kernels.sh boots
# (init=/opt/kernel-test/init): no service manager, so that what the
# sandbox meets is the kernel's own defaults and nothing a boot set up. It
# mounts what a booted machine has, runs the sandbox trial twice and one
# conversion of a real raw file as the unprivileged user, and writes what it
# saw to the second disk (/dev/vdb, raw text ended by zeros), which the host
# reads back once the guest is off; the serial console gets the same text
# for whoever debugs a boot that never got that far. Sysctls are left as the
# kernel set them: a user's machine has no one to change them.
#
# Each section starts with a line "== NAME [FACT...]"; times are the guest's
# /proc/uptime in seconds, turned into durations by scripts/test-kernels.py.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

here=/opt/kernel-test
user=photographer
raw=$here/RAW_CANON_D30_SRGB.CRW
report=/tmp/kernel-test-report

# The initrd hands over /proc, /sys and /dev already mounted.
mounted() { mountpoint -q "$1" || mount -t "$2" ${3:+-o "$3"} "$2" "$1"; }
mounted /proc proc
mounted /sys sysfs
mounted /dev devtmpfs
mkdir -p /dev/pts /dev/shm
mounted /dev/pts devpts
mounted /dev/shm tmpfs mode=1777,nosuid,nodev
mounted /tmp tmpfs mode=1777,nosuid,nodev
mounted /sys/kernel/security securityfs
# The trial's stand-in for a local service listens on 127.0.0.1.
ip link set lo up

uptime() { cut -d' ' -f1 /proc/uptime; }
say() { echo "$*" >>"$report"; echo "$*" >/dev/console; }

# The first uptime is how long the kernel and its initrd took to reach us.
say "== init $(uptime)"
say "== uname"
say "$(uname -r)"
say "== lsm"
say "$(cat /sys/kernel/security/lsm 2>/dev/null || echo unknown)"
say "== cmdline"
say "$(cat /proc/cmdline)"
say "== userns"
for setting in kernel/unprivileged_userns_clone user/max_user_namespaces; do
  if [ -r "/proc/sys/$setting" ]; then
    say "$setting $(cat "/proc/sys/$setting")"
  else
    say "$setting absent"
  fi
done

# step NAME COMMAND...: COMMAND as the user, its output and status in the report.
step() {
  name=$1
  shift
  say "== step $name start $(uptime)"
  setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- "$@" >/tmp/step-output 2>&1
  status=$?
  cat /tmp/step-output >>"$report"
  cat /tmp/step-output >/dev/console
  say "== step $name end $(uptime) status $status"
}

step trial "$here/ulvenar-sandbox-trial" "$here/ulvenar-sandbox-probe"
step trial-no-namespace "$here/ulvenar-sandbox-trial" "$here/ulvenar-sandbox-probe" --no-namespace
step convert "$here/ulvenar-run" --format tiff --decoder-dir /usr/lib/ulvenar/ /tmp/converted "$raw"
# shellcheck disable=SC2016 # $1 is the inner shell's: the raw file handed to it
step reference sh -c '/usr/lib/ulvenar/dcraw -T -c "$1" >/tmp/reference.tiff' sh "$raw"

converted=/tmp/converted/RAW_CANON_D30_SRGB.tiff
if [ ! -f "$converted" ] || [ ! -f /tmp/reference.tiff ]; then
  say "== compare missing"
elif cmp -s "$converted" /tmp/reference.tiff; then
  say "== compare identical $(wc -c <"$converted")"
else
  say "== compare differ $(wc -c <"$converted") $(wc -c </tmp/reference.tiff)"
fi
say "== done $(uptime)"

dd if="$report" of=/dev/vdb bs=64k conv=fsync 2>/dev/null
sync
# No service manager to hand the power off to; the host's qemu ends with it.
echo o >/proc/sysrq-trigger
sleep 60
