#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
bash tools/deps.sh test
build=${ZELVO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_BUILD_TESTS=ON -DZELVO_BUILD_BENCHMARKS=ON
cmake --build "$build" --parallel "$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$build"
QT_QPA_PLATFORM=offscreen zelvo_private_session "$scratch/runtime" ctest --output-on-failure --parallel "$(nproc)" --label-exclude benchmark
