#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dialwav-decode on an hour of one G.711 call as RTP in a pcap file, against
# the same audio as an 8 kHz mu-law WAVE file, side by side in one hyperfine
# run. The call: 341 times "123" and a pause of 10 s (3604 s). Use:
#   bench/pcap_speed.sh [BUILD_DIR]   (a Release build, default build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dial=$(printf '123,%.0s' $(seq 341))
"$build/cli/dialwav" --format pcap --pause 10000 "$dial" "$work/call.pcap" >/dev/null
"$build/cli/dialwav" --rate 8000 --encoding ulaw --pause 10000 "$dial" "$work/call.wav" >/dev/null
[[ $("$build/cli/dialwav-decode" "$work/call.wav" | tr -d ,) == \
   $("$build/cli/dialwav-decode" "$work/call.pcap" | sed -n 's/^  in-band //p') ]] ||
  { echo "the two files give other keys" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 40 --export-json "$work/runs.json" \
  "$build/cli/dialwav-decode $work/call.pcap" "$build/cli/dialwav-decode $work/call.wav"
python3 - "$work/runs.json" <<'PY'
import json, sys
pcap, wav = json.load(open(sys.argv[1]))["results"]
print(f"medians: pcap {pcap['median'] * 1e3:.1f} ms, WAVE {wav['median'] * 1e3:.1f} ms, "
      f"ratio {pcap['median'] / wav['median']:.2f}")
PY
