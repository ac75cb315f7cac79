/*
 * Computes a maximum flow and leaves the minimum cut readable per node. Callers create the graph
 * with a fixed node count, add edges and terminal capacities, run maxflow_with and then ask
 * is_source_side. Each node has one signed terminal residual, positive towards the source and
 * negative towards the sink, and solving turns the stored capacities into residuals in place. The
 * solver is picked from the size and values of the graph; bk, the tree-growing one, is defined
 * here.
 */
#include "ostrel/algo/segment/maxflow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ostrel/base/panic.hpp"
#include "segment/node_queue.hpp"

namespace ostrel::algo::segment::maxflow {

Graph Graph::with_capacity(std::uint64_t nodes, std::uint64_t edges) {
  Graph g;
  const std::size_t n = static_cast<std::size_t>(nodes);
  g.first_arc_.assign(n, NONE);
  g.terminal_cap_.assign(n, 0.0f);
  g.parent_.assign(n, NONE);
  g.tree_.assign(n, 0);
  g.stamp_.assign(n, 0);
  g.dist_.assign(n, 0);
  g.active_.assign(n, 0);
  // Each edge is stored as two arcs, hence twice the edge count.
  g.arc_head_.reserve(static_cast<std::size_t>(2 * edges));
  g.arc_next_.reserve(static_cast<std::size_t>(2 * edges));
  g.arc_cap_.reserve(static_cast<std::size_t>(2 * edges));
  return g;
}

std::uint64_t Graph::check(std::uint64_t node) const {
  if (node >= terminal_cap_.size())
    base::panic("index out of bounds: the len is " + std::to_string(terminal_cap_.size()) + " but the index is " +
                std::to_string(node));
  return node;
}

// The two arcs of an edge take adjacent slots starting at an even index, so a ^ 1 is the reverse
// of a: the third edge gets arcs 4 and 5. The solvers rely on this pairing throughout. New arcs go
// to the front of each node's linked list.
void Graph::add_edge(std::uint64_t u, std::uint64_t v, float cap_uv, float cap_vu) {
  check(u);
  check(v);
  const auto a = static_cast<std::int32_t>(arc_head_.size());
  arc_head_.push_back(static_cast<std::int32_t>(v));
  arc_next_.push_back(first_arc_[u]);
  arc_cap_.push_back(cap_uv);
  arc_head_.push_back(static_cast<std::int32_t>(u));
  arc_next_.push_back(first_arc_[v]);
  arc_cap_.push_back(cap_vu);
  first_arc_[u] = a;
  first_arc_[v] = a + 1;
}

// Flow that can pass straight from source through the node to the sink is booked at once and just
// the difference is kept. From 0, adding (5, 3) books 3 and leaves 2; adding (0, 4) then books 2
// and leaves -2. Repeated calls therefore accumulate.
void Graph::add_terminal_caps(std::uint64_t node, float to_source, float to_sink) {
  float& r = terminal_cap_[check(node)];
  if (r > 0) {
    to_source += r;
  } else {
    to_sink -= r;
  }
  flow_ += static_cast<double>(std::fmin(to_source, to_sink));
  r = to_source - to_sink;
}

bool Graph::is_source_side(std::uint64_t node) const {
  // A node that belongs to no tree counts as sink side. The parent test is needed because tree_
  // keeps a value, 0 by default, for such nodes too.
  return parent_[check(node)] != NONE && tree_[node] == 0;
}

// Push-relabel is used just for large graphs with finite values, non-negative arcs and residuals
// on both terminals; everything else goes to bk. Returns false when cancelled, and the cut must
// not be read then.
bool Graph::maxflow_with(Cancel cancel) {
  const std::size_t n = terminal_cap_.size();
  bool clean = n >= 4096 && n <= 2147483646u;
  if (clean) {
    bool has_source = false, has_sink = false;
    for (const float t : terminal_cap_) {
      if (!std::isfinite(t)) {
        clean = false;
        break;
      }
      has_source |= t > RESIDUAL_EPS;
      has_sink |= t < -RESIDUAL_EPS;
    }
    clean = clean && has_source && has_sink;
  }
  if (clean) {
    for (const float c : arc_cap_) {
      if (!(std::isfinite(c) && c >= 0.0f)) {
        clean = false;
        break;
      }
    }
  }
  return clean ? push_relabel(cancel) : bk(cancel);
}

// Grows a source tree (0) and a sink tree (1) until they meet, pushes flow along the joined path,
// then repairs the trees. It ends when no active node is left to grow from.
bool Graph::bk(Cancel cancel) {
  solver_ = Solver::Bk;
  const std::size_t n = terminal_cap_.size();
  // The active_ flag keeps a node from being queued twice, as NodeQueue's fixed size requires.
  NodeQueue active(n), orphans(n);
  for (std::size_t i = 0; i < n; ++i) {
    active_[i] = 0;
    stamp_[i] = 0;
    if (std::fabs(terminal_cap_[i]) > RESIDUAL_EPS) {
      tree_[i] = terminal_cap_[i] < 0 ? 1 : 0;
      parent_[i] = TERMINAL;
      dist_[i] = 1;
      active_[i] = 1;
      active.push_back(static_cast<std::uint32_t>(i));
    } else {
      parent_[i] = NONE;
    }
  }
  std::uint32_t time = 0;
  std::uint64_t taken = 0;
  auto* cap = arc_cap_.data();
  const auto* head = arc_head_.data();
  const auto* next = arc_next_.data();

  const auto make_orphan = [&](std::uint32_t v) {
    parent_[v] = ORPHAN;
    orphans.push_back(v);
  };

  while (!active.empty()) {
    const std::uint32_t x = active.pop_front();
    active_[x] = 0;
    if (++taken % 1024 == 0 && cancel()) return false;
    if (parent_[x] == NONE) continue;
    const std::uint8_t t = tree_[x];
    std::int32_t join = -1;
    for (std::int32_t a = first_arc_[x]; a != NONE; a = next[a]) {
      // The source tree grows along residual arcs away from x; the sink tree grows against the
      // flow and needs residual from h to x.
      const float res = t == 0 ? cap[a] : cap[a ^ 1];
      if (!(res > RESIDUAL_EPS)) continue;
      const std::int32_t h = head[a];
      if (parent_[h] == NONE) {
        tree_[h] = t;
        // parent_ holds the arc from child to parent, so head[parent_[h]] is the parent.
        parent_[h] = a ^ 1;
        stamp_[h] = stamp_[x];
        dist_[h] = dist_[x] + 1;
        if (!active_[h]) {
          active_[h] = 1;
          active.push_back(static_cast<std::uint32_t>(h));
        }
      } else if (tree_[h] != t) {
        // The joining arc is stored in the direction from source tree to sink tree, whichever tree
        // x belongs to.
        join = t == 0 ? a : a ^ 1;
        break;
      } else if (stamp_[h] <= stamp_[x] && dist_[h] > dist_[x]) {
        parent_[h] = a ^ 1;
        stamp_[h] = stamp_[x];
        dist_[h] = dist_[x] + 1;
      }
    }
    if (join < 0) continue;
    // The scan stopped at the first contact, so x goes back to the front and its arcs are scanned
    // again after this augmentation.
    if (!active_[x]) {
      active_[x] = 1;
      active.push_front(x);
    }

    // Augment along source root → u → v → sink root.
    ++time;
    const std::int32_t u = head[join ^ 1], v = head[join];
    // Finds the bottleneck. On the source side flow runs from parent to child, against the stored
    // arc, hence the ^ 1; on the sink side it runs along it. With a join of 5, a tree arc of 3, a
    // source residual of 4 and a sink residual of -2, b is 2 and the sink root loses its terminal
    // link.
    float b = cap[join];
    std::int32_t s = u;
    for (; parent_[s] != TERMINAL; s = head[parent_[s]]) b = std::min(b, cap[parent_[s] ^ 1]);
    b = std::min(b, terminal_cap_[s]);
    std::int32_t k = v;
    for (; parent_[k] != TERMINAL; k = head[parent_[k]]) b = std::min(b, cap[parent_[k]]);
    b = std::min(b, -terminal_cap_[k]);
    cap[join] -= b;
    cap[join ^ 1] += b;
    for (std::int32_t m = u; parent_[m] != TERMINAL;) {
      const std::int32_t a = parent_[m];
      // Read before make_orphan, which overwrites parent_[m] and would cut the walk short.
      const std::int32_t up = head[a];
      cap[a ^ 1] -= b;
      cap[a] += b;
      if (cap[a ^ 1] <= RESIDUAL_EPS) make_orphan(static_cast<std::uint32_t>(m));
      m = up;
    }
    terminal_cap_[s] -= b;
    if (terminal_cap_[s] <= RESIDUAL_EPS) make_orphan(static_cast<std::uint32_t>(s));
    for (std::int32_t m = v; parent_[m] != TERMINAL;) {
      const std::int32_t a = parent_[m];
      const std::int32_t up = head[a];
      cap[a] -= b;
      cap[a ^ 1] += b;
      if (cap[a] <= RESIDUAL_EPS) make_orphan(static_cast<std::uint32_t>(m));
      m = up;
    }
    terminal_cap_[k] += b;
    if (terminal_cap_[k] >= -RESIDUAL_EPS) make_orphan(static_cast<std::uint32_t>(k));
    flow_ += static_cast<double>(b);

    // Adoption.
    while (!orphans.empty()) {
      const std::uint32_t o = orphans.pop_front();
      const std::uint8_t ot = tree_[o];
      std::int32_t best_arc = -1;
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
      for (std::int32_t a = first_arc_[o]; a != NONE; a = next[a]) {
        const std::int32_t h = head[a];
        // Neighbours that are orphans themselves pass this test; the walk below rejects them.
        if (tree_[h] != ot || parent_[h] == NONE) continue;
        const float res = ot == 0 ? cap[a ^ 1] : cap[a];
        if (!(res > RESIDUAL_EPS)) continue;
        std::uint64_t d = 0;
        bool ok = false;
        // A parent is valid only if its chain really ends at a terminal. The walk stops early at a
        // node stamped in this round, whose distance is already verified.
        for (std::int32_t j = h;;) {
          if (stamp_[j] == time) {
            d += dist_[j];
            ok = true;
            break;
          }
          const std::int32_t pa = parent_[j];
          ++d;
          if (pa == TERMINAL) {
            stamp_[j] = time;
            dist_[j] = 1;
            ok = true;
            break;
          }
          if (pa < 0) break;  // an orphan: no way to the terminal through it
          j = head[pa];
        }
        if (!ok || d > std::numeric_limits<std::uint32_t>::max() - 1u) continue;
        if (d < best) {
          best = d;
          best_arc = a;
        }
        // Records the verified distances along the walked chain so that later walks stop sooner.
        // If the walk took two steps to a node at distance 3, d is 5 and the two nodes get 5 and
        // 4.
        auto dd = static_cast<std::uint32_t>(d);
        for (std::int32_t j = h; stamp_[j] != time; j = head[parent_[j]]) {
          stamp_[j] = time;
          dist_[j] = dd--;
        }
      }
      if (best_arc >= 0) {
        parent_[o] = best_arc;
        stamp_[o] = time;
        dist_[o] = static_cast<std::uint32_t>(best + 1);
        continue;
      }
      // With no valid parent the node leaves its tree. Neighbours that could reach it again become
      // active, and its children become orphans in turn.
      parent_[o] = NONE;
      for (std::int32_t a = first_arc_[o]; a != NONE; a = next[a]) {
        const std::int32_t h = head[a];
        if (tree_[h] != ot || parent_[h] == NONE) continue;
        const float res = ot == 0 ? cap[a ^ 1] : cap[a];
        if (res > RESIDUAL_EPS && !active_[h]) {
          active_[h] = 1;
          active.push_back(static_cast<std::uint32_t>(h));
        }
        if (parent_[h] >= 0 && head[parent_[h]] == static_cast<std::int32_t>(o)) make_orphan(static_cast<std::uint32_t>(h));
      }
    }
  }
  return true;
}

}  // namespace ostrel::algo::segment::maxflow
