// SPDX-License-Identifier: MIT
// The detector's front end: samples at any rate it takes in, the keypad's
// band at 8000 Hz out. Rates of 22050 Hz and more are halved by half-band
// stages, then a polyphase resampler brings the rest to 8000 Hz (see
// doc/detector.md). Values are in 16-bit units (full scale 32768).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "dialwav/detect/detect_export.h"

namespace dialwav::detect {

// Memory aligned to 64 bytes, for the resampler's table.
template <typename T>
struct RowAllocator {
  using value_type = T;
  RowAllocator() = default;
  template <typename U>
  RowAllocator(const RowAllocator<U>&) {}  // NOLINT: converts as allocators do
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
  friend bool operator==(const RowAllocator&, const RowAllocator&) { return true; }
};

// A windowed-sinc FIR stage: output n stands for the input time
// n * down / up (in input samples), computed from the taps of the nearest
// of `phases` fractional positions.
class Resampler {
 public:
  bool active = false;
  bool shortcuts = true;  // the shortcuts for digital silence (see ZeroTail)
  std::uint64_t up = 1, down = 1;
  std::uint32_t phases = 1;
  std::uint32_t taps = 0;   // per phase, a multiple of 8 (zeros at the end)
  std::uint32_t pitch = 0;  // a row of the table: taps, then zeros up to a multiple of 64 bytes
  std::int64_t half = 0;    // taps reach from base - half + 1 to base + half
  // Rows that start at a multiple of 64 bytes, so that a row's loads of 32
  // or 64 bytes never straddle two cache lines.
  static constexpr std::uint32_t kRowFloats = 16;
  using RowTable = std::vector<float, RowAllocator<float>>;
  RowTable table;                // phases x pitch (exact ratios: in the order used, then rows 0-6)
  std::vector<float> buffer;     // filled up to `end`, never shrinks
  std::int64_t bufferStart = 0;  // input index of buffer[0]
  std::int64_t end = 0;          // input index after the last taken
  std::int64_t zeroFrom = 0;     // inputs from here to end are all +0.0
  std::int64_t base = 0;         // input index at or before the next output
  std::uint64_t remainder = 0;   // the next output's position past base, in 1/up
  std::uint64_t row = 0;         // with an exact ratio, the table's row for remainder
  void Design(double inRate, double cutoffHz, double transitionHz, std::uint64_t up,
              std::uint64_t down);
  // With an exact ratio, the step in whole input samples after each row.
  std::vector<std::int32_t> advance;
  // With an exact ratio, for each row the offsets of the taps of its
  // output and the next 8 from its own (see ResampleAvx).
  std::vector<std::int32_t> steps;
  std::vector<float> lanes;          // the input split into `down` streams
  std::vector<std::size_t> offsets;  // of each tap in lanes
  // Appends input, writes the outputs it completes to the front of out
  // (which grows as needed and never shrinks) and returns how many.
  // zeros: the input is known to be all +0.0.
  std::size_t Run(const float* in, std::size_t count, bool zeros, std::vector<float>& out);
  // Drops what the next output no longer reaches and appends the input.
  void Append(const float* in, std::size_t count, bool zeros);
  void RunWhole(std::vector<float>& out);
  // Run's parts, each writing its outputs from `to` and returning how many:
  // with an exact ratio, the outputs of digital silence at once, or those
  // of groups of silence and, where there is AVX, the vectors' outputs;
  // then output by output from the nearest phase.
  std::size_t SkipSilence(float* to);
  std::size_t RunExact(float* to);
  std::size_t RunNearest(float* to, bool silent);
  // With an exact ratio, the position moved on by n outputs.
  void Step(std::uint64_t n);
  // RunWhole's k outputs from the buffer.
  void Decimate(std::int64_t k, std::vector<float>& out);
};
// A half-band filter that halves the rate (see HalfBandStage::Design).
class HalfBandStage {
 public:
  bool shortcuts = true;    // the shortcuts for digital silence (see ZeroTail)
  std::int64_t half = 0;    // K: taps at the odd distances 1, 3, .. 2K - 1
  std::vector<float> taps;  // h_1 .. h_K
  // The input kept, split as it arrives: evens[i] is x[2 (evenStart + i)],
  // odds[i] is x[2 (oddStart + i) + 1]. Both are filled up to the input's
  // end (x[0 .. end - 1] taken) and never shrink.
  std::vector<float> evens, odds;
  std::int64_t evenStart = 0, oddStart = 0;
  std::int64_t end = 0;       // input samples taken
  std::int64_t zeroFrom = 0;  // x[zeroFrom .. end - 1] are all +0.0
  std::int64_t next = 0;      // the next output
  std::vector<float> out;     // the last call's outputs: the first `made`, unless silent
  std::size_t made = 0;
  bool silent = false;  // they are all +0.0
  void Design(double inRate);
  // Appends input and leaves the outputs it completes in out. zeros: the
  // input is known to be all +0.0.
  void Run(const float* in, std::size_t count, bool zeros);
  void Run(const std::int16_t* in, std::size_t count);
  // Makes room for count more input samples, dropping what no output
  // reaches any longer; returns where the first goes (in evens when the
  // input so far is of even length, else in odds) and the second.
  void Room(std::size_t count, float*& first, float*& second);
  // Puts count samples of +0.0 where Room said.
  void Silence(std::size_t count, float* first, float* second) const;
  void Compute();
  // n outputs into y: x[2j] / 2 at o[j], the odd samples around it at e[j].
  void Filter(const float* e, const float* o, std::size_t n, float* y) const;
};
class DIALWAV_DETECT_EXPORT FrontEnd {
 public:
  // The most samples one call takes.
  static constexpr std::size_t kPiece = 4096;
  // Values beyond +-kMaxFloatSample of full scale (60 dB over it) are taken
  // as that, so that no sum can overflow.
  static constexpr float kMaxFloatSample = 1000.0f;

  // A rate from 8000 to 768000 Hz. Without shortcuts, digital silence is
  // filtered as any other input is, which gives the same samples.
  explicit FrontEnd(std::uint32_t sampleRate, bool shortcuts = true);

  // Takes count (at most kPiece) samples and gives the 8 kHz samples they
  // complete, valid until the next call: 16-bit samples, samples with 1.0
  // full scale (values that are not finite count as 0), or samples already
  // in 16-bit units.
  std::span<const float> Take(const std::int16_t* samples, std::size_t count);
  std::span<const float> Take(const float* samples, std::size_t count);
  std::span<const float> TakeUnits(const float* samples, std::size_t count);

  std::uint32_t SampleRate() const { return rate; }
  // Samples taken so far.
  std::int64_t InputSamples() const { return inputSamples; }

 private:
  // From the given half-band stage on (halves.size(): the resampler).
  // zeros: the samples are known to be all +0.0.
  std::span<const float> FromStage(std::size_t stage, const float* samples, std::size_t count,
                                   bool zeros);

  std::uint32_t rate;
  std::int64_t inputSamples = 0;
  std::vector<HalfBandStage> halves;
  Resampler resample;
  std::vector<float> internal, scratch;
};

}  // namespace dialwav::detect
