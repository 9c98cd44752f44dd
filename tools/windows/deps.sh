#!/usr/bin/env bash
# Builds the libraries Debian ships no MinGW-w64 form of (GLEW, libpng, FreeType, pixman,
# Cairo) from Debian's own source packages into a cache folder outside the checkout, as
# static libraries for x86_64-w64-mingw32. Each library is built once; a stamp file per
# library and source version marks it done. Prints the prefix on standard output.
#
#   VORLEN_MINGW_CACHE  the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/vorlen-mingw)
#   JOBS                parallel make jobs (default: nproc)
set -euo pipefail

cache=${VORLEN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorlen-mingw}
prefix=$cache/prefix
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
mkdir -p "$cache/src" "$prefix/lib" "$prefix/include"
log=$cache/build.log

# What is built, in order: the Debian source packages (bookworm's versions were tried),
# then the libraries whose sources Debian's own -dev packages ship.
LIBS=(headers glew libpng1.6 freetype pixman cairo tinygltf googletest)

stamp() { echo "$prefix/.done-$1"; }
all_done=1
for lib in "${LIBS[@]}"; do [ -f "$(stamp "$lib")" ] || all_done=0; done
if [ "$all_done" = 1 ]; then echo "$prefix"; exit 0; fi

# A private apt configuration with a deb-src entry for each Debian entry of the system's
# own sources, so that `apt-get source` works without touching the system's lists.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: keep those of the distribution's main component, as deb-src.
    awk -v RS= -v ORS='\n\n' -v code="$codename" '
      /Types:[^\n]*deb/ && /Components:[^\n]*main/ && $0 ~ ("Suites:[^\n]*" code "([ \n]|$)") &&
      /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done
} >"$apt_dir/sources.list.d/vorlen-src.sources"
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v code="$codename" '$1 == "deb" && $0 ~ (" " code "([ -]|$)") && / main/ {
      $1 = "deb-src"; print }' "$f"
  done
} >"$apt_dir/sources.list.d/vorlen-src.list"
if [ ! -s "$apt_dir/sources.list.d/vorlen-src.sources" ] && [ ! -s "$apt_dir/sources.list.d/vorlen-src.list" ]; then
  echo "deps: no Debian $codename entry in the apt sources to make a deb-src entry from" >&2
  exit 3
fi
APT=(apt-get -q -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
     -o "Debug::NoLocking=1")
if [ ! -f "$apt_dir/updated" ]; then
  echo "deps: reading the source package lists" >&2
  "${APT[@]}" update >>"$log" 2>&1
  touch "$apt_dir/updated"
fi

