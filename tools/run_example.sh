#!/usr/bin/env bash
# Builds Vorlen and runs it on a bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vorlen
./build/app/vorlen --help
