#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures dialwav-decode's speed per channel against spandsp's DTMF
receiver (bench/spandsp_dtmf.c) and multimon-ng, side by side in one
hyperfine run, and prints the README's table of medians and ratios, then
the instructions each takes on the first minute (callgrind).

Use: decode_speed.py BUILD_DIR [MINUTES] [RUNS] [CPUS]
BUILD_DIR is a Release build with -DDIALWAV_BUILD_BENCHMARKS=ON and spandsp
(libspandsp-dev, libsndfile1-dev); MINUTES of material (default 5), RUNS of
each command (default 20, after 3 warm-ups), CPUS the cores given to every
program through taskset (default 2). Needs hyperfine, sox, multimon-ng and,
for the instruction counts, valgrind.

The material has a noise floor everywhere, so that no shortcut for digital
silence or for channels that agree applies:
  left.wav     44.1 kHz mono: the keys of 0123456789*#, over and over with
               pink noise of -53 dBFS RMS mixed in
  stereo.wav   44.1 kHz stereo: left.wav on the left; on the right the keys
               of #*9876543210, (tones of 90 ms, gaps of 60 ms) with white
               noise low-passed to 3 kHz (-53 dBFS RMS)
  left8k.wav   left.wav at 8000 Hz, 16-bit mono: what spandsp is given, and
               the 8 kHz mono workload for both
  left22k.raw  left.wav as multimon-ng's raw input (22050 Hz, signed 16-bit
               mono), made beforehand; the conversion is timed as a command
               of its own, so that sox's time is not counted as multimon-ng's
sox runs with -R (the same noise and dither every run)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Targets per channel against spandsp's time on the 8 kHz mono copy.
TARGET_8K = 1.0
TARGET_STEREO = 1.3


def run(*argv, **kw):
    return subprocess.run(list(argv), check=True, **kw)


