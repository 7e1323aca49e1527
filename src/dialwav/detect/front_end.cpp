// SPDX-License-Identifier: MIT
#include "dialwav/detect/front_end.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "dialwav/detect/kernels.h"
#include "dialwav/detect/window_record.h"

namespace dialwav::detect {
namespace {

// The band kept, and how far the filters stop what would fold into it.
constexpr double kPassHz = 3400.0;
constexpr double kStopHz = 4600.0;
constexpr double kStopbandDb = 60.0;
// What a half-band stage passes, and keeps from folding into its output.
constexpr double kHalfBandEdge = kStopHz;
// Fractional positions of the resampler beyond which the nearest is taken.
constexpr std::uint64_t kMaxPhases = 512;
// Rates at or above this are halved before the resampler, so that the
// resampler takes 11025 Hz to 22050 Hz (or less than 22050 Hz as it is).
constexpr double kHalveFrom = 22050.0;

// The modified Bessel function I0, from its power series.
double BesselI0(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

}  // namespace

void Resampler::Design(double inRate, double cutoffHz, double transitionHz, std::uint64_t upBy,
                       std::uint64_t downBy) {
  active = true;
  up = upBy;
  down = downBy;
  phases = static_cast<std::uint32_t>(std::min(up, kMaxPhases));
  // Kaiser's estimates of length and shape for the stopband attenuation.
  const double width = 2.0 * kPi * transitionHz / inRate;
  const double length = (kStopbandDb - 7.95) / (2.285 * width) + 1.0;
  half = static_cast<std::int64_t>(std::ceil(length / 2.0));
  const auto count = static_cast<std::uint32_t>(2 * half);
  taps = (count + 7) / 8 * 8;
  pitch = (taps + kRowFloats - 1) / kRowFloats * kRowFloats;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double scale = BesselI0(beta);
  const double band = 2.0 * cutoffHz / inRate;
  table.assign(std::size_t{phases} * pitch, 0.0f);
  for (std::uint32_t p = 0; p < phases; ++p) {
    // Taps m = 0 .. count-1 take the input at base - half + 1 + m, which lies
    // t = fraction + half - 1 - m samples before the output's time.
    const double fraction = static_cast<double>(p) / phases;
    std::vector<double> h(count);
    double total = 0;
    for (std::uint32_t m = 0; m < count; ++m) {
      const double t = fraction + static_cast<double>(half) - 1.0 - m;
      const double r = t / static_cast<double>(half);
      if (std::fabs(r) >= 1.0) continue;
      const double x = kPi * band * t;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
      h[m] = band * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / scale;
      total += h[m];
    }
    // Unit gain at 0 Hz in every phase.
    for (std::uint32_t m = 0; m < count; ++m) {
      table[std::size_t{p} * pitch + m] = static_cast<float>(h[m] / total);
    }
  }
  if (phases == up && up > 1) {
    // An exact ratio visits the phases in a fixed cycle, 0, part, 2 part ..
    // (mod up): rows stored in that order are read front to back.
    RowTable cycle(table.size());
    const std::uint64_t part = down % up;
    for (std::uint64_t q = 0; q < up; ++q) {
      const std::uint64_t p = q * part % up;
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(p * pitch), pitch,
                  cycle.begin() + static_cast<std::ptrdiff_t>(q * pitch));
    }
    table.swap(cycle);
    advance.resize(up);
    for (std::uint64_t q = 0; q < up; ++q) {
      advance[q] = static_cast<std::int32_t>(down / up + (q * part % up + part >= up ? 1 : 0));
    }
    // Eight outputs at a time from any row: its rows side by side (the
    // first 7 once more after the last), and their taps' offsets.
    table.resize((up + 7) * pitch);
    for (std::uint64_t q = up; q < up + 7; ++q) {
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(q % up * pitch), pitch,
                  table.begin() + static_cast<std::ptrdiff_t>(q * pitch));
    }
    steps.resize(9 * up);
    for (std::uint64_t q = 0; q < up; ++q) {
      std::int32_t at = 0;
      for (std::uint64_t j = 0; j < 9; ++j) {
        steps[9 * q + j] = at;
        at += advance[(q + j) % up];
      }
    }
  }
  // Zeros stand for the input before the first sample.
  buffer.assign(static_cast<std::size_t>(2 * half + taps), 0.0f);
  bufferStart = -static_cast<std::int64_t>(buffer.size());
  end = 0;
  zeroFrom = bufferStart;
  base = 0;
  remainder = 0;
  row = 0;
}

