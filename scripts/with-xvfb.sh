#!/usr/bin/env bash
# Runs a program on a private virtual X screen and takes the screen down
# afterwards, whatever happened: the end-to-end tests and the screenshots
# both start their screen here.
#
# Usage: scripts/with-xvfb.sh [--dpi N] PROGRAM [ARGUMENTS...]
#
# Xvfb picks a free display number itself (-displayfd), so several of these
# can run side by side. The screen only accepts clients that hold its cookie,
# which lives in a private folder with the rest of the run's files. The
# program sees DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and QT_QPA_PLATFORM=xcb;
# its exit status is this script's. The screen: 1280x1024, 24 bits, 96 dots
# per inch unless --dpi says otherwise.
set -euo pipefail

dpi=96
while [ $# -gt 0 ]; do
  case "$1" in
    --dpi)
      [ $# -ge 2 ] || { echo "with-xvfb: --dpi needs a number" >&2; exit 2; }
      dpi=$2
      shift 2
      ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: with-xvfb.sh [--dpi N] PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
case "$dpi" in
  ''|*[!0-9]*) echo "with-xvfb: --dpi takes a whole number, not '$dpi'" >&2; exit 2 ;;
esac
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-xvfb: $tool is missing (scripts/install-deps.sh test installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-xvfb.XXXXXX")
xvfb_pid=""
program_pid=""
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stop-process.sh"
cleanup() {
  if [ -n "$program_pid" ]; then stop "$program_pid"; fi
  if [ -n "$xvfb_pid" ]; then stop "$xvfb_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A timeout or Ctrl+C still takes the screen down.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The server reads every cookie in its file, whatever display it is filed
# under; clients look theirs up by display number, added once it is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$work/Xauthority"
xauth -q -f "$work/Xauthority" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

# By default the server resets whenever its last client leaves, and refuses
# connections meanwhile: a program started right after another one ended
# could not reach the screen.
Xvfb -displayfd 3 -auth "$work/Xauthority" -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=":$(head -n1 "$work/display")"
xauth -q -f "$work/Xauthority" add "$display" MIT-MAGIC-COOKIE-1 "$cookie"

mkdir -m 700 "$work/runtime"
# In the background, so that a signal to this script is handled at once
# rather than after the program ends.
DISPLAY=$display XAUTHORITY="$work/Xauthority" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  "$@" <&0 &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
