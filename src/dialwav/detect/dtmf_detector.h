// SPDX-License-Identifier: MIT
// A touch-tone (DTMF) receiver that works on blocks of samples as they
// arrive, at any sample rate from 8000 to 768000 Hz. It reports each key once, when
// the key's tone has ended, with the times at which it began and ended.
//
// Front end. The receiver hears only the keypad's band, whatever the rate
// and whatever else the input holds: every input is band-limited and brought
// to one internal rate of kInternalRate (8000 Hz) before the analysis, so that
// the same sound gives the same decisions at 8 kHz and at 96 kHz.
//   - Rates of 22050 Hz and more are halved until they are below 22050 Hz
//     (44100 Hz twice, to 11025 Hz; 48000 Hz twice, to 12000 Hz) by
//     half-band filters: Kaiser-windowed sinc filters with every other tap
//     0, which pass 0-kHalfBandEdge (4600 Hz) within 0.1 % and stop by
//     kStopbandDb (60 dB) everything that would fold into 0-4600 Hz at the
//     halved rate. The transition is wide where the rate is high, so the
//     first stages are short (8 taps besides the middle one from 44.1 kHz,
//     26 from 22.05 kHz), and only the outputs kept are computed.
//   - Then a polyphase windowed-sinc resampler takes rate / 2^s to 8000 Hz:
//     cut-off 4000 Hz, transition 3400-4600 Hz, its Kaiser window chosen
//     for kStopbandDb (60 dB), so that nothing above 4600 Hz folds back
//     into 0-3400 Hz unattenuated; measured over all phases on a fine grid
//     the stop band lies 59.1 dB down at the worst from 11025 Hz (59.3 dB
//     from 12000 Hz, 59.6 dB from 16000 Hz). An output sample n stands for
//     the input time n / 8000 s exactly (the filters are centred, no delay);
//     the ratio is exact in integers when it has at most 512 phases, other
//     rates take the nearest of 512 phases. 8000 Hz input passes as it is.
//   - A 4th-order Butterworth high-pass at kHighPassHz (300 Hz) removes DC
//     and mains hum: 50/60 Hz lie 62/56 dB down, 100/120 Hz 38/32 dB,
//     150/180 Hz 24/18 dB; 697 Hz loses 0.01 dB.
// Input of 16-bit samples is taken as value / 32768, float input as it is
// (1.0 is full scale, no rounding): levels are relative to full scale, so
// the minimum level, kMinToneDbfs (-70 dB per tone against a full-scale
// sine), holds alike for 16-bit, 24-bit and float input. Inside, values are
// scaled to 16-bit units (full scale 32768).
//
// Design. The 8 kHz signal is cut into blocks of 4 ms. For every block the detector
// takes the discrete Fourier coefficient at the eight keypad frequencies and
// at the second harmonics of the four high-group ones (sums against a table
// of the block's phases in single precision, which the compiler runs side by
// side; the phase referred to the first sample of the input, so that the
// blocks of a window add up), and the sum and sum of squares of the samples. Every block
// closes one analysis window of the last 4 blocks (16 ms), weighted 1, 3, 3,
// 1: long enough to tell 697 Hz from 770 Hz, tapered so that the louder
// group's tone leaks little into the other group's filters.
// A window carries a key when all of these hold:
//   - level: each of the two strongest tones, one per group, has a power of
//     at least kMinTonePower (kMinToneDbfs, -70 dB against a full-scale sine);
//   - relative peak: each of them is kRelativePeak (6 dB) above the other
//     three of its group;
//   - frequency: the phase advance of each since the window one block
//     earlier puts it within kWindowDeviation (5 %) of its nominal frequency;
//   - energy: the two tones, corrected for their loss off frequency, hold at
//     least kWeakShare (65 %) of the window's power in the band that the
//     front end leaves, 300-4000 Hz: hum, DC and whatever lies above the
//     keypad's band do not count against them. A window where they hold
//     less than kEnergyShare (85 %) is weak: it carries a run, but a run
//     needs more to become a key (below);
//   - second harmonic: the high-group tone's second harmonic, measured over
//     the middle 8 ms (wide enough to find it twice as far off as its
//     fundamental) and corrected likewise, stays kHarmonicRejection (10 dB)
//     below it. The low group's second harmonics
//     fall among the high-group frequencies, where a valid tone may sit a few
//     tens of hertz away, so they are not measured; none of them is within
//     2.5 % of a high-group frequency, so the frequency test already keeps
//     such a harmonic from posing as a high-group tone.
// Timing. Windows carrying the same key form a run. A window without the key
// that still holds both of the run's tones at no more than 12 dB below their
// mean (a dropout, a change of level) neither carries nor ends the run; a
// run ends after kEndMisses (4) other windows, and a run made of weak
// windows alone at the first window with another key (speech posing as a
// key for a moment must not hold back the first windows of the key that
// follows). So a dropout of 10 ms, which leaves at least 6 ms of tone in
// every 16 ms window, does not split a tone, while a gap of 40 ms, which
// leaves six or seven windows empty, does.
// A run becomes a key when, over the whole run:
//   - it has at least kMinHits (4) windows with the key, and kMinFlatWindows
//     (4) of them within 2 dB of the window before on both tones, that is
//     inside the tone: tones of 30 ms and more are taken, tones of 20 ms and
//     less are not;
//   - the frequency of each tone, from the phase advance summed over the
//     windows within 3 dB of the one before (edges and dropouts pull the
//     phase of the others), is within kToneDeviation (2 %) of nominal:
//     tones within 1.5 % are taken and tones beyond 3.5 % refused, with
//     margin for noise either side (a tone 1.5 % off measures at most
//     1.73 % off in 17280 keys of 40 and 50 ms with twist +4, 0 and -8 dB
//     in white noise 15 dB below them);
//   - drift: a straight line fitted through the flat windows' frequency
//     offsets moves by at most kMaxDrift (1 %) over the run: a keypad's
//     tones hold still, voiced speech and sweeps glide;
//   - the twist (high-group power over low-group power, each averaged over
//     the run and corrected for its frequency offset) lies between
//     kMinTwistDb and kMaxTwistDb: the accepted +4 dB and -8 dB with 2 dB
//     of margin.
// These tests are made on the run's full-share windows alone, as they
// always were, so that every limit above holds as it did; but when the run
// has kMinWeakAround (4) weak windows or more (a key in the clear has at
// most 3, at its edges: 51840 keys in white noise 15 dB below them, and
// the test cases) and a tone of its full-share windows lies more than
// kSteadyDeviation (1 %) off nominal, those windows may be a moment of a
// syllable whose harmonics fall near a key's pair, and the run is refused
// when it moves as a voice does:
//   - over all of the run's windows, both tones' lines move the same way by
//     more than kSteadyDrift (0.75 %) each: two harmonics of one pitch
//     glide together, while an oscillator off frequency is off by a
//     constant amount and what the sound around a key does to its tones
//     pulls each its own way;
//   - both tones' frequencies over the flat windows have a standard
//     deviation above kMaxWander (0.5 %): a voice's harmonics beat with
//     their neighbours, both alike, while speech under a key disturbs its
//     low tone most and leaves the high one nearly still;
//   - the tones hold less than kSteadyShare (90 %) of the band on average
//     and a tone's level has a standard deviation above kSteadyLevelDb
//     (1.5 dB): the tones swell as part of a louder sound. An echo of the
//     key moves its level but is the key's own tones and keeps the share;
//     speech under a key lowers the share but leaves the key's level.
// (espeak-ng's speech gave 5 such runs in 356 minutes, 1.1 to 2 % off, amid
// 4 to 24 weak windows, each refused by one of these; keys 1.5 % off under
// recorded speech 8 dB below them lost 4 of 15000, keys with an echo
// -10 dB 10 to 40 ms behind in noise 15 dB below 5 of 69120.) When those
// tests fail and the run has weak windows, the tests are made on all of its
// windows, and the run must be steady as well:
//   - it has at least kMinSteadyWindows (5) flat windows, one more than a
//     key needs, so that the spread and the line below do not rest on the
//     fewest points there can be (a run of espeak-ng's speech with 4 flat,
//     steady windows passes every other test);
//   - the level of each tone over the flat windows has a standard deviation
//     of at most kSteadyLevelDb (1.5 dB), and its drift is at most
//     kSteadyDrift (0.75 %); with kMinHighSteadyWindows (7) flat windows or
//     more, this is asked of the high tone alone;
//   - each tone's frequency over the run is within kSteadyDeviation (1 %)
//     of nominal;
//   - with fewer than kMinEdgelessWindows (10) flat windows, the run begins
//     or ends as a key does: at its start or at its end both tones (the
//     high one alone when it vouches alone) pass from within 2 dB of the
//     run's level to more than 12 dB below it in at most kEdgeWindows (3)
//     windows (see below).
// Why this holds beyond the recordings it was measured on: the share asks
// "is this sound nothing but two sines?", which speech under a key fails
// through no fault of the key, since speech 8 dB below the keys takes more
// than 15 % of the band in its loud syllables. A key's tones come from an
// oscillator: constant in level and frequency, within a few tenths of a
// percent of nominal. What speech or music offers as a tone pair is two
// components of a voice or of notes: a syllable's level moves by several dB
// within 50 ms, the pitch glides or wobbles, and the frequencies fall
// anywhere within the 2 % the run allows (of 118 runs of recorded and
// synthetic speech that passed every other test with a share of 30 % or
// more, the low tone's level spread was 0.9 dB in the median and 0.24 dB
// at the 5th percentile, the high tone's 1.0 and 0.36 dB, and many lay
// more than 1 % off). The steady tests demand all
// of a key's properties at once where the share alone no longer vouches for
// it, each with room for the disturbance that speech adds to a true tone
// (keys under speech: 0.28 and 0.24 dB spread, 0.07 % drift in the median;
// the drift, not the level, is what still loses a key now and then, where a
// harmonic of the voice beats with a tone and pulls its phase).
// Why the high tone may vouch alone: speech puts most of its power below
// 1 kHz, so it disturbs a key's low tone more than its high one (keys under
// recorded speech 8 dB below them: drift 0.24 % and 0.08 %, level spread
// 0.69 and 0.40 dB, low and high, at the 90th percentile), and what a voice
// offers as a tone pair is two harmonics of one pitch, which glide and swell
// together, so the glide shows on the high tone as well: every one of the 22
// runs of recorded and synthetic speech and music within 1 % of nominal
// with 7 flat windows or more and a drifting tone had an unsteady high tone.
// Seven flat windows, two more than a steady run needs, keep the high
// tone's spread and line from resting on few points. The price is
// that a key under loud speech must be within 1 % of nominal; the 1.5 % and
// 3.5 % limits concern clean tones and are unchanged.
// Why a short steady run must show an edge: fewer than 10 flat windows
// (40 ms) are as long as the still part of a vowel, and espeak-ng's voices
// gave such runs (4 in 424 minutes, of 6 and 7 flat windows) that passed
// every test above: two harmonics within 1 % of a key's pair, their level
// within 1.4 dB. An oscillator switches on and off: the windows of the
// taper 1, 3, 3, 1 that take in its start or its end go from 2 dB below its
// level to 12 dB below it in at most 3 steps of a block, wherever in a
// block the tone begins or ends. A vowel's harmonics swell and fade over 5
// windows or more, or were there before the run and stay after it. Speech
// under a key may fill its low tone's filter up to some 10 dB below the key
// and so hide one edge, seldom both, and where it has made the low tone
// unsteady, the high tone's edge is asked alone, as its steadiness is. A
// longer steady run is not asked: its length vouches for it.
// Every decision is on double-precision values computed in a fixed order,
// so the result does not depend on how the input is cut into calls.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dialwav/detect/detect_export.h"

