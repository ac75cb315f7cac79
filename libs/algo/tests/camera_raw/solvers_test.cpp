/*
 * Tests the linear solvers against each other and against known answers, then the helper that
 * hands out rows of a flat buffer. The dense solver is checked first on systems with known
 * solutions, because it then serves as the reference for the sparse least-squares solver. The
 * random generators have fixed seeds, so each run sees the same systems.
 */
#include "ostrel/algo/photo_util/solvers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ostrel/algo/photo_util/par_rows.hpp"

namespace ostrel::algo::photo_util {
namespace {

TEST(Solvers, DenseSolvesKnownSystemsAndRefusesSingularOnes) {
  EXPECT_EQ(solve_dense(1, {2}, {4}), (std::vector<double>{2}));
  // An empty system is solvable and gives an empty solution, which is distinct from the empty
  // optional of a singular one.
  EXPECT_EQ(solve_dense(0, {}, {}), (std::vector<double>{}));
  // A zero column leaves no pivot.
  EXPECT_FALSE(solve_dense(2, {1, 0, 3, 0}, {1, 2}));
  // A system whose first pivot must come from a lower row.
  const auto swapped = solve_dense(2, {0, 1, 1, 0}, {3, 5});
  // Row 0 says x1 = 3 and row 1 says x0 = 5. The first diagonal entry is 0, so eliminating without
  // a row exchange would divide by zero.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, (std::vector<double>{5, 3}));

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const std::size_t n = 40;
  std::vector<double> a(n * n), x(n), b(n, 0.0);
  for (auto& v : a) v = u(rng);
  for (auto& v : x) v = u(rng);
  for (std::size_t i = 0; i < n; ++i) {
    // The right-hand side is built from a chosen x, so the solver's error can be measured
    // directly.
    for (std::size_t k = 0; k < n; ++k) b[i] += a[i * n + k] * x[k];
  }
  const auto solved = solve_dense(n, a, b);
  ASSERT_TRUE(solved);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR((*solved)[i], x[i], 1e-9) << i;
}

// The sparse solver and the normal-equation accumulator against the dense solution of the same
// least-squares problem.
TEST(Solvers, SparseAndNormalAgreeWithTheDenseReference) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<std::size_t> col(0, 11);
  const std::size_t n = 12;
  SparseLs sparse(n);
  Normal normal(n);
  for (std::size_t r = 0; r < 60; ++r) {
    SparseLs::Row row;
    for (std::size_t k = 0; k < 4; ++k) row.terms.emplace_back(col(rng), u(rng));
    // The same column twice in one row adds up.
    row.terms.emplace_back(row.terms[0].first, u(rng));
    row.rhs = u(rng);
    sparse.rows.push_back(row);
    std::vector<std::pair<std::size_t, double>> merged(n);
    for (std::size_t c = 0; c < n; ++c) merged[c] = {c, 0.0};
    // Repeated columns are summed by hand, so the reference does not depend on how the sparse
    // solver treats them: terms (3, 0.5) and (3, 0.25) become 0.75 in column 3.
    for (const auto& [c, v] : row.terms) merged[c].second += v;
    normal.add(merged, row.rhs, 1.0);
  }
  const auto dense = solve_dense(n, normal.matrix, normal.rhs);
  ASSERT_TRUE(dense);
  // In exact arithmetic conjugate gradients need at most 12 steps for 12 unknowns; the limit of
  // 400 leaves ample room for rounding.
  const std::vector<double> cg = sparse.solve(std::vector<double>(n, 0.0), 400);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(cg[i], (*dense)[i], 1e-8) << i;

  // Nothing to fit: the guess comes back without an iteration.
  SparseLs zero(2);
  zero.rows.push_back({{{0, 1.0}, {1, 2.0}}, 0.0});
  // The starting residual is already zero, so computing a step length would mean 0 / 0.
  EXPECT_EQ(zero.solve({0, 0}, 10), (std::vector<double>{0, 0}));
}

TEST(Solvers, NormalAddsWeightedOuterProducts) {
  Normal n(3);
  const std::pair<std::size_t, double> row[] = {{0, 2.0}, {2, -1.0}};
  n.add(row, 3.0, 0.5);
  // Each entry is weight · row[i] · row[j], for example 0.5 · 2 · (−1) = −1, stored in both
  // triangles. The right side is weight · rhs · row[i]: 0.5 · 3 · 2 = 3.
  EXPECT_EQ(n.matrix, (std::vector<double>{2, 0, -1, 0, 0, 0, -1, 0, 0.5}));
  EXPECT_EQ(n.rhs, (std::vector<double>{3, 0, -1.5}));
}

TEST(Solvers, ParRowsVisitsEveryRowOnce) {
  std::vector<int> v(10, 0);
  par_rows(std::span<int>(v), 4, [](std::size_t r, std::span<int> row) {
    for (int& x : row) x += static_cast<int>(r) + 1;
  });
  // Ten elements at width 4 make rows of 4, 4 and 2, so the callback must accept a short last row.
  // Adding instead of assigning reveals a row visited twice.
  EXPECT_EQ(v, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3}));
  std::vector<int> w(3, 0);
  // Width 0 is treated as 1, giving three rows of one element.
  par_rows(std::span<int>(w), 0, [](std::size_t r, std::span<int> row) { row[0] = static_cast<int>(r); });
  EXPECT_EQ(w, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace ostrel::algo::photo_util
