#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The evaluation on real recordings: keys mixed into speech and music,
keys beside speech, and talk-off, for dialwav-decode, spandsp's dtmf_rx and
multimon-ng side by side, on the tuning part and the held-out part of the
corpus (split.tsv) separately. See README.md beside this file.

Use: evaluate.py [--build DIR] [--cache DIR] [--jobs N] [--out FILE]
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy as np

import corpus

HERE = os.path.dirname(os.path.abspath(__file__))

# The option sets of dialwav that render the keys.
OPTION_SETS = [
    ("default", []),
    ("ulaw-8k", ["--rate", "8000", "--encoding", "ulaw", "--tone", "45", "--gap", "45"]),
    ("alaw-8k", ["--rate", "8000", "--encoding", "alaw", "--tone", "60", "--gap", "60",
                 "--twist", "2"]),
    ("48k", ["--rate", "48000", "--level", "-10", "--twist", "-4", "--tone", "80", "--gap", "50"]),
    ("pcm8-16k", ["--rate", "16000", "--encoding", "pcm8", "--tone", "50", "--gap", "50",
                  "--twist", "3"]),
]
SNRS = [20, 15, 10, 5, 0]
LAYOUTS = ["mono", "stereo"]
CHAINS = ["clean", "line"]
KEYS = "0123456789*#ABCD"
KEYS_PER_FILE = 8
FILES_PER_CONDITION = 4
SLOT = 1.25            # seconds of material for each key
ACTIVE_DBFS = -45.0    # material over a key's span at least this loud counts as active
# Start offsets for talk-off, in samples of 8000 Hz (converted to each
# stream's rate): none of them a multiple of the detector's 4 ms block.
OFFSETS_8K = [0, 7, 16, 25]
BESIDE_KEYS = 128
BESIDE_SNRS = [20, 8]
BESIDE_WINDOWS = 12    # windows of 128 keys per part
TOLERANCE = 0.02       # seconds either side of a sent key's span
HUM_AMPLITUDE = 0.03   # 50 Hz of the line chain, against a peak of 1 (-30 dBFS)

lock = threading.Lock()


