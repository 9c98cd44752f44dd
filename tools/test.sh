#!/usr/bin/env bash
# Builds Vorlen and runs every test twice: once optimised with warnings as errors, once
# with AddressSanitizer and UndefinedBehaviorSanitizer; between them the build without
# pictures with the tests of what it changes, and the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVORLEN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=Release -DVORLEN_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The build without pictures (no OpenGL anywhere, as on a compute node of a cluster): the
# command line without pictures and the window without its 3-D view, with the tests of what
# differs there (the run, the shell and the window, the binary). Unoptimised: it is the
# build that is checked, not the speed.
build build-nopic -DCMAKE_BUILD_TYPE=Debug -DVORLEN_PICTURES=OFF -DVORLEN_BENCH=OFF \
  -DVORLEN_TEST_FOLDERS="run;shell;app"
ctest --test-dir build-nopic --output-on-failure -j "$jobs" --timeout 900

# The Windows build under Wine, compared with this Linux build. Its libraries are built once
# into a cache outside the checkout; it skips with a message where Wine cannot start. It
# costs about 7 minutes on 2 cores and 2 on 15: it runs when the builds so far took less than
# 10 minutes, so that a small machine keeps the whole run short (VORLEN_WINDOWS_TESTS=1 runs
# it always, =0 never).
windows=${VORLEN_WINDOWS_TESTS:-}
if [ -z "$windows" ]; then
  if [ "$SECONDS" -lt 600 ]; then windows=1; else windows=0; fi
  [ "$windows" = 1 ] || echo "windows tests: left out: the builds so far took $((SECONDS / 60)) min" \
    "(VORLEN_WINDOWS_TESTS=1 runs them)" >&2
fi
if [ "$windows" = 1 ]; then
  VORLEN_LINUX_BUILD=build bash tools/windows/test.sh
fi

build build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLEN_SANITIZE=ON -DVORLEN_BENCH=OFF
# The few tests that are heavy by design (ten million polygons, every example drawn twice,
# the offset order at full size) ran in the optimised pass; under the sanitizers they
# would cost most of the run and exercise no other code.
heavy='PolygonLimitFailsTheSetup|ExamplePictures|DumpWithPictures|KeepsGenerationOrderAcrossDistinctSquaredDistancesThatTie'
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan_suppressions.txt" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -E "$heavy"

# ThreadSanitizer over the libraries whose code runs on threads of ours (the loops' pool,
# the reader, the steps, the run and its writers), built without pictures and without the
# window, whose threads are Mesa's and Qt's. The binary's own tests (child processes that
# mostly wait, a third of the time under the sanitizer) ran in the passes above; so the
# whole of CI stays within half an hour on two cores.
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLEN_TSAN=ON -DVORLEN_PICTURES=OFF \
  -DVORLEN_GUI=OFF -DVORLEN_BENCH=OFF \
  -DVORLEN_TEST_FOLDERS="base;gds;process;engine;run;section;export"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan_suppressions.txt" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -E "$heavy"

# The fuzz targets need clang: the kept inputs, then a minute of fuzzing each.
bash tools/fuzz.sh
