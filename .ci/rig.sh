#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for the test-rig formats: fuzz .au and headerless input (seen as WAVE)
# for 20 seconds, from seeds that dialwav writes. The suite's own tests of
# them run with the others (sox, ffmpeg and libsndfile come from .ci/run
# and .ci/decode.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
echo "== fuzz .au and headerless input for 20 seconds (libFuzzer, ASan, UBSan)"
CXX=clang++ cmake -S . -B build-fuzz -DBUILD_TESTING=OFF -DDIALWAV_BUILD_FUZZERS=ON
cmake --build build-fuzz -j "$jobs" --target au_raw_fuzz dialwav
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# The first byte picks .au (64 and up) or a headerless form, the second the
# size of the pieces in which the input comes.
for e in pcm16 pcm8 ulaw alaw; do
  ./build-fuzz/cli/dialwav --rate 8000 --encoding "$e" --format au 15 "$corpus/au" >/dev/null
  { printf '\x80\x07'; cat "$corpus/au"; } >"$corpus/seed-au-$e"
  ./build-fuzz/cli/dialwav --rate 8000 --encoding "$e" --format raw 2 "$corpus/raw" >/dev/null
  { printf '\x01\x03'; cat "$corpus/raw"; } >"$corpus/seed-raw-$e"
done
rm -f "$corpus/au" "$corpus/raw"
./build-fuzz/fuzz/au_raw_fuzz -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
