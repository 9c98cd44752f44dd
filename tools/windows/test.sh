#!/usr/bin/env bash
# Tests the Windows build under Wine: builds it (build.sh), runs every unit test executable
# under wine64 (Xvfb gives the pictures a display), compares byte for byte what vorlen.exe
# writes for examples/cmos_stack (the dump, a section CSV, the glb/stl/vti exports and the
# step pictures) with what the Linux build writes, and tries the installer (/S, a run of the
# installed program, the uninstaller).
#
#   VORLEN_LINUX_BUILD  the Linux build folder to compare with (default: build; built when
#                       its binary is missing)
#   JOBS                parallel build jobs (default: nproc)
# Skips with a message, exit 0, when Wine cannot start here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
bash tools/windows/setup.sh

find_wine() {
  if command -v wine64 >/dev/null; then
    command -v wine64
  elif [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64  # Debian keeps the 64-bit loader off PATH
  fi
}
wine=$(find_wine)
if [ -z "$wine" ]; then
  echo "windows tests: skipped: no wine64 after tools/windows/setup.sh" >&2
  exit 0
fi

cache=${VORLEN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorlen-mingw}
mkdir -p "$cache"
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: a fresh prefix would otherwise ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export VORLEN_MINGW_CACHE=$cache

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlen-windows-XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # Wine's server of this prefix, by its own command (it exits when no program is left).
  "${wine%64}server" -k 2>/dev/null || wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if ! timeout 300 "$wine" cmd /c exit 0 >/dev/null 2>&1; then
  echo "windows tests: skipped: Wine does not start a program here" >&2
  exit 0
fi

# The build, with the unit tests run through Wine.
VORLEN_WINE=$wine bash tools/windows/build.sh
out=$root/build-windows

# A display for WGL (Mesa's llvmpipe through Wine's X11 driver).
display=""
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 160); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; fi
      break
    fi
  done
fi
if [ -n "$display" ]; then
  export DISPLAY=$display
else
  unset DISPLAY
  echo "windows tests: no Xvfb: pictures are left out" >&2
fi