namespace dialwav {

// One key heard.
struct DtmfTone {
  char key;      // '0'-'9', '*', '#' or 'A'-'D'
  double start;  // seconds from the first sample
  double end;    // seconds from the first sample
  double level;  // power of the two tones together, in dB relative to a full-scale sine
  // The lowest channel in which the key was heard, counted from 0 (set by
  // DecodeWave; a detector hears one channel, 0).
  std::uint16_t channel = 0;
};

class DIALWAV_DETECT_EXPORT DtmfDetector {
 public:
  static constexpr std::uint32_t kMinSampleRate = 8000;
  static constexpr std::uint32_t kMaxSampleRate = 768000;
  // The rate of the analysis, whatever the input's.
  static constexpr std::uint32_t kInternalRate = 8000;
  static constexpr int kGroupSize = 4;

  // The keypad: rows by low-group frequency, columns by high-group frequency.
  static constexpr double kLowHz[kGroupSize] = {697, 770, 852, 941};
  static constexpr double kHighHz[kGroupSize] = {1209, 1336, 1477, 1633};
  static constexpr char kKeys[kGroupSize][kGroupSize + 1] = {"123A", "456B", "789C", "*0#D"};

  // The front end (see above).
  static constexpr double kPassHz = 3400.0;
  static constexpr double kStopHz = 4600.0;
  static constexpr double kStopbandDb = 60.0;
  static constexpr double kHighPassHz = 300.0;
  // What a half-band stage passes, and keeps from folding into its output.
  static constexpr double kHalfBandEdge = kStopHz;

