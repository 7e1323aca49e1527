// SPDX-License-Identifier: MIT
#include "dialwav/synth/frame_clock.h"

#include <cfloat>
#include <cmath>

namespace dialwav {

void FrameClock::Recompute() {
  regular = 0;
  increment = 0.0;
  const double magnitude = std::fabs(t);
  // Zero, subnormals, infinities and NaN: plain steps only.
  if (!(magnitude >= DBL_MIN) || !(magnitude <= DBL_MAX) || !(dt > 0.0)) return;
  int e = 0;
  (void)std::frexp(magnitude, &e);  // magnitude in [2^(e-1), 2^e)
  const double low = std::ldexp(1.0, e - 1);
  const double ulp = std::ldexp(1.0, e - 53);
  const double q = dt / ulp;  // exact: a power-of-two scaling
  if (!(q < 0x1p52)) return;  // a step that leaves the binade at once
  const double whole = std::floor(q);
  const double fraction = q - whole;
  if (fraction == 0.5) return;  // ties: the increment alternates
  const double m = fraction < 0.5 ? whole : whole + 1.0;
  // The last time that a regular step may reach: one ulp inside the edge, so
  // that the exact sum t + dt (within half an ulp of t + m*u) rounds in the
  // binade's own grid.
  const double last = t > 0.0 ? 2.0 * low - ulp : -low - ulp;
  if (!(t <= last)) return;
  if (m == 0.0) {
    regular = kForever;  // t + dt rounds back to t
    return;
  }
  // Both are whole multiples of ulp below 2^53 ulps: exact.
  const auto room = static_cast<std::uint64_t>((last - t) / ulp);
  regular = room / static_cast<std::uint64_t>(m);
  increment = m * ulp;
}

void FrameClock::Skip(std::uint64_t n) {
  while (n > 0) {
    if (regular == kForever) return;
    if (regular >= n) {
      t = t + static_cast<double>(n) * increment;
      regular -= n;
      return;
    }
    t = t + static_cast<double>(regular) * increment;
    n -= regular;
    regular = 0;
    Advance();  // the plain step out of the binade
    --n;
  }
}

void FrameClock::Fill(double* times, std::size_t n) {
  while (n > 0) {
    // The current time and the regular ones after it.
    std::size_t run = 1;
    if (regular == kForever) {
      run = n;
    } else if (regular > 0) {
      run = regular >= n - 1 ? n : static_cast<std::size_t>(regular) + 1;
    }
    const double base = t, step = increment;
    if (run <= 0x7FFFFFFF) {
      // A 32-bit index converts to double in vector code; the same values.
      const auto count = static_cast<std::int32_t>(run);
      for (std::int32_t i = 0; i < count; ++i) times[i] = base + static_cast<double>(i) * step;
    } else {
      for (std::size_t i = 0; i < run; ++i) times[i] = base + static_cast<double>(i) * step;
    }
    times += run;
    n -= run;
    Skip(run);
  }
}

std::uint64_t FrameClock::CountNotAfter(double bound, std::uint64_t limit) const {
  FrameClock c = *this;
  std::uint64_t count = 0;
  // Invariant: the frame at c.t lies at or before bound and is not counted yet.
  if (limit == 0 || !(c.t <= bound)) return 0;
  for (;;) {
    if (c.regular == kForever) return limit;
    if (c.regular > 0) {
      // The largest j <= regular with c.t + j * increment <= bound: a first
      // guess from a division, settled by exact comparisons.
      const std::uint64_t r = c.regular;
      std::uint64_t j = r;
      if (!(c.t + static_cast<double>(r) * c.increment <= bound)) {
        const double guess = std::floor((bound - c.t) / c.increment);
        j = guess >= 0.0 ? (guess < static_cast<double>(r) ? static_cast<std::uint64_t>(guess) : r)
                         : 0;
        while (j > 0 && !(c.t + static_cast<double>(j) * c.increment <= bound)) --j;
        while (j < r && c.t + static_cast<double>(j + 1) * c.increment <= bound) ++j;
      }
      if (j < r) return count + j + 1 < limit ? count + j + 1 : limit;
      if (limit - count <= j) return limit;
      count += j;
      c.Skip(j);
    }
    if (++count >= limit) return limit;
    c.Advance();
    if (!(c.t <= bound)) return count;
  }
}

}  // namespace dialwav
