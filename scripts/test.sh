#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, and runs every
# test under Wine (a fresh private prefix, a private Xvfb display and one
# persistent wineserver for the run). Exits non-zero when any test fails.
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KB_BUILD_DIR:-$ROOT/build}"
start=$(date +%s)

"$ROOT/scripts/setup.sh" "$BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DKB_DEPS_PREFIX="${KB_DEPS_PREFIX:-$BUILD_DIR/deps}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

"$BUILD_DIR/wine-run" --fresh
"$BUILD_DIR/wine-run" --start
trap '"$BUILD_DIR/wine-run" --stop-all' EXIT

cd "$BUILD_DIR"
rc=0
ctest --output-on-failure --timeout 600 -j"${KB_TEST_JOBS:-8}" "$@" || rc=$?
echo "test suite finished in $(( $(date +%s) - start )) s"
exit $rc
