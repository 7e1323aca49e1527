#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for RTP in pcap files: installs libpcap (which the build then finds),
# tshark, which the tests use to read what dialwav writes, and scapy, with
# which they write captures for dialwav-decode (the tests skip without
# them); then fuzzes the pcap reader for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
# tshark's package asks whether users may capture: no, without asking.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
need_packages libpcap-dev tshark python3-scapy

jobs=$(nproc)
echo "== fuzz the pcap reader for a minute (libFuzzer, ASan, UBSan)"
CXX=clang++ cmake -S . -B build-fuzz -DBUILD_TESTING=OFF -DDIALWAV_BUILD_FUZZERS=ON
cmake --build build-fuzz -j "$jobs" --target pcap_read_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/pcap_seeds/* "$corpus"/
./build-fuzz/fuzz/pcap_read_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
