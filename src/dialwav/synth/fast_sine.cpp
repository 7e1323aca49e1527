// SPDX-License-Identifier: MIT
#include "dialwav/synth/fast_sine.h"

#include <bit>

#include <cmath>
#include <limits>
#include <new>

#include "dialwav/synth/step_tables.h"

namespace dialwav::detail {

double& SineGuardFloor() {
  static double floor = 1e-9;
  return floor;
}

bool& SineGuardOff() {
  static bool off = false;
  return off;
}

double SineGuard(double derived) {
  if (SineGuardOff()) return -1.0;
  const double floor = SineGuardFloor();
  return derived > floor ? derived : floor;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define DIALWAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DIALWAV_VECTOR_CLONES
#endif

DIALWAV_VECTOR_CLONES
void SineBlock(const double* times, std::size_t n, double omega, double phase, double amplitude,
               double guard, double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = omega * times[i] - phase;
    const double v = FastSin(x) * amplitude;
    values[i] = v;
    // Bitwise, not short-circuit: no branch in the loop.
    const int outside = static_cast<int>(!FastSineInRange(x));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

DIALWAV_VECTOR_CLONES
void TonePairBlock(const double* times, std::size_t n, double high, double low, double amplitude,
                   double offset, double guard, double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double h = high * times[i];
    const double l = low * times[i];
    const double v = (FastSin(h) + FastSin(l)) * amplitude + offset;
    values[i] = v;
    const int outside =
        static_cast<int>(!FastSineInRange(h)) | static_cast<int>(!FastSineInRange(l));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

DIALWAV_VECTOR_CLONES
void TonePairLevelsBlock(const double* times, std::size_t n, double high, double low,
                         double highAmplitude, double lowAmplitude, double offset, double guard,
                         double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double h = high * times[i];
    const double l = low * times[i];
    const double v = FastSin(h) * highAmplitude + FastSin(l) * lowAmplitude + offset;
    values[i] = v;
    const int outside =
        static_cast<int>(!FastSineInRange(h)) | static_cast<int>(!FastSineInRange(l));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

void SineSteps::Build(double delta) {
  step = delta;
  const bool inRange = std::fabs(delta) * static_cast<double>(kFrames) <= kFastSineLimit;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double d = static_cast<double>(i) * delta;
    offset[i] = inRange ? d : std::numeric_limits<double>::quiet_NaN();
    sinOf[i] = inRange ? FastSin(d) : 0.0;
    cosOf[i] = inRange ? FastCos(d) : 0.0;
  }
}

const SineSteps* SineStepCache::For(double delta) {
  const auto key = std::bit_cast<std::uint64_t>(delta);
  for (std::size_t i = 0; i < used; ++i) {
    if (std::bit_cast<std::uint64_t>(slots[i].step) == key) {
      last = i;
      return &slots[i];
    }
  }
  if (!slots) {
    slots.reset(new (std::nothrow) SineSteps[kSlots]);
    if (!slots) return nullptr;
  }
  // The table returned last stays: a chunk of two tones holds both.
  if (used > 0 && next == last) next = (next + 1) % kSlots;
  last = next;
  next = (next + 1) % kSlots;
  if (used < kSlots) ++used;
  slots[last].Build(delta);
  return &slots[last];
}


SteppedSine MakeSteppedSine(const SineSteps* steps, double x0) {
  SteppedSine s{};
  const double inf = std::numeric_limits<double>::infinity();
  if (steps == nullptr || !FastSineInRange(x0)) {  // NaN is out of range too
    s.offset = nullptr;
    s.low = inf;
    s.high = -inf;
    return s;
  }
  s.offset = steps->offset;
  s.sinOf = steps->sinOf;
  s.cosOf = steps->cosOf;
  s.anchor = x0;
  // FastSin and FastCos of x0 from one reduction.
  const ReducedSine reduced = ReduceSine(x0);
  const std::uint64_t odd = 0 - (reduced.quadrant & 1);
  s.anchorSin = SelectFlip(odd, reduced.cosR, reduced.sinR, (reduced.quadrant >> 1) & 1);
  s.anchorCos = SelectFlip(odd, reduced.sinR, reduced.cosR, ((reduced.quadrant + 1) >> 1) & 1);
  // Sterbenz: x - a is exact for x in [a/2, 2a] (a > 0) or [2a, a/2] (a < 0);
  // for a = 0 only x = 0 qualifies.
  s.low = x0 > 0.0 ? 0.5 * x0 : 2.0 * x0;
  s.high = x0 > 0.0 ? 2.0 * x0 : 0.5 * x0;
  return s;
}

namespace {

// Stores the sample of v (0 when v may not truncate as the library's value
// does); bad already marks the frames that failed elsewhere. Returns the
// frame's mark.
// The caller has made sure that |v| < 2^31 wherever bad is clear. With clip
// the value is held within the 16-bit range before the truncation.
inline std::uint64_t Store(double v, double guard, std::uint64_t bad, bool clip,
                           std::int16_t* pcm, std::size_t i) {
  constexpr double kShifter = 0x1.8p52;
  const double nearest = (v + kShifter) - kShifter;
  bad |= Fails(!(std::fabs(v - nearest) <= guard));
  double kept = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & ~bad);
  // With clip, the integer is held within the 16-bit range: the same as
  // holding the value there before truncating it (the truncation is
  // monotonic and maps the ends to themselves), and vector code in integer
  // registers, where holding the doubles was turned into selections among
  // converted integers, a dozen shuffles a vector.
  std::int32_t whole = static_cast<std::int32_t>(kept);
  if (clip) whole = whole > -32768 ? (whole < 32767 ? whole : 32767) : -32768;
  pcm[i] = static_cast<std::int16_t>(whole);
  return bad;
}

// The values of a chunk and the marks of the frames that failed a test. The
// loops below compute them all first and then store the samples in a loop
// of its own: in one loop, the two need more vector registers than there
// are, and the spilling costs more than the round trip through these
// arrays, which stay in the cache. (The second loop is written out in each
// function, so that each clone inlines it into its own vector code.)
struct ChunkValues {
  double value[SineSteps::kFrames];
  std::uint64_t bad[SineSteps::kFrames];
};

// 0, 1, ..., 255 as doubles: a chunk's frame index i, exactly as the
// conversion of i gives it, read rather than converted, so that the loops
// hold no vector of 32-bit integers, which would make the compiler handle
// eight frames at a time and spill registers again.
struct FrameIndices {
  double value[SineSteps::kFrames];
  constexpr FrameIndices() : value() {
    for (std::size_t i = 0; i < SineSteps::kFrames; ++i) value[i] = static_cast<double>(i);
  }
};
constexpr FrameIndices kFrameIndex;

}  // namespace

DIALWAV_VECTOR_CLONES
bool SinePcm(double base, double step, std::size_t n, double omega, double phase,
             const SteppedSine& sine, double amplitude, double guard, bool clip,
             std::int16_t* pcm) {
  if (n == 0) return true;
  if (n > SineSteps::kFrames) return false;
  const SteppedSine s = sine;
  const double last = base + static_cast<double>(static_cast<std::int32_t>(n - 1)) * step;
  if (s.offset == nullptr || !ChunkExact(s, omega * base - phase, omega * last - phase)) {
    return false;
  }
  // A frame that passes the residual test has |y| <= 1 + 2e-8 (|C r| <= R),
  // so |v| stays below 2^31 (and converts to 32 bits) when this holds.
  if (!(std::fabs(amplitude) * 1.0001 < 2147483648.0)) return false;
  const double* offset = s.offset;
  const double* sinOf = s.sinOf;
  const double* cosOf = s.cosOf;
  ChunkValues chunk;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = base + kFrameIndex.value[k] * step;
    const double x = omega * t - phase;
    std::uint64_t bad = 0;
    chunk.value[k] = SteppedSin(s, offset, sinOf, cosOf, k, x, bad) * amplitude;
    chunk.bad[k] = bad;
  }
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < n; ++k) {
    any |= Store(chunk.value[k], guard, chunk.bad[k], clip, pcm, k);
  }
  return any == 0;
}

namespace {

// Whether both tones' tables reach every frame of a chunk of n frames (n not
// above the tables' length) from base in steps of step.
bool PairInReach(double base, double step, std::size_t n, double high,
                 const SteppedSine& h, double low, const SteppedSine& l) {
  if (n > SineSteps::kFrames || h.offset == nullptr || l.offset == nullptr) return false;
  const double last = base + static_cast<double>(static_cast<std::int32_t>(n - 1)) * step;
  return ChunkExact(h, high * base, high * last) && ChunkExact(l, low * base, low * last);
}

}  // namespace

DIALWAV_VECTOR_CLONES
bool TonePairPcm(double base, double step, std::size_t n, double high,
                 const SteppedSine& highSine, double low, const SteppedSine& lowSine,
                 double amplitude, double offset, double guard, bool clip, std::int16_t* pcm) {
  if (n == 0) return true;
  if (!PairInReach(base, step, n, high, highSine, low, lowSine)) return false;
  const SteppedSine h = highSine, l = lowSine;
  // As in SinePcm: |v| <= 2 (1 + 2e-8) |amplitude| (1 + 3u) + |offset| (1 + u).
  if (!(std::fabs(amplitude) * 2.0001 + std::fabs(offset) * 1.0001 < 2147483648.0)) return false;
  const double* hOffset = h.offset;
  const double* hSin = h.sinOf;
  const double* hCos = h.cosOf;
  const double* lOffset = l.offset;
  const double* lSin = l.sinOf;
  const double* lCos = l.cosOf;
  ChunkValues chunk;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = base + kFrameIndex.value[k] * step;
    const double xh = high * t;
    const double xl = low * t;
    std::uint64_t bad = 0;
    const double sh = SteppedSin(h, hOffset, hSin, hCos, k, xh, bad);
    const double sl = SteppedSin(l, lOffset, lSin, lCos, k, xl, bad);
    chunk.value[k] = (sh + sl) * amplitude + offset;
    chunk.bad[k] = bad;
  }
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < n; ++k) {
    any |= Store(chunk.value[k], guard, chunk.bad[k], clip, pcm, k);
  }
  return any == 0;
}

