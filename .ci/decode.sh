#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for the touch-tone decoder: installs espeak-ng and the recorded voice
# prompts and music on hold of Debian's telephony packages (8 kHz 16-bit
# PCM), whose speech and music the talk-off tests decode, sox and ffmpeg,
# whose WAVE files and readings the WAVE reader's tests compare with (the
# tests skip without them), and spandsp for the comparison peer in bench/,
# then runs the decoding benchmark once and fuzzes the decoder's file path
# for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages espeak-ng sox ffmpeg libspandsp-dev asterisk-core-sounds-en-wav \
  asterisk-core-sounds-fr-wav asterisk-core-sounds-es-wav asterisk-core-sounds-it-wav \
  asterisk-core-sounds-ru-wav asterisk-moh-opsound-wav

jobs=$(nproc)
echo "== decoding benchmark, once"
cmake -S . -B build-bench -DBUILD_TESTING=OFF -DDIALWAV_BUILD_BENCHMARKS=ON
cmake --build build-bench -j "$jobs" --target dialwav_decode_bench
./build-bench/bench/dialwav_decode_bench --benchmark_filter='/10($|/)' --benchmark_min_time=0.01

echo "== fuzz the decoder for 30 seconds (libFuzzer, ASan, UBSan)"
CXX=clang++ cmake -S . -B build-fuzz -DBUILD_TESTING=OFF -DDIALWAV_BUILD_FUZZERS=ON
cmake --build build-fuzz -j "$jobs" --target wave_decode_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/seeds/* "$corpus"/
./build-fuzz/fuzz/wave_decode_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
