#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=${ZELVO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" --label-exclude benchmark
