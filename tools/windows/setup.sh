#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its tests: the MinGW-w64 cross
# compiler (posix threads), MinGW's zlib, Wine, NSIS, and the header-only libraries the
# Linux build takes from its -dev packages. Idempotent and quiet when all are present.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 wine nsis zip
  dpkg-dev xvfb xauth
  libfmt-dev libcli11-dev libtinygltf-dev nlohmann-json3-dev libstb-dev googletest
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
