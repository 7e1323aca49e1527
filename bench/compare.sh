#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the five workloads with hyperfine, each side by side with its peers in
# one hyperfine run, and prints the ratios of the medians:
#   W1 the command on 5551234567     against sox (one synth chain per key)
#   W2 the command on 2730 commas    against sox (the silence), dd bs=64k and dd bs=1M
#                                    (the same bytes from /dev/zero)
#   W3 the command on 1365 x 5       against sox (one chain per key), sox computing
#                                    one key and replaying it (repeat), and the
#                                    exact libm loop in C (bench/libm_tones.c,
#                                    the same bytes, checked)
#   W4 a 10-minute stereo sine       against sox and a libsndfile program (sf_writef_short)
#   W5 that file read back           against the libsndfile program (sf_readf_short)
#                                    and cat to /dev/null (the floor), in two rows
#                                    from the one hyperfine run: W5 read by GetRaw16
#                                    into memory, W5m summed in place through
#                                    WaveMapping
#   W2o, W3o: W2 and W3 with options (a level and a twist: the two-level
#   tone loop and the clipping path, the same rate and size), whose ratios
#   should stay within 10 % of W2's and W3's
# and the peak memory of W2. Each run of a writing workload writes a new
# file (see run below). sox synthesises at the output's rate: -r comes
# before -n, so that the null input has that rate and nothing is resampled.
# Usage:
#   bench/compare.sh BUILD_DIR [RUNS] [W4_SECONDS]
# BUILD_DIR is a build with -DDIALWAV_BUILD_BENCHMARKS=ON. To pin every
# program to the same cores, run the script under taskset (hyperfine's
# children inherit it). Times are reported, never judged: the script fails
# only when a program fails or the libm loop's file differs from ours.
set -euo pipefail
build=${1:?build directory}
runs=${2:-10}
seconds=${3:-600}
dialwav=$build/cli/dialwav
sine=$build/bench/sine_file
sndfile=$build/bench/sndfile_sine
libm=$build/bench/libm_tones
for tool in hyperfine sox dd cat python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warmup=$((runs > 3 ? 3 : 1))

