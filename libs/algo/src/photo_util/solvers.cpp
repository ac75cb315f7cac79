/*
 * Solves linear systems of two kinds: small dense ones by elimination, and sparse least-squares
 * ones by conjugate gradients. Normal gathers weighted equations into a row-major matrix and
 * right-hand side, the layout solve_dense takes. SparseLs keeps its rows and works only through
 * products with them and their transpose.
 */
#include "ostrel/algo/photo_util/solvers.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::photo_util {

// Gaussian elimination with row pivoting on its own copies. For rows (1, 1 | 3) and (1, -1 | 1)
// the tie swaps them, elimination leaves (0, 2 | 2), and back substitution gives x = (2, 1).
std::optional<std::vector<double>> solve_dense(std::size_t n, std::vector<double> a, std::vector<double> b) {
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t p = j;
    double best = std::fabs(a[j * n + j]);
    for (std::size_t r = j + 1; r < n; ++r) {
      // Of equal magnitudes the lower row is taken.
      if (const double m = std::fabs(a[r * n + j]); m >= best) {
        best = m;
        p = r;
      }
    }
    // Written as a negation so that a NaN pivot is refused too. The limit is absolute, so the
    // scale of the matrix matters.
    if (!(best >= 1e-14)) return std::nullopt;
    if (p != j) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[j * n + k], a[p * n + k]);
      std::swap(b[j], b[p]);
    }
    const double pivot = a[j * n + j];
    for (std::size_t r = j + 1; r < n; ++r) {
      const double factor = a[r * n + j] / pivot;
      if (factor == 0.0) continue;
      for (std::size_t k = j; k < n; ++k) a[r * n + k] -= factor * a[j * n + k];
      b[r] -= factor * b[j];
    }
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= a[i * n + k] * x[k];
    x[i] = s / a[i * n + i];
  }
  for (const double v : x) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return x;
}

// Fills both triangles of the matrix. An index that occurs twice in the row acts as one term with
// the coefficients added.
void Normal::add(std::span<const std::pair<std::size_t, double>> row, double rhs_value, double weight) {
  for (const auto& [i, ci] : row) {
    rhs[i] += weight * ci * rhs_value;
    for (const auto& [k, ck] : row) matrix[i * unknowns + k] += weight * ci * ck;
  }
}

namespace {

void times(const SparseLs& p, std::span<const double> x, std::span<double> out) {
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    double s = 0;
    for (const auto& [c, v] : p.rows[r].terms) s += v * x[c];
    out[r] = s;
  }
}

void times_transposed(const SparseLs& p, std::span<const double> y, std::span<double> out) {
  std::fill(out.begin(), out.end(), 0.0);
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    for (const auto& [c, v] : p.rows[r].terms) out[c] += v * y[r];
  }
}

double squared_norm(std::span<const double> v) {
  double s = 0;
  for (const double x : v) s += x * x;
  return s;
}

}  // namespace

std::vector<double> SparseLs::solve(std::vector<double> x, std::size_t max_iterations) const {
  // The starting guess is cut or padded with zeros to the number of unknowns.
  x.resize(unknowns, 0.0);
  const std::size_t m = rows.size();
  std::vector<double> r(m), q(m), s(unknowns), p(unknowns);
  times(*this, x, r);
  for (std::size_t i = 0; i < m; ++i) r[i] = rows[i].rhs - r[i];
  // s is the transpose applied to the residual, the downhill direction of the squared error; it is
  // zero at a least-squares solution.
  times_transposed(*this, r, s);
  p = s;
  double gamma = squared_norm(s);
  // Relative to the first gradient, so the scale of the problem does not matter.
  const double tolerance = std::max(gamma, 1e-30) * 1e-20;
  for (std::size_t it = 0; gamma > tolerance && it < max_iterations; ++it) {
    times(*this, p, q);
    const double delta = squared_norm(q);
    // Guards the division when the step direction changes the rows by next to nothing.
    if (delta <= 1e-300) break;
    const double alpha = gamma / delta;
    for (std::size_t i = 0; i < unknowns; ++i) x[i] += alpha * p[i];
    for (std::size_t i = 0; i < m; ++i) r[i] -= alpha * q[i];
    // Needs the residual already updated; the new direction below then needs both this s and the
    // old gamma.
    times_transposed(*this, r, s);
    const double next = squared_norm(s);
    const double beta = next / gamma;
    for (std::size_t i = 0; i < unknowns; ++i) p[i] = s[i] + beta * p[i];
    gamma = next;
  }
  return x;
}

}  // namespace ostrel::algo::photo_util
