#pragma once
// The linear solvers of the as-rigid-as-possible deformation: a symmetric positive definite system in
// compressed sparse rows, solved directly by a Cholesky factor in band storage (factored once, reused
// for every right-hand side), or iteratively by Jacobi-preconditioned conjugate gradients where the
// band factor would be too large or fails.

#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace ostrel::algo::puppet {

struct Csr {
  std::vector<std::size_t> row_ptr;  // n + 1
  std::vector<std::size_t> col_idx;  // ascending within a row
  std::vector<double> values;
  std::vector<double> diag;  // the preconditioner: a positive diagonal entry, else 1

  using Triplet = std::tuple<std::size_t, std::size_t, double>;
  // Repeated (row, column) pairs add up. Rows and columns must be below n.
  static Csr from_triplets(std::size_t n, std::vector<Triplet> triplets);
  std::size_t size() const noexcept { return diag.size(); }
  std::vector<double> mul(std::span<const double> x) const;
  // Improves x, the starting guess, towards A·x = b.
  void solve(std::span<const double> b, std::span<double> x) const;
};

// The lower factor L of a symmetric band matrix, A = L·Lᵀ; row i holds columns i − bandwidth .. i.
struct BandChol {
  std::vector<double> data;
  std::size_t n = 0;
  std::size_t bandwidth = 0;

  // Nothing when the band storage would pass 40 000 000 values or a pivot is not positive.
  static std::optional<BandChol> factor(const Csr& matrix);
  std::vector<double> solve(std::span<const double> b) const;

  double at(std::size_t i, std::size_t j) const noexcept { return data[j + bandwidth * (i + 1)]; }
};

}  // namespace ostrel::algo::puppet
