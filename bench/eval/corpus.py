# SPDX-License-Identifier: MIT
"""The corpus of the evaluation: the recordings of the Debian packages that
split.tsv names, fetched with `apt-get download` into a cache directory
outside the repository, unpacked with `dpkg-deb -x` (nothing is installed),
and joined per package into streams of at most ten minutes of 16-bit PCM at
the rate and channel count that split.tsv gives for that package (clips in
sorted order of path; sox for WAVE, Ogg Vorbis and GSM, ffmpeg for Opus,
both without dither, so the streams are the same on every run)."""
import io
import os
import re
import subprocess
import wave
import zipfile

STREAM_SECONDS = 600


def read_split(path):
    rows = []
    with open(path) as f:
        header = None
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.rstrip("\n").split("\t")
            if header is None:
                header = cells
                continue
            row = dict(zip(header, cells))
            row["rate"] = int(row["rate"])
            row["channels"] = int(row["channels"])
            row["max_minutes"] = float(row["max_minutes"])
            rows.append(row)
    return rows


def fetch(cache, package):
    """Unpacks the package into cache/x/PACKAGE once; returns that folder."""
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    unpacked = os.path.join(cache, "x", package)
    if os.path.isdir(unpacked):
        return unpacked
    found = [n for n in os.listdir(debs) if n.startswith(package + "_") and n.endswith(".deb")]
    if not found:
        subprocess.run(["apt-get", "download", package], cwd=debs, check=True,
                       stdout=subprocess.DEVNULL)
        found = [n for n in os.listdir(debs) if n.startswith(package + "_") and n.endswith(".deb")]
    partial = unpacked + ".partial"
    subprocess.run(["rm", "-rf", partial], check=True)
    os.makedirs(partial)
    subprocess.run(["dpkg-deb", "-x", os.path.join(debs, sorted(found)[-1]), partial], check=True)
    os.rename(partial, unpacked)
    return unpacked


def clips(root, pattern):
    """The files of the package that the pattern takes, sorted; members of
    zip archives (pk3) are unpacked beside them first."""
    inside = pattern.startswith("pk3:")
    regex = re.compile(pattern[4:] if inside else pattern)
    paths = []
    for top, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            if inside:
                if not name.endswith(".pk3"):
                    continue
                out = path + ".d"
                with zipfile.ZipFile(path) as z:
                    for member in sorted(z.namelist()):
                        if regex.search(member) and not member.endswith("/"):
                            target = os.path.join(out, member)
                            if not os.path.exists(target):
                                os.makedirs(os.path.dirname(target), exist_ok=True)
                                with open(target, "wb") as f:
                                    f.write(z.read(member))
                            paths.append(target)
            elif regex.search("/" + rel) and not os.path.islink(path):
                paths.append(path)
    return paths


def decode(path, rate, channels):
    """The clip as 16-bit little-endian PCM at the rate and channel count."""
    if path.endswith(".opus"):
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-ac", str(channels), "-ar",
               str(rate), "-f", "s16le", "-"]
    else:
        source = ["-t", "gsm", "-r", "8000", "-c", "1", path] if path.endswith(".gsm") else [path]
        cmd = ["sox", "-D", "-V1"] + source + ["-t", "raw", "-e", "signed", "-b", "16", "-L",
                                               "-r", str(rate), "-c", str(channels), "-"]
    out = subprocess.run(cmd, capture_output=True)
    if out.returncode != 0:
        return b""
    return out.stdout


def write_wave(path, data, rate, channels):
    partial = path + ".partial"
    with wave.open(partial, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)
    os.rename(partial, path)


def build(cache, split_path, log=print):
    """Makes the streams (once) and returns their list: dicts with part,
    kind, source, package, path, rate, channels, seconds."""
    streams = []
    for row in read_split(split_path):
        folder = os.path.join(cache, "streams", row["part"], row["kind"], row["package"])
        done = os.path.join(folder, "done")
        if not os.path.exists(done):
            log("corpus: %s (%s)" % (row["package"], row["kind"]))
            root = fetch(cache, row["package"])
            os.makedirs(folder, exist_ok=True)
            frame = 2 * row["channels"]
            limit = row["max_minutes"] * 60 * row["rate"] * frame
            buf = io.BytesIO()
            total = 0
            index = 0
            for clip in clips(root, row["files"]):
                data = decode(clip, row["rate"], row["channels"])
                data = data[:len(data) - len(data) % frame]
                if limit and total + len(data) > limit:
                    data = data[:int(limit - total) // frame * frame]
                buf.write(data)
                total += len(data)
                if buf.tell() >= STREAM_SECONDS * row["rate"] * frame:
                    write_wave(os.path.join(folder, "%03d.wav" % index), buf.getvalue(),
                               row["rate"], row["channels"])
                    index += 1
                    buf = io.BytesIO()
                if limit and total >= limit:
                    break
            if buf.tell():
                write_wave(os.path.join(folder, "%03d.wav" % index), buf.getvalue(), row["rate"],
                           row["channels"])
            open(done, "w").close()
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".wav"):
                continue
            path = os.path.join(folder, name)
            with wave.open(path) as w:
                seconds = w.getnframes() / w.getframerate()
            streams.append(dict(part=row["part"], kind=row["kind"], source=row["source"],
                                package=row["package"], path=path, rate=row["rate"],
                                channels=row["channels"], seconds=seconds))
    return streams
