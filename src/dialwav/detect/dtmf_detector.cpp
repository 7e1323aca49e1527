// SPDX-License-Identifier: MIT
#include "dialwav/detect/dtmf_detector.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dialwav/detect/front_end.h"
#include "dialwav/detect/key_decisions.h"
#include "dialwav/detect/tone_analysis.h"
#include "dialwav/detect/window_record.h"

namespace dialwav {
namespace {

// The public constants are those the units work with.
static_assert(DtmfDetector::kInternalRate == detect::kInternalRate);
static_assert(DtmfDetector::kGroupSize == detect::kGroupSize);
constexpr bool SameKeypad() {
  for (int k = 0; k < detect::kGroupSize; ++k) {
    if (DtmfDetector::kLowHz[k] != detect::kLowHz[k] ||
        DtmfDetector::kHighHz[k] != detect::kHighHz[k]) {
      return false;
    }
    for (int c = 0; c < detect::kGroupSize; ++c) {
      if (DtmfDetector::kKeys[k][c] != detect::kKeys[k][c]) return false;
    }
  }
  return true;
}
static_assert(SameKeypad());
static_assert(DtmfDetector::kMinHits == detect::DecisionLimits{}.minHits &&
              DtmfDetector::kMinFlatWindows == detect::DecisionLimits{}.minFlatWindows &&
              DtmfDetector::kMinSteadyWindows == detect::DecisionLimits{}.minSteadyWindows &&
              DtmfDetector::kEndMisses == detect::DecisionLimits{}.endMisses &&
              DtmfDetector::kSagWindows == detect::DecisionLimits{}.sagWindows &&
              DtmfDetector::kToneDeviation == detect::DecisionLimits{}.toneDeviation &&
              DtmfDetector::kSteadyDeviation == detect::DecisionLimits{}.steadyDeviation &&
              DtmfDetector::kMinTwistDb == detect::DecisionLimits{}.minTwistDb &&
              DtmfDetector::kMaxTwistDb == detect::DecisionLimits{}.maxTwistDb);

// The least power of each tone, in 16-bit units (the default's to the bit
// on every host, whatever its pow).
double MinTonePower(const DtmfDetectorSettings& s) {
  if (s.minLevelDbfs == DtmfDetector::kMinToneDbfs) return DtmfDetector::kMinTonePower;
  return detect::kFullScalePower * std::pow(10.0, s.minLevelDbfs / 10.0);
}

// The most a tone may lie off its frequency in one window: 2.5 times the
// tolerance over the key (5 % for 2 %).
double WindowDeviation(const DtmfDetectorSettings& s) {
  return s.tolerancePercent * 2.5 / 100.0;
}

}  // namespace

struct DtmfDetector::Impl {
  // A detector that cannot hear (checked not ok) is made for the least rate
  // with the default settings, and is finished from the start.
  Impl(std::uint32_t sampleRate, const DtmfDetectorSettings& given, Status checked)
      : analysis(MinTonePower(checked.ok() ? given : DtmfDetectorSettings{}),
                 WindowDeviation(checked.ok() ? given : DtmfDetectorSettings{})),
        front(checked.ok() ? sampleRate : kMinSampleRate),
        decisions(detect::DecisionLimits::From(checked.ok() ? given : DtmfDetectorSettings{})),
        settings(checked.ok() ? given : DtmfDetectorSettings{}),
        finished(!checked.ok()),
        status(std::move(checked)) {}

  void Take(std::span<const float> band) { analysis.Take(band.data(), band.size(), decisions); }