  // Thresholds (see the design above). Powers are mean squares in 16-bit
  // units (full scale 32768); ratios are of powers.
  static constexpr double kMinToneDbfs = -70.0;
  static constexpr double kMinTonePower = 32768.0 * 32768.0 / 2.0 * 1e-7;  // -70 dB
  static constexpr double kRelativePeak = 4.0;        // 6 dB
  static constexpr double kWindowDeviation = 0.05;    // 5 % in one window
  static constexpr double kEnergyShare = 0.85;        // 85 % of the window's in-band power
  // A key under speech: windows where the tones hold at least kWeakShare
  // of the power carry a run, which, when its full-share windows do not
  // make a key on their own, must be steady (see the design above).
  static constexpr double kWeakShare = 0.65;        // 65 %
  static constexpr double kSteadyLevelDb = 1.5;     // standard deviation of each tone's level
  static constexpr double kSteadyDrift = 0.0075;    // 0.75 %
  static constexpr double kSteadyDeviation = 0.01;  // 1 % from nominal
  static constexpr int kMinSteadyWindows = 5;       // flat windows
  // With this many flat windows, a steady run's high tone alone must pass
  // the level and drift tests (see the design above).
  static constexpr int kMinHighSteadyWindows = 7;
  // A steady run with fewer flat windows must begin or end as a key does:
  // both tones from within kFlatRatio (2 dB) of the run's level to beyond
  // kHoldRatio (12 dB) below it in at most kEdgeWindows windows.
  static constexpr int kMinEdgelessWindows = 10;
  static constexpr int kEdgeWindows = 3;
  // Full-share windows amid this many weak ones, with a tone more than
  // kSteadyDeviation off nominal, must not move as a voice does.
  static constexpr int kMinWeakAround = 4;
  static constexpr double kSteadyShare = 0.9;  // 90 % of the band, on average
  static constexpr double kMaxWander = 0.005;   // 0.5 %, standard deviation
  static constexpr double kHarmonicRejection = 10.0;  // 10 dB
  static constexpr double kToneDeviation = 0.02;      // 2 % over the run
  static constexpr double kMinTwistDb = -10.0;
  static constexpr double kMaxTwistDb = 6.0;
  static constexpr int kMinHits = 4;
  static constexpr int kMinFlatWindows = 4;
  static constexpr double kMaxDrift = 0.01;  // 1 %
  static constexpr int kEndMisses = 4;
  // A fall of both tones to kSagRatio (6 dB) below the run's level that
  // lasts kSagWindows windows (16 ms) and then rises again is a key pressed
  // anew: an echo or a tail of the tone can fill the gap between two presses
  // but does not join them. A dropout of 10 ms sags for at most 3 windows.
  static constexpr double kSagRatio = 4.0;
  static constexpr int kSagWindows = 4;

