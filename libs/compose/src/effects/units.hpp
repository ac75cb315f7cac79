#pragma once
// The heavy loops of the effects renderer, spread over the worker pool: units (rows or columns of an
// output array) handed out in groups, bands of rows, and the tent blur of effect masks. Every unit or
// row writes its own part of the output, so the result does not depend on how many threads run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "effects/map.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::compose::effects {

// Outputs below this many elements are computed on the calling thread.
inline constexpr std::size_t kParallelMin = 65536;

// The number of workers the pool runs, at most 16.
std::size_t thread_budget() noexcept;

// Calls body(scratch, first + k, primary unit k, secondary unit k) for every unit of the slices in
// order; the last units may be shorter or, in the secondary slice, empty.
template <class S, class T, class U, class Body>
void run_units(S& scratch, std::size_t first, std::span<T> primary, std::size_t unit, std::span<U> secondary,
               std::size_t unit2, Body& body) {
  const std::size_t L = std::max<std::size_t>(unit, 1);
  for (std::size_t k = 0; k * L < primary.size(); ++k) {
    const std::size_t p0 = k * L;
    const std::size_t s0 = std::min(k * unit2, secondary.size());
    const std::size_t s1 = std::min(s0 + unit2, secondary.size());
    body(scratch, first + k, primary.subspan(p0, std::min(L, primary.size() - p0)), secondary.subspan(s0, s1 - s0));
  }
}

// Every unit of `primary` (units of `unit` elements) with the matching unit of `secondary`, on the
// pool in groups of consecutive units, about eight groups per worker. `make()` gives a group its
// scratch (a reference to a per-thread one serves as well).
template <class T, class U, class Make, class Body>
void par_units(std::span<T> primary, std::size_t unit, std::span<U> secondary, std::size_t unit2, Make&& make,
               Body&& body) {
  const std::size_t n = primary.size();
  const std::size_t L = std::max<std::size_t>(unit, 1);
  const std::size_t units = (n + L - 1) / L;
  std::size_t threads = n < kParallelMin ? 1 : thread_budget();
  threads = std::min(threads, units);
  if (threads <= 1) {
    decltype(auto) scratch = make();
    run_units(scratch, 0, primary, L, secondary, unit2, body);
    return;
  }
  const std::size_t g = std::max<std::size_t>(1, (units + 8 * threads - 1) / (8 * threads));
  const std::size_t groups = (units + g - 1) / g;
  base::parallel_for(groups, [&](std::size_t k) {
    const std::size_t first = k * g;
    const std::size_t p0 = first * L;
    const std::size_t p1 = std::min((first + g) * L, n);
    const std::size_t s0 = std::min(first * unit2, secondary.size());
    const std::size_t s1 = std::min((first + g) * unit2, secondary.size());
    decltype(auto) scratch = make();
    run_units(scratch, first, primary.subspan(p0, p1 - p0), L, secondary.subspan(s0, s1 - s0), unit2, body);
  });
}

// No scratch and no secondary output.
struct NoScratch {};

// Element i = f(i) for i < n, computed by rows of max(w, 1) elements.
template <class F>
std::vector<float> par_fill(std::size_t n, std::size_t w, F&& f) {
  std::vector<float> out = planes::take(n);
  par_units(std::span<float>(out), std::max<std::size_t>(w, 1), std::span<float>(), 0, [] { return NoScratch{}; },
            [&](NoScratch&, std::size_t row, std::span<float> o, std::span<float>) {
              const std::size_t base = row * std::max<std::size_t>(w, 1);
              for (std::size_t i = 0; i < o.size(); ++i) o[i] = f(base + i);
            });
  return out;
}

// w·h flags, flag i = pred(map.data[i]); flags past the end of the data stay false.
template <class P>
std::vector<std::uint8_t> covered(const Map& map, P&& pred) {
  std::vector<std::uint8_t> out(map.w * map.h, 0);
  const std::size_t w = std::max<std::size_t>(map.w, 1);
  par_units(std::span<std::uint8_t>(out), w, std::span<std::uint8_t>(), 0, [] { return NoScratch{}; },
            [&](NoScratch&, std::size_t row, std::span<std::uint8_t> o, std::span<std::uint8_t>) {
              const std::size_t base = row * w;
              const std::size_t end = std::min(map.data.size(), base + o.size());
              for (std::size_t i = base; i < end; ++i) o[i - base] = pred(map.data[i]) ? 1 : 0;
            });
  return out;
}

// Calls f(first, end) over consecutive ranges of rows that cover [0, rows); serial when the rows
// hold fewer than kParallelMin elements of `row_len`.
void rows_par(std::size_t rows, std::size_t row_len, base::FunctionRef<void(std::size_t, std::size_t)> f);

// ---- The tent blur: a normalised box of width x convolved with itself ----

struct BoxParams {
  double w = 1;      // box width, 1..512
  std::size_t r = 0;  // box radius
  double e = 0;      // weight of the two end taps
};
BoxParams box_params(float x) noexcept;

// (radius 2r, the 4r + 1 taps) of the tent of width x.
std::pair<std::int32_t, std::vector<float>> tent_kernel(float x);

// One box pass over the source line (positions outside it read 0), centred on positions s … s + m − 1.
void box_line(std::span<const double> src, std::ptrdiff_t s, std::span<double> dst, float x);
// One row blurred by the tent, without a margin: what falls outside the row is lost.
void tent_fast(std::span<const float> src, std::span<float> dst, float x);
// The map blurred in both directions; a width of at most 1 leaves it unchanged.
void tent(Map& map, float x);

// The w × h plane as an h × w plane: out[x·h + y] = data[y·w + x].
std::vector<float> transpose_map(std::span<const float> data, std::size_t w, std::size_t h);

}  // namespace ostrel::compose::effects