passed=0 failed=0 skipped=0
failures=()
record() {  # record NAME OK|FAIL [detail]
  if [ "$2" = OK ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$1${3:+: $3}")
  fi
}

# ---- Unit tests: each executable whole, counted by GoogleTest's own lines.
echo "== unit tests under Wine"
for exe in "$out"/*_tests.exe; do
  name=$(basename "$exe" .exe)
  log=$scratch/$name.log
  start=$SECONDS
  set +e
  (cd "$out" && timeout 900 "$wine" "$exe" --gtest_color=no >"$log" 2>&1)
  status=$?
  set -e
  ran=$(tr -d '\r' <"$log" | sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' | tail -n 1)
  ok=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' | tail -n 1)
  skip=$(tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?,.*/\1/p' | tail -n 1)
  bad=$(tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?,.*/\1/p' | tail -n 1)
  ran=${ran:-0} ok=${ok:-0} skip=${skip:-0} bad=${bad:-0}
  passed=$((passed + ok)) skipped=$((skipped + skip)) failed=$((failed + bad))
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    failed=$((failed + 1))  # a crash or a time-out: the executable as one failure
    failures+=("$name: exit $status")
  fi
  tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([^ ]*\)\( (.*)\)\?$/\1/p' | while read -r t; do
    echo "  FAILED $name $t"
  done
  [ "$bad" -gt 0 ] && failures+=("$name: $bad failed (log: build-windows/$name.log)") && cp "$log" "$out/"
  printf '  %-20s %4d ran, %4d passed, %3d skipped, %3d failed, %4d s\n' \
    "$name" "$ran" "$ok" "$skip" "$bad" $((SECONDS - start))
done
if [ -s "$out/windows-skipped-tests.txt" ]; then
  echo "  left out of the Windows build (each runs in the Linux build):"
  sed 's/^/    /' "$out/windows-skipped-tests.txt"
fi

# ---- The same outputs as the Linux build.
linux_build=${VORLEN_LINUX_BUILD:-build}
linux=$root/$linux_build/app/vorlen
if [ ! -x "$linux" ]; then
  echo "== building the Linux binary to compare with"
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLEN_BENCH=OFF \
    -DVORLEN_TESTS=OFF >/dev/null
  cmake --build "$linux_build" -j "${JOBS:-$(nproc)}" --target vorlen vorlen_data
fi

echo "== cmos_stack: Linux and Windows outputs byte for byte"
example=$scratch/example
mkdir -p "$example"
cp examples/cmos_stack/layout.gds examples/cmos_stack/process.txt "$example/"
printf '\ndump\n' >>"$example/process.txt"
pictures=(--format png)
[ -n "$display" ] || pictures=(--no-images)
run_both() {  # run_both SYSTEM ARGS...: the outputs of one system in $scratch/SYSTEM
  local system=$1; shift
  local dir=$scratch/$system
  mkdir -p "$dir"
  cp "$example/layout.gds" "$example/process.txt" "$dir/"
  if [ "$system" = linux ]; then
    (cd "$dir" && "$linux" "$@" >>log.txt 2>>err.txt)
  else
    (cd "$dir" && "$wine" "$out/vorlen.exe" "$@" >>log.txt 2>>err.txt)
  fi
}
for system in linux windows; do
  set +e
  run_both "$system" run layout.gds process.txt --out pics "${pictures[@]}" \
    --export exp --export-format glb,stl,vti
  run_status=$?
  run_both "$system" section layout.gds process.txt --line 0,5,20,5 --steps last --format csv \
    --out section
  section_status=$?
  set -e
  record "$system run exits 0" "$([ "$run_status" -eq 0 ] && echo OK || echo FAIL)" "exit $run_status"
  record "$system section exits 0" "$([ "$section_status" -eq 0 ] && echo OK || echo FAIL)" \
    "exit $section_status"
done
compare() {  # compare WHAT RELATIVE-PATH
  local a=$scratch/linux/$2 b=$scratch/windows/$2
  if [ ! -e "$a" ]; then
    record "$1" FAIL "the Linux build wrote no $2"
  elif diff -r "$a" "$b" >/dev/null 2>&1; then
    record "$1" OK
    echo "  same: $1 ($(find "$a" -type f | wc -l) files)"
  else
    record "$1" FAIL "$2 differs"
    diff -rq "$a" "$b" | head -n 5 | sed 's/^/    /'
  fi
}
compare "the dump" VertexData.txt
compare "the section CSV" section
compare "the glb, stl and vti exports" exp
if [ -n "$display" ]; then compare "the step pictures" pics; fi
# The log says the same, but for the times and Windows' line ends.
normalise() { tr -d '\r' <"$1" | sed -E 's/[0-9]+\.[0-9]+ s(ec)?$/T/'; }
if diff <(normalise "$scratch/linux/log.txt") <(normalise "$scratch/windows/log.txt") >/dev/null; then
  record "the message log" OK
  echo "  same: the message log (times aside)"
else
  record "the message log" FAIL "differs"
  diff <(normalise "$scratch/linux/log.txt") <(normalise "$scratch/windows/log.txt") | head -n 8 |
    sed 's/^/    /'
fi

# ---- --watch: a save re-runs from the changed step; Ctrl+C (Wine turns SIGINT into the
# console's Ctrl+C event) ends the watch with exit code 0.
echo "== --watch under Wine"
watch=$scratch/watch
mkdir -p "$watch"
cp examples/mems_cantilever/layout.gds examples/mems_cantilever/process.txt "$watch/"
(cd "$watch" && exec "$wine" "$out/vorlen.exe" run layout.gds process.txt --no-images --out o \
  --watch >log.txt 2>err.txt) &
watch_pid=$!
for _ in $(seq 300); do grep -q "watching" "$watch/err.txt" 2>/dev/null && break; sleep 0.1; done
sed -i 's/-thickness 2000/-thickness 2100/' "$watch/process.txt"
for _ in $(seq 300); do grep -q "running from step" "$watch/log.txt" 2>/dev/null && break; sleep 0.1; done
if grep -q "Steps 1 to 1 unchanged: running from step 2" "$watch/log.txt"; then
  record "--watch re-runs from the changed step" OK
  echo "  --watch: Steps 1 to 1 unchanged: running from step 2"
else
  record "--watch re-runs from the changed step" FAIL "no re-run in the log"
fi
sleep 1
kill -INT "$watch_pid" 2>/dev/null || true
set +e
for _ in $(seq 100); do kill -0 "$watch_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$watch_pid" 2>/dev/null; then kill -KILL "$watch_pid"; fi
wait "$watch_pid"
watch_status=$?
set -e
record "Ctrl+C ends the watch with 0" "$([ "$watch_status" -eq 0 ] && echo OK || echo FAIL)" \
  "exit $watch_status"
echo "  --watch: Ctrl+C ended it with exit code $watch_status"

# ---- The Win32 window: a run, the arrows, the Load GDSII dialog, Save images, Close.
echo "== the window under Wine"
if [ -n "$display" ]; then
  set +e
  bash tools/windows/window_test.sh "$wine" "$out/vorlen.exe" "$out/window-shots" >"$scratch/window.log" 2>&1
  set -e
  sed 's/^/  /' "$scratch/window.log"
  while read -r verdict check; do
    case "$verdict" in
      OK) record "window: $check" OK ;;
      FAIL) record "window: $check" FAIL ;;
    esac
  done <"$scratch/window.log"
  echo "  screenshots: build-windows/window-shots/"