DIALWAV_VECTOR_CLONES
bool TonePairLevelsPcm(double base, double step, std::size_t n, double high,
                       const SteppedSine& highSine, double low, const SteppedSine& lowSine,
                       double highAmplitude, double lowAmplitude, double offset, double guard,
                       bool clip, std::int16_t* pcm) {
  if (n == 0) return true;
  if (!PairInReach(base, step, n, high, highSine, low, lowSine)) return false;
  const SteppedSine h = highSine, l = lowSine;
  // As in TonePairPcm, with each product bounded by its own amplitude.
  if (!((std::fabs(highAmplitude) + std::fabs(lowAmplitude)) * 1.0001 +
            std::fabs(offset) * 1.0001 <
        2147483648.0)) {
    return false;
  }
  const double* hOffset = h.offset;
  const double* hSin = h.sinOf;
  const double* hCos = h.cosOf;
  const double* lOffset = l.offset;
  const double* lSin = l.sinOf;
  const double* lCos = l.cosOf;
  ChunkValues chunk;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = base + kFrameIndex.value[k] * step;
    const double xh = high * t;
    const double xl = low * t;
    std::uint64_t bad = 0;
    const double sh = SteppedSin(h, hOffset, hSin, hCos, k, xh, bad);
    const double sl = SteppedSin(l, lOffset, lSin, lCos, k, xl, bad);
    chunk.value[k] = sh * highAmplitude + sl * lowAmplitude + offset;
    chunk.bad[k] = bad;
  }
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < n; ++k) {
    any |= Store(chunk.value[k], guard, chunk.bad[k], clip, pcm, k);
  }
  return any == 0;
}

}  // namespace dialwav::detail

namespace dialwav {

SineStepTables::~SineStepTables() { delete static_cast<detail::SineStepCache*>(cache); }

detail::SineStepCache* SineStepTablesAccess::Get(SineStepTables& tables) {
  if (tables.cache == nullptr) tables.cache = new (std::nothrow) detail::SineStepCache();
  return static_cast<detail::SineStepCache*>(tables.cache);
}

}  // namespace dialwav
