#!/usr/bin/env bash
# Photographs the window on a virtual X screen of a chosen density.
#
# Usage: scripts/screenshot.sh [--dpi 96|192|N] [--scenario empty|run|idle|busy|convert|bad] [--out FILE.png]
#
#   empty    the program as it starts (build/bin/ulvenar)
#   run      the program as scripts/run.sh builds and starts it, as a
#            newcomer does (the build may take minutes: the window is
#            waited for that long)
#   idle     the window with three raw files listed and a folder proposed
#   busy     the same window in its busy state, the progress panel showing
#   convert  the three files converted to JPEG through the window; the
#            picture shows the summary message over the window
#   bad      the undecodable samples of tests/data/bad listed and
#            converted; the picture shows the decoder's failure message
#
# Scenarios other than "empty" use ulvenar-screenshot-scene from the test
# build, which drives the real window with the real dialogs and makes its own
# raw fixtures. Build folder: $ULVENAR_BUILD_DIR (default build/).
# The screen comes from scripts/with-xvfb.sh, at the chosen density; the
# density reaches Qt the way a desktop's Xft.dpi setting would (QT_FONT_DPI).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stop-process.sh

# On the screen: starts the program, waits for its window and photographs it.
# Usage: photograph SCENARIO OUT PROGRAM [ARGUMENTS...]
photograph() {
  local scenario=$1 out=$2
  shift 2
  work=$(mktemp -d)
  app_pid=""
  cleanup() {
    if [ -n "$app_pid" ]; then stop "$app_pid"; fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP

  ULVENAR_SCENE_DIR=$work "$@" >"$work/app.log" 2>&1 &
  app_pid=$!

  # Wait for the window to be mapped, then give it a moment to settle.
  local tenths=150
  [ "$scenario" = run ] && tenths=6000
  for _ in $(seq "$tenths"); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Ulvenar"' && break
    kill -0 "$app_pid" 2>/dev/null || { echo "screenshot: the program ended early:" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 0.1
  done
  local settle=1
  case "$scenario" in convert|bad) settle=${ULVENAR_CONVERT_WAIT:-10} ;; esac
  # In the background, so that a signal ends the wait at once.
  sleep "$settle" &
  wait $!

  # The screen has no desktop behind the window: keep what is drawn, the
  # window and any message box over it, and drop the empty black around them.
  import -window root "$out"
  convert "$out" -bordercolor black -border 1 -trim +repage "$out"
  echo "$out"
}

# with-xvfb.sh runs this script again on its screen, told so by --on-screen.
if [ "${1:-}" = --on-screen ]; then
  shift
  photograph "$@"
  exit 0
fi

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
  run) program=(scripts/run.sh) ;;
  idle|busy|convert|bad) program=("$build/bin/ulvenar-screenshot-scene" "$scenario") ;;
  *) echo "screenshot: unknown scenario '$scenario'" >&2; exit 2 ;;
esac
if [ ! -x "${program[0]}" ]; then
  echo "screenshot: ${program[0]} is not built (scripts/build.sh builds it)" >&2
  exit 1
fi

export QT_FONT_DPI=$dpi
exec scripts/with-xvfb.sh --dpi "$dpi" scripts/screenshot.sh --on-screen "$scenario" "$out" "${program[@]}"
