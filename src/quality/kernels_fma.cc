// The kernels built for x86-64 CPUs with AVX2 and FMA (this file alone is compiled with
// -mavx2 -mfma), so that the compiler vectorises them and std::fma is one instruction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__FMA__)
#include <immintrin.h>
#endif

#include "quality/kernels.h"

namespace core::quality::internal {
#if defined(__x86_64__) && defined(__FMA__) && defined(__AVX2__)
namespace {
namespace fma {
#include "quality/kernels_body.inc"
}  // namespace fma
}  // namespace

const Kernels* FmaKernels() {
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return usable ? &fma::kKernels : nullptr;
}
#else
const Kernels* FmaKernels() { return nullptr; }
#endif
}  // namespace core::quality::internal
