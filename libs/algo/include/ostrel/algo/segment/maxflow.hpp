#pragma once
// The s-t minimum cut behind every graph-cut selection. A caller builds one graph per cut: each node
// gets a signed terminal capacity (positive: from the source, negative: to the sink), each
// neighbour pair an arc pair; it calls maxflow_with once, reads is_source_side per node and drops
// the graph. A graph belongs to one thread; several graphs may be solved at once.

#include <cstdint>
#include <vector>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::segment {

// Answers true once the work is to stop. Called from worker threads: it must be thread-safe.
using Cancel = base::FunctionRef<bool()>;

}  // namespace ostrel::algo::segment

namespace ostrel::algo::segment::maxflow {

// Residuals at or below this count as zero everywhere.
inline constexpr float RESIDUAL_EPS = 1e-5f;
inline constexpr std::int32_t NONE = -1;
inline constexpr std::int32_t TERMINAL = -2;
inline constexpr std::int32_t ORPHAN = -3;

enum class Solver : std::uint8_t { None, Bk, PushRelabel };

class Graph {
 public:
  // Room for `nodes` nodes and 2 × `edges` arcs (grid callers pass 4 × nodes edges).
  static Graph with_capacity(std::uint64_t nodes, std::uint64_t edges);

  // Arc u→v of capacity cap_uv and its reverse v→u of cap_vu. A node out of range panics.
  void add_edge(std::uint64_t u, std::uint64_t v, float cap_uv, float cap_vu);
  // Adds t-links; opposing amounts cancel into the flow at once, so the node keeps one signed
  // capacity. Several calls on one node accumulate.
  void add_terminal_caps(std::uint64_t node, float to_source, float to_sink);

  // Solves with push-relabel when the problem is large (at least 4096 nodes) and well formed
  // (finite capacities, non-negative arcs, both terminals present), else with Boykov-Kolmogorov.
  // False when `cancel` fired (asked every 1024 queue steps); the graph is then unusable.
  bool maxflow_with(Cancel cancel);
  bool bk(Cancel cancel);
  bool push_relabel(Cancel cancel);

  // After a finished solve: the node lies on the source (foreground) side of the minimum cut.
  bool is_source_side(std::uint64_t node) const;
  double flow() const noexcept { return flow_; }
  std::uint64_t node_count() const noexcept { return terminal_cap_.size(); }
  Solver last_solver() const noexcept { return solver_; }

 private:
  void global_relabel(std::uint32_t source_label, const std::vector<float>& source_residual);
  std::uint64_t check(std::uint64_t node) const;

  std::vector<std::int32_t> first_arc_;
  std::vector<float> terminal_cap_;
  std::vector<std::int32_t> parent_;
  std::vector<std::uint8_t> tree_;
  std::vector<std::uint32_t> stamp_;
  std::vector<std::uint32_t> dist_;
  std::vector<std::uint8_t> active_;
  std::vector<std::int32_t> arc_head_;
  std::vector<std::int32_t> arc_next_;
  std::vector<float> arc_cap_;
  double flow_ = 0.0;
  Solver solver_ = Solver::None;
};

}  // namespace ostrel::algo::segment::maxflow
