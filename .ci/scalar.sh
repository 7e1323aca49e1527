#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for the detector's scalar path: a build with DIALWAV_DETECT_NO_SIMD (the
# scalar references of every kernel, no SSE2 or AVX) runs the detector's
# tests, and its `dialwav-decode --events` must print what the SIMD build
# prints on every file of the regression corpus (bench/regression.sh), which
# must in turn be what bench/regression_events.tsv recorded.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
echo "== the detector's scalar path against the SIMD one on the regression corpus"
cmake -S . -B build-simd -DBUILD_TESTING=OFF -DDIALWAV_BUILD_BENCHMARKS=ON
cmake --build build-simd -j "$jobs" --target dialwav-decode dialwav_regression_corpus
cmake -S . -B build-scalar -DBUILD_TESTING=ON -DDIALWAV_BUILD_BENCHMARKS=ON \
  -DCMAKE_CXX_FLAGS=-DDIALWAV_DETECT_NO_SIMD
cmake --build build-scalar -j "$jobs" --target dialwav-decode dialwav_regression_corpus \
  dialwav_detect_tests dialwav
ctest --test-dir build-scalar -j "$jobs" -R '^(Dtmf|Detect|DecodeWave|KeyDecisions|TalkOff|DecodeCommand)' \
  --output-on-failure
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
build-simd/bench/dialwav_regression_corpus "$work/corpus"
bench/regression.sh check build-simd "$work/corpus"
bench/regression.sh table build-simd "$work/corpus" >"$work/simd.tsv"
bench/regression.sh table build-scalar "$work/corpus" >"$work/scalar.tsv"
if ! diff "$work/simd.tsv" "$work/scalar.tsv"; then
  echo "the scalar build's events differ from the SIMD build's (< SIMD, > scalar)" >&2
  exit 1
fi
echo "scalar and SIMD builds: the same events on $(wc -l <"$work/simd.tsv") files"