  detect::ToneAnalysis analysis;
  detect::FrontEnd front;
  detect::KeyDecisions decisions;
  DtmfDetectorSettings settings;
  bool finished;
  Status status;
};

DtmfDetector::DtmfDetector(std::uint32_t sampleRate, const DtmfDetectorSettings& settings)
    : impl(std::make_unique<Impl>(sampleRate, settings, Check(sampleRate, settings))) {}

DtmfDetector::~DtmfDetector() = default;
DtmfDetector::DtmfDetector(const DtmfDetector& other)
    : impl(std::make_unique<Impl>(*other.impl)) {}
DtmfDetector& DtmfDetector::operator=(const DtmfDetector& other) {
  if (this != &other) impl = std::make_unique<Impl>(*other.impl);
  return *this;
}
DtmfDetector::DtmfDetector(DtmfDetector&& other) noexcept = default;
DtmfDetector& DtmfDetector::operator=(DtmfDetector&& other) noexcept = default;

Status DtmfDetector::Check(std::uint32_t sampleRate, const DtmfDetectorSettings& settings) {
  if (!SupportsRate(sampleRate)) {
    return Status::Unsupported(
        "sample rate of " + DecimalText(static_cast<std::int64_t>(sampleRate)) + " Hz; " +
        DecimalText(static_cast<std::int64_t>(kMinSampleRate)) + " to " +
        DecimalText(static_cast<std::int64_t>(kMaxSampleRate)) + " Hz are decoded");
  }
  return settings.Validate();
}

const Status& DtmfDetector::status() const { return impl->status; }
std::uint32_t DtmfDetector::SampleRate() const { return impl->front.SampleRate(); }
const DtmfDetectorSettings& DtmfDetector::Settings() const { return impl->settings; }

void DtmfDetector::Process(const std::int16_t* samples, std::size_t count) {
  if (impl->finished) return;
  for (std::size_t at = 0; at < count; at += detect::FrontEnd::kPiece) {
    const std::size_t n = std::min(detect::FrontEnd::kPiece, count - at);
    impl->Take(impl->front.Take(samples + at, n));
  }
}

void DtmfDetector::Process(const float* samples, std::size_t count) {
  if (impl->finished) return;
  for (std::size_t at = 0; at < count; at += detect::FrontEnd::kPiece) {
    const std::size_t n = std::min(detect::FrontEnd::kPiece, count - at);
    impl->Take(impl->front.Take(samples + at, n));
  }
}

void DtmfDetector::Finish() {
  Impl& d = *impl;
  if (d.finished) return;
  const std::int64_t samples = d.front.InputSamples();
  const std::uint32_t rate = d.front.SampleRate();
  // Silence behind the input: first through the front end until the
  // analysis has every sample that stands for a time within the input,
  // then enough to end a tone that is still sounding.
  const std::int64_t wanted =
      (samples * kInternalRate + rate - 1) / rate;  // 8 kHz samples before the input's end
  const float zeros[64] = {};
  while (d.analysis.Samples() < wanted) d.Take(d.front.TakeUnits(zeros, 64));
  constexpr std::uint32_t kBlock = detect::kBlockLength;
  const std::uint32_t tail =
      (kBlock - d.analysis.Filled()) % kBlock +
      static_cast<std::uint32_t>(d.decisions.Limits().endMisses + detect::ToneAnalysis::kHistory) *
          kBlock;
  for (std::uint32_t left = tail; left > 0;) {
    const std::uint32_t now = std::min<std::uint32_t>(left, 64);
    d.analysis.Take(zeros, now, d.decisions);
    left -= now;
  }
  d.decisions.Finish();
  d.finished = true;
  const double endOfInput = static_cast<double>(samples) / rate;
  for (DtmfTone& t : d.decisions.Tones()) {
    t.start = std::clamp(t.start, 0.0, endOfInput);
    t.end = std::clamp(t.end, t.start, endOfInput);
  }
}

std::vector<DtmfTone> DtmfDetector::TakeTones() {
  std::vector<DtmfTone> out;
  out.swap(impl->decisions.Tones());
  // A tone from the input's first sample has windows that reach before it:
  // it starts at the input's start (Finish clamps the tones it ends alike).
  for (DtmfTone& t : out) t.start = std::max(t.start, 0.0);
  return out;
}

}  // namespace dialwav