  // A detector for a rate that SupportsRate refuses takes no input and
  // hears nothing.
  explicit DtmfDetector(std::uint32_t sampleRate);

  static bool SupportsRate(std::uint32_t sampleRate) {
    return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
  }

  // Takes the next count samples of 16 bits (value / 32768 of full scale).
  void Process(const std::int16_t* samples, std::size_t count);
  // Takes the next count samples, 1.0 being full scale (24-bit, 32-bit and
  // float input keep their resolution). Values that are not finite count as
  // 0, values beyond +-1000 (60 dB over full scale) as +-1000.
  void Process(const float* samples, std::size_t count);
  // Ends the input: a tone still sounding ends at the last sample. Further
  // input after Finish is not taken.
  void Finish();
  // The keys whose tones have ended since the last call, in time order.
  std::vector<DtmfTone> TakeTones();

  std::uint32_t SampleRate() const { return rate; }
  // Samples per block at the internal rate.
  std::uint32_t BlockLength() const { return kBlockLength; }

 private:
  static constexpr std::uint32_t kBlockLength = kInternalRate / 250;  // 4 ms
  // 8 fundamentals and 4 second harmonics.
  static constexpr int kLanes = 2 * kGroupSize + kGroupSize;
  static constexpr int kHistory = 5;  // blocks kept: two overlapping windows of 4
  // Windows before a run's first hit and after its last one that are looked
  // at for its edges, and the recent windows' filter powers kept for them.
  static constexpr int kEdgeReach = 8;
  static constexpr int kRecent = 32;

