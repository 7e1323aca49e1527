#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross builds: Windows x86-64 (MinGW-w64, run under wine), s390x (big-endian,
# run under qemu-user) and i686 (run natively through its loader where the
# kernel runs 32-bit programs, otherwise under qemu-user). Each builds the
# libraries, the command and the whole suite, runs the suite, and checks that
# the command writes the same bytes as the native build for a set of dial
# strings and of option sets (to files and to standard output).
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake make g++ googletest g++-mingw-w64-x86-64-posix wine wine64 qemu-user g++-s390x-linux-gnu g++-i686-linux-gnu

jobs=$(nproc)
root=$PWD
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Letters, punctuation, pauses, every key, and the longest tone string.
longest=$(printf '0123456789*#ABCD%.0s' $(seq 86) | head -c 1365)
dials=("1-800-FLOWERS" "0123456789*#" "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "(555) 123-4567, ext. 89#" "+49 (0)30 / 1234-5678" ",,9w" ",5,,5,,," "" "QZ!?" "$longest")

# Option sets, each word an argument, all on one dial string; the last one
# writes to standard output.
options=("--rate 8000 --encoding ulaw" "--rate 8000 --encoding alaw --tone 40 --gap 40"
         "--encoding pcm8 --rate 11025 --pause 300" "--rate 48000 --level -3.5 --twist 2.5 --keys-abcd"
         "--level 0 --twist 1" "--encoding pcm24 --level 0 --twist 3" "--encoding pcm32 --rate 44100"
         "--encoding float32 --rate 8000 --level -1" "--encoding float64 --twist -4"
         "--rate 16000 --encoding ulaw --level -20")
option_dial="1-800-FLOWERS,*#ABCD"
# run_options DIR RUNNER...: the option sets' files, o0.wav, o1.wav, ...
run_options() {
  local dir=$1 i
  shift
  for i in "${!options[@]}"; do
    # shellcheck disable=SC2086 # the options split into their words
    if ((i == ${#options[@]} - 1)); then
      (cd "$dir" && "$@" ${options[$i]} "$option_dial" - >"o$i.wav" 2>/dev/null)
    else
      (cd "$dir" && "$@" ${options[$i]} "$option_dial" "o$i.wav" >/dev/null)
    fi
  done
}

echo "== cross: native reference build"
cmake -S . -B build-cross/native -DBUILD_TESTING=OFF >/dev/null
cmake --build build-cross/native -j "$jobs" >/dev/null
mkdir -p "$work/native"
for i in "${!dials[@]}"; do
  (cd "$work/native" && "$root/build-cross/native/cli/dialwav" "${dials[$i]}" "$i.wav" >/dev/null)
done
run_options "$work/native" "$root/build-cross/native/cli/dialwav"

# cross NAME TOOLCHAIN EMULATOR...: build, run the suite, compare the bytes.
cross() {
  local name=$1 toolchain=$2
  shift 2
  local emulator=("$@") build=build-cross/$name exe list
  echo "== cross: $name (run by ${emulator[*]})"
  list=$(IFS=';' && echo "${emulator[*]}")  # a CMake list
  cmake -S . -B "$build" -DBUILD_TESTING=ON -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$list" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  # A test that fails is run once more: under load an emulated process now
  # and then fails to start at all (seen with wine on two cores), which says
  # nothing of the code; a fault of the code fails both runs.
  ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure --repeat until-pass:2 \
    ${CTEST_EXCLUDE:+-E "$CTEST_EXCLUDE"}
  exe=$root/$build/cli/dialwav
  [[ -f $exe.exe ]] && exe=$exe.exe
  mkdir -p "$work/$name"
  for i in "${!dials[@]}"; do
    (cd "$work/$name" && "${emulator[@]}" "$exe" "${dials[$i]}" "$i.wav" >/dev/null)
    if ! cmp "$work/native/$i.wav" "$work/$name/$i.wav"; then
      echo "$name: the bytes for dial string '${dials[$i]}' differ from the native build" >&2
      return 1
    fi
  done
  run_options "$work/$name" "${emulator[@]}" "$exe"
  for i in "${!options[@]}"; do
    if ! cmp "$work/native/o$i.wav" "$work/$name/o$i.wav"; then
      echo "$name: the bytes for options '${options[$i]}' differ from the native build" >&2
      return 1
    fi
  done
  echo "$name: the same bytes as the native build for ${#dials[@]} dial strings and ${#options[@]} option sets"
}

# The first start of wine sets up its prefix; do it once, before the builds.
wineboot -i </dev/null >/dev/null 2>&1 || true
cross windows x86_64-w64-mingw32.cmake "$(command -v wine)"
# The talk-off run over every installed recording (two and a half hours of
# audio) takes minutes under emulation; it runs natively, under wine, on i686
# and under the sanitizers, and the s390x suite keeps the other talk-off tests.
CTEST_EXCLUDE='TalkOff.RecordedSpeechAndMusic' \
  cross s390x s390x-linux-gnu.cmake "$(command -v qemu-s390x)" -L /usr/s390x-linux-gnu

i686_loader=(/usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
if "${i686_loader[@]}" --help >/dev/null 2>&1; then
  cross i686 i686-linux-gnu.cmake "${i686_loader[@]}"
else
  # qemu-i386 7.2 hangs in children that a test forks: those tests run only natively.
  echo "this kernel does not run 32-bit programs: i686 under qemu-user, without the forking tests"
  CTEST_EXCLUDE='DeathTest|ReadOnlyDirectory|LostWritesAreNotClaimedByTheHeader' \
    cross i686 i686-linux-gnu.cmake "$(command -v qemu-i386)" -L /usr/i686-linux-gnu
fi
