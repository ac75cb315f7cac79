// The max-flow solvers against the minimum cut found by trying every partition of tiny graphs.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ostrel/algo/segment/maxflow.hpp"

namespace ostrel::algo::segment::maxflow {
namespace {

// Checks the max-flow solvers against cut costs worked out without them. A Problem keeps the
// capacities as plain data: build turns them into a fresh Graph for one run, while cut prices a
// partition straight from the data. Graphs too large for trying every partition are checked by
// comparing the solvers with each other and by adding up the cost of the cut they report. The
// callback given to a solver answers whether to cancel, and a solver returns false when it was
// cancelled, so flow and sides are read after a true result.
struct Edge {
  int u, v;
  float cuv, cvu;
};

struct Problem {
  int n = 0;
  std::vector<float> to_source, to_sink;
  std::vector<Edge> edges;

  Graph build() const {
    Graph g = Graph::with_capacity(n, edges.size());
    for (int i = 0; i < n; ++i) g.add_terminal_caps(i, to_source[i], to_sink[i]);
    for (const Edge& e : edges) g.add_edge(e.u, e.v, e.cuv, e.cvu);
    return g;
  }
  double cut(const std::vector<bool>& source_side) const {
    double c = 0;
    // A node on the source side has its sink link cut and pays to_sink; a node on the sink side
    // pays to_source.
    for (int i = 0; i < n; ++i) c += source_side[i] ? to_sink[i] : to_source[i];
    for (const Edge& e : edges) {
      // Only capacity leading from the source side to the sink side is paid, so a severed edge
      // costs cuv or cvu, not both.
      if (source_side[e.u] && !source_side[e.v]) c += e.cuv;
      if (source_side[e.v] && !source_side[e.u]) c += e.cvu;
    }
    return c;
  }
  double brute_force_min_cut() const {
    double best = 1e300;
    // Bit i puts node i on the source side, so n = 3 gives the 8 partitions 0 to 7. The shift
    // needs n below 32; random_problem stays at 9 or less, which is at most 512 cuts.
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
      std::vector<bool> s(n);
      for (int i = 0; i < n; ++i) s[i] = (bits >> i) & 1;
      best = std::min(best, cut(s));
    }
    return best;
  }
};

Problem random_problem(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(1, 9), pick(0, 3);
  std::uniform_real_distribution<float> cap(0.0f, 10.0f);
  Problem p;
  p.n = size(rng);
  for (int i = 0; i < p.n; ++i) {
    // Zero terminals are common, and some nodes have both.
    p.to_source.push_back(pick(rng) == 0 ? cap(rng) : 0.0f);
    p.to_sink.push_back(pick(rng) == 0 ? cap(rng) : 0.0f);
  }
  for (int u = 0; u < p.n; ++u) {
    for (int v = u + 1; v < p.n; ++v) {
      // Three pairs in four get an edge, and each direction is then zero one time in four, so
      // one-way edges and edges without capacity both occur. The braces fix the order of the
      // random draws.
      if (pick(rng) != 0) p.edges.push_back({u, v, pick(rng) ? cap(rng) : 0.0f, pick(rng) ? cap(rng) : 0.0f});
    }
  }
  return p;
}

TEST(MaxFlow, BothSolversReachTheBruteForceMinimumCut) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 600; ++trial) {
    const Problem p = random_problem(rng);
    const double expected = p.brute_force_min_cut();
    for (const bool push_relabel : {false, true}) {
      // Each solver gets its own graph, so the second does not start from what the first left
      // behind.
      Graph g = p.build();
      ASSERT_TRUE(push_relabel ? g.push_relabel([] { return false; }) : g.bk([] { return false; }));
      std::vector<bool> side(p.n);
      for (int i = 0; i < p.n; ++i) side[i] = g.is_source_side(i);
      EXPECT_NEAR(g.flow(), expected, 1e-3) << "trial " << trial << " push_relabel " << push_relabel;
      // The side each node reports is itself a minimum cut.
      EXPECT_NEAR(p.cut(side), expected, 1e-3) << "trial " << trial << " push_relabel " << push_relabel;
    }
  }
}

// A chain of n nodes: the first hangs on the source, the last on the sink, the middle arc is thin.
Graph chain(std::uint64_t n, float middle) {
  Graph g = Graph::with_capacity(n, n);
  g.add_terminal_caps(0, 5.0f, 0.0f);
  g.add_terminal_caps(n - 1, 0.0f, 5.0f);
  // The thin arc leaves node n / 2, which is therefore the last node on the source side. With a
  // middle below 5 the flow equals middle, as the terminals carry 5 and the other arcs 9. It takes
  // at least three nodes for the thin arc to exist.
  for (std::uint64_t i = 0; i + 1 < n; ++i) g.add_edge(i, i + 1, i == n / 2 ? middle : 9.0f, 9.0f);
  return g;
}