  // A windowed-sinc FIR stage: output n stands for the input time
  // n * down / up (in input samples), computed from the taps of the nearest
  // of `phases` fractional positions.
  struct Stage {
    bool active = false;
    std::uint64_t up = 1, down = 1;
    std::uint32_t phases = 1;
    std::uint32_t taps = 0;    // per phase, a multiple of 8 (zeros at the end)
    std::int64_t half = 0;     // taps reach from base - half + 1 to base + half
    std::vector<float> table;  // phases x taps (exact ratios: in the order used, then rows 0-6)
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
    std::vector<float> lanes;            // the input split into `down` streams
    std::vector<std::size_t> offsets;    // of each tap in lanes
    // Appends input, writes the outputs it completes to the front of out
    // (which grows as needed and never shrinks) and returns how many.
    // zeros: the input is known to be all +0.0.
    std::size_t Run(const float* in, std::size_t count, bool zeros, std::vector<float>& out);
    // Drops what the next output no longer reaches and appends the input.
    void Append(const float* in, std::size_t count, bool zeros);
    void RunWhole(std::vector<float>& out);
    // RunWhole's k outputs from the buffer.
    void Decimate(std::int64_t k, std::vector<float>& out);
  };
  // A half-band filter that halves the rate (see HalfBand::Design).
  struct HalfBand {
    std::int64_t half = 0;     // K: taps at the odd distances 1, 3, .. 2K - 1
    std::vector<float> taps;   // h_1 .. h_K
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
    bool silent = false;        // they are all +0.0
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
  // A biquad section of the high-pass, its recursion stretched over two
  // samples (see Run), with the last 4 inputs and outputs, oldest first.
  struct Section {
    double e[5] = {1, 0, 0, 0, 0};
    double c2 = 0, c4 = 0;
    double x[4] = {}, y[4] = {};
  };

  struct Block {
    std::complex<double> coefficient[kLanes];
    double squares = 0;  // sum of squares of the band
  };
  // What one window says.
  struct Window {
    int row = -1, column = -1;  // -1: no key
    double lowPowers[kGroupSize] = {}, highPowers[kGroupSize] = {};
    double lowPower = 0, highPower = 0;
    std::complex<double> lowAdvance, highAdvance;  // window times conjugate of the previous one
    bool lowSteady = false, highSteady = false;
    bool flat = false;                     // both tones within 2 dB of the window before
    double lowOffset = 0, highOffset = 0;  // relative, from the phase advances
    bool weak = false;  // the tones hold less than kEnergyShare of the power
    double share = 0;   // the tones' power over the window's in-band power
  };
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
    void Add(const Window& w, std::int64_t index, double t);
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
  struct Run {
    int row = -1, column = -1;
    std::int64_t first = 0;  // the window of the first hit
    int misses = 0;
    Tally any, strict;
    // The level of the hits that did not sag, and the windows sagging now.
    double levelLow = 0, levelHigh = 0;
    int levelCount = 0;
    int sag = 0;
    // The run's two filter powers, low and high, in the kEdgeReach windows
    // before its first one, the nearest first.
    double before[kEdgeReach][2] = {};
  };
  // The filter powers of an analysed window, all 8, and its index.
  struct Recent {
    std::int64_t index = -1;
    double powers[2 * kGroupSize] = {};
  };

