// SPDX-License-Identifier: MIT
#include "dialwav/synth/touch_tone.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <typeinfo>

#include "dialwav/synth/fast_sine.h"

namespace dialwav {
namespace {

// The twelve-key pad: the row picks the low-group frequency, the column the
// high-group one. Keys are listed row by row.
constexpr double kLowGroupHz[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kHighGroupHz[4] = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kKeypad[] = "123456789*0#";
constexpr double kPi = 3.141592653589793;

// The key that a dialable character sounds, or 0 when it sounds none.
// Classification is plain 7-bit ASCII: bytes from 0x80 up are not letters.
constexpr char KeyOf(int ch) {
  if ((ch >= '0' && ch <= '9') || ch == '*' || ch == '#') return static_cast<char>(ch);
  if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  if (ch < 'A' || ch > 'Z' || ch == 'Q' || ch == 'Z') return 0;
  const int skip = ch > 'Q' ? 1 : 0;  // Q has no key, so the letters after it shift by one
  return static_cast<char>('0' + (ch - 'A' - skip) / 3 + 2);
}

// Segments that one character of a dial string takes: a key its tone and gap,
// a comma its pause, anything else none.
constexpr int SegmentsOf(int ch) { return ch == ',' ? 1 : KeyOf(ch) != 0 ? 2 : 0; }

}  // namespace

std::size_t KWM_TouchToneSynth::SegmentsNeeded(const char* dialString) {
  if (dialString == nullptr) dialString = "";  // a null dial string dials nothing
  std::size_t count = 0;
  for (const char* p = dialString; *p != '\0'; ++p) {
    count += static_cast<std::size_t>(SegmentsOf(static_cast<unsigned char>(*p)));
  }
  return count;
}

int KWM_TouchToneSynth::DecodeKey(int ch, ToneSegment* out) const {
  if (ch == ',') {
    *out = ToneSegment{0.0, 0.0, pauseDuration};
    return 1;
  }
  int row = 0;
  int column = 3;
  if (fourthColumn && ch >= 'A' && ch <= 'D') {
    row = ch - 'A';
  } else {
    const char key = KeyOf(ch);
    if (key == 0) return 0;
    int index = 0;
    while (kKeypad[index] != key) ++index;
    row = index / 3;
    column = index % 3;
  }
  *out = ToneSegment{kHighGroupHz[column] * 2.0 * kPi, kLowGroupHz[row] * 2.0 * kPi, toneDuration};
  return 1;
}

KWM_TouchToneSynth::KWM_TouchToneSynth(const char* dialString, double toneDuration_,
                                       double gapDuration_, double pauseDuration_,
                                       double amplitude_, double offset)
    : toneDuration(toneDuration_),
      gapDuration(gapDuration_),
      pauseDuration(pauseDuration_),
      amplitude(amplitude_ * 0.5),
      dcOffset(offset) {
  Build(dialString);
}

KWM_TouchToneSynth::KWM_TouchToneSynth(const char* dialString, const TouchToneSettings& settings)
    : toneDuration(settings.toneDuration),
      gapDuration(settings.gapDuration),
      pauseDuration(settings.pauseDuration),
      amplitude(settings.lowLevel),
      dcOffset(settings.offset),
      twisted(settings.highLevel != settings.lowLevel),
      fourthColumn(settings.fourthColumn),
      highAmplitude(settings.highLevel),
      lowAmplitude(settings.lowLevel) {
  Build(dialString);
}

double KWM_TouchToneSynth::ToneValue(const ToneSegment& s, double t) const {
  // Both phases come from the absolute time, not from the segment's start.
  const double high = s.omegaHigh * t;
  const double low = s.omegaLow * t;
  if (twisted) return std::sin(high) * highAmplitude + std::sin(low) * lowAmplitude + dcOffset;
  return (std::sin(high) + std::sin(low)) * amplitude + dcOffset;
}

void KWM_TouchToneSynth::Build(const char* dialString) {
  if (dialString == nullptr) dialString = "";  // a null dial string dials nothing
  // First pass: count, so that the schedule is allocated once at its size.
  ToneSegment decoded{};
  long count = 0;
  for (const char* p = dialString; *p != '\0'; ++p) {
    if (DecodeKey(static_cast<unsigned char>(*p), &decoded) == 1) {
      count += decoded.omegaHigh > 0.1 ? 2 : 1;
      if (count > kMaxSegments) {
        // The schedule stays empty: the synthesizer is silent and says why.
        built = Status::InvalidArgument("dial string too long: " +
                                        DecimalText(SegmentsNeeded(dialString)) +
                                        " segments, at most " + DecimalText(kMaxSegments));
        return;
      }
    }
  }
  segmentCount = static_cast<std::int16_t>(count);
  if (count > 0) {
    segments.reset(new (std::nothrow) ToneSegment[static_cast<std::size_t>(count)]);
    if (!segments) {
      built = Status::InvalidArgument("out of memory for a schedule of " + DecimalText(count) +
                                      " segments");
      segmentCount = 0;
      return;
    }
  }

  // Second pass: fill, each end time the running sum of the durations.
  long j = 0;
  for (const char* p = dialString; *p != '\0'; ++p) {
    if (DecodeKey(static_cast<unsigned char>(*p), &decoded) != 1) continue;
    if (j >= count) break;  // both passes decode alike: never taken
    decoded.endTime += totalTime;
    totalTime = decoded.endTime;
    segments[j++] = decoded;
    if (decoded.omegaHigh > 0.1) {
      if (j >= count) break;
      totalTime = totalTime + gapDuration;
      segments[j++] = ToneSegment{0.0, 0.0, totalTime};
    }
  }
}

Status KWM_TouchToneSynth::Create(const char* dialString, const TouchToneSettings& settings,
                                  std::unique_ptr<KWM_TouchToneSynth>& out) {
  out.reset();
  std::unique_ptr<KWM_TouchToneSynth> made(new (std::nothrow)
                                               KWM_TouchToneSynth(dialString, settings));
  if (!made) return Status::InvalidArgument("out of memory for the touch-tone synthesizer");
  if (!made->BuildStatus().ok()) return made->BuildStatus();
  out = std::move(made);
  return Status();
}

KWM_TouchToneSynth::~KWM_TouchToneSynth() = default;

void KWM_TouchToneSynth::Sample(double t, double* out) {
  // The search starts again from the first segment whenever time goes back,
  // and after a time that is not a number, which compares with nothing.
  if (!(lastTime <= t)) cursor = 0;
  while (cursor < segmentCount && segments[cursor].endTime < t) ++cursor;
  double value = 0.0;
  if (cursor < segmentCount && !(t < 0.0)) {
    const ToneSegment& s = segments[cursor];
    if (s.omegaHigh == 0.0 && s.omegaLow == 0.0 && std::isfinite(t)) {
      // Silence: both sines are sin(+0) = +0, so the value is exactly this.
      value = 0.0 * amplitude + dcOffset;
    } else {
      value = ToneValue(s, t);
    }
  }
  out[0] = value;
  out[1] = 0.0;
  lastTime = t;
}

void KWM_TouchToneSynth::ToneValues(const ToneSegment& s, FrameClock& clock, std::size_t n,
                                    double* out) const {
  using namespace detail;
  // How far v = (sin h + sin l) * amplitude + dcOffset from fast sines can
  // lie from v from std::sin: each sine differs by at most kSineDifference,
  // the sum, the product and the offset's sum round once in each path. Twice
  // that, and never below the floor.
  // Unequal levels: each product and the two sums round once in each path.
  const double peaks = twisted ? std::fabs(highAmplitude) + std::fabs(lowAmplitude)
                               : std::fabs(amplitude);
  const double derived =
      peaks * (2 * kSineDifference + 12 * kRounding) + std::fabs(dcOffset) * 2 * kRounding;
  const double guard = std::max(SineGuardFloor(), 2 * derived);
  constexpr std::size_t kChunk = 256;
  double times[kChunk], values[kChunk];
  double redo[kChunk];
  while (n > 0) {
    const std::size_t m = n < kChunk ? n : kChunk;
    clock.Fill(times, m);
    if (twisted) {
      TonePairLevelsBlock(times, m, s.omegaHigh, s.omegaLow, highAmplitude, lowAmplitude, dcOffset,
                          guard, values, redo);
    } else {
      TonePairBlock(times, m, s.omegaHigh, s.omegaLow, amplitude, dcOffset, guard, values, redo);
    }
    for (std::size_t i = 0; i < m; ++i) {
      // Close to a sample boundary, or out of range: the exact steps of Sample.
      if (redo[i] != 0.0) values[i] = ToneValue(s, times[i]);
      out[i * MaxChannels] = values[i];
      out[i * MaxChannels + 1] = 0.0;
    }
    out += m * MaxChannels;
    n -= m;
  }
}

void KWM_TouchToneSynth::ToneSamples(const ToneSegment& s, FrameClock& clock, std::size_t n,
                                     int channels, bool clip, std::int16_t* out) {
  using namespace detail;
  // As in ToneValues, for the stepped sine's bound.
  const double peaks = twisted ? std::fabs(highAmplitude) + std::fabs(lowAmplitude)
                               : std::fabs(amplitude);
  const double derived =
      peaks * (2 * kSteppedSineDifference + 12 * kRounding) + std::fabs(dcOffset) * 2 * kRounding;
  const double guard = SineGuard(2 * derived);
  SineStepCache* cache = SineStepTablesAccess::Get(tables);
  constexpr std::size_t kChunk = SineSteps::kFrames;
  double times[kChunk];
  std::int16_t chunk[kChunk];
  const auto stride = static_cast<std::size_t>(channels);
  while (n > 0) {
    const std::size_t m = n < kChunk ? n : kChunk;
    // One channel: the samples go to out as they are made.
    std::int16_t* pcm = stride == 1 ? out : chunk;
    const FrameClock at = clock;
    const double base = clock.Time();
    double step = 0.0;
    bool done = false;
    if (m >= 2 && cache != nullptr && clock.Regular(m, &step)) {
      const SineSteps* highSteps = cache->For(s.omegaHigh * step);
      const SineSteps* lowSteps = cache->For(s.omegaLow * step);
      const SteppedSine high = MakeSteppedSine(highSteps, s.omegaHigh * base);
      const SteppedSine low = MakeSteppedSine(lowSteps, s.omegaLow * base);
      done = twisted ? TonePairLevelsPcm(base, step, m, s.omegaHigh, high, s.omegaLow, low,
                                         highAmplitude, lowAmplitude, dcOffset, guard, clip, pcm)
                     : TonePairPcm(base, step, m, s.omegaHigh, high, s.omegaLow, low, amplitude,
                                   dcOffset, guard, clip, pcm);
    }
    clock.Skip(m);
    if (!done) {
      // A frame close to a sample boundary, or out of the tables' reach: the
      // chunk by the exact steps of Sample.
      FrameClock again = at;
      again.Fill(times, m);
      for (std::size_t i = 0; i < m; ++i) {
        const double v = ToneValue(s, times[i]);
        pcm[i] = clip ? ClippedPcm16(v) : Pcm16(v);
      }
    }
    if (stride == 2) {
      for (std::size_t i = 0; i < m; ++i) {
        out[i * stride] = pcm[i];
        out[i * stride + 1] = 0;
      }
    }
    out += m * stride;
    n -= m;
  }
}

template <typename Sink>
void KWM_TouchToneSynth::Walk(FrameClock& clock, std::size_t frames, Sink& sink) {
  const double first = clock.Time();
  const double last = clock.TimeAfter(frames - 1);
  // The times are finite and do not decrease. Each run of frames lies in one
  // segment (or after the last): the frames up to the segment's end time,
  // found by exact comparison as Sample's search does.
  if (!(lastTime <= first)) cursor = 0;
  std::size_t done = 0;
  while (done < frames) {
    const double t = clock.Time();
    while (cursor < segmentCount && segments[cursor].endTime < t) ++cursor;
    const std::size_t left = frames - done;
    if (cursor == segmentCount) {
      sink.Constant(0.0, left);
      clock.Skip(left);
      done += left;
      continue;
    }
    const ToneSegment& s = segments[cursor];
    std::size_t n = static_cast<std::size_t>(clock.CountNotAfter(s.endTime, left));
    if (t < 0.0) {
      // Before the schedule: 0.0, without the offset.
      n = static_cast<std::size_t>(clock.CountNotAfter(-DBL_TRUE_MIN, n));
      sink.Constant(0.0, n);
      clock.Skip(n);
    } else if (s.omegaHigh == 0.0 && s.omegaLow == 0.0) {
      sink.Constant(0.0 * amplitude + dcOffset, n);
      clock.Skip(n);
    } else {
      sink.Tone(s, n);  // moves the clock
    }
    done += n;
  }
  lastTime = last;
}

bool KWM_TouchToneSynth::SampleBlock(FrameClock& clock, std::size_t frames, double* out) {
  if (frames == 0) return false;
  // Times that are not finite take the steps of Sample one by one.
  if (!std::isfinite(clock.Time()) || !std::isfinite(clock.TimeAfter(frames - 1))) {
    return Synthesizer::SampleBlock(clock, frames, out);
  }
  struct Values {
    KWM_TouchToneSynth& synth;
    FrameClock& clock;
    double* out;
    std::size_t done = 0;
    bool constant = true;  // frames so far all hold out[0], out[1]
    void Spread() {
      if (constant) {
        for (std::size_t i = 1; i < done; ++i) {
          out[i * MaxChannels] = out[0];
          out[i * MaxChannels + 1] = 0.0;
        }
        constant = false;
      }
    }
    void Constant(double value, std::size_t n) {
      if (done == 0) {
        out[0] = value;
        out[1] = 0.0;
      } else if (!constant ||
                 std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(out[0])) {
        Spread();
      }
      if (!constant) {
        for (std::size_t i = done; i < done + n; ++i) {
          out[i * MaxChannels] = value;
          out[i * MaxChannels + 1] = 0.0;
        }
      }
      done += n;
    }
    void Tone(const ToneSegment& s, std::size_t n) {
      if (done > 0) Spread();
      constant = false;
      synth.ToneValues(s, clock, n, out + done * MaxChannels);
      done += n;
    }
  } sink{*this, clock, out};
  Walk(clock, frames, sink);
  return sink.constant;
}

PcmBlock KWM_TouchToneSynth::SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels,
                                               bool clip, std::int16_t* out) {
  // A derived class may sample otherwise; non-finite times go frame by frame.
  if (typeid(*this) != typeid(KWM_TouchToneSynth) || (channels != 1 && channels != 2)) {
    return PcmBlock::NotOffered;
  }
  if (frames == 0) return PcmBlock::Frames;
  if (!std::isfinite(clock.Time()) || !std::isfinite(clock.TimeAfter(frames - 1))) {
    return PcmBlock::NotOffered;
  }
  struct Samples {
    KWM_TouchToneSynth& synth;
    FrameClock& clock;
    std::int16_t* out;
    std::size_t stride;
    bool clip;
    std::size_t done = 0;
    bool constant = true;  // frames so far all hold out[0], 0
    // Frames [from, to) hold sample (and 0 in channel 1).
    void Fill(std::size_t from, std::size_t to, std::int16_t sample) {
      if (stride == 1) {
        for (std::size_t i = from; i < to; ++i) out[i] = sample;
      } else {
        for (std::size_t i = from; i < to; ++i) {
          out[2 * i] = sample;
          out[2 * i + 1] = 0;
        }
      }
    }
    void Spread() {
      if (constant) {
        Fill(1, done, out[0]);
        constant = false;
      }
    }
    void Constant(double value, std::size_t n) {
      const std::int16_t sample = clip ? detail::ClippedPcm16(value) : detail::Pcm16(value);
      if (done == 0) {
        out[0] = sample;
        if (stride == 2) out[1] = 0;
      } else if (!constant || sample != out[0]) {
        Spread();
      }
      if (!constant) Fill(done, done + n, sample);
      done += n;
    }
    void Tone(const ToneSegment& s, std::size_t n) {
      if (done > 0) Spread();
      constant = false;
      synth.ToneSamples(s, clock, n, static_cast<int>(stride), clip, out + done * stride);
      done += n;
    }
  } sink{*this, clock, out, static_cast<std::size_t>(channels), clip};
  Walk(clock, frames, sink);
  return sink.constant ? PcmBlock::OneFrame : PcmBlock::Frames;
}

}  // namespace dialwav
