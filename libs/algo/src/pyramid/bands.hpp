#pragma once
// The pyramid steps a band of rows at a time on the pool, so that a level is made from the one below
// without an intermediate image of either's size: each band keeps only the rows it needs in a
// buffer of its own. Every value is the same sum, in the same order, as over the whole image.

#include <cstddef>
#include <utility>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::pyramid::bands {

// Output rows a task makes at a time.
inline constexpr std::size_t ROWS = 16;

// Runs body(y0, y1) on the pool over bands of ROWS rows covering [0, rows).
void for_bands(std::size_t rows, base::FunctionRef<void(std::size_t, std::size_t)> body);

// Rows [y0, y1) of an image, contiguous; the pointer stays valid until the next call on the same
// thread. Called from the pool's tasks at once.
using Fetch = base::FunctionRef<const float*(std::size_t y0, std::size_t y1)>;

// out: the ⌈w/2⌉ × ⌈h/2⌉ × c reduction of the w × h × c image that `in` reads.
void reduce_into(std::size_t w, std::size_t h, std::size_t c, Fetch in, float* out);
// Rows [j0, j1) of that reduction, written from `out` on. Runs on the calling thread.
void reduce_rows(std::size_t w, std::size_t h, std::size_t c, Fetch in, std::size_t j0, std::size_t j1, float* out);
void reduce_into(const float* in, std::size_t w, std::size_t h, std::size_t c, float* out);

// Rows [j0, j1) of `in` (w × h × c) expanded to tw × th, written from `out` on. Runs on the calling
// thread: for use inside one band task. `in` may hold only the rows from `first` on that the
// expansion reads.
void expand_rows(const float* in, std::size_t w, std::size_t h, std::size_t c, std::size_t tw, std::size_t th,
                 std::size_t j0, std::size_t j1, float* out, std::size_t first = 0);
// The rows of the w × h level that expand_rows reads for the target rows [j0, j1): [lo, hi].
std::pair<std::size_t, std::size_t> expand_reach(std::size_t h, std::size_t j0, std::size_t j1);

// `level` (w × h × c) minus the expansion of `coarser` (the next level, ⌈w/2⌉ × ⌈h/2⌉), in place.
void subtract_expanded(float* level, std::size_t w, std::size_t h, std::size_t c, const float* coarser);
// `level` (w × h × c) plus the expansion of `coarser` (cw × ch), in place.
void add_expanded(float* level, std::size_t w, std::size_t h, std::size_t c, const float* coarser,
                  std::size_t cw, std::size_t ch);

}  // namespace ostrel::algo::pyramid::bands