void Resampler::Append(const float* in, std::size_t count, bool zeros) {
  // Input found to be all +0.0 is taken as silence.
  const std::size_t tail = zeros ? 0 : shortcuts ? ZeroTail(in, count) : count;
  // Keep what the next output reaches back to (a few dozen samples, moved
  // to the front), then the input behind it.
  const std::int64_t keep = std::min(base - half + 1, end);
  if (keep > bufferStart) {
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keep - bufferStart),
              buffer.begin() + static_cast<std::ptrdiff_t>(end - bufferStart), buffer.begin());
    bufferStart = keep;
  }
  const auto need = static_cast<std::size_t>(end - bufferStart) + count;
  if (buffer.size() < need) buffer.resize(need);
  float* to = buffer.data() + (end - bufferStart);
  if (tail == 0) {
    // When all the next outputs reach is silence, Run and RunWhole read none
    // of it, and the output after them reaches back at most 2 half + taps
    // samples from the end: only those are written.
    const bool quiet = zeroFrom <= std::max(base - half + 1, bufferStart);
    const auto reach = static_cast<std::size_t>(2 * half + taps);
    const std::size_t skip = quiet && count > reach ? count - reach : 0;
    std::fill_n(to + skip, count - skip, 0.0f);
  } else {
    std::copy_n(in, count, to);
    zeroFrom = end + static_cast<std::int64_t>(tail);
  }
  end += static_cast<std::int64_t>(count);
}

std::size_t Resampler::Run(const float* in, std::size_t count, bool zeros,
                           std::vector<float>& out) {
  Append(in, count, zeros);
  if (up == 1) {
    out.clear();
    RunWhole(out);
    return out.size();
  }
  // Digital silence: every output from here on is +0.0.
  const bool silent = zeroFrom <= std::max(base - half + 1, bufferStart);
  // Room for every output the input completes (each moves on by at least
  // one input sample), filled through a pointer; out keeps its size from
  // one call to the next, so that it is not zero-filled each time.
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(end - base + 1, 0));
  if (out.size() < room) out.resize(room);
  float* to = out.data();
  std::size_t made = 0;
  if (phases == up) made = silent ? SkipSilence(to) : RunExact(to);
  return made + RunNearest(to + made, silent);
}

void Resampler::Step(std::uint64_t n) {
  const std::uint64_t total = remainder + n * down;
  base += static_cast<std::int64_t>(total / up);
  remainder = total % up;
  row = (row + n) % up;
}

std::size_t Resampler::SkipSilence(float* to) {
  // Output n lies at base + (remainder + n down) / up and is complete while
  // that is at most `last`: all of them at once, zeros.
  const std::int64_t last = end - static_cast<std::int64_t>(taps) + half - 1;
  if (base > last) return 0;
  const std::uint64_t n =
      (static_cast<std::uint64_t>(last - base) * up + up - 1 - remainder) / down + 1;
  Step(n);
  std::fill_n(to, n, 0.0f);
  return static_cast<std::size_t>(n);
}