else
  echo "  skipped: no Xvfb display for the window"
fi

# ---- The installer: silent install, the installed program on an example, silent uninstall.
echo "== the installer under Wine"
setup=$(ls "$out"/vorlen-*-win64-setup.exe | head -n 1)
program_files=$WINEPREFIX/drive_c/Program\ Files/Vorlen
rm -rf "$program_files"
set +e
"$wine" "$setup" /S >"$scratch/setup.log" 2>&1
set -e
# The installer returns before its files are all in place only when it re-launches itself;
# wait for the uninstaller, which it writes last.
for _ in $(seq 100); do [ -f "$program_files/uninstall.exe" ] && break; sleep 0.2; done
if [ -f "$program_files/vorlen.exe" ] && [ -f "$program_files/data/colors.txt" ] &&
   [ -f "$program_files/data/fonts/LiberationSans-Bold.ttf" ]; then
  record "installed into Program Files" OK
  echo "  installed: $(cd "$program_files" && ls | tr '\n' ' ')"
else
  record "installed into Program Files" FAIL "files missing"
fi
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Vorlen.lnk' 2>/dev/null | head -n 1)
record "Start-menu entry" "$([ -n "$menu" ] && echo OK || echo FAIL)" "no Vorlen.lnk"
installed=$scratch/installed
mkdir -p "$installed"
cp "$program_files/examples/cmos_stack/layout.gds" "$program_files/examples/cmos_stack/process.txt" \
  "$installed/" 2>/dev/null || true
set +e
(cd "$installed" && "$wine" "C:\\Program Files\\Vorlen\\vorlen.exe" run layout.gds process.txt \
  --out pics "${pictures[@]}" >log.txt 2>err.txt)
installed_status=$?
set -e
record "the installed program runs an example" "$([ "$installed_status" -eq 0 ] && echo OK || echo FAIL)" \
  "exit $installed_status: $(head -c 300 "$installed/err.txt" 2>/dev/null)"
if [ -n "$display" ] && [ "$installed_status" -eq 0 ]; then
  # From any folder the installed program finds its shaders and font: the same pictures.
  linux_pics=$scratch/linux-installed
  mkdir -p "$linux_pics"
  (cd "$linux_pics" && "$linux" run "$installed/layout.gds" "$installed/process.txt" --out pics \
    "${pictures[@]}" >/dev/null 2>&1)
  if diff -r "$linux_pics/pics" "$installed/pics" >/dev/null; then
    record "the installed program's pictures" OK
    echo "  same: the installed program's pictures ($(ls "$installed/pics" | wc -l) files)"
  else
    record "the installed program's pictures" FAIL "differ from the Linux build's"
  fi
fi
set +e
"$wine" "$program_files/uninstall.exe" /S >"$scratch/uninstall.log" 2>&1
set -e
for _ in $(seq 100); do [ -e "$program_files/vorlen.exe" ] || break; sleep 0.2; done
record "the uninstaller removes the program" "$([ ! -e "$program_files/vorlen.exe" ] && echo OK || echo FAIL)"

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
