#!/usr/bin/env bash
# Builds the vCard reader's libFuzzer target with clang in its own build folder, replays the
# committed corpus, then fuzzes for FUZZ_SECONDS (60) seconds. New inputs go to a scratch
# folder, crashes to the build folder; the exit status is the fuzzer's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh fuzz
build=${ZELVO_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
# A fixed seed keeps CI repeatable; set FUZZ_SEED=0 for a fresh one each run.
seed=${FUZZ_SEED:-1}
corpus=plugins/vcard/fuzz/corpus

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_BUILD_FUZZERS=ON \
    -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_EXAMPLES=OFF -DZELVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target fuzz_vcardreader --parallel "$(nproc)"
fuzzer="$build/bin/fuzz_vcardreader"

echo "== replaying $corpus"
"$fuzzer" "$corpus"/*

echo "== fuzzing for $seconds s"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" "$scratch" "$corpus"