# fetch NAME: unpacks the source package NAME into $cache/src/NAME-* and prints that folder.
fetch() {
  local name=$1
  local dir
  dir=$(find "$cache/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)
  if [ -z "$dir" ]; then
    echo "deps: fetching the source of $name" >&2
    (cd "$cache/src" && "${APT[@]}" source "$name" >>"$log" 2>&1) || true
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)
    # The upstream tarball alone builds too (Debian's part only adds packaging), for an
    # archive that misses the Debian part.
    local orig
    orig=$(find "$cache/src" -maxdepth 1 -name "${name}_*.orig.tar.*" ! -name '*.asc' | head -n 1)
    if [ -z "$dir" ] && [ -n "$orig" ]; then
      (cd "$cache/src" && tar xf "$orig")
      dir=$(find "$cache/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)
    fi
  fi
  [ -n "$dir" ] || { echo "deps: no source of $name" >&2; exit 3; }
  echo "$dir"
}

# MinGW's own zlib.pc lives beside the cross compiler's libraries.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig
export PKG_CONFIG_PATH=
export CPPFLAGS="-I$prefix/include"
export LDFLAGS="-L$prefix/lib"
export CFLAGS="-O2"
configure_args=(--host=$host --prefix="$prefix" --enable-static --disable-shared)

# The header-only libraries of the Linux build's -dev packages, seen from the prefix
# (the cross compiler must not search the host's /usr/include).
build_headers() {
  local name
  for name in fmt CLI nlohmann tiny_gltf.h stb/stb_image.h stb/stb_image_write.h; do
    ln -sfn "/usr/include/$name" "$prefix/include/$(basename "$name")"
  done
}

# tinygltf is one header; Debian's package builds its implementation into a shared
# library for Linux only.
build_tinygltf() {
  cat >"$cache/tinygltf.cpp" <<'CPP'
#define TINYGLTF_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <tiny_gltf.h>
CPP
  $host-g++-posix -std=c++17 -O2 -I"$prefix/include" -c "$cache/tinygltf.cpp" -o "$cache/tinygltf.o"
  $host-ar rcs "$prefix/lib/libtinygltf.a" "$cache/tinygltf.o"
}

# GoogleTest from the sources Debian's googletest package ships.
build_googletest() {
  mkdir -p "$cache/build-googletest" && cd "$cache/build-googletest"
  cmake -S /usr/src/googletest -B . -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >>"$log" 2>&1
  cmake --build . -j "$jobs" >>"$log" 2>&1
  cmake --install . >>"$log" 2>&1
}

build_glew() {
  local src
  src=$(fetch glew)
  # glew.c is one file; its generated sources are in the package.
  $host-gcc -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I"$src/include" -c "$src/src/glew.c" -o "$cache/glew.o"
  $host-ar rcs "$prefix/lib/libglew32.a" "$cache/glew.o"
  cp -r "$src/include/GL" "$prefix/include/"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/glew.pc" <<PC
prefix=$prefix
Name: glew
Description: The OpenGL Extension Wrangler library (static)
Version: 2.2.0
Cflags: -I\${prefix}/include -DGLEW_STATIC -DGLEW_NO_GLU
Libs: -L\${prefix}/lib -lglew32 -lopengl32
PC
}

build_libpng1.6() {
  local src
  src=$(fetch libpng1.6)
  mkdir -p "$cache/build-png" && cd "$cache/build-png"
  "$src/configure" "${configure_args[@]}" >>"$log" 2>&1
  make -j "$jobs" install >>"$log" 2>&1
}

build_freetype() {
  local src
  src=$(fetch freetype)
  # The Debian source keeps FreeType in a folder of its own beside the demos.
  [ -f "$src/configure" ] || src=$(find "$src" -maxdepth 2 -name configure -path '*freetype-2*' -printf '%h\n' | head -n 1)
  mkdir -p "$cache/build-freetype" && cd "$cache/build-freetype"
  "$src/configure" "${configure_args[@]}" --with-zlib=yes --with-png=no --with-bzip2=no \
    --with-harfbuzz=no --with-brotli=no >>"$log" 2>&1
  make -j "$jobs" >>"$log" 2>&1
  make install >>"$log" 2>&1
}

build_pixman() {
  local src
  src=$(fetch pixman)
  mkdir -p "$cache/build-pixman" && cd "$cache/build-pixman"
  "$src/configure" "${configure_args[@]}" --disable-gtk --disable-libpng >>"$log" 2>&1
  make -j "$jobs" -C pixman install >>"$log" 2>&1
  make install-pkgconfigDATA >>"$log" 2>&1
}

build_cairo() {
  local src
  src=$(fetch cairo)
  # Give every file one time so that make does not try to run autotools again.
  find "$src" -exec touch -h -d '2020-01-01 00:00:00' {} +
  mkdir -p "$cache/build-cairo" && cd "$cache/build-cairo"
  # The fortified string functions of MinGW need libssp.
  LIBS="-lssp" CFLAGS="-O2 -DCAIRO_WIN32_STATIC_BUILD" "$src/configure" "${configure_args[@]}" \
    --enable-win32=yes --enable-win32-font=yes --enable-png=yes --enable-svg=yes --enable-pdf=yes \
    --enable-ps=no --enable-script=no --enable-ft=no --enable-fc=no --enable-xlib=no --enable-xcb=no \
    --enable-gobject=no --enable-trace=no --enable-interpreter=no --disable-gtk-doc \
    --enable-full-testing=no >>"$log" 2>&1
  make -j "$jobs" -C src install >>"$log" 2>&1
  make install-pkgconfigDATA >>"$log" 2>&1 || cp src/*.pc "$prefix/lib/pkgconfig/" 2>/dev/null || true
}

for lib in "${LIBS[@]}"; do
  [ -f "$(stamp "$lib")" ] && continue
  echo "deps: building $lib for $host" >&2
  start=$SECONDS
  # A subshell of its own with errexit on: inside an `if` bash would ignore it.
  set +e
  ( set -e; "build_$lib" )
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "deps: building $lib failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 3
  fi
  echo "deps: $lib built in $((SECONDS - start)) s" >&2
  touch "$(stamp "$lib")"
done
echo "$prefix"
