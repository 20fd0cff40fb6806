#!/usr/bin/env bash
# Photographs the window as a Wayland desktop shows it: starts a headless
# weston of its own (pixman renderer, desktop shell, screenshots allowed by
# --debug) with XDG_RUNTIME_DIR in a private temporary folder, runs the
# program there with QT_QPA_PLATFORM=wayland, takes the screen with
# weston-screenshooter and stops everything on every way out.
#
# Usage: scripts/screenshot-wayland.sh [--program PATH] [--out FILE.png]
#   --program  the program to run (default: $ULVENAR_BUILD_DIR/bin/ulvenar,
#              build/ unless set; /usr/bin/ulvenar for an installed package)
#   --out      where the picture goes (default: docs/screenshot-wayland.png)
set -euo pipefail
cd "$(dirname "$0")/.."

program=${ULVENAR_BUILD_DIR:-build}/bin/ulvenar
out=docs/screenshot-wayland.png
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "screenshot-wayland: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ ! -x "$program" ]; then
  echo "screenshot-wayland: $program is not there (scripts/build.sh builds it)" >&2
  exit 1
fi
scripts/install-deps.sh wayland

work=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-wayland.XXXXXX")
mkdir -m 700 "$work/runtime"
mkdir "$work/tmp" "$work/shots"
weston_pid=""
app_pid=""
source scripts/stop-process.sh
cleanup() {
  if [ -n "$app_pid" ]; then stop "$app_pid"; fi
  if [ -n "$weston_pid" ]; then stop "$weston_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
fail() {
  echo "screenshot-wayland: $1" >&2
  [ -f "$2" ] && tail -n 20 "$2" >&2
  exit 1
}

export XDG_RUNTIME_DIR=$work/runtime
socket=ulvenar-$$
# Weston leaves its shell and keyboard helpers behind when it ends (or starts
# them anew just then); reap-children.py ends and reaps them.
python3 scripts/reap-children.py weston --backend=headless-backend.so --use-pixman --width=1024 --height=720 --socket="$socket" \
  --debug --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || fail "weston ended at start:" "$work/weston.log"
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston made no socket:" "$work/weston.log"

# The protocol log tells when the window has its title and so is on its way
# to the screen; there is no window list to ask as on X.
WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland TMPDIR=$work/tmp WAYLAND_DEBUG=client \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 150); do
  grep -q 'set_title("Ulvenar")' "$work/app.log" && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early:" "$work/app.log"
  sleep 0.1
done
grep -q 'set_title("Ulvenar")' "$work/app.log" || fail "no window appeared:" "$work/app.log"
# Time for the first frames to be drawn; in the background so a signal ends it.
sleep 2 &
wait $!

(cd "$work/shots" && WAYLAND_DISPLAY=$socket weston-screenshooter) || fail "weston-screenshooter failed:" "$work/weston.log"
shots=("$work"/shots/*.png)
[ -f "${shots[0]}" ] || fail "weston-screenshooter wrote no picture" "$work/weston.log"
mkdir -p "$(dirname "$out")"
cp "${shots[0]}" "$out"
echo "$out"
