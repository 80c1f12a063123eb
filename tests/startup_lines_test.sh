#!/usr/bin/env bash
# The README's start-up line for one shell, in that shell for real: started
# interactively under tmux with the line in its start-up file, once with
# brevio on PATH and once without, the screen read back with capture-pane;
# then run non-interactively on the same file. The man page must show the
# same lines.
#
#   startup_lines_test.sh bash|zsh|fish BREVIO TOP MANPAGE   (TOP: the checkout)
set -euo pipefail
shell=$1 brevio=$2 top=$3 manpage=$4
shell_path=$(command -v "$shell") || { echo "$shell is not installed"; exit 1; }
tmp=$(mktemp -d)
# A socket in the test's own folder: a name from the PID would be another
# run's in another PID namespace.
socket=$tmp/tmux
# tmux runs the window's command through its SHELL with its own
# environment: none of the caller's (a locale that is not installed has
# bash warn on the screen), only what the shell under test is given.
tmux_() { env -i PATH=/usr/bin:/bin SHELL=/bin/sh TERM=xterm-256color tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "$shell start-up line: $*"; exit 1; }

# The fenced block after "<!-- readme: startup-SHELL -->".
line=$("$(dirname "$0")/readme_marker.sh" --fenced "startup-$shell" "$top") || fail "no startup-$shell block"
# The man page's text of it: roff escapes of '-' and '\' undone.
man_text=$(sed -e 's/\\-/-/g' -e 's/\\e/\\/g' "$manpage")
while IFS= read -r l; do
  grep -qxF -- "$l" <<<"$man_text" || fail "the man page lacks: $l"
done <<<"$line"

home=$tmp/home
with=$tmp/with-brevio
without=$tmp/without-brevio
mkdir -p "$home/.config/fish" "$with" "$without"
ln -s "$brevio" "$with/brevio"
# A prompt that shows the last exit status, then the README's line, last.
case $shell in
bash) rc=$home/.bashrc; printf '%s\n' "PS1='[\$?]\$ '" "$line" >"$rc" ;;
zsh) rc=$home/.zshrc; printf '%s\n' "PROMPT='[%?]%# '" "$line" >"$rc" ;;
fish) rc=$home/.config/fish/config.fish
  printf '%s\n' 'function fish_prompt; echo -n "[$status]> "; end' "$line" >"$rc" ;;
esac

screen_of() { # PATH: the screen of an interactive shell at its first prompt
  local command
  command=$(printf '%q ' env -i HOME="$home" PATH="$2" TERM=xterm-256color LANG=C.UTF-8 "$shell_path" -i)
  tmux_ new-session -d -s "$1" -x 120 -y 40 "$command"
  local screen=""
  for _ in $(seq 100); do
    screen=$(tmux_ capture-pane -p -t "$1" 2>&1) || fail "the shell ended: $screen"
    if grep -Eq '^\[[0-9]+\][$%#>] ?$' <<<"$screen"; then break; fi
    sleep 0.1
  done
  tmux_ kill-session -t "$1" 2>/dev/null || true
  printf '%s\n' "$screen" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

on_path=$(screen_of with "$with")
for text in "welcome, " "host" "distro" "shell" "cpu" "kernel" "uptime"; do
  grep -qF "$text" <<<"$on_path" || fail "no '$text' on the screen with brevio on PATH:
$on_path"
done
[ "$(tail -1 <<<"$on_path" | grep -Eo '^\[[0-9]+\]')" = "[0]" ] ||
  fail "the first prompt is not [0] with brevio on PATH:
$on_path"
! grep -qi "welcome to fish" <<<"$on_path" || fail "two greetings:
$on_path"

off_path=$(screen_of without "$without")
case $off_path in
'[0]$' | '[0]#' | '[0]%' | '[0]>') ;;
*) fail "without brevio the screen is not just a prompt at [0]:
$off_path" ;;
esac

# Non-interactive shells that read the same file print nothing.
quiet() { # COMMAND...
  local out
  out=$(env -i HOME="$home" PATH="$with" "$@" 2>&1) || fail "'$*' failed: $out"
  [ -z "$out" ] || fail "'$*' printed: $out"
}
case $shell in
bash) quiet BASH_ENV="$rc" "$shell_path" -c true ;;
zsh) quiet "$shell_path" -c ". $rc" ;;
fish) quiet "$shell_path" -c true ;;
esac
echo "$shell start-up line: report with brevio, a bare prompt at [0] without, silent when not interactive"
