#!/usr/bin/env bash
# The README's picture of a report page: `vorlen report` on an example (its last step in
# 3-D, a section across it), opened from the file system in headless Chromium by the
# report's browser check, which takes the picture of the 3-D view.
#   bash tools/report_screenshot.sh [EXAMPLE [OUT.png]]   (default cmos_stack, docs/cmos_report.png)
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-cmos_stack}
out=${2:-docs/${example%%_*}_report.png}

bash tools/setup.sh
if [ ! -x build/app/vorlen ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target vorlen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/app/vorlen report "examples/$example/layout.gds" "examples/$example/process.txt" \
  --out "$work/report" --line 0,5,20,5 >/dev/null
node tools/report/check_page.js "$work/report/index.html" --screenshot "$out"
echo "wrote $out"