std::size_t Resampler::RunExact(float* to) {
  // A pause between tones is digital silence too short to fill a call:
  // groups of outputs whose inputs are all +0.0 are +0.0 (see ZeroTail),
  // without the sums; the others by ResampleExact, as far as it goes (the
  // rest, if any, one at a time by RunNearest).
  constexpr std::uint64_t kGroup = 64;
  const float* data = buffer.data();
  std::size_t made = 0;
  const std::uint64_t part = down % up;
  // The outputs from row on by ResampleExact, as far as the input reaches;
  // whether it made any.
  auto vectors = [&](const float* x, std::int64_t have) {
    std::int64_t moved = 0;
    const std::size_t n = ResampleExact(table.data(), taps, pitch, advance.data(), steps.data(), up,
                                        x, have, row, moved, to + made);
    if (n == 0) return false;
    made += n;
    base += moved;
    remainder = row * part % up;
    return true;
  };
  for (;;) {
    const std::int64_t first = base - half + 1;
    // After the last input sample the group's last output reaches.
    const std::int64_t stop = base +
                              static_cast<std::int64_t>((remainder + (kGroup - 1) * down) / up) -
                              half + 1 + static_cast<std::int64_t>(taps);
    if (stop > end) break;
    const float* x = data + (first - bufferStart);
    if (shortcuts && ZeroTail(x, static_cast<std::size_t>(stop - first)) == 0) {
      std::fill_n(to + made, kGroup, 0.0f);
      made += kGroup;
      Step(kGroup);
      continue;
    }
    if (!vectors(x, stop - first)) break;
  }
  const std::int64_t first = base - half + 1;
  vectors(data + (first - bufferStart), end - first);
  return made;
}

std::size_t Resampler::RunNearest(float* to, bool silent) {
  // The step from one output to the next, in whole input samples and 1/up;
  // the position in locals.
  const auto whole = static_cast<std::int64_t>(down / up);
  const std::uint64_t part = down % up;
  const float* data = buffer.data();
  const bool exact = phases == up;
  std::size_t made = 0;
  std::int64_t b = base;
  std::uint64_t r = remainder, q = row;
  for (;;) {
    // The nearest of the phases; rounding up to the last means the next sample.
    std::uint64_t p = q;  // the row of the phase `r`
    std::int64_t at = b;
    if (!exact) {
      p = (r * phases + up / 2) / up;
      if (p == phases) {
        p = 0;
        ++at;
      }
    }
    const std::int64_t first = at - half + 1;
    if (first + static_cast<std::int64_t>(taps) > end) break;
    const float* h = table.data() + p * pitch;
    const float* x = data + (first - bufferStart);
    float y = 0.0f;
    if (!silent) {
      y = Dot(h, x, taps);
    }
    to[made++] = y;
    // On by whole + part / up, without branches (the carry comes irregularly).
    r += part;
    const bool carry = r >= up;
    r -= carry ? up : 0;
    b += whole + static_cast<std::int64_t>(carry);
    ++q;
    q = q == up ? 0 : q;
  }
  base = b;
  remainder = r;
  row = q;
  return made;
}

void Resampler::RunWhole(std::vector<float>& out) {
  // Decimation by a whole factor D: output j takes the inputs from jD - half
  // + 1 on. Split into D interleaved streams, the inputs of 16 consecutive
  // outputs for one tap lie side by side, so that 16 outputs are summed at
  // once, tap after tap (the same order for every output, so the result
  // does not depend on how the input was cut).
  const auto d = static_cast<std::int64_t>(down);
  const std::int64_t last = end - 1 - half;  // the last input time an output can stand for
  if (last < base) return;
  const std::int64_t k = (last - base) / d + 1;
  const std::int64_t first = base - half + 1;
  if (zeroFrom <= first) {
    out.insert(out.end(), static_cast<std::size_t>(k), 0.0f);  // digital silence
  } else {
    Decimate(k, out);
  }
  base += k * d;
}

