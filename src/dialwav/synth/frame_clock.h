// SPDX-License-Identifier: MIT
// The times of a rendering: t0, t0 + dt, (t0 + dt) + dt, ... each sum rounded
// to double, exactly as a loop of `t = t + dt` yields them, with jumps of many
// frames in closed form.
//
// Why a jump can be exact: inside a binade [2^e, 2^(e+1)) every double is a
// multiple of its ulp u = 2^(e-52), so t + dt rounds to t + m*u where m is
// dt/u rounded to the nearest integer. That m is the same for every t of the
// binade unless dt/u lies exactly halfway between two integers (then the tie
// goes to the even result and the increment alternates). So while the times
// stay in one binade, the i-th later time is t + i*(m*u), and that product and
// sum are exact. The jump stops one step short of the binade's edge; the step
// that crosses it, steps from 0 or a subnormal, steps in a binade with ties
// and steps from an infinity or NaN are taken as a plain t + dt. Negative
// times work alike, the binade's edge lying toward zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialwav/synth/synth_export.h"

namespace dialwav {

class DIALWAV_SYNTH_EXPORT FrameClock {
 public:
  // The first frame at start, frames dt apart; dt is positive and finite.
  FrameClock(double start, double dt) : t(start), dt(dt) { Recompute(); }

  // The current frame's time.
  double Time() const { return t; }
  double Step() const { return dt; }

  // To the next frame: t becomes t + dt.
  void Advance() {
    if (regular > 0) {
      t = t + increment;
      --regular;
    } else {
      t = t + dt;
      Recompute();
    }
  }
  // n frames on, the same as n calls of Advance.
  void Skip(std::uint64_t n);
  // The times of the next n frames, the current one first; the clock moves
  // past them.
  void Fill(double* times, std::size_t n);
  // How many frames, the current one first and at most limit of them, lie at
  // or before bound (t <= bound): the frames before the first one that does
  // not. Found by comparing exact times, never by dividing.
  std::uint64_t CountNotAfter(double bound, std::uint64_t limit) const;
  // The time n frames on.
  double TimeAfter(std::uint64_t n) const {
    FrameClock c = *this;
    c.Skip(n);
    return c.t;
  }
  // Whether the times of the next n frames are Time() + i * (*step), i < n,
  // exactly (the same products and sums), with *step set when so. True for
  // n <= 1, and for frames that stay in the current binade's regular steps.
  bool Regular(std::uint64_t n, double* step) const {
    *step = increment;
    return n <= 1 || regular >= n - 1;
  }
  // True when no later frame will have another time (t + dt == t).
  bool Stalled() const { return regular == kForever; }

 private:
  static constexpr std::uint64_t kForever = UINT64_MAX;
  // How many of the next steps are t + increment, for the binade of t.
  void Recompute();

  double t;
  double dt;
  double increment = 0.0;     // m * u of the current binade
  std::uint64_t regular = 0;  // steps left that are exactly t + increment
};

}  // namespace dialwav
