# shellcheck shell=bash
# The tests' static server on 127.0.0.1 (loopback_server.py), started and
# stopped by the test that sources this file (not run).
loopback_pid=""
# Serves DIR on a port the kernel picks, writing its messages to LOG: sets
# loopback_pid and loopback_port, or says why not and fails.
start_loopback_server() { # DIR LOG
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/loopback_server.py" "$1" >"$2.port" 2>"$2" &
  loopback_pid=$!
  for _ in $(seq 50); do [ -s "$2.port" ] && break; sleep 0.1; done
  loopback_port=$(cat "$2.port")
  [ -n "$loopback_port" ] || { echo "the server did not start: $(cat "$2")"; return 1; }
}
stop_loopback_server() {
  [ -n "$loopback_pid" ] || return 0
  kill "$loopback_pid" 2>/dev/null || true
  wait "$loopback_pid" 2>/dev/null || true
  loopback_pid=""
}
