# SPDX-License-Identifier: MIT
"""The Python module against the command and against itself."""
import os
import subprocess

import numpy as np
import pytest

import dialwav

DIALWAV = os.environ.get("DIALWAV_EXE", "dialwav")


def command_bytes(tmp_path, args, dial):
    out = tmp_path / "command.wav"
    subprocess.run([DIALWAV, *args, dial, str(out)], check=True, stdout=subprocess.DEVNULL)
    return out.read_bytes()


@pytest.mark.parametrize(
    "kwargs, args",
    [
        ({}, []),
        ({"rate": 8000, "encoding": "ulaw", "tone_ms": 50, "gap_ms": 50, "level_dbfs": -10,
          "twist_db": 2, "keys_abcd": True},
         ["--rate", "8000", "--encoding", "ulaw", "--tone", "50", "--gap", "50", "--level", "-10",
          "--twist", "2", "--keys-abcd"]),
        ({"encoding": "pcm8", "pause_ms": 300}, ["--encoding", "pcm8", "--pause", "300"]),
        ({"encoding": "alaw", "rate": 16000}, ["--encoding", "alaw", "--rate", "16000"]),
        ({"encoding": "pcm24", "level_dbfs": 0, "twist_db": 3},
         ["--encoding", "pcm24", "--level", "0", "--twist", "3"]),
        ({"encoding": "pcm32"}, ["--encoding", "pcm32"]),
        ({"encoding": "float32", "rate": 44100}, ["--encoding", "float32", "--rate", "44100"]),
        ({"encoding": "float64"}, ["--encoding", "float64"]),
    ],
)
def test_render_gives_the_command_bytes(tmp_path, kwargs, args):
    dial = "123A,*0#D" if kwargs.get("keys_abcd") else "1-800-FLOWERS,5"
    assert dialwav.render(dial, **kwargs) == command_bytes(tmp_path, args, dial)


@pytest.mark.parametrize(
    "kwargs, reason",
    [
        ({"rate": 7999}, "rate: a whole number of Hz from 8000 to 192000, not 7999"),
        ({"tone_ms": 0}, "tone_ms: a length in ms above 0 and up to 10000, not 0"),
        ({"level_dbfs": 3}, "level_dbfs: a level in dBFS from -60 to 0, not 3"),
        ({"twist_db": -11}, "twist_db: a difference in dB from -10 to 10, not -11"),
        ({"encoding": "mp3"},
         'encoding: one of pcm16, pcm8, pcm24, pcm32, float32, float64, ulaw, alaw, not "mp3"'),
    ],
)
def test_render_refuses_bad_arguments_with_the_reason(kwargs, reason):
    with pytest.raises(dialwav.ArgumentError) as caught:
        dialwav.render("5", **kwargs)
    assert str(caught.value) == reason
    assert isinstance(caught.value, ValueError)
    assert isinstance(caught.value, dialwav.Error)


def test_a_dial_string_that_does_not_fit_is_a_value_error():
    with pytest.raises(ValueError, match=r"^dial string too long: 2732 segments, at most 2730$"):
        dialwav.render("5" * 1366)


