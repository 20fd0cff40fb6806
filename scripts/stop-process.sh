# Sourced by the scripts that start helpers (X servers, compositors, the
# program): `stop PID` asks a child process to end, insists after five
# seconds, and reaps it, so that no way out leaves it running.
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
