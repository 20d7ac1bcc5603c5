#!/usr/bin/env bash
# Measures the Esc wait of the terminal front end in tmux, with the
# terminal test program's probe (QJ7_TERMINAL_PROBE):
#   - for each gap, whether ESC, a pause of that many milliseconds, then
#     "[D" still reads as Left (4B00) or as Esc and two typed keys;
#   - how long a lone Esc takes to arrive, from the moment it is sent.
# Usage: tools/measure_escape_wait.sh BUILD_DIR [ESCDELAY]
set -euo pipefail
build=${1:?build directory}
escdelay=${2:-}
probe="$build/tests/test_terminal"
work=$(mktemp -d "${TMPDIR:-/tmp}/qj7esc.XXXXXX")
trap 'tmux -S "$work/s" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
now_ms() { date +%s%3N; }
start_probe() {
  tmux -S "$work/s" kill-server 2>/dev/null || true
  rm -f "$work/keys.log"
  tmux -S "$work/s" -f /dev/null new-session -d -x 80 -y 25 \
    env TERM=xterm-256color LANG=C.UTF-8 ${escdelay:+ESCDELAY=$escdelay} QJ7_TERMINAL_PROBE="$work/keys.log" "$probe"
  tmux -S "$work/s" set -g escape-time 0 >/dev/null
  until [ -f "$work/keys.log" ]; do sleep 0.01; done
}
echo "ESCDELAY=${escdelay:-unset}"
for gap in 0 20 40 50 60 80 90 100 110 120 150 200; do
  start_probe
  tmux -S "$work/s" send-keys -H 1b \; run-shell "sleep $(printf '0.%03d' "$gap")" \; send-keys -l '[D' \; send-keys -l z
  until grep -q 2C7A "$work/keys.log" 2>/dev/null; do sleep 0.01; done
  echo "gap ${gap} ms: $(grep -v 2C7A "$work/keys.log" | tr '\n' ' ')"
done
for run in 1 2 3 4 5; do
  start_probe
  before=$(now_ms)
  tmux -S "$work/s" send-keys -H 1b
  until grep -q 011B "$work/keys.log" 2>/dev/null; do sleep 0.002; done
  echo "Esc $run: $(( $(now_ms) - before )) ms"
done
