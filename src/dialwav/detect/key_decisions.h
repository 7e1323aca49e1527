// SPDX-License-Identifier: MIT
// The detector's key decisions: window records in, keys out. Windows that
// carry the same key form a run; a run that ends becomes a key when it is
// long, steady and near enough its frequencies, with a twist within the
// limits, and begins or ends as a key does (see doc/detector.md). Nothing
// here looks at a signal: a sequence of made-up windows gives the keys that
// the same windows of a real one do.
#pragma once

#include <cstdint>
#include <vector>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/dtmf_detector_settings.h"
#include "dialwav/detect/dtmf_tone.h"
#include "dialwav/detect/window_record.h"

namespace dialwav::detect {

// The settings as the decisions count them: windows, relative offsets, dB.
struct DecisionLimits {
  int minHits = 4;            // windows with the key
  int minFlatWindows = 4;     // of them within 2 dB of the window before
  int minSteadyWindows = 5;   // flat windows of a run that must be steady
  int endMisses = 4;          // windows without the key that end a run
  int sagWindows = 4;         // windows of a fall that part two presses
  double toneDeviation = 0.02;    // over the run
  double steadyDeviation = 0.01;  // over a run amid weak windows
  double minTwistDb = -10.0, maxTwistDb = 6.0;

  // From settings that Validate takes.
  DIALWAV_DETECT_EXPORT static DecisionLimits From(const DtmfDetectorSettings& settings);
};

class DIALWAV_DETECT_EXPORT KeyDecisions final : public WindowSink {
 public:
  explicit KeyDecisions(const DecisionLimits& given = {}) : limits(given) {}

  // Windows in the order of their index, one for every index while a key is
  // under way (before, windows may be left out: they carry no key).
  bool KeyUnderWay() const override { return run.row >= 0; }
  void KeyFilters(int& row, int& column) const override {
    row = run.row;
    column = run.column;
  }
  void Take(const WindowRecord& w) override;
  // The input has ended: a run under way is decided.
  void Finish();
  // The keys decided, in time order (start and end not yet clamped to the
  // input's length); the caller takes them out.
  std::vector<DtmfTone>& Tones() { return tones; }
  const DecisionLimits& Limits() const { return limits; }

 private:
  static constexpr int kEdgeReach = 8;
  static constexpr int kRecent = 32;

  // What a run's hits add up to.
  struct Tally {
    std::int64_t firstHit = 0, lastHit = 0;  // window (block) indexes
    int hits = 0;
    double lowPower = 0, highPower = 0;  // sums over the hits
    double shares = 0;                   // sum of the hits' energy shares
    std::complex<double> lowAdvance, highAdvance;
    int lowSteady = 0, highSteady = 0;
    int flat = 0;
    // Sums for a straight line through the flat windows' relative frequency
    // offsets against their window index: 1, t, t^2, low, t low, high, t high.
    double fit[7] = {};
    double firstFlat = 0, lastFlat = 0;
    // The sums of the flat windows' offsets squared, low and high.
    double offsetSquares[2] = {};
    // The flat windows' tone levels in dB: low, low squared, high, high squared.
    double levels[4] = {};
    // Adds window w, the run's window t (from 0). The first hit's advance
    // reaches back before the run and is not taken.
    void Add(const WindowRecord& w, std::int64_t index, double t);
    // How far the line of tone 0 (low) or 1 (high) moves, relative, from the
    // first flat window to the last: signed (Glide) and its size (Drift).
    double Glide(int tone) const;
    double Drift(int tone) const;
    // The standard deviation of the flat windows' frequency offsets of tone
    // 0 (low) or 1 (high), relative.
    double Wander(int tone) const;
    // The standard deviation of level of tone 0 (low) or 1 (high), in dB.
    double LevelSpread(int tone) const;
  };
  // Windows carrying one key: all of its hits, and those of them with the
  // full energy share.
  struct KeyRun {
    int row = -1, column = -1;
    std::int64_t first = 0;  // the window of the first hit
    int misses = 0;
    Tally any, strict;
    // The level of the hits that did not sag, and the windows sagging now.
    double levelLow = 0, levelHigh = 0;
    int levelCount = 0;
    int sag = 0;
    // The amplitudes (square roots of the powers) of the run's two filters,
    // low and high, summed over every window from its first hit to its last
    // one, and over the windows since its last hit.
    double amplitudes[2] = {}, pending[2] = {};
    // The run's two filter powers, low and high, in the kEdgeReach windows
    // before its first one, the nearest first.
    double before[kEdgeReach][2] = {};
  };
  // A block of the run: the coefficients of its two filters.
  struct RunBlock {
    std::complex<double> low, high;
  };
  // The filter powers of an analysed window, all 8, and its index.
  struct Recent {
    std::int64_t index = -1;
    double powers[2 * kGroupSize] = {};
  };


  void Start(const WindowRecord& w);
  void CloseRun();
  // Reports the run's key from the tally when it passes the tests over the
  // run (those for a run with weak windows as well when steady is set).
  bool Report(const KeyRun& r, const Tally& t, bool steady);
  // Whether a run with weak windows is steady over the tally (see
  // doc/detector.md).
  bool Steady(const KeyRun& r, const Tally& t) const;
  // Whether a full-share tally amid weak windows, with a tone more than the
  // steady deviation off nominal, moves the way a voice does.
  static bool Voiced(const KeyRun& r, const Tally& t);
  // How long the tones of run r last, in ms, from the amplitudes of its
  // windows against its level over tally t (see doc/detector.md).
  double Duration(const KeyRun& r, const Tally& t) const;
  // Whether both tones of run r, whose hits are over tally t, or its high
  // tone alone (both unset), begin or end as an oscillator's do: asked of
  // every run, and of a short steady one as its steadiness asks.
  bool Edged(const KeyRun& r, const Tally& t, bool both) const;
  // Window index's powers of the filters row (low) and column (high), zero
  // where the window was not handed over (too quiet for a tone) or is no
  // longer kept.
  void PowersAt(std::int64_t index, int row, int column, double* powers) const;
  // Run r's powers (as PowersAt) in the windows after lastHit, as far as
  // they have been analysed, up to kEdgeReach of them: their count, or -1
  // when they are no longer kept.
  int PowersAfter(const KeyRun& r, std::int64_t lastHit, double (*after)[2]) const;
  // Whether both of run r's filters, block by block over the hits of tally
  // t, hold less than half of their power as one steady tone at the run's
  // frequency.
  bool Impure(const KeyRun& r, const Tally& t) const;

  DecisionLimits limits;
  std::int64_t now = -1;  // the last window's index
  KeyRun run;
  KeyRun beforeSag;  // the run as it was when the present sag began
  Recent recent[kRecent];  // window i in recent[i % kRecent]
  // The blocks of the run under way, from its first window on (the storage
  // kept from run to run).
  std::vector<RunBlock> blocks;
  std::vector<DtmfTone> tones;
};

}  // namespace dialwav::detect