TEST(MaxFlow, LargeCleanProblemsTakePushRelabelAndAgree) {
  // 4095 and 4096 nodes sit on either side of the size at which maxflow_with changes solver.
  Graph small = chain(4095, 2.0f);
  ASSERT_TRUE(small.maxflow_with([] { return false; }));
  EXPECT_EQ(small.last_solver(), Solver::Bk);
  Graph large = chain(4096, 2.0f);
  ASSERT_TRUE(large.maxflow_with([] { return false; }));
  EXPECT_EQ(large.last_solver(), Solver::PushRelabel);
  EXPECT_NEAR(large.flow(), 2.0, 1e-5);
  EXPECT_TRUE(large.is_source_side(4096 / 2));
  EXPECT_FALSE(large.is_source_side(4096 / 2 + 1));
  // One-sided problems always take bk: every node reachable from a source node is source side.
  Graph one_sided = Graph::with_capacity(5000, 5000);
  // Without a sink amount no flow is possible. Node 1 is reached over the arc from node 0; node 3
  // has neither terminal nor edge and falls to the sink side.
  for (int i = 0; i < 5000; i += 2) one_sided.add_terminal_caps(i, 1.0f, 0.0f);
  one_sided.add_edge(0, 1, 1.0f, 0.0f);
  ASSERT_TRUE(one_sided.maxflow_with([] { return false; }));
  EXPECT_EQ(one_sided.last_solver(), Solver::Bk);
  EXPECT_TRUE(one_sided.is_source_side(1));
  EXPECT_FALSE(one_sided.is_source_side(3));
}

TEST(MaxFlow, SolversAgreeOnLargeRandomGrids) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int trial = 0; trial < 4; ++trial) {
    // 6300 nodes are enough for maxflow_with to choose push-relabel, which is then compared with a
    // direct call of bk.
    const std::uint64_t w = 90, h = 70, n = w * h;
    std::vector<float> src(n), snk(n), right(n), down(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float v = u(rng);
      // A node gets a source amount above 0.6, a sink amount below 0.4 and neither in between; v =
      // 0.9 gives a source amount of about 0.9.
      src[i] = v > 0.6f ? 3 * (v - 0.6f) : 0.0f;
      snk[i] = v < 0.4f ? 3 * (0.4f - v) : 0.0f;
      right[i] = 0.3f * u(rng);
      down[i] = 0.3f * u(rng);
    }
    const auto build = [&] {
      Graph g = Graph::with_capacity(n, 2 * n);
      for (std::uint64_t i = 0; i < n; ++i) g.add_terminal_caps(i, src[i], snk[i]);
      for (std::uint64_t i = 0; i < n; ++i) {
        // The last column has no right link, otherwise node 89 would be joined to node 90 at the
        // start of the next row.
        if (i % w + 1 < w) g.add_edge(i, i + 1, right[i], right[i]);
        if (i / w + 1 < h) g.add_edge(i, i + w, down[i], down[i]);
      }
      return g;
    };
    Graph a = build(), b = build();
    ASSERT_TRUE(a.maxflow_with([] { return false; }));
    ASSERT_EQ(a.last_solver(), Solver::PushRelabel);
    ASSERT_TRUE(b.bk([] { return false; }));
    EXPECT_NEAR(a.flow(), b.flow(), 1e-3 * b.flow());
    // Each solver's cut costs what its flow says.
    for (Graph* g : {&a, &b}) {
      double cut = 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        const bool s = g->is_source_side(i);
        cut += s ? snk[i] : src[i];
        // Links have the same capacity both ways, so it is enough that the two sides differ,
        // whichever is the source side.
        if (i % w + 1 < w && s != g->is_source_side(i + 1)) cut += right[i];
        if (i / w + 1 < h && s != g->is_source_side(i + w)) cut += down[i];
      }
      EXPECT_NEAR(cut, g->flow(), 1e-3 * g->flow());
    }
  }
}

TEST(MaxFlow, ThresholdCapacitiesCountAsZero) {
  Graph g = Graph::with_capacity(2, 1);
  g.add_terminal_caps(0, 1.0f, 0.0f);
  g.add_terminal_caps(1, 0.0f, 1.0f);
  g.add_edge(0, 1, 1e-5f, 1e-5f);
  ASSERT_TRUE(g.maxflow_with([] { return false; }));
  // The flow is exactly 0 and not 1e-5: the link is treated as absent, which also keeps the two
  // nodes apart.
  EXPECT_EQ(g.flow(), 0.0);
  EXPECT_TRUE(g.is_source_side(0));
  EXPECT_FALSE(g.is_source_side(1));
  // Equal opposing terminal amounts cancel into the flow and leave the node free.
  Graph c = Graph::with_capacity(1, 0);
  c.add_terminal_caps(0, 3.0f, 3.0f);
  // The 3 units pass straight from source to sink through the node, so they count before a solver
  // has run.
  EXPECT_EQ(c.flow(), 3.0);
  ASSERT_TRUE(c.maxflow_with([] { return false; }));
  EXPECT_FALSE(c.is_source_side(0));
}

TEST(MaxFlow, CancelIsAskedOnlyEvery1024Steps) {
  int asked = 0;
  const auto stop = [&] {
    ++asked;
    return true;
  };
  Graph small = chain(100, 2.0f);
  EXPECT_TRUE(small.maxflow_with(stop));
  // The small chain is solved before the first question, so a callback that would cancel is not
  // called.
  EXPECT_EQ(asked, 0);
  for (const bool pr : {false, true}) {
    Graph big = chain(20000, 2.0f);
    EXPECT_FALSE(pr ? big.push_relabel(stop) : big.bk(stop));
  }
  // The first true answer ends a run, so each of the two solvers adds one question to the shared
  // counter.
  EXPECT_EQ(asked, 2);
}

TEST(MaxFlow, NodeOutOfRangeIsAProgrammingError) {
  Graph g = Graph::with_capacity(2, 1);
  // Node 2 is the first index past a graph of two nodes.
  EXPECT_ANY_THROW(g.add_edge(0, 2, 1.0f, 1.0f));
  EXPECT_ANY_THROW(g.add_terminal_caps(5, 1.0f, 0.0f));
}

}  // namespace
}  // namespace ostrel::algo::segment::maxflow
