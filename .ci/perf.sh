#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for rendering speed: the workload comparison once as a smoke test (it
# reports times and never fails on them), the micro-benchmarks once, and the
# block-against-frame fuzzer for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake make g++ clang libclang-rt-14-dev libbenchmark-dev hyperfine sox libsndfile1-dev pkg-config time
jobs=$(nproc)

echo "== workloads against sox, dd, the exact libm loop and libsndfile (smoke test: times are not judged)"
cmake -S . -B build-bench -DBUILD_TESTING=OFF -DDIALWAV_BUILD_BENCHMARKS=ON
cmake --build build-bench -j "$jobs"
bench/compare.sh build-bench 2 60
./build-bench/bench/dialwav_bench --benchmark_filter='/10$|/1$' --benchmark_min_time=0.01

echo "== fuzz the block path against the frame-by-frame one for a minute (libFuzzer, ASan, UBSan)"
CXX=clang++ cmake -S . -B build-fuzz -DBUILD_TESTING=OFF -DDIALWAV_BUILD_FUZZERS=ON
cmake --build build-fuzz -j "$jobs" --target render_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/render_seeds/* "$corpus"/
./build-fuzz/fuzz/render_fuzz -max_total_time=60 -timeout=10 -print_final_stats=1 "$corpus"
