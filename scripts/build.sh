#!/usr/bin/env bash
# Builds the five libraries into dist/ (installing what is missing first) and
# tries them with the demo host under Wine.
#   scripts/build.sh [PATH]   PATH: what the demo host shows (default: this folder)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KB_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/setup.sh" "$BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DKB_DEPS_PREFIX="${KB_DEPS_PREFIX:-$BUILD_DIR/deps}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

mkdir -p "$ROOT/dist"
rm -f "$ROOT"/dist/*.dll "$ROOT"/dist/*.exe
for dll in KelmoBrowser KelmoBrowserHttpSvr KelmoBrowserTcpComm KelmoBrowserUdpComm KelmoBrowserLogger; do
  cp "$BUILD_DIR/bin/$dll.dll" "$ROOT/dist/"
done
cp "$BUILD_DIR/bin/demohost.exe" "$ROOT/dist/"
echo "== built: $(cd "$ROOT/dist" && ls | tr '\n' ' ')"

echo "== demo host"
cd "$ROOT/dist"
rc=0
"$BUILD_DIR/wine-run" ./demohost.exe "$(realpath "${1:-$ROOT}")" || rc=$?
"$BUILD_DIR/wine-run" --stop-all
exit $rc