# One sox chain per key: its two tones mixed to one channel at the command's
# level (each tone 15000 of 32768), then the gap. sox runs with -D: no
# dither, so that its samples are the plain tones and its silence silent.
declare -A high=([1]=1209 [2]=1336 [3]=1477 [4]=1209 [5]=1336 [6]=1477 [7]=1209 [8]=1336 [9]=1477 [0]=1336)
declare -A low=([1]=697 [2]=697 [3]=697 [4]=770 [5]=770 [6]=770 [7]=852 [8]=852 [9]=852 [0]=941)
key_chain() { echo "synth 0.12 sine ${high[$1]} sine ${low[$1]} remix - vol 0.9155 pad 0 0.07"; }
sox_keys() {
  local digits=$1 chain="" i
  for ((i = 0; i < ${#digits}; i++)); do chain+="${chain:+ : }$(key_chain "${digits:i:1}")"; done
  echo "$chain"
}
sox_22k=(sox -D -r 22050 -n -b 16 -c 1)

commas=$(printf ',%.0s' $(seq 2730))
fives=$(printf '5%.0s' $(seq 1365))
"$dialwav" "$commas" "$work/w2.wav" >/dev/null
w2bytes=$(stat -c %s "$work/w2.wav")
"$sine" write "$work/w5.wav" "$seconds"
"$dialwav" "$fives" "$work/w3.wav" >/dev/null
"$libm" "$fives" "$work/l.wav"
cmp -s "$work/w3.wav" "$work/l.wav" || { echo "libm_tones and dialwav differ on W3" >&2; exit 1; }

# Before each run of a writing workload its programs' outputs are removed,
# outside the timing, so that every run writes a new file, as a user who
# dials into a new name does. Overwritten instead, a file's truncation waits
# for the writeback that the last run's close started (ext4 starts it when a
# file truncated to nothing is closed), and that wait falls on the fastest
# program most: its runs follow each other soonest.
outputs="$work/o.wav $work/s.wav $work/d.out $work/l.wav $work/f.wav"
run() {  # name, then hyperfine commands
  local name=$1
  shift
  hyperfine -N --warmup "$warmup" --runs "$runs" --prepare "rm -f $outputs" \
    --export-json "$work/$name.json" "$@" >/dev/null
}
run W1 "$dialwav 5551234567 $work/o.wav" \
  "${sox_22k[*]} $work/s.wav $(sox_keys 5551234567)"
run W2 "$dialwav $commas $work/o.wav" \
  "${sox_22k[*]} $work/s.wav trim 0 2730" \
  "dd if=/dev/zero of=$work/d.out bs=64K count=$w2bytes iflag=count_bytes status=none" \
  "dd if=/dev/zero of=$work/d.out bs=1M count=$w2bytes iflag=count_bytes status=none"
run W3 "$dialwav $fives $work/o.wav" \
  "${sox_22k[*]} $work/s.wav $(sox_keys "$fives")" \
  "${sox_22k[*]} $work/s.wav $(key_chain 5) repeat 1364" \
  "$libm $fives $work/l.wav"
options="--level -6 --twist 2"
run W2o "$dialwav $options $commas $work/o.wav" \
  "${sox_22k[*]} $work/s.wav trim 0 2730"
run W3o "$dialwav $options $fives $work/o.wav" \
  "${sox_22k[*]} $work/s.wav $(sox_keys "$fives")"
w4=("$sine write $work/o.wav $seconds"
    "sox -D -r 44100 -n -b 16 -c 2 $work/s.wav synth $seconds sine 440 sine 660 vol 0.3662")
w4names='"dialwav", "sox"'
w5=("$sine read $work/w5.wav" "$sine map $work/w5.wav")
w5names='"dialwav", "dialwav mapped"'
if [[ -x $sndfile ]]; then
  w4+=("$sndfile write $work/f.wav $seconds")
  w4names+=', "libsndfile"'
  w5+=("$sndfile read $work/w5.wav")
  w5names+=', "libsndfile"'
fi
w5+=("cat $work/w5.wav")
w5names+=', "cat"'
run W4 "${w4[@]}"
# cat's output goes to /dev/null: hyperfine -N discards every program's output.
run W5 "${w5[@]}"
rss=$( { /usr/bin/time -f %M "$dialwav" "$commas" "$work/o.wav" >/dev/null; } 2>&1 | tail -1)

python3 - "$work" "$rss" <<PY
import json, statistics, sys
work, rss = sys.argv[1], sys.argv[2]
names = {"W1": ["dialwav", "sox"], "W2": ["dialwav", "sox", "dd bs=64k", "dd bs=1M"],
         "W3": ["dialwav", "sox per key", "sox repeat", "libm loop"],
         "W4": [$w4names], "W5": [$w5names],
         "W2o": ["dialwav", "sox"], "W3o": ["dialwav", "sox"]}
first = {}
own = {}
print("| workload | dialwav | peers (median) | ratios |")
print("|---|---|---|---|")
# W5's run holds two of ours: the reading (W5) and the mapping (W5m), each
# against the peers behind them.
rows = [(w, w, 0, 1) for w in names if w != "W5"]
rows.insert(4, ("W5", "W5", 0, 2))
rows.insert(5, ("W5m", "W5", 1, 2))
for row, w, ours, peersFrom in rows:
    labels = names[w]
    results = json.load(open(f"{work}/{w}.json"))["results"]
    med = [statistics.median(r["times"]) * 1000 for r in results]
    others = range(peersFrom, len(med))
    peers = ", ".join(f"{labels[i]} {med[i]:.1f} ms" for i in others)
    ratios = ", ".join(f"{med[ours] / med[i]:.2f}x {labels[i]}" for i in others)
    print(f"| {row} | {med[ours]:.1f} ms | {peers} | {ratios} |")
    first[row] = med[ours] / med[peersFrom]
    own[row] = med[ours]
print()
for w in ("W2", "W3"):
    print(f"{w} with options: {first[w + 'o'] / first[w]:.3f} of {w}'s ratio to sox, "
          f"{own[w + 'o'] / own[w]:.3f} of its time")
print(f"\npeak RSS of W2: {int(rss) / 1024:.2f} MiB")
PY
