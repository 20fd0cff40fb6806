#!/usr/bin/env bash
# Tries the README's two set-up commands as a newcomer meets them, on a bare
# Debian root of its own: a root of RELEASE made with mmdebstrap from the
# Debian archive this machine's apt uses, holding the essential packages,
# apt, git and certificates and nothing else (scripts/bare-root.sh); a clone
# of this repository's committed HEAD in it, with nothing beside it. Inside,
# as root with CI=true: the README test command (scripts/test.sh), then
# scripts/run.sh on a virtual screen, photographed once its window shows.
# Prints the test counts, the times, and what apt installed for each. The
# root is unmounted and removed on every way out; the screenshot and the
# logs stay in findings/debian-RELEASE/ (or $ULVENAR_FINDINGS_DIR).
#
# Usage: scripts/test-debian.sh RELEASE      (as root; bookworm or trixie)
set -euo pipefail
cd "$(dirname "$0")/.."

release=${1:-}
case "$release" in
  bookworm|trixie) ;;
  *) echo "usage: scripts/test-debian.sh bookworm|trixie" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "test-debian: needs root (mmdebstrap, mount, chroot)" >&2; exit 1; }
scripts/install-deps.sh bare-root
source scripts/stop-process.sh
source scripts/bare-root.sh

findings=$(realpath -m "${ULVENAR_FINDINGS_DIR:-findings/debian-$release}")
rm -rf "$findings"
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ulvenar-debian.XXXXXX")
root=$scratch/root
checkout=/opt/ulvenar
cleanup() {
  if [ -d "$root" ]; then
    bare_root_take_down "$root" || return
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

packages() { bare_root_run "$root" dpkg-query -W -f='${Package} ${Version}\n' 2>/dev/null; }
# Runs a step of the newcomer's in the checkout; its output goes to LOG, its
# time in seconds to the variable TIME_NAME.
timed_in_checkout() {
  local log=$1 time_name=$2
  shift 2
  local start=$SECONDS status=0
  bare_root_run "$root" env CI=true bash -c "cd $checkout && $*" >"$log" 2>&1 || status=$?
  printf -v "$time_name" '%d' $((SECONDS - start))
  return "$status"
}

echo "== a bare $release root"
mkdir "$root"
bare_root_make "$release" "$root" git ca-certificates
packages >"$scratch/packages-bare"
echo "$(wc -l <"$scratch/packages-bare") packages in the bare root"

echo "== a clone of HEAD ($(git rev-parse --short HEAD)), nothing beside it"
git clone -q --no-hardlinks "$(pwd)" "$root$checkout"

echo "== the README test command: scripts/test.sh"
test_status=0
timed_in_checkout "$findings/test.log" test_seconds scripts/test.sh || test_status=$?
packages >"$scratch/packages-tested"
grep -E '^[0-9]+% tests passed|^The following tests FAILED|^\s+[0-9]+ - ' "$findings/test.log" || true
echo "scripts/test.sh: exit status $test_status, $test_seconds s; its log: $findings/test.log"

echo "== scripts/run.sh on a virtual screen"
run_status=0
timed_in_checkout "$findings/run.log" run_seconds \
  scripts/screenshot.sh --scenario run --out /tmp/window.png || run_status=$?
if [ -f "$root/tmp/window.png" ]; then cp "$root/tmp/window.png" "$findings/window.png"; fi
echo "scripts/run.sh: exit status $run_status, $run_seconds s to a photographed window: $findings/window.png"

echo "== what apt installed for scripts/test.sh"
python3 scripts/bare-root.py new-packages "$scratch/packages-bare" "$scratch/packages-tested" >"$findings/apt-test.txt"
tail -n 1 "$findings/apt-test.txt"
echo "   (the list: $findings/apt-test.txt)"
echo "== what apt installed for scripts/run.sh after it"
packages >"$scratch/packages-run"
python3 scripts/bare-root.py new-packages "$scratch/packages-tested" "$scratch/packages-run"

bare_root_take_down "$root"
if [ "$test_status" -ne 0 ] || [ "$run_status" -ne 0 ] || [ ! -f "$findings/window.png" ]; then
  echo "test-debian: the newcomer's set-up fails on $release" >&2
  exit 1
fi
echo "test-debian: both README commands hold on a bare $release; ${SECONDS} s in all"