void Resampler::Decimate(std::int64_t k, std::vector<float>& out) {
  const auto d = static_cast<std::int64_t>(down);
  const std::int64_t n = 2 * half;
  constexpr std::int64_t kGroup = kDecimateGroup;
  const std::int64_t groups = (k + kGroup - 1) / kGroup;
  const std::int64_t length = groups * kGroup + (n - 1) / d + 1;
  lanes.resize(static_cast<std::size_t>(d * length));
  const std::int64_t first = base - half + 1;
  for (std::int64_t r = 0; r < d; ++r) {
    float* lane = lanes.data() + r * length;
    const std::int64_t from = first + r - bufferStart;
    const std::int64_t have = std::min(length, (end - bufferStart - from + d - 1) / d);
    const float* x = buffer.data() + from;
    for (std::int64_t i = 0; i < have; ++i) lane[i] = x[i * d];
    std::fill(lane + std::max<std::int64_t>(have, 0), lane + length, 0.0f);
  }
  offsets.resize(static_cast<std::size_t>(n));
  for (std::int64_t m = 0; m < n; ++m) {
    offsets[static_cast<std::size_t>(m)] = static_cast<std::size_t>((m % d) * length + m / d);
  }
  const float* h = table.data();
  const std::size_t* offset = offsets.data();
  for (std::int64_t g = 0; g < groups; ++g) {
    // Each output's sum runs over the taps in order, one rounding for each
    // product and each addition, alike with vectors and without.
    float acc[kDecimateGroup];
    const float* lane = lanes.data() + g * kGroup;
    DecimateGroup(h, offset, n, lane, acc);
    const std::int64_t take = std::min(kGroup, k - g * kGroup);
    out.insert(out.end(), acc, acc + take);
  }
}

void HalfBandStage::Design(double inRate) {
  // A half-band filter: h[0] = 1/2, h[n] = 0 for even n, and for odd n a
  // Kaiser-windowed sinc(n / 2) / 2 with the odd taps scaled to unit gain
  // at 0 Hz. Its response is symmetric about inRate / 4: passing 0-kPassEdge
  // within 0.1 % it stops inRate / 2 - kPassEdge up to inRate / 2, all that
  // folds into 0-kPassEdge at the halved rate. Kaiser's estimate of the
  // length, then as many more taps as the response needs to meet the
  // attenuation on a grid.
  const double width = 2.0 * kPi * (inRate / 2.0 - 2.0 * kHalfBandEdge) / inRate;
  const double estimate = (kStopbandDb - 7.95) / (2.285 * width);
  half = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((estimate + 2.0) / 4.0)));
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double scale = BesselI0(beta);
  const double limit = std::pow(10.0, -kStopbandDb / 20.0);
  for (;; ++half) {
    const double reach = 2.0 * static_cast<double>(half);
    std::vector<double> c(static_cast<std::size_t>(half));
    double total = 0;
    for (std::int64_t k = 1; k <= half; ++k) {
      const double n = 2.0 * static_cast<double>(k) - 1.0;
      const double r = n / reach;
      const double sinc = std::sin(kPi * n / 2.0) / (kPi * n);
      c[static_cast<std::size_t>(k - 1)] = sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / scale;
      total += c[static_cast<std::size_t>(k - 1)];
    }
    for (double& v : c) v *= 0.25 / total;
    auto response = [&c, inRate](double hz) {
      double sum = 0.5;
      for (std::size_t k = 0; k < c.size(); ++k) {
        sum +=
            2.0 * c[k] * std::cos(2.0 * kPi * hz / inRate * (2.0 * static_cast<double>(k) + 1.0));
      }
      return sum;
    };
    // (From the edge down: a length that falls short does so near the edge,
    // and is found so with few points.)
    bool meets = true;
    constexpr int kGrid = 400;
    for (int i = kGrid; i >= 0 && meets; --i) {
      const double f = kHalfBandEdge * i / kGrid;
      meets =
          std::fabs(response(f) - 1.0) <= limit && std::fabs(response(inRate / 2.0 - f)) <= limit;
    }
    if (meets || half >= 64) {
      taps.assign(c.begin(), c.end());
      break;
    }
  }
  // Zeros stand for the input before the first sample: x[-(2K - 1) .. -1],
  // K - 1 even ones and K odd ones.
  evens.assign(static_cast<std::size_t>(half - 1), 0.0f);
  odds.assign(static_cast<std::size_t>(half), 0.0f);
  evenStart = -(half - 1);
  oddStart = -half;
  end = 0;
  zeroFrom = -(2 * half - 1);
  next = 0;
  made = 0;
  silent = false;
}

