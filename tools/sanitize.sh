#!/usr/bin/env bash
# Builds the tests with address and undefined-behaviour sanitizers and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
build=${ZELVO_SANITIZE_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$(nproc)"
# Qt's offscreen platform plug-in leaks a few bytes at exit; that is not ours to report. Its
# screen holds Qt Quick's texture cache of the window's images (a check box's tick), which then
# goes with it. A thread that Qt itself starts (the bus connection's, the process reaper's)
# can still be ending when the leak check runs at exit, about one run in a hundred; Zelvo makes
# no QThread of its own, so such a leak is Qt's.
suppressions="$PWD/$build/lsan.supp"
printf 'leak:libqoffscreen\nleak:libfontconfig\nleak:QQuickTextureFactory::textureFactoryForImage\nleak:QSGRenderContext::textureForFactory\nleak:QQuickImage::updatePaintNode\nleak:QQuickWindowPrivate::init\nleak:QThread::QThread\n' > "$suppressions"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$suppressions
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$build"
QT_QPA_PLATFORM=offscreen zelvo_private_session "$scratch/runtime" ctest --output-on-failure --parallel "$(nproc)" --label-exclude benchmark --exclude-regex tst_install
