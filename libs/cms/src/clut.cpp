/*
 * Holds an n-dimensional table of floats and interpolates in it. The constructor fixes the layout,
 * last input fastest and outputs side by side, and the evaluators rely on the strides it derives.
 * eval picks the method by input count: linear for one, tetrahedral for three, two tetrahedral
 * lookups blended for four, multilinear for the rest. The caller passes one value per input and
 * room for one per output.
 */
#include "ostrel/cms/clut.hpp"

#include <algorithm>
#include <array>

#include "ostrel/base/panic.hpp"
#include "tetra.hpp"

namespace ostrel::cms {

Clut::Clut(std::vector<std::size_t> grid, std::size_t outputs, std::vector<float> data)
    : grid_(std::move(grid)), data_(std::move(data)), inputs_(grid_.size()), outputs_(outputs) {
  if (inputs_ < 1 || inputs_ > 15 || outputs_ < 1 || outputs_ > 15) base::panic("bad CLUT dimensions");
  strides_.assign(inputs_, 0);
  std::size_t stride = outputs_;
  // Grid {2, 3} with 3 outputs gives strides {9, 3} and needs 18 floats; an axis of 0 counts as
  // one node.
  for (std::size_t k = inputs_; k-- > 0;) {
    strides_[k] = stride;
    stride *= std::max<std::size_t>(grid_[k], 1);
  }
  if (data_.size() != stride) base::panic_assert_eq(data_.size(), stride, "CLUT data length");
}

Clut Clut::sample(std::vector<std::size_t> grid, base::FunctionRef<float(std::span<const float>)> f) {
  std::size_t count = 1;
  for (std::size_t g : grid) count *= g;
  std::vector<float> values(count);
  std::array<float, 15> coords{};
  const std::size_t n = std::min<std::size_t>(grid.size(), 15);
  for (std::size_t node = 0; node < count; ++node) {
    std::size_t rest = node;
    // Peels the node number into axis indices, last axis first, to match the constructor's
    // strides: with grid {2, 3}, node 4 gives indices 1 and 1, so f sees {1, 0.5}.
    for (std::size_t k = n; k-- > 0;) {
      const std::size_t g = grid[k];
      const std::size_t idx = g == 0 ? 0 : rest % g;
      rest = g == 0 ? rest : rest / g;
      coords[k] = g < 2 ? 0.0f : static_cast<float>(idx) / static_cast<float>(g - 1);
    }
    values[node] = f(std::span<const float>(coords.data(), n));
  }
  return Clut(std::move(grid), 1, std::move(values));
}

// Takes a cell the caller has already located; base and steps are used as given.
void Clut::tetra_pub(std::size_t base, const std::size_t steps[3], const float fracs[3], float* out) const {
  detail::tetra(data_.data(), base, steps[0], steps[1], steps[2], fracs[0], fracs[1], fracs[2],
                   std::min<std::size_t>(outputs_, 15), out);
}

void Clut::eval(const float* in, float* out) const {
  switch (inputs_) {
    case 1:
      eval1(in, out);
      return;
    case 3: {
      const detail::Cell x = detail::cell(in[0], grid_[0], strides_[0]);
      const detail::Cell y = detail::cell(in[1], grid_[1], strides_[1]);
      const detail::Cell z = detail::cell(in[2], grid_[2], strides_[2]);
      detail::tetra(data_.data(), x.offset + y.offset + z.offset, x.step, y.step, z.step, x.frac, y.frac, z.frac,
                       outputs_, out);
      return;
    }
    case 4: {
      const detail::Cell k = detail::cell(in[0], grid_[0], strides_[0]);
      const detail::Cell x = detail::cell(in[1], grid_[1], strides_[1]);
      const detail::Cell y = detail::cell(in[2], grid_[2], strides_[2]);
      const detail::Cell z = detail::cell(in[3], grid_[3], strides_[3]);
      const std::size_t b = k.offset + x.offset + y.offset + z.offset;
      float a[15];
      detail::tetra(data_.data(), b, x.step, y.step, z.step, x.frac, y.frac, z.frac, outputs_, a);
      // A fraction of zero or NaN leaves the first slice as the answer and saves the second
      // lookup.
      if (k.frac > 0.0f && k.step != 0) {
        float upper[15];
        detail::tetra(data_.data(), b + k.step, x.step, y.step, z.step, x.frac, y.frac, z.frac, outputs_, upper);
        for (std::size_t j = 0; j < outputs_; ++j) out[j] = a[j] + k.frac * (upper[j] - a[j]);
      } else {
        std::copy_n(a, outputs_, out);
      }
      return;
    }
    default:
      eval_multilinear(in, out);
  }
}

void Clut::eval1(const float* in, float* out) const {
  const std::size_t g = grid_[0];
  // One node has no neighbour to interpolate towards, so its values are the result for every
  // input.
  if (g < 2) {
    std::copy_n(data_.data(), outputs_, out);
    return;
  }
  const detail::Cell c = detail::cell(in[0], g, strides_[0]);
  const float* lo = data_.data() + c.offset;
  const float* hi = lo + c.step;
  for (std::size_t j = 0; j < outputs_; ++j) out[j] = lo[j] + c.frac * (hi[j] - lo[j]);
}

void Clut::eval_multilinear(const float* in, float* out) const {
  std::array<detail::Cell, 15> cells{};
  std::size_t base = 0;
  for (std::size_t k = 0; k < inputs_; ++k) {
    cells[k] = detail::cell(in[k], grid_[k], strides_[k]);
    base += cells[k].offset;
  }
  std::fill_n(out, outputs_, 0.0f);
  const std::size_t corners = std::size_t{1} << inputs_;
  for (std::size_t c = 0; c < corners; ++c) {
    float weight = 1.0f;
    std::size_t offset = base;
    for (std::size_t k = 0; k < inputs_; ++k) {
      // Bit k of c picks the upper node on axis k: with two inputs at fractions 0.25 and 0.5, c =
      // 1 weighs 0.25 * 0.5 = 0.125. Five inputs already mean 32 corners.
      if (c >> k & 1) {
        weight *= cells[k].frac;
        offset += cells[k].step;
      } else {
        weight *= 1.0f - cells[k].frac;
      }
    }
    if (weight == 0.0f) continue;
    for (std::size_t j = 0; j < outputs_; ++j) out[j] = out[j] + data_[offset + j] * weight;
  }
}

}  // namespace ostrel::cms
