#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The decoder's regression corpus (bench/regression_corpus.cpp): writes its
# files and prints, for each, one line of the file's name and the events that
# `dialwav-decode --events` prints for it, joined by "; " (and the exit
# status when it is not 0). Usage:
#   bench/regression.sh table BUILD_DIR [CORPUS_DIR]   the table, to standard output
#   bench/regression.sh check BUILD_DIR [CORPUS_DIR]   compare with bench/regression_events.tsv
#   bench/regression.sh record BUILD_DIR [CORPUS_DIR]  write bench/regression_events.tsv
# BUILD_DIR is a build with -DDIALWAV_BUILD_BENCHMARKS=ON (the generator is
# bench/dialwav_regression_corpus). A CORPUS_DIR that already holds the
# files is used as it is; without one, they are written to a temporary
# folder and removed afterwards.
set -euo pipefail
mode=${1:?table, check or record}
build=${2:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
recorded=$here/regression_events.tsv
corpus=${3:-}
if [[ -z $corpus ]]; then
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
fi
if ! compgen -G "$corpus/*.wav" >/dev/null; then
  "$build/bench/dialwav_regression_corpus" "$corpus" >/dev/null
fi
table() {
  local f name status events
  for f in "$corpus"/*.wav; do
    name=$(basename "$f" .wav)
    status=0
    events=$("$build/cli/dialwav-decode" --events "$f" 2>/dev/null | paste -sd ';' -) || status=$?
    events=${events//;/; }
    [[ $status -eq 0 ]] || events+="${events:+; }exit $status"
    printf '%s\t%s\n' "$name" "$events"
  done | LC_ALL=C sort
}
case $mode in
  table) table ;;
  record) table >"$recorded" ;;
  check)
    if ! diff <(cat "$recorded") <(table) >"$corpus.diff"; then
      echo "regression corpus: events differ from the recording (< recorded, > now):" >&2
      cat "$corpus.diff" >&2
      rm -f "$corpus.diff"
      exit 1
    fi
    rm -f "$corpus.diff"
    echo "regression corpus: $(wc -l <"$recorded") files, events as recorded"
    ;;
  *) echo "unknown mode $mode" >&2; exit 1 ;;
esac
