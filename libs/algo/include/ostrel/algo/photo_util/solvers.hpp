#pragma once
// Small least-squares solvers of the photographic algorithms: Gaussian elimination for dense
// systems of a few hundred unknowns, an accumulator of normal equations, and conjugate gradients
// on the normal equations of a sparse problem (which never forms AᵀA).

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::algo::photo_util {

// Solves the n × n row-major system by partial pivoting; none when a pivot falls below 1e-14 or
// the solution is not finite. The inputs are consumed.
std::optional<std::vector<double>> solve_dense(std::size_t n, std::vector<double> matrix, std::vector<double> rhs);

// The normal equations AᵀA x = Aᵀb of weighted observation rows.
struct Normal {
  std::vector<double> matrix;  // n × n, row-major
  std::vector<double> rhs;
  std::size_t unknowns = 0;

  explicit Normal(std::size_t n) : matrix(n * n, 0.0), rhs(n, 0.0), unknowns(n) {}
  // One observation: the (column, coefficient) pairs of its row, its right-hand side and weight.
  // Every column is below the number of unknowns.
  void add(std::span<const std::pair<std::size_t, double>> row, double rhs_value, double weight);
};

// A sparse least-squares problem; a column may appear several times in a row (the coefficients add).
struct SparseLs {
  struct Row {
    std::vector<std::pair<std::size_t, double>> terms;
    double rhs = 0;
  };
  std::vector<Row> rows;
  std::size_t unknowns = 0;

  explicit SparseLs(std::size_t n) : unknowns(n) {}
  // Conjugate gradients from `initial` for at most `max_iterations` steps; the last iterate when it
  // stops early.
  std::vector<double> solve(std::vector<double> initial, std::size_t max_iterations) const;
};

}  // namespace ostrel::algo::photo_util