def material(dialwav, work, minutes):
    seconds = minutes * 60
    # A round: 12 keys of 190 ms (150 ms on the right) and a pause of 1 s.
    # The command writes a minute or less of them, which sox repeats.
    rounds = int(min(seconds, 60) / 2.8) + 1
    repeats = str(int(seconds / 60) + 1)
    left_keys = os.path.join(work, "left-keys.wav")
    right_keys = os.path.join(work, "right-keys.wav")
    once = os.path.join(work, "once.wav")
    run(dialwav, "--rate", "44100", "0123456789*#," * rounds, once, stdout=subprocess.DEVNULL)
    run("sox", once, left_keys, "repeat", repeats)
    run(dialwav, "--rate", "44100", "--tone", "90", "--gap", "60", "#*9876543210," * rounds,
        once, stdout=subprocess.DEVNULL)
    run("sox", once, right_keys, "repeat", repeats)
    os.remove(once)
    p = {name: os.path.join(work, name)
         for name in ("pink.wav", "white.wav", "left.wav", "right.wav", "stereo.wav",
                      "left8k.wav", "left22k.raw", "left-1m.wav", "stereo-1m.wav",
                      "left8k-1m.wav", "left22k-1m.raw")}
    sox = ["sox", "-R"]
    run(*sox, "-n", "-r", "44100", "-b", "16", "-c", "1", p["pink.wav"], "synth",
        str(seconds), "pinknoise", "vol", "0.01")
    run(*sox, "-n", "-r", "44100", "-b", "16", "-c", "1", p["white.wav"], "synth",
        str(seconds), "whitenoise", "vol", "0.01", "lowpass", "3000")
    # Each at its own level (-v 1), trimmed to the same length.
    run(*sox, "-m", "-v", "1", left_keys, "-v", "1", p["pink.wav"], p["left.wav"], "trim", "0",
        str(seconds))
    run(*sox, "-m", "-v", "1", right_keys, "-v", "1", p["white.wav"], p["right.wav"], "trim", "0",
        str(seconds))
    run(*sox, "-M", p["left.wav"], p["right.wav"], p["stereo.wav"])
    run(*sox, p["left.wav"], "-r", "8000", "-b", "16", p["left8k.wav"])
    run(*sox, p["left.wav"], "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1",
        p["left22k.raw"])
    for name in ("left", "stereo", "left8k"):
        run(*sox, p[name + ".wav"], p[name + "-1m.wav"], "trim", "0", "60")
    run(*sox, p["left-1m.wav"], "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1",
        p["left22k-1m.raw"])
    for f in (left_keys, right_keys, p["pink.wav"], p["white.wav"], p["right.wav"]):
        os.remove(f)
    return p


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    runs = sys.argv[3] if len(sys.argv) > 3 else "20"
    cpus = sys.argv[4] if len(sys.argv) > 4 else "2"
    for tool in ("hyperfine", "sox", "multimon-ng", "taskset"):
        if not shutil.which(tool):
            sys.exit("decode_speed.py needs " + tool)
    decode = os.path.join(build, "cli/dialwav-decode")
    spandsp = os.path.join(build, "bench/spandsp_dtmf")
    if not os.access(spandsp, os.X_OK):
        sys.exit(spandsp + " is missing: configure with libspandsp-dev and libsndfile1-dev")
    work = tempfile.mkdtemp(prefix="dialwav-decode-speed-")
    try:
        p = material(os.path.join(build, "cli/dialwav"), work, minutes)
        raw_out = os.path.join(work, "out.raw")
        commands = {
            "ours8k": [decode, p["left8k.wav"]],
            "spandsp": [spandsp, p["left8k.wav"]],
            "oursstereo": [decode, p["stereo.wav"]],
            "ours44": [decode, p["left.wav"]],
            "multimon": ["multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "raw", p["left22k.raw"]],
            "soxraw": ["sox", "-R", p["stereo.wav"], "-t", "raw", "-r", "22050", "-e", "signed",
                       "-b", "16", raw_out, "remix", "1"],
            # The floor: the system's copy of the stereo file, read and dropped.
            "dd": ["dd", "if=" + p["stereo.wav"], "of=/dev/null", "bs=128K", "status=none"],
        }
        # What each finds, so that the table is of decoders that work here.
        keys = {}
        for name in ("ours8k", "spandsp", "oursstereo", "multimon"):
            out = subprocess.run(commands[name], capture_output=True, text=True).stdout
            if name == "multimon":
                out = "".join(re.findall(r"^DTMF: (\S)", out, re.M))
            keys[name] = len(re.sub(r"[^0-9*#A-D]", "", out))
        js = os.path.join(work, "times.json")
        line = ["taskset", "-c", cpus, "hyperfine", "-N", "-w", "3", "-r", runs,
                "--export-json", js]
        line += [" ".join(c) for c in commands.values()]
        run(*line)
        with open(js) as f:
            results = json.load(f)["results"]
        med = {name: r["median"] * 1000 for name, r in zip(commands, results)}
        low = {name: r["min"] * 1000 for name, r in zip(commands, results)}

        counts = {}
        if shutil.which("valgrind"):
            for name, argv in (("ours8k", [decode, p["left8k-1m.wav"]]),
                               ("spandsp", [spandsp, p["left8k-1m.wav"]]),
                               ("oursstereo", [decode, p["stereo-1m.wav"]]),
                               ("ours44", [decode, p["left-1m.wav"]]),
                               ("multimon", ["multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "raw",
                                             p["left22k-1m.raw"]])):
                err = subprocess.run(["valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=/dev/null"] + argv,
                                     capture_output=True, text=True).stderr
                m = re.search(r"Collected : (\d+)", err)
                counts[name] = int(m.group(1)) / 1e6 if m else float("nan")
    finally:
        shutil.rmtree(work)

    def ms(name, half=False):
        d = 2 if half else 1
        return f"{med[name] / d:.1f} ms ({low[name] / d:.1f})"

    r8 = med["ours8k"] / med["spandsp"]
    rs = med["oursstereo"] / 2 / med["spandsp"]
    rm = med["multimon"] / (med["oursstereo"] / 2)
    print()
    print(f"{minutes:g} minutes, medians of {runs} runs (fastest in brackets), "
          f"taskset -c {cpus}")
    print()
    print("| Workload | dialwav-decode | Peer, given | Ratio | Target |")
    print("|---|---|---|---|---|")
    print(f"| 8 kHz mono, noise floor | {ms('ours8k')} | spandsp, the same file: {ms('spandsp')} "
          f"| {r8:.2f}x spandsp | {TARGET_8K}x: {'met' if r8 <= TARGET_8K else 'not met'} |")
    print(f"| 44.1 kHz stereo, different channels, per channel (time / 2) | "
          f"{ms('oursstereo', True)} | spandsp, the left channel at 8 kHz: {ms('spandsp')} "
          f"| {rs:.2f}x spandsp | {TARGET_STEREO}x: "
          f"{'met' if rs <= TARGET_STEREO else 'not met'} |")
    print(f"| 44.1 kHz stereo, different channels, per channel (time / 2) | "
          f"{ms('oursstereo', True)} | multimon-ng, the left channel as 22050 Hz raw: "
          f"{ms('multimon')} | {rm:.1f}x faster than multimon-ng | |")
    print(f"| 44.1 kHz mono (the left channel) | {ms('ours44')} | | | |")
    print(f"| (the conversion multimon-ng needs) | | sox, stereo.wav to the left channel "
          f"as 22050 Hz raw: {ms('soxraw')} | | |")
    print(f"| (reading stereo.wav and nothing else) | | `dd bs=128K` to /dev/null: {ms('dd')} "
          "| | |")
    print()
    print("Keys heard (for stereo.wav, keys at the same time in both channels are one): " +
          ", ".join(f"{k} {v}" for k, v in keys.items()))
    if counts:
        print()
        print("Instructions on the first minute (valgrind --tool=callgrind), millions:")
        print(f"  dialwav-decode 8 kHz mono {counts['ours8k']:.1f}, spandsp {counts['spandsp']:.1f} "
              f"({counts['ours8k'] / counts['spandsp']:.2f}x)")
        print(f"  dialwav-decode stereo / 2 {counts['oursstereo'] / 2:.1f} "
              f"({counts['oursstereo'] / 2 / counts['spandsp']:.2f}x spandsp), "
              f"44.1 kHz mono {counts['ours44']:.1f}, multimon-ng {counts['multimon']:.1f}")


if __name__ == "__main__":
    main()
