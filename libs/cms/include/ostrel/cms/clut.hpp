#pragma once
// Multidimensional colour lookup tables: a regular grid over the unit cube of 1 to 15 inputs whose
// nodes hold 1 to 15 outputs, stored in ICC order (first input slowest, a node's outputs together).
// Three inputs interpolate tetrahedrally, four blend two tetrahedral lookups along the first
// input, one is linear, every other count multilinear.

#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::cms {

class Clut {
 public:
  // Takes the grid sizes (one per input), the output count and the node values. Panics with "bad
  // CLUT dimensions" for counts outside 1..15 and "CLUT data length" when the values do not fill
  // the grid: every caller validates first.
  Clut(std::vector<std::size_t> grid, std::size_t outputs, std::vector<float> data);

  // A one-output table whose nodes hold f(node coordinates), called once per node in storage order.
  static Clut sample(std::vector<std::size_t> grid, base::FunctionRef<float(std::span<const float>)> f);

  // Writes the interpolated outputs of in[0 .. inputs) into out[0 .. outputs).
  void eval(const float* in, float* out) const;
  // One tetrahedral lookup from a node offset, three element steps and three fractions; writes the
  // first min(outputs, 15) values.
  void tetra_pub(std::size_t base, const std::size_t steps[3], const float fracs[3], float* out) const;

  const std::vector<std::size_t>& grid() const noexcept { return grid_; }
  const std::vector<float>& data() const noexcept { return data_; }
  std::vector<float>& data_mut() noexcept { return data_; }
  const std::vector<std::size_t>& strides() const noexcept { return strides_; }
  std::size_t inputs() const noexcept { return inputs_; }
  std::size_t outputs() const noexcept { return outputs_; }

  friend bool operator==(const Clut&, const Clut&) = default;

 private:
  void eval1(const float* in, float* out) const;
  void eval_multilinear(const float* in, float* out) const;

  std::vector<std::size_t> grid_;
  std::vector<float> data_;
  std::vector<std::size_t> strides_;
  std::size_t inputs_;
  std::size_t outputs_;
};

}  // namespace ostrel::cms
