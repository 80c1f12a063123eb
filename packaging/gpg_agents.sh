# shellcheck shell=bash
# gpg starts an agent (and may start dirmngr or keyboxd) for each home
# folder it works in, and leaves it running after it exits: a test or a
# check that makes keyrings, or runs a tool that does (dnf, zypper), stops
# them when it ends (sourced, not run).

# The daemons' names, as pgrep -x takes them.
gpg_daemons='gpg-agent|dirmngr|keyboxd|scdaemon'

# Stops every gpg daemon whose home folder is DIR or lies under it.
stop_gpg_agents() { # DIR...
  local dir pid args i home stopped=()
  for pid in $(pgrep -x "$gpg_daemons" || true); do
    mapfile -d '' -t args 2>/dev/null <"/proc/$pid/cmdline" || continue
    home=""
    for i in "${!args[@]}"; do
      if [ "${args[$i]}" = --homedir ]; then home=${args[$((i + 1))]:-}; fi
    done
    [ -n "$home" ] || continue
    for dir in "$@"; do
      if [ "$home" = "$dir" ] || [[ $home == "${dir%/}/"* ]]; then
        kill "$pid" 2>/dev/null && stopped+=("$pid")
        break
      fi
    done
  done
  # They remove their sockets as they go: wait for that, briefly.
  for pid in "${stopped[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
