#!/usr/bin/env bash
# Photographs the window on a virtual X screen of a chosen density.
#
# Usage: scripts/screenshot.sh [--dpi 96|192|N] [--scenario empty|idle|busy|convert|bad] [--out FILE.png]
#
#   empty    the program as it starts (build/bin/ulvenar)
#   idle     the window with three raw files listed and a folder proposed
#   busy     the same window in its busy state, the progress panel showing
#   convert  the three files converted to JPEG through the window; the
#            picture shows the summary message over the window
#   bad      the undecodable samples of ../shared/samples/bad listed and
#            converted; the picture shows the decoder's failure message
#
# Scenarios other than "empty" use ulvenar-screenshot-scene from the test
# build, which drives the real window with the real dialogs and makes its own
# raw fixtures. Build folder: $ULVENAR_BUILD_DIR (default build/).
# The density reaches Qt the way a desktop's Xft.dpi setting would (QT_FONT_DPI).
set -euo pipefail
cd "$(dirname "$0")/.."

dpi=96
scenario=empty
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dpi) dpi=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "screenshot: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
build=${ULVENAR_BUILD_DIR:-build}
out=${out:-screenshot-$scenario-${dpi}dpi.png}

case "$scenario" in
  empty) program=("$build/bin/ulvenar") ;;
  idle|busy|convert|bad) program=("$build/bin/ulvenar-screenshot-scene" "$scenario") ;;
  *) echo "screenshot: unknown scenario '$scenario'" >&2; exit 2 ;;
esac
if [ ! -x "${program[0]}" ]; then
  echo "screenshot: ${program[0]} is not built (scripts/build.sh builds it)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
# Asks a process to end, and insists after a few seconds.
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -n "$app_pid" ] && stop "$app_pid"
  [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "screenshot: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM
export QT_FONT_DPI=$dpi
export ULVENAR_SCENE_DIR=$work

"${program[@]}" >"$work/app.log" 2>&1 &
app_pid=$!

# Wait for the window to be mapped, then give it a moment to settle.
for _ in $(seq 150); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Ulvenar"' && break
  kill -0 "$app_pid" 2>/dev/null || { echo "screenshot: the program ended early:" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
settle=1
case "$scenario" in convert|bad) settle=${ULVENAR_CONVERT_WAIT:-10} ;; esac
sleep "$settle"

import -window root "$out"
echo "$out"
