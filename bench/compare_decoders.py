#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs dialwav-decode and the open-source DTMF decoders from Debian that are
installed (spandsp's dtmf_rx through bench/spandsp_dtmf.c, multimon-ng,
dtmf2num) over the comparison files and prints the README's table: keys
found of keys sent, and wrong or extra keys.

Use: compare_decoders.py BUILD_DIR [SPEECH_MINUTES]
BUILD_DIR is a build with -DDIALWAV_BUILD_BENCHMARKS=ON (spandsp_dtmf is
built when libspandsp-dev and libsndfile1-dev are installed; it takes 8000 Hz
mono, so other files reach it through sox). With espeak-ng installed,
synthetic speech is added as a talk-off row; with the recorded voice prompts
and music on hold of asterisk-core-sounds-*-wav and asterisk-moh-opsound-wav
installed, they are a talk-off row too."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave


def ours(build, path):
    out = subprocess.run([os.path.join(build, "cli/dialwav-decode"), path],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().replace(",", "")


def spandsp(build, path):
    with wave.open(path) as w:
        plain = w.getframerate() == 8000 and w.getnchannels() == 1 and w.getsampwidth() == 2
    source = path
    if not plain:
        source = path + ".8k.wav"
        subprocess.run(["sox", "-D", path, "-r", "8000", "-c", "1", "-b", "16", source], check=True)
    out = subprocess.run([os.path.join(build, "bench/spandsp_dtmf"), source],
                         capture_output=True, text=True).stdout
    if not plain:
        os.remove(source)
    return out.strip()


def multimon(build, path):
    out = subprocess.run(["multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "wav", path],
                         capture_output=True, text=True).stdout
    return "".join(re.findall(r"^DTMF: (\S)", out, re.M))


def dtmf2num(build, path):
    out = subprocess.run(["dtmf2num", path], capture_output=True, text=True).stdout
    m = re.search(r"DTMF numbers:\s*(\S*)", out)
    return m.group(1) if m else ""


def matched(sent, heard):
    """Keys of sent heard in order (longest common subsequence)."""
    row = [0] * (len(heard) + 1)
    for a in sent:
        prev = 0
        for j, b in enumerate(heard):
            cur = row[j + 1]
            row[j + 1] = prev + 1 if a == b else max(row[j + 1], row[j])
            prev = cur
    return row[len(heard)]


def main():
    build = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 0
    folder = tempfile.mkdtemp(prefix="dialwav-compare-")
    try:
        subprocess.run([os.path.join(build, "bench/dialwav_decode_cases"), folder], check=True)
        rows = {}
        order = []
        with open(os.path.join(folder, "cases.tsv")) as f:
            for line in f:
                name, prop, keys = line.rstrip("\n").split("\t")
                if prop not in rows:
                    rows[prop] = []
                    order.append(prop)
                rows[prop].append((os.path.join(folder, name), keys))
        if minutes > 0 and shutil.which("espeak-ng"):
            prop = "talk-off: espeak-ng speech"
            order.append(prop)
            rows[prop] = []
            text = ("Thank you for calling. For billing questions, press one. For technical "
                    "support, press two. Seven hundred and seventy seven, nine four one, twelve "
                    "oh nine, sixteen thirty three. The quick brown fox jumps over the lazy dog.")
            voices = ["en", "en-us", "en+f1", "en+f3", "en+f5", "en+m3", "en+m7", "de", "fr", "es"]
            total, k = 0.0, 0
            while total < minutes * 60:
                voice = voices[k % len(voices)]
                pitch = [0, 33, 66, 99][(k // len(voices)) % 4]
                speed = [130, 200][(k // (4 * len(voices))) % 2]
                path = os.path.join(folder, "speech%d.wav" % k)
                subprocess.run(["espeak-ng", "-w", path, "-v", voice, "-p", str(pitch), "-s",
                                str(speed), text], check=True)
                with wave.open(path) as w:
                    total += w.getnframes() / w.getframerate()
                rows[prop].append((path, ""))
                k += 1
        recorded = []
        for root in ("/usr/share/asterisk/sounds", "/usr/share/asterisk/moh"):
            for top, _, names in os.walk(root, followlinks=True):
                recorded += [os.path.join(top, n) for n in names if n.endswith(".wav")]
        if recorded:
            prop = "talk-off: recorded voice prompts and music on hold"
            order.append(prop)
            rows[prop] = [(p, "") for p in sorted(recorded)]
        decoders = [("dialwav-decode", ours)]
        if os.path.exists(os.path.join(build, "bench/spandsp_dtmf")) and shutil.which("sox"):
            decoders.append(("spandsp dtmf_rx", spandsp))
        for name, fn in (("multimon-ng", multimon), ("dtmf2num", dtmf2num)):
            if shutil.which(name):
                decoders.append((name, fn))
        def seconds(paths):
            total = 0.0
            for path, _ in paths:
                with wave.open(path) as w:
                    total += w.getnframes() / w.getframerate()
            return total

        print("| Property | Keys sent | " + " | ".join(d for d, _ in decoders) + " |")
        print("|---|---|" + "---|" * len(decoders))
        for prop in order:
            sent = sum(len(k) for _, k in rows[prop])
            length = seconds(rows[prop])
            cells = []
            for _, fn in decoders:
                found = wrong = 0
                for path, keys in rows[prop]:
                    heard = fn(build, path)
                    m = matched(keys, heard)
                    found += m
                    wrong += len(heard) - m
                if sent:
                    cells.append("%d found, %d wrong" % (found, wrong))
                elif prop.startswith("talk-off"):
                    cells.append("%d keys (%.1f per hour)" % (wrong, wrong * 3600 / length))
                else:
                    cells.append("%d keys" % wrong)
            if sent:
                what = "%d" % sent
            elif prop.startswith("talk-off"):
                what = "none, %.1f min" % (length / 60)
            else:
                what = "none"
            print("| %s | %s | %s |" % (prop, what, " | ".join(cells)))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
