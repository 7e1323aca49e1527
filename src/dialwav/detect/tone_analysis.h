// SPDX-License-Identifier: MIT
// The detector's tone analysis: the 8 kHz band in, one record per analysis
// window out. A 4th-order high-pass at 300 Hz takes out DC and hum (its
// state flushed to rest when it has decayed below kRestBelow, so that digital
// silence after a sound soon becomes exact zeros); then for
// every block of 4 ms the discrete Fourier coefficients at the keypad's
// eight frequencies and the high group's second harmonics, and every block
// closes a window of the last four, weighted 1, 3, 3, 1, whose strongest
// tone pair is measured (see doc/detector.md).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/kernels.h"
#include "dialwav/detect/window_record.h"

namespace dialwav::detect {

class DIALWAV_DETECT_EXPORT ToneAnalysis {
 public:
  // minTonePower: the least power of each tone of a key (16-bit units);
  // windowDeviation: the most a tone may lie off its frequency in one
  // window, relative. Without shortcuts, digital silence is filtered and
  // summed as any other input is, which gives the same windows.
  ToneAnalysis(double minTonePower, double windowDeviation, bool shortcuts = true);

  // Takes the next count samples at 8000 Hz, before the high-pass, in
  // 16-bit units, and hands each window they complete to sink (windows too
  // quiet for a tone only while sink has a key under way).
  void Take(const float* samples, std::size_t count, WindowSink& sink);

  // Samples taken so far.
  std::int64_t Samples() const { return taken; }
  // Samples of the block now being filled.
  std::uint32_t Filled() const { return filled; }
  // Blocks in the history a window needs.
  static constexpr int kHistory = 5;  // two overlapping windows of 4

 private:
  // 8 fundamentals and 4 second harmonics.
  static constexpr int kLanes = 2 * kGroupSize + kGroupSize;

  struct Block {
    std::complex<double> coefficient[kLanes];
    double squares = 0;  // sum of squares of the band
  };

  // Both sections of the high-pass over n samples.
  void HighPass(const float* in, std::size_t n, double* out);
  // Whether the high-pass is at rest: its state all +0.0.
  bool AtRest() const;
  // At the end of every piece of kPiece samples, counted from the input's
  // first: the high-pass's state to rest (+0.0) when every value of it lies
  // below kRestBelow. This is part of the filter's definition, the same
  // wherever the input is cut and whatever instructions run the filter: in
  // 16-bit units 1e-20 is some 510 dB below full scale, far below anything
  // a file can hold, so only the decay after a sound reaches it, and
  // silence then becomes exact zeros instead of decaying into subnormal
  // numbers (which, besides, are slow on many processors).
  void Settle();
  static constexpr double kRestBelow = 1e-20;
  // The complete block's coefficients (before the turn by its phase) and
  // its sum of squares.
  void BlockSums(float* re, float* im, double& squares) const;
  void StartPhase();
  // The block with that index (at least -kKept + 1), the input taken as
  // preceded by silence: every block closes a window, the first ones too,
  // so that a tone at the input's first sample has an onset as any other.
  const Block& BlockAt(std::int64_t index) const;
  void EndBlock(WindowSink& sink);
  // The window that the last block closed: the strongest filter of each
  // group (PickPair), both near their frequencies (OnFrequency), the pair
  // above the rest of the band and its high tone above its harmonic
  // (StandsOut), then how steady the pair is; a record without a key where
  // a step refuses it. underWay: the sink has a key under way, which a
  // window with a loud neighbour may continue.
  WindowRecord Measure(bool underWay) const;
  // The pair of filters a window's key may be, and what the steps measure
  // of it.
  struct Candidate {
    int row = -1, column = -1;                   // the strongest filter of each group
    std::complex<double> low, high;              // their windows
    std::complex<double> lowBefore, highBefore;  // and the windows one block earlier
    double lowOffset = 0, highOffset = 0;        // off their frequencies, relative
    bool clear = false;  // each kRelativePeak above the rest of its group
  };
  // Blocks kept: one more than a window and the one before it need, so
  // that a masked window's frequency can be measured over two blocks.
  static constexpr int kKept = kHistory + 1;
  // The last kKept blocks, oldest first: the one just completed at kLast.
  struct Recent {
    const Block* block[kKept];
  };
  static constexpr int kLast = kKept - 1;
  Recent LastBlocks() const;
  // The tapered window of one lane over the 4 blocks up to r.block[last].
  static std::complex<double> WindowOf(const Recent& r, int lane, int last);
  // The steps of Measure, each telling whether the window may still hold
  // a key.
  bool PickPair(const Recent& r, WindowRecord& w, Candidate& c, bool underWay) const;
  bool OnFrequency(const Recent& r, WindowRecord& w, Candidate& c) const;
  bool StandsOut(const Recent& r, WindowRecord& w, const Candidate& c) const;

  // The arrays that the kernels load in vectors begin on a cache line, so
  // that no load straddles two.
  // e^(-i w m) for the samples m of a block. Row m: the kLanes real
  // parts, then the kLanes imaginary ones.
  alignas(64) float phaseTable[kBlockLength * 2 * kLanes];
  // The block being filled, through the high-pass.
  alignas(64) double band[kBlockLength] = {};
  alignas(64) Block history[kKept];
  // e^(-i w n) at the first sample n of the block being filled, and e^(-i w B).
  std::complex<double> phase[kLanes], step[kLanes];
  Biquad highPass[2];  // the high-pass's two sections
  double laneHz[kLanes];
  double minTonePower, windowDeviation;
  std::int64_t taken = 0;
  std::int64_t blocks = 0;  // blocks completed
  std::uint32_t filled = 0;
  bool shortcuts;
  // Samples through the high-pass at a time, in pieces aligned to
  // multiples of it from the input's first.
  static constexpr std::size_t kPiece = 256;
};

}  // namespace dialwav::detect
