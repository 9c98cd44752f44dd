#!/usr/bin/env bash
# Installs every Debian package Vorlen needs to build, test and render.
# Idempotent and quiet when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libcli11-dev
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libfreetype-dev libfontconfig-dev fonts-liberation2
  libpng-dev zlib1g-dev libcairo2-dev
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth
  dpkg-dev desktop-file-utils
  libtinygltf-dev python3-vtk9
  chromium
  parallel slurm-wlm munge
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node runs the glTF validator of the export tests and bundles the report's viewer; a node
# that came with its own npm is kept. Chromium and Firefox open the report in its browser
# test.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of tools/gltf (the Khronos glTF validator, three.js), locally there.
gltf_tools="$(dirname "$0")/gltf"
if [ ! -d "$gltf_tools/node_modules/gltf-validator" ] || [ ! -d "$gltf_tools/node_modules/three" ]; then
  echo "setup: installing the npm packages of tools/gltf" >&2
  npm ci --prefix "$gltf_tools" --no-audit --no-fund --loglevel=error >/dev/null
fi

# The npm packages of tools/report (three.js and esbuild for the report's viewer, bundled
# at build time; puppeteer-core driving Chromium in the report's browser test).
report_tools="$(dirname "$0")/report"
if [ ! -d "$report_tools/node_modules/esbuild" ] || [ ! -d "$report_tools/node_modules/three" ] ||
   [ ! -d "$report_tools/node_modules/puppeteer-core" ]; then
  echo "setup: installing the npm packages of tools/report" >&2
  npm ci --prefix "$report_tools" --no-audit --no-fund --loglevel=error >/dev/null
fi