void HalfBandStage::Room(std::size_t count, float*& first, float*& second) {
  // Output `next` takes the evens from x[2 next] and the odds from
  // x[2 (next - K) + 1] on: what lies before is dropped, the rest (some K
  // and 2K samples) moved to the front.
  const std::int64_t evenEnd = (end + 1) / 2, oddEnd = end / 2;
  if (next > evenStart) {
    std::copy(evens.begin() + static_cast<std::ptrdiff_t>(next - evenStart),
              evens.begin() + static_cast<std::ptrdiff_t>(evenEnd - evenStart), evens.begin());
    evenStart = next;
  }
  if (next - half > oddStart) {
    std::copy(odds.begin() + static_cast<std::ptrdiff_t>(next - half - oddStart),
              odds.begin() + static_cast<std::ptrdiff_t>(oddEnd - oddStart), odds.begin());
    oddStart = next - half;
  }
  const std::size_t more = (count + 1) / 2;
  const auto evenNeed = static_cast<std::size_t>(evenEnd - evenStart) + more;
  const auto oddNeed = static_cast<std::size_t>(oddEnd - oddStart) + more;
  if (evens.size() < evenNeed) evens.resize(evenNeed);
  if (odds.size() < oddNeed) odds.resize(oddNeed);
  float* e = evens.data() + (evenEnd - evenStart);
  float* o = odds.data() + (oddEnd - oddStart);
  const bool even = end % 2 == 0;
  first = even ? e : o;
  second = even ? o : e;
}

void HalfBandStage::Silence(std::size_t count, float* a, float* b) const {
  // When all the next outputs reach is silence, Compute reads none of it,
  // and the output after them reaches back less than 4K samples from the
  // end: only those are written (from an even place, a pair at a time).
  const bool quiet = zeroFrom <= 2 * next - (2 * half - 1);
  const auto reach = static_cast<std::size_t>(4 * half);
  const std::size_t skip = quiet && count > reach ? (count - reach) / 2 : 0;  // pairs
  std::fill_n(a + skip, (count + 1) / 2 - skip, 0.0f);
  std::fill_n(b + skip, count / 2 - skip, 0.0f);
}

void HalfBandStage::Run(const float* in, std::size_t count, bool zeros) {
  // Input found to be all +0.0 is taken as silence.
  const std::size_t tail = zeros ? 0 : shortcuts ? ZeroTail(in, count) : count;
  float* a = nullptr;
  float* b = nullptr;
  Room(count, a, b);
  if (tail == 0) {
    Silence(count, a, b);
  } else {
    SplitPairs(in, count, a, b);
    zeroFrom = end + static_cast<std::int64_t>(tail);
  }
  end += static_cast<std::int64_t>(count);
  Compute();
}

void HalfBandStage::Run(const std::int16_t* in, std::size_t count) {
  // Each sample as a float (exact), split as it is converted; input found
  // to be all 0 is taken as silence.
  const std::size_t tail = shortcuts ? ZeroTail(in, count) : count;
  float* a = nullptr;
  float* b = nullptr;
  Room(count, a, b);
  if (tail == 0) {
    Silence(count, a, b);
    end += static_cast<std::int64_t>(count);
    Compute();
    return;
  }
  SplitPairs(in, count, a, b);
  zeroFrom = end + static_cast<std::int64_t>(tail);
  end += static_cast<std::int64_t>(count);
  Compute();
}

