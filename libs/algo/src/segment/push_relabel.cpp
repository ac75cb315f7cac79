// FIFO push-relabel with global relabelling, for large well-formed cuts where the search trees of
// Boykov-Kolmogorov wander. It leaves the same cut description behind (parent/tree).

#include <algorithm>
#include <limits>

#include "ostrel/algo/segment/maxflow.hpp"
#include "segment/node_queue.hpp"

namespace ostrel::algo::segment::maxflow {

namespace {
// Marks a node from which no residual path to the sink or back to the source has been found.
constexpr std::uint32_t UNLABELLED = std::numeric_limits<std::uint32_t>::max();
constexpr double EPS64 = static_cast<double>(RESIDUAL_EPS);
}  // namespace

// Recomputes labels by breadth-first search against the residual arcs, first from the sink and
// then from nodes that can return flow to the source. Nodes of the second pass start at
// source_label + 1, above the first pass, so excess heads for the sink while a way there exists.
void Graph::global_relabel(std::uint32_t source_label, const std::vector<float>& source_residual) {
  const std::size_t n = terminal_cap_.size();
  std::fill(dist_.begin(), dist_.end(), UNLABELLED);
  // parent_ serves as the current-arc cursor during this solver. New labels can make skipped arcs
  // usable again, so each cursor restarts at the first arc.
  std::copy(first_arc_.begin(), first_arc_.end(), parent_.begin());
  NodeQueue queue(n);
  const auto expand = [&] {
    while (!queue.empty()) {
      const std::uint32_t x = queue.pop_front();
      for (std::int32_t a = first_arc_[x]; a != NONE; a = arc_next_[a]) {
        const std::int32_t h = arc_head_[a];
        // The search runs backwards from x, so the arc that needs residual is the one from h to x.
        if (arc_cap_[a ^ 1] > RESIDUAL_EPS && dist_[h] == UNLABELLED) {
          dist_[h] = dist_[x] + 1;
          queue.push_back(static_cast<std::uint32_t>(h));
        }
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (terminal_cap_[i] < -RESIDUAL_EPS) {
      dist_[i] = 1;
      queue.push_back(static_cast<std::uint32_t>(i));
    }
  }
  expand();
  for (std::size_t i = 0; i < n; ++i) {
    if (dist_[i] == UNLABELLED && source_residual[i] > RESIDUAL_EPS) {
      dist_[i] = source_label + 1;
      queue.push_back(static_cast<std::uint32_t>(i));
    }
  }
  expand();
}

bool Graph::push_relabel(Cancel cancel) {
  solver_ = Solver::PushRelabel;
  const std::size_t n = terminal_cap_.size();
  const std::size_t m = arc_head_.size();
  const auto nn = static_cast<std::uint32_t>(n);
  std::vector<float> source_residual(n, 0.0f);
  std::vector<double> excess(n, 0.0);
  // Saturates the source links up front: the whole source residual becomes excess at the node.
  // From here source_residual is what can still be handed back, and terminal_cap_ holds just sink
  // capacity until flow returns.
  for (std::size_t i = 0; i < n; ++i) {
    active_[i] = 0;
    if (terminal_cap_[i] > RESIDUAL_EPS) {
      source_residual[i] = terminal_cap_[i];
      excess[i] = terminal_cap_[i];
      terminal_cap_[i] = 0.0f;
    }
  }
  global_relabel(nn + 2, source_residual);
  std::vector<std::int32_t>& current = parent_;
  NodeQueue queue(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (excess[i] > EPS64) {
      active_[i] = 1;
      queue.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // Amount of arc scanning after which labels are rebuilt. With 4096 nodes and 32768 arcs it is
  // 4096 + 65536 = 69632.
  const std::uint64_t relabel_work = static_cast<std::uint64_t>(n) + 2 * static_cast<std::uint64_t>(m);
  std::uint64_t work = 0, taken = 0;
  float* cap = arc_cap_.data();
  const std::int32_t* head = arc_head_.data();
  const std::int32_t* next = arc_next_.data();

  while (!queue.empty()) {
    const std::uint32_t x = queue.pop_front();
    active_[x] = 0;
    // On cancellation parent_ still holds arc cursors, so is_source_side has no meaning
    // afterwards.
    if (++taken % 1024 == 0 && cancel()) return false;
    while (excess[x] > EPS64) {
      if (dist_[x] == 1 && terminal_cap_[x] < -RESIDUAL_EPS) {
        const auto d = static_cast<float>(std::min(excess[x], static_cast<double>(-terminal_cap_[x])));
        terminal_cap_[x] += d;
        excess[x] -= d;
        flow_ += d;
        if (!(excess[x] > EPS64)) break;
      }
      // Label nn + 3 is one above the source, so the excess goes back there. Restoring
      // terminal_cap_ makes the node a starting point of the final reachability search.
      if (dist_[x] == nn + 3 && source_residual[x] > RESIDUAL_EPS) {
        const auto d = static_cast<float>(std::min(excess[x], static_cast<double>(source_residual[x])));
        source_residual[x] -= d;
        terminal_cap_[x] += d;
        excess[x] -= d;
        if (!(excess[x] > EPS64)) break;
      }
      bool drained = false;
      while (current[x] != NONE) {
        const std::int32_t a = current[x];
        const std::int32_t h = head[a];
        // Flow moves exactly one label downhill. UNLABELLED is ruled out first because adding 1 to
        // it would wrap to 0.
        if (cap[a] > RESIDUAL_EPS && dist_[h] != UNLABELLED && dist_[h] + 1 == dist_[x]) {
          const auto d = static_cast<float>(std::min(excess[x], static_cast<double>(cap[a])));
          cap[a] -= d;
          cap[a ^ 1] += d;
          excess[x] -= d;
          excess[h] += d;
          if (excess[h] > EPS64 && !active_[h]) {
            active_[h] = 1;
            queue.push_back(static_cast<std::uint32_t>(h));
          }
          ++work;
          // The cursor stays on this arc, which may still have residual for the next visit.
          if (!(excess[x] > EPS64)) {
            drained = true;
            break;
          }
          current[x] = next[a];
        } else {
          current[x] = next[a];
          ++work;
        }
      }
      if (drained) break;
      // Relabel to one above the lowest residual neighbour, with the sink counted as 0 and the
      // source as nn + 2. Neighbours at 4 and 7 give label 5, which makes the arc to the first
      // usable.
      std::uint32_t candidate = UNLABELLED;
      if (source_residual[x] > RESIDUAL_EPS) candidate = nn + 2;
      if (terminal_cap_[x] < -RESIDUAL_EPS) candidate = 0;
      for (std::int32_t a = first_arc_[x]; a != NONE; a = next[a]) {
        ++work;
        if (cap[a] > RESIDUAL_EPS && dist_[head[a]] != UNLABELLED) candidate = std::min(candidate, dist_[head[a]]);
      }
      // No residual way out exists, so the excess stays where it is.
      if (candidate == UNLABELLED) break;
      dist_[x] = candidate + 1;
      current[x] = first_arc_[x];
    }
    if (work >= relabel_work) {
      global_relabel(nn + 2, source_residual);
      work = 0;
    }
  }

  // Replaces the cursors with the cut description: nodes reachable from a remaining source
  // residual become source side, the rest stay at NONE. TERMINAL is a mere mark here, not a real
  // tree root, so parent_ cannot be walked as it is in bk.
  std::fill(parent_.begin(), parent_.end(), NONE);
  std::fill(tree_.begin(), tree_.end(), 1);
  NodeQueue reach(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (terminal_cap_[i] > RESIDUAL_EPS) {
      parent_[i] = TERMINAL;
      tree_[i] = 0;
      reach.push_back(static_cast<std::uint32_t>(i));
    }
  }
  while (!reach.empty()) {
    const std::uint32_t x = reach.pop_front();
    for (std::int32_t a = first_arc_[x]; a != NONE; a = next[a]) {
      const std::int32_t h = head[a];
      if (cap[a] > RESIDUAL_EPS && parent_[h] == NONE) {
        parent_[h] = TERMINAL;
        tree_[h] = 0;
        reach.push_back(static_cast<std::uint32_t>(h));
      }
    }
  }
  return true;
}

}  // namespace ostrel::algo::segment::maxflow
