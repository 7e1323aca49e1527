// SPDX-License-Identifier: MIT
// The kernels' vector form, in GCC's vector types (which Clang takes too):
// vectors of 8 floats, 4 doubles and 8 32-bit integers, and the shuffles
// between them. The compiler maps them on whatever the target has: two SSE2
// registers each on the baseline of x86-64, one AVX register each in the
// entries compiled for AVX. Every lane is summed by the scalar reference's
// operations in its order, so the results are the same on every target.
// The bodies are inlined into each target's entries (at the end), so that
// they take that target's instructions.
#include "dialwav/detect/kernels_vector.h"

#ifdef DIALWAV_DETECT_VECTORS

#include <cstring>

// Vectors pass only between inlined functions here, never through a call
// whose ABI the baseline and AVX would see differently.
#pragma GCC diagnostic ignored "-Wpsabi"

// Always inlined into the entries, so that they take their target's
// instructions.
#define DIALWAV_INLINE __attribute__((always_inline)) inline

namespace dialwav::detect::vector {
namespace {

namespace baseline {
#include "dialwav/detect/kernels_vector_body.inc"
}  // namespace baseline

#if defined(__x86_64__) || defined(__i386__)
#define DIALWAV_DETECT_AVX 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx {
#include "dialwav/detect/kernels_vector_body.inc"
}  // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// A third time for AVX-512 (with its byte, word, double-word and vector
// length extensions), where the widest loops also take vectors of sixteen
// floats.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512bw,avx512dq")
#endif
namespace avx512 {
#define DIALWAV_DETECT_WIDE 1
#include "dialwav/detect/kernels_vector_body.inc"
#undef DIALWAV_DETECT_WIDE
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The AVX-512 form: the wide loops, and for the recursions and sums of the
// 8 kHz band (vectors of two and four doubles, eight floats) AVX's own
// code, which built for AVX-512 was measured no faster.
constexpr Form kAvx512Form = {avx512::kForm.dot,
                              avx512::kForm.resampleExact,
                              avx512::kForm.decimateGroup,
                              avx512::kForm.splitFloats,
                              avx512::kForm.splitShorts,
                              avx512::kForm.halfBand,
                              avx512::kForm.toUnits,
                              avx::kForm.highPass,
                              avx::kForm.blockSums,
                              avx::kForm.mulPairs,
                              avx::kForm.mulFloats,
                              avx512::kForm.gatherStereo,
                              avx512::kForm.gatherFirstOfPair};
#endif

}  // namespace

const Form* Baseline() { return &baseline::kForm; }

const Form* Avx() {
#ifdef DIALWAV_DETECT_AVX
  static const bool have = __builtin_cpu_supports("avx") != 0;
  return have ? &avx::kForm : nullptr;
#else
  return nullptr;
#endif
}

const Form* Avx512() {
#ifdef DIALWAV_DETECT_AVX
  static const bool have =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
      __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512dq") != 0;
  return have ? &kAvx512Form : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace dialwav::detect::vector

#else

namespace dialwav::detect::vector {
const Form* Baseline() { return nullptr; }
const Form* Avx() { return nullptr; }
const Form* Avx512() { return nullptr; }
}  // namespace dialwav::detect::vector

#endif
