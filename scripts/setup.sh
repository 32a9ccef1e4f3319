#!/usr/bin/env bash
# Prepares a fresh Debian machine for building and testing the libraries:
#   1. installs the cross toolchain, Wine (32-bit), Xvfb and the test peers with apt;
#   2. builds the third-party libraries with MinGW from Debian's source packages
#      into a cached prefix (BUILD_DIR/deps), so a second run costs seconds.
# Usage: scripts/setup.sh [BUILD_DIR]   (default: build)
# KB_DEPS_PREFIX overrides where the dependency prefix lives.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${1:-$ROOT/build}")"
DEPS_PREFIX="${KB_DEPS_PREFIX:-$BUILD_DIR/deps}"
DEPS_SRC="$DEPS_PREFIX/src"
HOST=i686-w64-mingw32

log() { printf '[setup] %s\n' "$*" >&2; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# ---------------------------------------------------------------- packages
PACKAGES=(
  cmake make python3 curl ca-certificates xz-utils dpkg-dev
  g++-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev binutils-mingw-w64-i686
  wine wine32:i386 xvfb x11-utils
  googletest
  zip unzip p7zip-full openssl
  nasm
  locales
)
# Packages that later parts of the test suite need can be listed in
# scripts/packages.extra (one a line) without touching this script.
if [ -f "$ROOT/scripts/packages.extra" ]; then
  while read -r p; do [ -n "$p" ] && [ "${p:0:1}" != "#" ] && PACKAGES+=("$p"); done < "$ROOT/scripts/packages.extra"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

apt_updated=0
apt_update() {
  if [ $apt_updated = 0 ]; then $SUDO apt-get update -q >&2; apt_updated=1; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# ---------------------------------------------------------------- dependencies
mkdir -p "$DEPS_PREFIX" "$DEPS_SRC"
TOOLCHAIN="$ROOT/cmake/mingw-i686.cmake"
JOBS="$(nproc)"

# The source of a Debian package, as its upstream (orig) tarball.
fetch_orig() {   # package-name -> prints tarball path
  local pkg="$1" tarball
  tarball="$(ls "$DEPS_SRC"/"${2:-$pkg}"_*.orig.tar.* 2>/dev/null | head -1 || true)"
  if [ -z "$tarball" ]; then
    # A security .dsc may be missing while the orig tarball still arrives.
    (cd "$DEPS_SRC" && apt-get source --download-only "$pkg" >&2 || true)
    tarball="$(ls "$DEPS_SRC"/"${2:-$pkg}"_*.orig.tar.* 2>/dev/null | head -1 || true)"
  fi
  [ -n "$tarball" ] || { log "no source tarball for $pkg"; exit 1; }
  echo "$tarball"
}

unpack() {   # tarball dir
  rm -rf "$2"; mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

cmake_dep() {   # name srcdir [cmake args...]
  local name="$1" src="$2"; shift 2
  cmake -S "$src" -B "$DEPS_SRC/build-$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$DEPS_PREFIX" -DCMAKE_PREFIX_PATH="$DEPS_PREFIX" "$@" >"$DEPS_SRC/$name.log" 2>&1
  cmake --build "$DEPS_SRC/build-$name" -j"$JOBS" >>"$DEPS_SRC/$name.log" 2>&1
  cmake --install "$DEPS_SRC/build-$name" >>"$DEPS_SRC/$name.log" 2>&1
}

# What each library is built with. Its stamp in the prefix holds these
# settings: a prefix built under other settings (or by a version of this
# script whose stamps held none) is rebuilt, never silently kept.
# libjpeg-turbo's SIMD code (nasm) is most of its speed; REQUIRE_SIMD makes a
# build that cannot assemble it fail instead of falling back to plain C.
GTEST_SETTINGS=(-DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF -DCMAKE_CXX_FLAGS=-static)
JPEG_SETTINGS=(-DWITH_JPEG8=ON -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
  -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF)
PNG_SETTINGS=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF
  -DSKIP_INSTALL_PROGRAMS=ON)
JSONCPP_SETTINGS=(-DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DBUILD_SHARED_LIBS=OFF
  -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF)

dep_current() {   # name settings...
  local stamp="$DEPS_PREFIX/.built-$1"; shift
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$*" ]
}

build_dep() {   # name function settings...
  local name="$1" fn="$2" stamp="$DEPS_PREFIX/.built-$1"; shift 2
  if dep_current "$name" "$@"; then return; fi
  log "building $name (log: $DEPS_SRC/$name.log)"
  # No stamp until the new build is installed, and no cache of the old one.
  rm -f "$stamp"
  rm -rf "$DEPS_SRC/build-$name"
  if ! "$fn" "$@"; then log "building $name failed; see $DEPS_SRC/$name.log"; tail -30 "$DEPS_SRC/$name.log" >&2; exit 1; fi
  printf '%s\n' "$*" >"$stamp"
}

dep_jpeg() {
  local t; t="$(fetch_orig libjpeg-turbo)"
  unpack "$t" "$DEPS_SRC/libjpeg-turbo"
  cmake_dep libjpeg-turbo "$DEPS_SRC/libjpeg-turbo" "$@"
}

dep_png() {
  local t; t="$(fetch_orig libpng1.6)"
  unpack "$t" "$DEPS_SRC/libpng"
  cmake_dep libpng "$DEPS_SRC/libpng" "$@"
}

dep_jsoncpp() {
  local t; t="$(fetch_orig libjsoncpp)"
  unpack "$t" "$DEPS_SRC/jsoncpp"
  cmake_dep jsoncpp "$DEPS_SRC/jsoncpp" "$@"
}

dep_gtest() {
  # Debian's googletest package ships the source, ready to build.
  cmake_dep googletest /usr/src/googletest "$@"
}

# Source packages need deb-src entries and a fresh package list (done once,
# outside the command substitutions that fetch each tarball).
need_src=0
dep_current libjpeg-turbo "${JPEG_SETTINGS[@]}" || need_src=1
dep_current libpng "${PNG_SETTINGS[@]}" || need_src=1
dep_current jsoncpp "${JSONCPP_SETTINGS[@]}" || need_src=1
if [ $need_src = 1 ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    log "adding deb-src entries"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee /etc/apt/sources.list.d/kb-debian-src.sources >/dev/null
    apt_updated=0
  fi
  apt_update
fi

build_dep googletest dep_gtest "${GTEST_SETTINGS[@]}"
build_dep libjpeg-turbo dep_jpeg "${JPEG_SETTINGS[@]}"
build_dep libpng dep_png "${PNG_SETTINGS[@]}"
build_dep jsoncpp dep_jsoncpp "${JSONCPP_SETTINGS[@]}"

log "ready: dependencies in $DEPS_PREFIX"
