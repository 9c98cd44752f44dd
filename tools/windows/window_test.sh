#!/usr/bin/env bash
# The Win32 window under Wine on an X display: `vorlen.exe gui LAYOUT PROCESS --measure
# FILE` runs the example, a small Windows program (window_driver.cpp) browses with the
# arrow keys, loads the layout through the Load GDSII dialog, saves the images, uses
# Cross-section, Measurements, Export…, Watch and Open report and closes the window,
# writing a screenshot (BMP) after each stage into SHOTS; PNG where ImageMagick is installed.
# Then the console's Ctrl+C and Ctrl+Break, sent by the driver to a window it starts.
# Wine's browser launcher is pointed at a script that only notes the page it is given.
#
#   window_test.sh WINE EXE SHOTS   (DISPLAY set, WINEPREFIX as for the other Wine tests)
# Prints "OK ..." / "FAIL ..." lines; exit 0 when all passed. Skips (exit 0, a line
# saying so) without a display or a MinGW compiler.
set -uo pipefail
cd "$(dirname "$0")/../.."
wine=$1 exe=$2 shots=$3
if [ -z "${DISPLAY:-}" ]; then echo "window test: skipped: no X display"; exit 0; fi
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$cxx" ]; then echo "window test: skipped: no MinGW compiler"; exit 0; fi
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlen-window-XXXXXX")
vorlen_pid=""
browsers_key='HKCU\Software\Wine\WineBrowser'
finish() {
  if [ -n "$vorlen_pid" ] && kill -0 "$vorlen_pid" 2>/dev/null; then kill "$vorlen_pid"; fi
  "$wine" reg delete "$browsers_key" /v Browsers /f >/dev/null 2>&1
  rm -rf "$work"
}
trap finish EXIT
"$cxx" -O1 -municode -static -o "$work/window_driver.exe" tools/windows/window_driver.cpp -lgdi32 -luser32 ||
  { echo "FAIL the window driver builds"; exit 1; }
cp examples/cmos_stack/layout.gds examples/cmos_stack/process.txt examples/cmos_stack/measurements.txt "$work/"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/browser.txt"\n' "$work" >"$work/browser.sh"
chmod +x "$work/browser.sh"
"$wine" reg add "$browsers_key" /v Browsers /d "$work/browser.sh" /f >/dev/null 2>&1
(cd "$work" && exec "$wine" "$exe" gui layout.gds process.txt --measure measurements.txt >vorlen.log 2>&1) &
vorlen_pid=$!
(cd "$work" && timeout 1200 "$wine" window_driver.exe "$(winepath -w "$shots" 2>/dev/null || echo "$shots")" \
  'Z:'"${work//\//\\}"'\layout.gds' 2>/dev/null | tr -d '\r') | tee "$work/driver.log"
status=${PIPESTATUS[0]}
for _ in $(seq 100); do kill -0 "$vorlen_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$vorlen_pid" 2>/dev/null; then
  echo "FAIL vorlen.exe ends after Close"
  status=1
else
  wait "$vorlen_pid"
  code=$?
  vorlen_pid=""
  if [ "$code" -eq 0 ]; then echo "OK vorlen.exe ends with exit code 0"; else echo "FAIL vorlen.exe exit code $code"; status=1; fi
fi
if [ "$status" -ne 0 ]; then
  # What the program or Wine said of it (a crash's first lines and the frame it died in).
  said=$(grep -m 8 -E "Unhandled|^=>|ERROR|terminate called|^wine: " "$work/vorlen.log" 2>/dev/null)
  [ -n "$said" ] || said=$(tail -n 5 "$work/vorlen.log" 2>/dev/null)
  [ -z "$said" ] || printf '%s\n' "$said" | sed 's/^/  vorlen.exe: /'
fi
exported=$(find "$work/exports" -maxdepth 1 -name '023 metal_strip photoresist strip.*' 2>/dev/null | sort | sed 's/.*\.//' | tr '\n' ' ')
if [ "$exported" = "glb vti " ]; then echo "OK Export wrote the step's glb and vti"; else echo "FAIL Export wrote: $exported"; status=1; fi
for _ in $(seq 50); do [ -s "$work/browser.txt" ] && break; sleep 0.1; done
if grep -q 'index.html' "$work/browser.txt" 2>/dev/null; then
  echo "OK the browser was asked to open the report's index.html"
else
  echo "FAIL the browser was not asked to open the report ($(cat "$work/browser.txt" 2>/dev/null))"
  status=1
fi
# The report's page, written into Windows' temporary folder; removed after the look.
report=$(sed -n 's/^report: //p' "$work/driver.log" | head -n 1)
report_unix=$(winepath -u "$report" 2>/dev/null || true)
if [ -n "$report_unix" ] && [ -s "$report_unix" ] && grep -q 'metal_strip photoresist strip' "$report_unix"; then
  echo "OK the report's page names the run's steps"
else
  echo "FAIL no report page at \"$report\""
  status=1
fi
if [ -n "$report_unix" ]; then rm -rf "$(dirname "$report_unix")"; fi
saved=$(find "$work" -mindepth 2 -name '*.bmp' -not -path '*/exports/*' | wc -l)
if [ "$saved" -gt 0 ]; then echo "OK Save images wrote $saved BMP files"; else echo "FAIL Save images wrote no BMP file"; status=1; fi
# The console's Ctrl+C (after the run) and Ctrl+Break (during it) close the window as Close
# does and end the program with 130; the driver starts it in its own console.
exe_windows=$(winepath -w "$exe" 2>/dev/null || echo "$exe")
(cd "$work" && timeout 900 "$wine" window_driver.exe --stop "$exe_windows" layout.gds process.txt 2>/dev/null |
  tr -d '\r') | tee "$work/stop.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
if convert -version 2>/dev/null | grep -q ImageMagick; then
  for b in "$shots"/*.bmp; do [ -e "$b" ] && convert "$b" "${b%.bmp}.png" && rm -f "$b"; done
fi
exit "$status"
