#!/usr/bin/env bash
# Start-up time: starts the player under Xvfb with one file, measures the time
# until its window is visible, several runs, and prints the median; the same
# for the VLC program's own window on the same file, for comparison.
#   bench/startup.sh [RUNS]      (build first: scripts/build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${ROZODID_BUILD_DIR:-$here/build}"
runs="${1:-7}"
media=$("$here/scripts/make-test-media" "$build/test-media" | tail -1)/clip_a.mp4

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

home=$(mktemp -d)
export HOME=$home QT_QPA_PLATFORM=xcb

# time_until_window NAME CMD...: seconds from start until a visible window named NAME.
time_until_window() {
  local name=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  local pid=$!
  until xdotool search --onlyvisible --name "$name" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "failed"; return; fi
    sleep 0.005
  done
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up run each, so both start from a warm disk cache.
time_until_window "^Rozodid" "$build/rozodid" "$media" >/dev/null
ours=$(for _ in $(seq "$runs"); do time_until_window "^Rozodid" "$build/rozodid" "$media"; done | median)
echo "rozodid: median ${ours} s to a visible window over $runs runs"
if command -v vlc >/dev/null; then
  # The VLC program refuses to run as root; run it as an unprivileged user then.
  vlc_cmd=(vlc --no-audio --intf dummy "$media")
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$home"; cp "$media" "$home/"; chmod 644 "$home/$(basename "$media")"
    vlc_cmd=(runuser -u nobody -- env HOME="$home" DISPLAY="$DISPLAY" vlc --no-audio --intf dummy "$home/$(basename "$media")")
  fi
  time_until_window "VLC" "${vlc_cmd[@]}" >/dev/null
  theirs=$(for _ in $(seq "$runs"); do time_until_window "VLC" "${vlc_cmd[@]}"; done | median)
  echo "vlc:     median ${theirs} s to a visible window over $runs runs"
fi
rm -rf "$home"
