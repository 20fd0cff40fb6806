#!/usr/bin/env bash
# Runs a program on a private virtual X screen and takes the screen down
# afterwards, whatever happened.
#
# Usage: run-under-xvfb.sh PROGRAM [ARGUMENTS...]
#
# Xvfb picks a free display number itself (-displayfd), so several of these
# can run side by side. The screen only accepts clients that hold its cookie,
# which lives in a private folder with the rest of the run's files. The
# program sees DISPLAY, XAUTHORITY and QT_QPA_PLATFORM=xcb; its exit status is
# this script's. The screen: 1280x1024, 24 bits, 96 dots per inch.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: run-under-xvfb.sh PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null; then
    echo "run-under-xvfb: $tool is missing (scripts/install-deps.sh test installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-xvfb.XXXXXX")
xvfb_pid=""
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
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

Xvfb -displayfd 3 -auth "$work/Xauthority" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run-under-xvfb: Xvfb did not start:" >&2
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
