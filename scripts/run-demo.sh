#!/usr/bin/env bash
# Sets everything up, builds, and runs the demo game: in a window when a display exists,
# headless otherwise (the last frame is then written to a PNG file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: starting the demo in a window (close it to end)"
  exec ./build/krengine build/demo "$@"
fi
shot="$PWD/build/demo-last-frame.png"
./build/krengine build/demo --headless --frames 300 --screenshot "$shot" --input examples/demo/tour.input "$@"
echo "run-demo: no display here, so the demo ran headless for 300 frames (5 seconds of game time),"
echo "run-demo: with the mouse scripted by examples/demo/tour.input: a click at frame 40 skips the opening"
echo "run-demo: movie, a click on START at frame 110 cross-fades the title into the room, where the first"
echo "run-demo: line of dialogue types itself. The last frame is in $shot"