def log(*args):
    with lock:
        print(*args, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def rate_of(path):
    """Rate, channels and frames of a sound file (any encoding sox reads)."""
    return tuple(int(run(["soxi", flag, path], text=True, check=True).stdout)
                 for flag in ("-r", "-c", "-s"))


def read_f32(path, rate=None, channels=None, effects=()):
    """Samples of a sound file as float32 frames x channels, through sox."""
    cmd = ["sox", "-D", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L"]
    if rate:
        cmd += ["-r", str(rate)]
    if channels:
        cmd += ["-c", str(channels)]
    cmd += ["-"] + list(effects)
    out = run(cmd, check=True).stdout
    data = np.frombuffer(out, dtype="<f4")
    c = channels or rate_of(path)[1]
    return data.reshape(-1, c).astype(np.float64)


def write_sound(path, samples, rate, encoding="pcm16", effects=()):
    """Writes frames x channels of floats as a WAVE file of the encoding."""
    enc = {"pcm16": ["-e", "signed", "-b", "16"], "pcm8": ["-e", "unsigned", "-b", "8"],
           "ulaw": ["-e", "u-law", "-b", "8"], "alaw": ["-e", "a-law", "-b", "8"]}[encoding]
    raw = np.ascontiguousarray(samples, dtype="<f4").tobytes()
    cmd = ["sox", "-D", "-V1", "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-r",
           str(rate), "-c", str(samples.shape[1]), "-", "-t", "wav"] + enc + [path] + list(effects)
    subprocess.run(cmd, input=raw, check=True, capture_output=True)


# ---------------------------------------------------------------- decoders

def ours(tools, path):
    out = run([tools["dialwav-decode"], "--events", path], text=True, check=True).stdout
    events = []
    for line in out.splitlines():
        k, s, e, level = line.split()
        events.append((k, float(s), float(e), float(level)))
    return events


def channel_copy(path, channel, rate, tmp, offset=0):
    """One channel of the file at the rate, 16-bit, from `offset` samples on."""
    effects = ["trim", "%ds" % offset] if offset else []
    effects += ["remix", str(channel + 1)]
    if rate:
        effects += ["rate", "-v", str(rate)]
    subprocess.run(["sox", "-D", "-V1", path, "-e", "signed", "-b", "16", tmp] + effects,
                   check=True, capture_output=True)


def spandsp(tools, path, tmpdir, offset=0):
    channels = rate_of(path)[1]
    events = []
    for c in range(channels):
        tmp = os.path.join(tmpdir, "sp%d.wav" % c)
        channel_copy(path, c, 8000, tmp, offset)
        out = run([tools["spandsp"], tmp], text=True, check=True).stdout
        for line in out.splitlines():
            k, s, e = line.split()
            events.append((k, float(s), float(e), c))
        os.remove(tmp)
    return events


def multimon_raw(tools, path, tmpdir, offset=0):
    """Per channel, the file as raw 16-bit samples at 22050 Hz, multimon-ng's
    own rate (what it converts a WAVE file to through sox itself)."""
    channels = rate_of(path)[1]
    raws = []
    for c in range(channels):
        tmp = os.path.join(tmpdir, "mm%d.raw" % c)
        effects = ["trim", "%ds" % offset] if offset else []
        subprocess.run(["sox", "-D", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-L",
                        "-r", "22050", "-c", "1", tmp] + effects + ["remix", str(c + 1)],
                       check=True, capture_output=True)
        with open(tmp, "rb") as f:
            raws.append(f.read())
        os.remove(tmp)
    return raws


def multimon_keys(raw):
    out = subprocess.run(["multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "raw", "-"], input=raw,
                         capture_output=True).stdout.decode(errors="replace")
    return [line[6:7] for line in out.splitlines() if line.startswith("DTMF: ")]


# ---------------------------------------------------------------- scoring

def score_events(sent, events):
    """sent: (key, start, end); events: (key, start, end, ...). Returns
    right, wrong, missed, extra and the index of the sent keys missed."""
    used = [False] * len(events)
    right = wrong = missed = 0
    lost = []
    for i, (k, s, e) in enumerate(sent):
        near = [j for j, ev in enumerate(events)
                if not used[j] and ev[1] < e + TOLERANCE and ev[2] > s - TOLERANCE]
        same = [j for j in near if events[j][0] == k]
        if same:
            used[same[0]] = True
            right += 1
        elif near:
            used[near[0]] = True
            wrong += 1
        else:
            missed += 1
            lost.append(i)
    return right, wrong, missed, used.count(False), lost


def score_segments(sent, heard_per_segment):
    """For a decoder without times: the file cut between the sent keys (at
    the middle of the material between one key and the next), each piece
    decoded on its own."""
    right = wrong = missed = extra = 0
    for (k, _, _), heard in zip(sent, heard_per_segment):
        if k in heard:
            right += 1
            extra += len(heard) - 1
        elif heard:
            wrong += 1
            extra += len(heard) - 1
        else:
            missed += 1
    return right, wrong, missed, extra


def multimon_segments(tools, path, sent, tmpdir):
    raws = multimon_raw(tools, path, tmpdir)
    total = len(raws[0]) // 2
    cuts = [0]
    for a, b in zip(sent, sent[1:]):
        cuts.append(int(round((a[2] + b[1]) / 2 * 22050)))
    cuts.append(total)
    heard = []
    for i in range(len(sent)):
        keys = []
        for raw in raws:
            keys += multimon_keys(raw[2 * cuts[i]:2 * cuts[i + 1]])
        heard.append(keys)
    return score_segments(sent, heard)


# ---------------------------------------------------------------- material

def frame_rms_db(x, rate, frame=0.01):
    n = int(rate * frame)
    m = len(x) // n
    if m == 0:
        return np.array([-200.0])
    p = np.mean(x[:m * n].reshape(m, n) ** 2, axis=1)
    return 10 * np.log10(p + 1e-20)


def rms(x):
    return float(np.sqrt(np.mean(x ** 2) + 1e-30))


def pick_segment(rng, streams, seconds, rate, channels_wanted):
    """A piece of material of `seconds` at `rate` that is mostly active:
    frames x channels_wanted floats, and the stream it came from."""
    weights = [s["seconds"] for s in streams]
    best = None
    for _ in range(40):
        st = rng.choices(streams, weights)[0]
        if st["seconds"] <= seconds + 1:
            continue
        start = rng.uniform(0, st["seconds"] - seconds)
        x = read_f32(st["path"], rate, None, ["trim", "%.4f" % start, "%.4f" % seconds])
        if x.shape[1] == 2 and channels_wanted == 1:
            x = x.mean(axis=1, keepdims=True)
        active = np.mean(frame_rms_db(x[:, 0], rate) > ACTIVE_DBFS)
        if best is None or active > best[0]:
            best = (active, x, st)
        if active >= 0.6:
            break
    return best[1], best[2]


def material(rng, streams, seconds, rate, layout):
    x, st = pick_segment(rng, streams, seconds, rate, 2 if layout == "stereo" else 1)
    if layout == "stereo" and x.shape[1] == 1:
        y, _ = pick_segment(rng, streams, seconds, rate, 1)
        n = min(len(x), len(y))
        x = np.concatenate([x[:n], y[:n]], axis=1)
    n = int(round(seconds * rate))
    if len(x) < n:
        x = np.concatenate([x, np.zeros((n - len(x), x.shape[1]))])
    return x[:n], st


def render_keys(tools, tmpdir):
    """Per option set: its rate, its encoding and, per key, the tone alone
    (float samples from the first to the last sample of the tone)."""
    sets = {}
    for name, opts in OPTION_SETS:
        rate = int(opts[opts.index("--rate") + 1]) if "--rate" in opts else 22050
        enc = opts[opts.index("--encoding") + 1] if "--encoding" in opts else "pcm16"
        tones = {}
        for k in KEYS:
            path = os.path.join(tmpdir, "key.wav")
            subprocess.run([tools["dialwav"]] + opts + ["--keys-abcd", k, path], check=True,
                           capture_output=True)
            x = read_f32(path)[:, 0]
            on = np.nonzero(np.abs(x) > 2e-3)[0]
            tones[k] = x[on[0]:on[-1] + 1].copy()
        sets[name] = dict(rate=rate, encoding=enc, tones=tones)
    return sets


def line_chain(x, rate, tmpdir):
    """Band-pass 300-3400 Hz, 8000 Hz, 50 Hz hum, +2 dB into clipping; the
    caller writes it as mu-law."""
    x = x / max(np.max(np.abs(x)), 1e-9)
    src = os.path.join(tmpdir, "chain.wav")
    write_sound(src, x.astype(np.float32) * 0.5, rate, "pcm16")
    y = read_f32(src, 8000, None, ["sinc", "300-3400", "rate", "-v", "8000"]) * 2.0
    os.remove(src)
    t = np.arange(len(y)) / 8000.0
    hum = HUM_AMPLITUDE * (np.sin(2 * np.pi * 50 * t) + 0.3 * np.sin(2 * np.pi * 150 * t))
    y = (y + hum[:, None]) * 10 ** (2 / 20)
    return np.clip(y, -1.0, 1.0)


def make_trial(rng, streams, keyset, snr, layout, chain, path, tmpdir):
    rate = keyset["rate"]
    seconds = 0.5 + KEYS_PER_FILE * SLOT + 0.5
    x, st = material(rng, streams, seconds, rate, layout)
    mix = x.copy()
    sent = []
    for slot in range(KEYS_PER_FILE):
        k = rng.choice(KEYS)
        tone = keyset["tones"][k]
        ch = rng.randrange(mix.shape[1])
        lo = int((0.5 + slot * SLOT) * rate)
        hi = int((0.5 + (slot + 1) * SLOT - 0.25) * rate) - len(tone)
        step = int(0.01 * rate)
        cands = []
        for at in range(lo, hi, step):
            level = 20 * np.log10(rms(x[at:at + len(tone), ch]))
            if level >= ACTIVE_DBFS:
                cands.append((at, level))
        if not cands:
            continue
        at, _ = rng.choice(cands)
        gain = rms(x[at:at + len(tone), ch]) * 10 ** (snr / 20) / rms(tone)
        mix[at:at + len(tone), ch] += gain * tone
        sent.append((k, at / rate, (at + len(tone)) / rate, ch))
    if chain == "line":
        write_sound(path, line_chain(mix, rate, tmpdir), 8000, "ulaw")
    else:
        peak = np.max(np.abs(mix))
        if peak > 0.98:
            mix *= 0.98 / peak
        write_sound(path, mix, rate, keyset["encoding"])
    return sent, st


# ---------------------------------------------------------------- the tests

def keys_test(tools, part, kind, streams, sets, work, jobs, have):
    tasks = []
    for snr in SNRS:
        for name, _ in OPTION_SETS:
            for layout in LAYOUTS:
                for chain in CHAINS:
                    for copy in range(FILES_PER_CONDITION):
                        tasks.append((snr, name, layout, chain, copy))

    def one(task):
        snr, name, layout, chain, copy = task
        tag = "%s-%s-%d-%s-%s-%s" % (part, kind, snr, name, layout, chain)
        if copy:
            tag += "-%d" % copy
        rng = random.Random(tag)
        tmpdir = tempfile.mkdtemp(dir=work)
        path = os.path.join(work, tag + ".wav")
        sent4, st = make_trial(rng, streams, sets[name], snr, layout, chain, path, tmpdir)
        sent = [(k, s, e) for k, s, e, _ in sent4]
        rows = {}
        ev = ours(tools, path)
        rows["dialwav-decode"] = score_events(sent, ev)
        if have["spandsp"]:
            rows["spandsp"] = score_events(sent, spandsp(tools, path, tmpdir))
        if have["multimon-ng"]:
            rows["multimon-ng"] = multimon_segments(tools, path, sent, tmpdir)
        shutil.rmtree(tmpdir)
        return task, len(sent), rows, st["package"], sent, ev, path, [c for *_, c in sent4]

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, tasks))


def beside_test(tools, part, streams, work, jobs, have):
    """128 keys of 60 ms with 90 ms gaps over whole speech, the speech's RMS
    over the window SNR dB under the tones' RMS."""
    rate = 22050
    rng = random.Random("%s-beside" % part)
    keys = "".join(rng.choice(KEYS) for _ in range(BESIDE_KEYS))
    path = os.path.join(work, "%s-beside-keys.wav" % part)
    subprocess.run([tools["dialwav"], "--keys-abcd", "--tone", "60", "--gap", "90", keys, path],
                   check=True, capture_output=True)
    tones = read_f32(path)[:, 0]
    on = np.abs(tones) > 2e-3
    sent = []
    i = 0
    n = len(tones)
    while i < n:
        if on[i]:
            j = i
            while j < n and (on[j] or np.any(on[j:j + 20])):
                j += 1
            sent.append((keys[len(sent)], i / rate, j / rate))
            i = j
        else:
            i += 1
    assert len(sent) == BESIDE_KEYS, len(sent)
    tone_rms = float(np.sqrt(np.mean(np.concatenate(
        [tones[int(s * rate):int(e * rate)] for _, s, e in sent]) ** 2)))
    seconds = len(tones) / rate + 0.5
    windows = []
    for w in range(BESIDE_WINDOWS):
        x, st = pick_segment(rng, streams, seconds, rate, 1)
        windows.append((x[:, 0], st))
    tasks = [(snr, w) for snr in BESIDE_SNRS for w in range(BESIDE_WINDOWS)]

    def one(task):
        snr, w = task
        x, st = windows[w]
        speech = x[:len(tones)]
        speech = np.concatenate([speech, np.zeros(len(tones) - len(speech))])
        g = tone_rms * 10 ** (-snr / 20) / rms(speech)
        mix = tones + g * speech
        peak = np.max(np.abs(mix))
        if peak > 0.98:
            mix *= 0.98 / peak
        tag = "%s-beside-%d-%02d" % (part, snr, w)
        tmpdir = tempfile.mkdtemp(dir=work)
        out = os.path.join(work, tag + ".wav")
        write_sound(out, mix[:, None], rate)
        rows = {}
        ev = ours(tools, out)
        rows["dialwav-decode"] = score_events(sent, ev)
        if have["spandsp"]:
            rows["spandsp"] = score_events(sent, spandsp(tools, out, tmpdir))
        if have["multimon-ng"]:
            rows["multimon-ng"] = multimon_segments(tools, out, sent, tmpdir)
        shutil.rmtree(tmpdir)
        return task, st["package"], rows, ev, out

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return sent, list(pool.map(one, tasks))


def talkoff_test(tools, streams, work, jobs, have, peer_offsets):
    tasks = []
    for st in streams:
        for oi, o in enumerate(OFFSETS_8K):
            tasks.append((st, oi, int(round(o * st["rate"] / 8000))))

    def one(task):
        st, oi, offset = task
        tmpdir = tempfile.mkdtemp(dir=work)
        path = st["path"]
        if offset:
            path = os.path.join(tmpdir, "cut.wav")
            subprocess.run(["sox", "-D", "-V1", st["path"], path, "trim", "%ds" % offset],
                           check=True, capture_output=True)
        found = {"dialwav-decode": ours(tools, path)}
        if oi < peer_offsets:
            if have["spandsp"]:
                found["spandsp"] = spandsp(tools, st["path"], tmpdir, offset)
            if have["multimon-ng"]:
                keys = []
                for raw in multimon_raw(tools, st["path"], tmpdir, offset):
                    keys += multimon_keys(raw)
                found["multimon-ng"] = keys
        shutil.rmtree(tmpdir)
        return st, oi, found

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, tasks))


