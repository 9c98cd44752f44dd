#!/usr/bin/env bash
# Packs a Windows build folder (tools/windows/build.sh) into vorlen-<version>-win64.zip and
# the NSIS installer vorlen-<version>-win64-setup.exe, both in that folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build-windows}
version=$(sed -n 's/^project(vorlen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vorlen-$version-win64

# The program and its data folder, as the installer lays them out.
stage=$out/$name
rm -rf "$stage"
mkdir -p "$stage"
cp "$out/vorlen.exe" "$stage/"
cp -r data "$stage/data"
cp -r examples "$stage/examples"
cp README.md "$stage/README.md"
rm -f "$out/$name.zip"
(cd "$out" && zip -qr "$name.zip" "$name")

makensis -V2 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" \
  -DOUTFILE="$(realpath "$out")/$name-setup.exe" -DICON="$(realpath data/vorlen.ico)" \
  tools/windows/vorlen.nsi
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