  // Input in 16-bit units through the front end.
  void Feed(const float* samples, std::size_t count);
  // The same from the given half-band stage on (halves.size(): the resampler).
  // zeros: the samples are known to be all +0.0.
  void FeedStage(std::size_t stage, const float* samples, std::size_t count, bool zeros);
  // 8 kHz samples, before the high-pass, into the analysis.
  void Analysis(const float* samples, std::size_t count);
  // Both sections of the high-pass over n samples.
  void HighPass(const float* in, std::size_t n, double* out);
  // The high-pass's outputs for n samples of digital silence from offset
  // `offset` of a piece of kStillLength on, when its state is that of the
  // cycle it has settled in (see Analysis): nullptr otherwise.
  const double* StillOutputs(std::size_t offset, std::size_t n);
  // After a piece of kStillLength samples of digital silence from offset 0
  // that left the high-pass's state as it found it: that cycle, recorded.
  void RecordStill();
  // The complete block's coefficients (before the turn by its phase) and
  // its sum of squares.
  void BlockSums(float* re, float* im, double& squares) const;
  void StartPhase();
  void EndBlock();
  Window Analyse() const;
  void Track(const Window& w);
  void Start(const Window& w);
  void CloseRun();
  // Reports the run's key from the tally when it passes the tests over the
  // run (those for a run with weak windows as well when steady is set).
  bool Report(const Run& r, const Tally& t, bool steady);
  // Whether a run with weak windows is steady over the tally (see the
  // design above).
  bool Steady(const Run& r, const Tally& t) const;
  // Whether a full-share tally amid weak windows, with a tone more than
  // kSteadyDeviation off nominal, moves the way a voice does (see the design
  // above).
  static bool Voiced(const Run& r, const Tally& t);
  // Whether both tones of run r, whose hits are over tally t, or its high
  // tone alone (both unset), begin or end as an oscillator's do (see the
  // design above).
  bool Edged(const Run& r, const Tally& t, bool both) const;
  // Window index's powers of the filters row (low) and column (high), zero
  // where the window was not analysed (too quiet for a tone) or is no
  // longer kept.
  void PowersAt(std::int64_t index, int row, int column, double* powers) const;
  static double Deviation(std::complex<double> advance, double hz);
  // The loss of a window of samples (plain) or of 4 tapered blocks
  // (taperPower 3) for a tone offsetHz off its filter.
  static double LossOffFrequency(double offsetHz, double samples, int taperPower);

  std::uint32_t rate;
  std::int64_t inputSamples = 0;  // taken at the input rate
  std::int64_t internalSamples = 0;  // into the analysis
  std::vector<HalfBand> halves;
  Stage resample;
  std::vector<float> internal, scratch;
  Section highPass[2];
  // In digital silence the high-pass's state decays to the smallest
  // subnormal numbers and then repeats itself: once a piece of
  // kStillLength samples leaves it as it was, the outputs at each offset of
  // the piece (y: the first section's, z: the second's) are recorded, and
  // further silence in the same state takes them instead of the sums.
  static constexpr std::size_t kStillLength = 256;
  struct Still {
    bool known = false;
    double y[kStillLength], z[kStillLength];
  };
  Still still;
  // The samples from this index on were the recorded cycle's (-1: the
  // last piece was not), and the sums of the cycle's blocks at each place
  // in it, once taken.
  std::int64_t stillFrom = -1;
  struct StillSums {
    bool known = false;
    float real[kLanes] = {}, imaginary[kLanes] = {};
    double squares = 0;
  };
  StillSums stillSums[kStillLength / kBlockLength];
  double laneHz[kLanes];
  // e^(-i w m) for the samples m of a block. Row m: the kLanes real
  // parts, then the kLanes imaginary ones.
  float phaseTable[kBlockLength * 2 * kLanes];
  // e^(-i w n) at the first sample n of the block being filled, and e^(-i w B).
  std::complex<double> phase[kLanes], step[kLanes];
  // The block being filled, through the high-pass.
  double band[kBlockLength] = {};
  std::uint32_t filled = 0;
  std::int64_t blocks = 0;  // blocks completed
  Block history[kHistory];
  Run run;
  Run beforeSag;  // the run as it was when the present sag began
  Recent recent[kRecent];  // window i in recent[i % kRecent]
  bool finished = false;
  std::vector<DtmfTone> tones;
};

}  // namespace dialwav
