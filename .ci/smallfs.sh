#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command on a full disk: a tmpfs of 16 KiB (needs root; skipped
# otherwise). Every option run fails with status 1 and leaves a file whose
# header says what it holds: data size, fact count and RIFF size.
set -euo pipefail
cd "$(dirname "$0")/.."
dialwav=${1:-build/cli/dialwav}
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
if ! mount -t tmpfs -o size=16k tmpfs "$mnt" 2>/dev/null; then
  echo "smallfs.sh: cannot mount a tmpfs here (not root?): skipped"
  exit 0
fi
echo "== dialwav on a 16 KiB file system"
for encoding in pcm8 ulaw alaw pcm16 pcm24 pcm32 float32 float64; do
  status=0
  "$dialwav" --encoding "$encoding" 1,2,3,4,5,6,7,8,9,0 "$mnt/$encoding.wav" >/dev/null 2>&1 || status=$?
  [[ $status == 1 ]] || { echo "smallfs.sh: $encoding: status $status, not 1" >&2; exit 1; }
  python3 - "$mnt/$encoding.wav" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
assert struct.unpack_from("<I", b, 4)[0] == len(b) - 8, "RIFF size"
at, fact, align = 12, None, None
while at + 8 <= len(b):
    cid, size = b[at:at + 4], struct.unpack_from("<I", b, at + 4)[0]
    if cid == b"fmt ":
        align = struct.unpack_from("<H", b, at + 20)[0]
    if cid == b"fact":
        fact = struct.unpack_from("<I", b, at + 8)[0]
    if cid == b"data":
        assert size == len(b) - at - 8, f"data size {size}, {len(b) - at - 8} bytes held"
        assert fact is None or fact == size // align, f"fact {fact}, {size // align} frames held"
        break
    at += 8 + size + (size & 1)
else:
    raise SystemExit("no data chunk")
PY
  rm -f "$mnt/$encoding.wav"
done
