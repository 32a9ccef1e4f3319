#!/usr/bin/env bash
# Builds and runs the logging benchmark (klog_ exports beside spdlog, same run).
#   logger/bench/run_bench.sh [BUILD_DIR] [LINES]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
LINES="${2:-200000}"
cmake --build "$BUILD_DIR" --target klogbench -j"$(nproc)" >/dev/null
OUT="$BUILD_DIR/klogbench-out"
rm -rf "$OUT" && mkdir -p "$OUT"
"$BUILD_DIR/wine-run" "$BUILD_DIR/bin/klogbench.exe" "Z:${OUT//\//\\}" "$LINES"
rm -rf "$OUT"
