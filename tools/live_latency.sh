#!/bin/bash
# The latency from a mouse move to its frame in the window's 3-D view, with synthetic X
# events. Run it under a display, e.g.
#   xvfb-run -s "-screen 0 1600x1000x24" bash tools/live_latency.sh build/app/vorlen examples/cmos_stack
# It opens the window on the example (its own grid), waits until the run has ended, then
# presses the left button in the middle of the picture and moves the mouse MOVES times by
# 4 pixels every INTERVAL seconds (an orbit), each move sent by xdotool with the time taken
# just before it. The program's traces (VORLEN_TRACE) give when each frame was asked for
# and when it was painted; the latency of a move is the time from its sending to the
# painting of the first frame asked for after it. Prints the median, 90th percentile and
# largest latency in milliseconds, and the frames painted during the drag.
set -euo pipefail
VORLEN=${1:?usage: live_latency.sh VORLEN EXAMPLE_DIR [MOVES] [INTERVAL]}
EXAMPLE=${2:?usage: live_latency.sh VORLEN EXAMPLE_DIR [MOVES] [INTERVAL]}
MOVES=${3:-60}
INTERVAL=${4:-0.03}
for tool in xdotool python3; do
  command -v "$tool" > /dev/null || { echo "live_latency: $tool is missing" >&2; exit 3; }
done
[ -n "${DISPLAY:-}" ] || { echo "live_latency: no display (run under xvfb-run)" >&2; exit 3; }
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
VORLEN_TRACE=1 "$VORLEN" gui "$EXAMPLE/layout.gds" "$EXAMPLE/process.txt" 2> "$work/trace" > /dev/null &
pid=$!
# The window is up when it is mapped; the run has ended when every step's picture is
# taken (the lines of the file that start with a command, less settings, location, gds).
window=$(xdotool search --sync --onlyvisible --class 'vorlen' | head -1)
steps=$(($(grep -c '^[a-z]' "$EXAMPLE/process.txt" || true) - 3))
for _ in $(seq 1 600); do
  [ "$(grep -c 'Picture [0-9]*:' "$work/trace" || true)" -ge "$steps" ] && break
  sleep 0.1
done
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
# The render area is the upper part of the client area.
x=$((X + WIDTH / 2)) y=$((Y + HEIGHT / 4))
xdotool mousemove --sync "$x" "$y"
xdotool mousedown 1
sleep 0.3
: > "$work/moves"
for i in $(seq 1 "$MOVES"); do
  x=$((x + 4))
  date +%s%6N >> "$work/moves"
  xdotool mousemove "$x" "$y"
  sleep "$INTERVAL"
done
sleep 0.5
xdotool mouseup 1
sleep 0.5
python3 - "$work/moves" "$work/trace" << 'PY'
import re, sys
moves = [int(l) for l in open(sys.argv[1]) if l.strip()]
requested, painted = [], []
for line in open(sys.argv[2]):
    m = re.match(r'Live frame (\d+) (requested|painted) at (\d+) us', line)
    if m:
        (requested if m.group(2) == 'requested' else painted).append((int(m.group(3)), int(m.group(1))))
latencies = []
for sent in moves:
    ids = [i for t, i in requested if t >= sent]
    if not ids:
        continue
    shown = [t for t, i in painted if i >= ids[0] and t >= sent]
    if shown:
        latencies.append((shown[0] - sent) / 1000.0)
if not latencies:
    print('live_latency: no frame was painted after the moves', file=sys.stderr)
    sys.exit(1)
latencies.sort()
def pct(p):
    return latencies[min(len(latencies) - 1, int(p * len(latencies)))]
drag_painted = len({i for t, i in painted if moves[0] <= t <= moves[-1] + 500000})
print(f'moves {len(moves)}, answered {len(latencies)}, frames painted {drag_painted}')
print(f'latency ms: median {pct(0.5):.1f}, 90 % {pct(0.9):.1f}, largest {latencies[-1]:.1f}')
PY
