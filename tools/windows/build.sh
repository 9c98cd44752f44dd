#!/usr/bin/env bash
# Builds Vorlen for 64-bit Windows on Debian 12: installs the cross tools (setup.sh),
# builds the libraries Debian has no MinGW form of once into a cache outside the checkout
# (deps.sh), then vorlen.exe in build-windows/, the zip and the NSIS installer.
#
#   VORLEN_WINDOWS_TESTS=OFF  leaves the unit tests out (on by default)
#   JOBS                      parallel jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/windows/setup.sh
prefix=$(bash tools/windows/deps.sh)
jobs=${JOBS:-$(nproc)}
out=build-windows

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/windows/mingw-toolchain.cmake \
  -DVORLEN_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DVORLEN_WERROR=ON \
  -DVORLEN_TESTS="${VORLEN_WINDOWS_TESTS:-ON}" -DVORLEN_WIN32_WINDOW=ON >/dev/null
cmake --build "$out" -j "$jobs"

# Only Windows' own DLLs may be named by the program.
dlls=$(x86_64-w64-mingw32-objdump -p "$out/vorlen.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|user32.dll|gdi32.dll|opengl32.dll|msvcrt.dll|advapi32.dll|shell32.dll| \
    ole32.dll|ws2_32.dll|msimg32.dll|comdlg32.dll|comctl32.dll|api-ms-win-*) ;;
    *) echo "build.sh: vorlen.exe needs $dll, which Windows does not have" >&2; exit 3 ;;
  esac
done

bash tools/windows/package.sh "$out"
