/*
 * Assembles sparse matrices from triplets and solves symmetric positive definite systems with them
 * in two ways. BandChol::factor() does the costly work once, and its result then serves any number
 * of right-hand sides through two cheap substitutions. It returns nothing when the band would be
 * too large or a pivot fails, and Csr::solve(), a conjugate gradient iteration that needs only the
 * matrix itself, can be used instead.
 */
#include "ostrel/algo/puppet/sparse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::algo::puppet {
namespace {

// Most values a factor may store, about 320 MB of doubles.
constexpr std::uint64_t BAND_LIMIT = 40'000'000;

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

Csr Csr::from_triplets(std::size_t n, std::vector<Triplet> triplets) {
  // Sorting brings duplicates together, and stability keeps them in input order, so their rounded
  // sum is reproducible.
  std::stable_sort(triplets.begin(), triplets.end(), [](const Triplet& a, const Triplet& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                            : std::get<1>(a) < std::get<1>(b);
  });
  Csr m;
  m.row_ptr.assign(n + 1, 0);
  m.col_idx.reserve(triplets.size());
  m.values.reserve(triplets.size());
  std::size_t last_row = 0, last_col = 0;
  for (const auto& [r, c, v] : triplets) {
    // The emptiness test matters for a first entry at (0, 0), which would otherwise match the
    // initial last_row and last_col.
    if (!m.values.empty() && r == last_row && c == last_col) {
      m.values.back() += v;
      continue;
    }
    m.col_idx.push_back(c);
    m.values.push_back(v);
    m.row_ptr[r + 1] = m.values.size();
    last_row = r;
    last_col = c;
  }
  // Rows without entries still hold 0 and take the previous row's end: 0, 2, 0, 3 becomes 0, 2, 2,
  // 3.
  for (std::size_t r = 1; r <= n; ++r) m.row_ptr[r] = std::max(m.row_ptr[r], m.row_ptr[r - 1]);
  // The preconditioner divides by diag, so missing or non-positive diagonals stay 1.
  m.diag.assign(n, 1.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = m.row_ptr[r]; k < m.row_ptr[r + 1]; ++k) {
      if (m.col_idx[k] == r && m.values[k] > 0) m.diag[r] = m.values[k];
    }
  }
  return m;
}

std::vector<double> Csr::mul(std::span<const double> x) const {
  const std::size_t n = size();
  std::vector<double> y(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    double s = 0;
    for (std::size_t k = row_ptr[r]; k < row_ptr[r + 1]; ++k) s += values[k] * x[col_idx[k]];
    y[r] = s;
  }
  return y;
}

// On entry x is the starting guess, on return the solution; the residual r is updated along the
// way rather than recomputed.
void Csr::solve(std::span<const double> b, std::span<double> x) const {
  const std::size_t n = size();
  std::vector<double> r = mul(x);
  for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
  const double tol = std::max(std::sqrt(dot(b, b)), 1e-30) * 1e-12;
  std::vector<double> z(n), p(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = r[i] / diag[i];
  p = z;
  double rz = dot(r, z);
  // Allows 4n steps within 50 to 2000: 50 for n = 5, 400 for n = 100.
  const std::size_t limit = std::min<std::size_t>(std::max<std::size_t>(4 * n, 50), 2000);
  for (std::size_t it = 0; it < limit; ++it) {
    if (std::sqrt(dot(r, r)) <= tol) break;
    const std::vector<double> q = mul(p);
    const double pq = dot(p, q);
    // No usable step length remains; x keeps its last value.
    if (std::abs(pq) < 1e-300) break;
    const double alpha = rz / pq;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      z[i] = r[i] / diag[i];
    }
    const double next = dot(r, z);
    const double beta = next / rz;
    for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    rz = next;
  }
}

std::optional<BandChol> BandChol::factor(const Csr& matrix) {
  const std::size_t n = matrix.size();
  std::size_t bw = 0;
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = matrix.row_ptr[r]; k < matrix.row_ptr[r + 1]; ++k) {
      const std::size_t c = matrix.col_idx[k];
      bw = std::max(bw, c > r ? c - r : r - c);
    }
  }
  // Dividing the limit avoids overflow in n · (bw + 1). The bandwidth is the largest index gap
  // between coupled unknowns, so it depends on their numbering.
  if (n != 0 && bw + 1 > BAND_LIMIT / n) return std::nullopt;
  BandChol f;
  f.n = n;
  f.bandwidth = bw;
  f.data.assign(n * (bw + 1), 0.0);
  // Each row stores bw + 1 values ending at its diagonal. With bw = 2, entry (3, 1) lands at 9,
  // the start of row 3, and (3, 3) at 11.
  const auto slot = [&](std::size_t i, std::size_t j) -> double& { return f.data[j + bw * (i + 1)]; };
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = matrix.row_ptr[r]; k < matrix.row_ptr[r + 1]; ++k) {
      const std::size_t c = matrix.col_idx[k];
      // Only the lower triangle is read; the upper is taken to mirror it.
      if (c <= r) slot(r, c) = matrix.values[k];
    }
  }
  // Factors in place, row by row, so the diagonal slot(j, j) that a row divides by is already
  // final.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > bw ? i - bw : 0;
    for (std::size_t j = lo; j <= i; ++j) {
      double s = slot(i, j);
      for (std::size_t k = std::max(lo, j > bw ? j - bw : 0); k < j; ++k) s -= slot(i, k) * slot(j, k);
      if (j < i) {
        slot(i, j) = s / slot(j, j);
      } else {
        // A zero, negative or NaN pivot means the matrix is not numerically positive definite.
        if (!(std::isfinite(s) && s > 0)) return std::nullopt;
        slot(i, i) = std::sqrt(s);
      }
    }
  }
  return f;
}

// Solves L·y = b downwards, then Lᵀ·x = y upwards, reading the transpose as at(k, i).
std::vector<double> BandChol::solve(std::span<const double> b) const {
  std::vector<double> y(n), x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = i > bandwidth ? i - bandwidth : 0; k < i; ++k) s -= at(i, k) * y[k];
    y[i] = s / at(i, i);
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = y[i];
    for (std::size_t k = i + 1; k <= std::min(i + bandwidth, n - 1); ++k) s -= at(k, i) * x[k];
    x[i] = s / at(i, i);
  }
  return x;
}

}  // namespace ostrel::algo::puppet