def test_read_gives_the_frames_of_a_path_or_bytes(tmp_path):
    data = dialwav.render("5", rate=8000)
    (tmp_path / "five.wav").write_bytes(data)
    rate, frames = dialwav.read(tmp_path / "five.wav")
    assert rate == 8000
    assert frames.dtype == np.float32 and frames.shape == ((len(data) - 44) // 2, 1)
    samples = np.frombuffer(data[44:], dtype="<i2")
    assert np.array_equal(frames[:, 0], samples.astype(np.float32) / 32768)
    rate2, frames2 = dialwav.read(data)
    assert rate2 == 8000 and np.array_equal(frames, frames2)
    assert np.array_equal(dialwav.read(str(tmp_path / "five.wav"))[1], frames)


@pytest.mark.parametrize("encoding", ["pcm8", "pcm16", "pcm24", "pcm32", "float32", "float64"])
@pytest.mark.parametrize("channels", [1, 2, 6])
def test_write_and_read_back(tmp_path, encoding, channels):
    t = np.arange(1000) / 8000.0
    frames = np.stack([0.5 * np.sin(2 * np.pi * 440 * (c + 1) * t) for c in range(channels)],
                      axis=1)
    path = tmp_path / "out.wav"
    dialwav.write(path, frames if channels > 1 else frames[:, 0], 8000, encoding=encoding)
    rate, back = dialwav.read(path)
    assert rate == 8000 and back.shape == (1000, channels)
    step = {"pcm8": 2 ** -7, "pcm16": 2 ** -15}.get(encoding, 2 ** -22)
    assert np.max(np.abs(back - frames)) <= step


def test_write_takes_int16_at_the_16_bit_scale(tmp_path):
    values = np.array([0, 1000, -32768, 32767], dtype=np.int16)
    dialwav.write(tmp_path / "i.wav", values, 22050)
    assert (tmp_path / "i.wav").read_bytes()[44:] == values.astype("<i2").tobytes()


def test_write_refusals():
    with pytest.raises(dialwav.ArgumentError, match="float32, float64 or int16 values, not int64"):
        dialwav.write("x.wav", np.zeros(4, dtype=np.int64), 8000)
    with pytest.raises(dialwav.ArgumentError, match="^9 channels; 1 to 8 are written$"):
        dialwav.write("x.wav", np.zeros((4, 9)), 8000)
    with pytest.raises(dialwav.FileError) as caught:
        dialwav.write("/no/such/dir/x.wav", np.zeros(4), 8000)
    assert isinstance(caught.value, OSError)
    assert "cannot create /no/such/dir/x.wav" in str(caught.value)


def test_read_refusals(tmp_path):
    with pytest.raises(dialwav.FileError) as caught:
        dialwav.read(b"RIFF\x04\x00\x00\x00AVI ")
    assert isinstance(caught.value, OSError) and "AVI" in str(caught.value)
    with pytest.raises(OSError):
        dialwav.read(tmp_path / "missing.wav")
    with pytest.raises(TypeError):
        dialwav.read(42)


def test_decode_a_path_bytes_and_arrays(tmp_path):
    data = dialwav.render("147,2*#", rate=8000)
    (tmp_path / "keys.wav").write_bytes(data)
    keys = dialwav.decode(tmp_path / "keys.wav")
    assert "".join(k.key for k in keys) == "1472*#"
    assert all(k.channel == 0 for k in keys)
    assert keys[0].start == pytest.approx(0.0, abs=0.02)
    assert keys[0].end == pytest.approx(0.12, abs=0.02)
    assert -12 < keys[0].level_db < 0
    assert [k.key for k in dialwav.decode(data)] == [k.key for k in keys]
    rate, frames = dialwav.read(data)
    for array in (frames, frames[:, 0], frames[:, 0].astype(np.float64),
                  (frames[:, 0] * 32768).astype(np.int16)):
        assert "".join(k.key for k in dialwav.decode(array, rate=rate)) == "1472*#"
    # Keys in the second channel only come with channel 1.
    stereo = np.stack([np.zeros(len(frames), dtype=np.float32), frames[:, 0]], axis=1)
    heard = dialwav.decode(stereo, rate=rate)
    assert "".join(k.key for k in heard) == "1472*#" and {k.channel for k in heard} == {1}
    # The same keys in both channels are heard once, in the lowest channel.
    both = np.stack([frames[:, 0], frames[:, 0]], axis=1)
    heard = dialwav.decode(both, rate=rate)
    assert "".join(k.key for k in heard) == "1472*#" and {k.channel for k in heard} == {0}


def test_decode_settings_and_refusals():
    data = dialwav.render("5", rate=8000)
    keys = dialwav.decode(data, min_tone_ms=None, min_level_dbfs=None)
    assert [k.key for k in keys] == ["5"]
    with pytest.raises(dialwav.ArgumentError, match="^minimum tone of 5 ms; 10 to 1000 ms are taken$"):
        dialwav.decode(data, min_tone_ms=5)
    with pytest.raises(TypeError):
        dialwav.decode(data, tone_ms=40)
    with pytest.raises(dialwav.ArgumentError, match="rate: needed with a NumPy array"):
        dialwav.decode(np.zeros(100, dtype=np.float32))
    with pytest.raises(ValueError, match="4000 Hz"):
        dialwav.decode(np.zeros(100, dtype=np.float32), rate=4000)


@pytest.mark.parametrize(
    "render, settings, heard",
    [
        ({"tone_ms": 40, "gap_ms": 40}, {}, "55"),
        ({"tone_ms": 40, "gap_ms": 40}, {"min_tone_ms": 60}, ""),
        ({"level_dbfs": -40}, {}, "55"),
        ({"level_dbfs": -40}, {"min_level_dbfs": -30}, ""),
        ({"twist_db": 8, "level_dbfs": -20}, {}, ""),
        ({"twist_db": 8, "level_dbfs": -20}, {"forward_twist_db": 10}, "55"),
    ],
)
def test_decode_settings_reach_the_detector(render, settings, heard):
    data = dialwav.render("55", rate=8000, **render)
    assert "".join(k.key for k in dialwav.decode(data, **settings)) == heard


def test_the_keys_of_a_recording(tmp_path):
    # The README's example: an IVR test that checks the keys of a recording.
    recording = tmp_path / "call.wav"
    recording.write_bytes(dialwav.render("12#", rate=8000, encoding="ulaw"))
    keys = dialwav.decode(recording)
    assert [k.key for k in keys] == ["1", "2", "#"]
    assert all(k.end - k.start > 0.1 for k in keys)
