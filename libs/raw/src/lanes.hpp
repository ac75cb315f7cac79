#pragma once
// The development's table lookups eight values at a time on processors with AVX2: the same
// operations in the same order on every lane as the scalar code beside their callers, so the same
// values. Each does what it can and says how far it came; the caller does the rest.

#include <cstddef>
#include <cstdint>

namespace ostrel::raw::lanes {

// GammaLut::encode of in[0, n) into out, sixteen at a time: the count done (0 without AVX2).
std::size_t encode_sixteens(const float* table, const float* in, std::uint16_t* out, std::size_t n);
// The Lab f of t[lo, hi) in place, table interpolation only, eight at a time while all eight lie
// inside 0..2: the first position not done. Needs AVX2.
std::size_t lab_f_eights(const float* table, float* t, std::size_t lo, std::size_t hi);

// The polynomial of n coefficients (constant term first, Horner's steps in double) of v[0, count)
// in place, held to 0..1 as floats and NaN to 0, four at a time: the count done (0 without AVX2).
std::size_t polynomial_fours(const double* c, std::size_t n, float* v, std::size_t count);

}  // namespace ostrel::raw::lanes