# ---------------------------------------------------------------- reports

def pct(a, b):
    return "%.1f %%" % (100.0 * a / b) if b else "-"


def cell(r):
    right, wrong, missed, extra = r[:4]
    n = right + wrong + missed
    return "%s (%d/%d/%d/%d)" % (pct(right, n), right, wrong, missed, extra)


def add(acc, key, r):
    a = acc.setdefault(key, [0, 0, 0, 0])
    for i in range(4):
        a[i] += r[i]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build-release"))
    ap.add_argument("--cache", default=os.environ.get(
        "DIALWAV_EVAL_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "dialwav-eval")))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--parts", default="tuning,held-out")
    ap.add_argument("--peer-offsets", type=int, default=len(OFFSETS_8K),
                    help="talk-off start offsets also run for the peers (default all)")
    ap.add_argument("--skip-talkoff", action="store_true")
    ap.add_argument("--out", help="also write the tables to this file")
    ap.add_argument("--details", help="folder for the per-key details (default: in the cache)")
    args = ap.parse_args()

    cache = os.path.abspath(args.cache)
    os.makedirs(cache, exist_ok=True)
    tools = {"dialwav": os.path.join(args.build, "cli", "dialwav"),
             "dialwav-decode": os.path.join(args.build, "cli", "dialwav-decode")}
    have = {"spandsp": False, "multimon-ng": shutil.which("multimon-ng") is not None}
    binary = os.path.join(cache, "bin", "spandsp_events")
    if not os.path.exists(binary):
        flags = run(["pkg-config", "--cflags", "--libs", "spandsp", "sndfile"], text=True)
        if flags.returncode == 0:
            os.makedirs(os.path.dirname(binary), exist_ok=True)
            run(["cc", "-O2", "-o", binary, os.path.join(HERE, "spandsp_events.c")]
                + flags.stdout.split(), check=True)
    if os.path.exists(binary):
        tools["spandsp"] = binary
        have["spandsp"] = True
    decoders = ["dialwav-decode"] + [d for d in ("spandsp", "multimon-ng") if have[d]]
    details = args.details or os.path.join(cache, "details")
    os.makedirs(details, exist_ok=True)

    streams = corpus.build(cache, os.path.join(HERE, "split.tsv"), log)
    # A folder of this run's own, so that runs on one cache at once (of two
    # builds, say) do not clear each other's files.
    work = tempfile.mkdtemp(prefix="work-", dir=cache)
    keep = os.path.join(cache, "kept")
    os.makedirs(keep, exist_ok=True)
    tmp = tempfile.mkdtemp(dir=work)
    sets = render_keys(tools, tmp)

    lines = []

    def emit(s=""):
        lines.append(s)
        print(s, flush=True)

    dec_head = " | ".join(decoders)
    for part in args.parts.split(","):
        emit("## %s part" % part)
        emit()
        for kind in ("speech", "music"):
            ss = [s for s in streams if s["part"] == part and s["kind"] == kind]
            hours = sum(s["seconds"] for s in ss) / 3600
            chours = sum(s["seconds"] * s["channels"] for s in ss) / 3600
            pk = sorted(set(s["package"] for s in ss))
            emit("%s: %.2f hours (%.2f channel-hours) from %s" % (kind, hours, chours,
                                                                   ", ".join(pk)))
        emit()
        # Keys in material.
        emit("### Keys in speech and music: right % (right/wrong/missed/extra)")
        emit()
        emit("| material | condition | keys | " + dec_head + " |")
        emit("|---|---|---|" + "---|" * len(decoders))
        with open(os.path.join(details, "%s-keys.tsv" % part), "w") as det:
            det.write("kind\tsnr\tset\tlayout\tchain\tpackage\tfile\tchannel\tkey\tstart\tend\t"
                      "dialwav-decode heard\n")
            for kind in ("speech", "music"):
                ss = [s for s in streams if s["part"] == part and s["kind"] == kind]
                if not ss:
                    continue
                log("keys in %s, %s part" % (kind, part))
                results = keys_test(tools, part, kind, ss, sets, work, args.jobs, have)
                acc = {}
                for (snr, name, layout, chain, _), n, rows, pkg, sent, ev, path, channels in results:
                    for d, r in rows.items():
                        add(acc, ("%d dB" % snr, d), r)
                        add(acc, ("%d dB, %s" % (snr, chain), d), r)
                        add(acc, ("set %s" % name, d), r)
                        add(acc, ("%s" % layout, d), r)
                        add(acc, ("all", d), r)
                    acc.setdefault(("n", "%d dB" % snr), [0])[0] += n
                    lost = rows["dialwav-decode"][4]
                    for i in lost:
                        k, s, e = sent[i]
                        det.write("%s\t%d\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%.3f\t%.3f\t%s\n" % (
                            kind, snr, name, layout, chain, pkg, os.path.basename(path),
                            channels[i], k, s, e, " ".join("%s@%.3f-%.3f" % (x[0], x[1], x[2]) for x in ev
                                        if x[1] < e + 0.2 and x[2] > s - 0.2)))
                    if lost or rows["dialwav-decode"][3] or rows["dialwav-decode"][1]:
                        shutil.copy(path, keep)
                order = ["%d dB" % s for s in SNRS]
                order += ["%d dB, %s" % (s, c) for s in SNRS for c in CHAINS]
                order += ["set %s" % n for n, _ in OPTION_SETS] + LAYOUTS + ["all"]
                for cond in order:
                    total = sum(acc[(cond, "dialwav-decode")][:3])
                    emit("| %s | %s | %d | %s |" % (kind, cond, total, " | ".join(
                        cell(acc[(cond, d)]) for d in decoders)))
        emit()
        # Keys beside speech.
        ss = [s for s in streams if s["part"] == part and s["kind"] == "speech"]
        if ss:
            log("keys beside speech, %s part" % part)
            sent, results = beside_test(tools, part, ss, work, args.jobs, have)
            emit("### Keys beside speech: 128 keys of 60 ms with 90 ms gaps, %d windows of "
                 "speech" % BESIDE_WINDOWS)
            emit()
            emit("| speech under the tones | keys | " + dec_head + " |")
            emit("|---|---|" + "---|" * len(decoders))
            acc = {}
            with open(os.path.join(details, "%s-beside.tsv" % part), "w") as det:
                det.write("snr\twindow\tpackage\tkey\tstart\tend\tdialwav-decode heard\n")
                for (snr, w), pkg, rows, ev, out in results:
                    for d, r in rows.items():
                        add(acc, (snr, d), r)
                    for i in rows["dialwav-decode"][4]:
                        k, s, e = sent[i]
                        det.write("%d\t%d\t%s\t%s\t%.3f\t%.3f\t%s\n" % (
                            snr, w, pkg, k, s, e, " ".join(
                                "%s@%.3f-%.3f" % (x[0], x[1], x[2]) for x in ev
                                if x[1] < e + 0.2 and x[2] > s - 0.2)))
                    if rows["dialwav-decode"][4] or rows["dialwav-decode"][3]:
                        shutil.copy(out, keep)
            for snr in BESIDE_SNRS:
                emit("| %d dB | %d | %s |" % (snr, BESIDE_KEYS * BESIDE_WINDOWS, " | ".join(
                    cell(acc[(snr, d)]) for d in decoders)))
            emit()
        # Talk-off.
        if not args.skip_talkoff:
            emit("### Talk-off: keys heard in the material alone, at %d start offsets "
                 "(%s samples at 8 kHz)" % (len(OFFSETS_8K), ", ".join(map(str, OFFSETS_8K))))
            emit()
            emit("| material | offset | hours | channel-hours | " + " | ".join(
                "%s keys (per hour)" % d for d in decoders) + " |")
            emit("|---|---|---|---|" + "---|" * len(decoders))
            byPackage = []
            with open(os.path.join(details, "%s-talkoff.tsv" % part), "w") as det:
                det.write("kind\tpackage\tstream\toffset\tkey\tstart\tend\tlevel\n")
                for kind in ("speech", "music"):
                    ss = [s for s in streams if s["part"] == part and s["kind"] == kind]
                    if not ss:
                        continue
                    log("talk-off in %s, %s part" % (kind, part))
                    results = talkoff_test(tools, ss, work, args.jobs, have, args.peer_offsets)
                    hours = sum(s["seconds"] for s in ss) / 3600
                    chours = sum(s["seconds"] * s["channels"] for s in ss) / 3600
                    per = chours if kind == "music" else hours
                    counts = {}
                    for st, oi, found in results:
                        for d, ev in found.items():
                            counts[(oi, d)] = counts.get((oi, d), 0) + len(ev)
                        for k, s, e, level in found["dialwav-decode"]:
                            det.write("%s\t%s\t%s\t%d\t%s\t%.3f\t%.3f\t%.1f\n" % (
                                kind, st["package"], os.path.relpath(st["path"], cache),
                                OFFSETS_8K[oi], k, s, e, level))
                    for oi, o in enumerate(OFFSETS_8K):
                        emit("| %s | %d | %.2f | %.2f | %s |" % (kind, o, hours, chours, " | ".join(
                            "%d (%.2f)" % (counts[(oi, d)], counts[(oi, d)] / per)
                            if (oi, d) in counts else "-" for d in decoders)))
                    for pkg in sorted(set(s["package"] for s in ss)):
                        mine = [r for r in results if r[0]["package"] == pkg]
                        ph = sum(s["seconds"] for s in ss if s["package"] == pkg) / 3600
                        pch = sum(s["seconds"] * s["channels"] for s in ss
                                  if s["package"] == pkg) / 3600
                        cells = []
                        for d in decoders:
                            runs = [r for r in mine if d in r[2]]
                            n = sum(len(r[2][d]) for r in runs)
                            k = len(set(r[1] for r in runs))
                            cells.append("%d" % n if k == len(OFFSETS_8K) else
                                         "%d (%d offsets)" % (n, k))
                        byPackage.append("| %s | %s | %.2f | %.2f | %s |" % (
                            kind, pkg, ph, pch, " | ".join(cells)))
            emit()
            emit("Talk-off per hour is per hour of speech and per channel-hour of music.")
            emit()
            emit("Talk-off per package: the keys heard, added up over the %d start offsets" %
                 len(OFFSETS_8K))
            emit()
            emit("| material | package | hours | channel-hours | " + dec_head + " |")
            emit("|---|---|---|---|" + "---|" * len(decoders))
            for line in byPackage:
                emit(line)
            emit()
    shutil.rmtree(work, ignore_errors=True)
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
