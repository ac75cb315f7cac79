#pragma once
// What the processor the program runs on can do, asked once: kernels built for wider instructions
// run only where the processor has them.

namespace ostrel::base {

// Whether AVX2 instructions may run here.
inline bool has_avx2() noexcept {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return yes;
}

}  // namespace ostrel::base
