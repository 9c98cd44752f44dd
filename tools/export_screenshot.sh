#!/usr/bin/env bash
# The README's picture of an exported step as a glTF viewer draws it: runs an example with
# --export-steps last, then loads the .glb with three.js's GLTFLoader in headless Chromium.
#   bash tools/export_screenshot.sh [EXAMPLE [OUT.png]]   (default cmos_stack, docs/cmos_export_glb.png)
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-cmos_stack}
out=${2:-docs/${example%%_*}_export_glb.png}

bash tools/setup.sh
if ! command -v chromium >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends chromium >/dev/null
fi
if [ ! -x build/app/vorlen ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target vorlen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/app/vorlen run "examples/$example/layout.gds" "examples/$example/process.txt" \
  --no-images --export "$work" --export-steps last >/dev/null
glb=$(ls "$work"/*.glb)
# Heights drawn three times their size, so that thin films show.
node tools/gltf/screenshot.js "$glb" "$out" 1200 700 3