// Output j stands for the input time 2j: x[2j] / 2 plus, for k = 1 .. K,
// h_k (x[2j - 2k + 1] + x[2j + 2k - 1]). With the input kept as its even
// and its odd samples apart, the inputs of consecutive outputs for one k lie
// side by side, so that four (or eight) outputs are summed at once; every
// output over its terms in the same order, with vectors and without.
void HalfBandStage::Compute() {
  const std::int64_t k = half;
  made = 0;
  silent = false;
  if (end - 2 * k < 2 * next) return;
  const std::int64_t outputs = (end - 2 * k) / 2 - next + 1;
  const auto n = static_cast<std::size_t>(outputs);
  if (out.size() < n) out.resize(n);
  float* y = out.data();
  made = n;
  // Digital silence: all that the outputs reach, from x[2 next - 2K + 1] on.
  // The outputs are +0.0 and are not written: the next stage is told, and
  // does not read them.
  silent = zeroFrom <= 2 * next - (2 * k - 1);
  if (silent) {
    next += outputs;
    return;
  }
  const float* o = evens.data() + (next - evenStart);  // x[2j] / 2 at o[j - next]
  const float* e = odds.data() + (next - oddStart);    // x[2j - 2k' + 1], x[2j + 2k' - 1]
  next += outputs;
  // A pause between tones is digital silence too short to fill a call:
  // groups of outputs whose inputs are all +0.0 are +0.0 (see ZeroTail),
  // without the sums.
  constexpr std::size_t kGroup = 64;
  const auto reach = static_cast<std::size_t>(2 * k - 1);
  for (std::size_t g = 0; g < n; g += kGroup) {
    const std::size_t m = std::min(kGroup, n - g);
    if (shortcuts && ZeroTail(o + g, m) == 0 && ZeroTail(e + g - k, m + reach) == 0) {
      std::fill_n(y + g, m, 0.0f);
    } else {
      Filter(e + g, o + g, m, y + g);
    }
  }
}

void HalfBandStage::Filter(const float* e, const float* o, std::size_t n, float* y) const {
  HalfBandFilter(e, o, taps.data(), half, n, y);
}

FrontEnd::FrontEnd(std::uint32_t sampleRate, bool shortcuts) : rate(sampleRate) {
  // The front end: halved while the rate is at least kHalveFrom, then the
  // resampler to 8000 Hz.
  std::uint64_t factor = 1;
  double between = rate;
  while (between >= kHalveFrom) {
    halves.emplace_back();
    halves.back().Design(between);
    between /= 2.0;
    factor *= 2;
  }
  const std::uint64_t g = std::gcd(std::uint64_t{rate}, std::uint64_t{kInternalRate} * factor);
  const std::uint64_t up = std::uint64_t{kInternalRate} * factor / g, down = rate / g;
  if (up != down) {
    resample.Design(between, kInternalRate / 2.0, kStopHz - kPassHz, up, down);
  }
  for (HalfBandStage& h : halves) h.shortcuts = shortcuts;
  resample.shortcuts = shortcuts;
}

std::span<const float> FrontEnd::Take(const std::int16_t* samples, std::size_t n) {
  if (!halves.empty()) {
    // Straight into the first half-band stage's buffer.
    inputSamples += static_cast<std::int64_t>(n);
    halves[0].Run(samples, n);
    return FromStage(1, halves[0].out.data(), halves[0].made, halves[0].silent);
  }
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<float>(samples[i]);
  return TakeUnits(scratch.data(), n);
}

std::span<const float> FrontEnd::Take(const float* in, std::size_t n) {
  scratch.resize(n);
  // Values past kMaxFloatSample (60 dB over full scale, nothing a
  // recording holds) are taken as that, so that no sum can overflow;
  // values that are not finite as 0.
  float* out = scratch.data();
  ToUnits(in, n, kMaxFloatSample, out);
  return TakeUnits(out, n);
}

std::span<const float> FrontEnd::TakeUnits(const float* samples, std::size_t count) {
  inputSamples += static_cast<std::int64_t>(count);
  return FromStage(0, samples, count, false);
}

std::span<const float> FrontEnd::FromStage(std::size_t stage, const float* samples,
                                           std::size_t count, bool zeros) {
  const float* x = samples;
  std::size_t n = count;
  bool z = zeros;
  for (std::size_t s = stage; s < halves.size(); ++s) {
    halves[s].Run(x, n, z);
    x = halves[s].out.data();
    n = halves[s].made;
    z = halves[s].silent;
  }
  if (z && !halves.empty() && !resample.active) {
    // (Not reached: the halved rate stays at 11025 Hz or more.)
    internal.assign(n, 0.0f);
    x = internal.data();
  }
  if (resample.active) {
    n = resample.Run(x, n, z, internal);
    x = internal.data();
  }
  return {x, n};
}

}  // namespace dialwav::detect
