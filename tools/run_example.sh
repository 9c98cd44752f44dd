#!/usr/bin/env bash
# Builds Vorlen and renders the MEMS cantilever example: one PNG picture per process step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vorlen
example=${1:-mems_cantilever}
out="out/$example"
./build/app/vorlen run "examples/$example/layout.gds" "examples/$example/process.txt" \
  --format png --out "$out"
echo "The pictures are in $out/" >&2
