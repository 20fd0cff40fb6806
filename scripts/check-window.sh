#!/usr/bin/env bash
# Starts the program on the current X screen and checks what a desktop sees of
# it: its window is shown with the class its desktop entry names, it reports
# the decoder's sandbox on standard error when ULVENAR_REPORT_SANDBOX=1, and it
# makes its private temporary folder. Then it is sent SIGTERM, as a session
# ending would, and must exit with status 0 and its folder gone.
# Usage: scripts/with-xvfb.sh scripts/check-window.sh PROGRAM
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/with-xvfb.sh scripts/check-window.sh PROGRAM" >&2
  exit 2
fi
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check-window: $*" >&2
  echo "check-window: the program's standard error:" >&2
  cat "$work/err" >&2 || true
  exit 1
}

mkdir "$work/tmp"
ULVENAR_REPORT_SANDBOX=1 TMPDIR="$work/tmp" "$program" >"$work/out" 2>"$work/err" &
pid=$!

# The window exists a moment before it is mapped.
window=""
shown=""
for _ in $(seq 150); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Ulvenar"/ { print $1; exit }')
  if [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    shown=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it showed a window"
  sleep 0.1
done
[ -n "$window" ] || fail "no window called Ulvenar appeared"
[ -n "$shown" ] || fail "the window $window was never shown"
class=$(xprop -id "$window" WM_CLASS)
# The desktop entry's StartupWMClass.
[[ $class == *'"ulvenar"' ]] || fail "the window's class is not ulvenar: $class"
echo "check-window: window $window shown, $class"

grep -q '^ulvenar: decoder sandbox: ' "$work/err" || fail "no sandbox report on standard error"
grep '^ulvenar: decoder sandbox: ' "$work/err"
folders=("$work/tmp/ulvenar-$pid-"*)
[ -d "${folders[0]}" ] || fail "no private folder ulvenar-$pid-* in TMPDIR"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status, not 0"
[ ! -e "${folders[0]}" ] || fail "the private folder ${folders[0]} is left after the end"
echo "check-window: SIGTERM ended it with status 0, its private folder removed"
