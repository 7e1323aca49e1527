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

}  // namespace dialwav::detect::vector

#else

namespace dialwav::detect::vector {
const Form* Baseline() { return nullptr; }
const Form* Avx() { return nullptr; }
}  // namespace dialwav::detect::vector

#endif
