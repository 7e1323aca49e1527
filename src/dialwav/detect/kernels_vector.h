// SPDX-License-Identifier: MIT
// The kernels' one vector form (kernels_vector.cpp), built where
// DIALWAV_DETECT_VECTORS is set: one source compiled for the baseline of
// the target (SSE2 on x86-64) and, on x86, again for AVX and for AVX-512. Each
// entry does what its kernel in kernels.h does, or the part of it that the
// comment says, by the scalar reference's operations in its order; the
// scalar reference does the rest (kernels.cpp).
#pragma once

#include "dialwav/detect/kernels.h"

namespace dialwav::detect::vector {

struct Form {
  float (*dot)(const float* a, const float* b, std::size_t n);
  std::size_t (*resampleExact)(const float* table, std::size_t taps, std::size_t pitch,
                               const std::int32_t* advance, const std::int32_t* steps,
                               std::uint64_t up, const float* x, std::int64_t have,
                               std::uint64_t& row, std::int64_t& offset, float* to);
  void (*decimateGroup)(const float* h, const std::size_t* offset, std::int64_t n,
                        const float* lane, float* acc);
  // The first pairs; returns how many pairs were split.
  std::size_t (*splitFloats)(const float* in, std::size_t count, float* a, float* b);
  std::size_t (*splitShorts)(const std::int16_t* in, std::size_t count, float* a, float* b);
  // The first outputs; returns how many were made.
  std::size_t (*halfBand)(const float* e, const float* o, const float* h, std::int64_t k,
                          std::size_t n, float* y);
  // The first samples; returns how many were done.
  std::size_t (*toUnits)(const float* in, std::size_t n, float limit, float* out);
  // The first samples (an even number, none when there are too few);
  // returns how many were done.
  std::size_t (*highPass)(const float* in, std::size_t n, Biquad& f, Biquad& g, double* out);
  void (*blockSums)(const double* band, const float* phaseTable, bool shortcuts, float* re,
                    float* im, double& squares);
  void (*mulPairs)(const std::complex<double>* a, const std::complex<double>* b,
                   std::complex<double>* to);
  void (*mulFloats)(const float* re, const float* im, const std::complex<double>* b,
                    std::complex<double>* to);
  // The first frames; returns how many were gathered.
  std::size_t (*gatherStereo)(const std::int16_t* frames, std::size_t c, std::size_t n,
                              std::int16_t* out);
  // The first frames; returns how many were gathered, and sets differ when
  // a frame's samples differ among them.
  std::size_t (*gatherFirstOfPair)(const std::int16_t* frames, std::size_t n, std::int16_t* out,
                                   bool& differ);
};

// The form built for the baseline, null where the vector form is not built.
const Form* Baseline();
// The form built for AVX, null where it is not built or the processor has
// no AVX.
const Form* Avx();
// The form built for AVX-512 (F, VL, BW, DQ), null where it is not built or
// the processor lacks one of them.
const Form* Avx512();

}  // namespace dialwav::detect::vector
