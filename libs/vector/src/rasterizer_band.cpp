#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "ostrel/vector/raster.hpp"
#include "rasterizer_row.hpp"

namespace ostrel::vector::raster {
namespace {

using detail::add_winding;
using detail::BandEdge;
using detail::combine;
using detail::inside;
using detail::kMaxDepth;
using detail::Least;
using detail::Shift;

// Orders doubles as the IEEE total order does (−0 before +0), as signed integers.
std::int64_t total_order_key(double d) {
  const auto k = std::bit_cast<std::int64_t>(d);
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

BandEdge band_edge(const Edge& e, std::uint32_t index) {
  return {
      0, 0, 0, e.x_top, e.y_top, e.y_bottom, e.dxdy, index, e.component | (e.winding < 0 ? 0x80000000u : 0u)};
}

void place(BandEdge& b, double y_a, double y_b) {
  b.x_a = b.x_top + (y_a - b.y_top) * b.dxdy;
  b.x_b = b.x_top + (y_b - b.y_top) * b.dxdy;
  b.key = total_order_key((b.x_a + b.x_b) / 2);
}

// Where the band list was last placed. A band that starts where the last one started or ended finds
// x_a already computed (the same formula at the same y gives the same bits).
enum class Reuse { None, Top, Bottom };

Reuse reuse_for(double last_a, double last_b, double y_a) {
  if (last_a == y_a) return Reuse::Top;
  if (last_b == y_a) return Reuse::Bottom;
  return Reuse::None;
}

template <Reuse R>
void place_from(BandEdge& b, double y_a, double y_b) {
  if constexpr (R == Reuse::None) b.x_a = b.x_top + (y_a - b.y_top) * b.dxdy;
  if constexpr (R == Reuse::Bottom) b.x_a = b.x_b;
  b.x_b = b.x_top + (y_b - b.y_top) * b.dxdy;
  b.key = total_order_key((b.x_a + b.x_b) / 2);
}

// Band edges in order of x_mid; the edge index breaks ties. Edges are gathered in edge order, so this
// is the stable order, and being a total order it does not depend on the sorting method.
constexpr auto band_less = [](const BandEdge& a, const BandEdge& b) {
  return a.key < b.key || (a.key == b.key && a.edge < b.edge);
};

// Gives the band edges their positions in the band from y_a to y_b and sorts them, keeping only those
// `keep` accepts. Consecutive bands keep nearly the same order (only edges that crossed swap), so each
// edge is inserted into the sorted part as soon as it is placed; a badly shuffled list goes to the
// general sort instead.
template <Reuse R, class Keep>
void place_and_sort_from(std::vector<BandEdge>& v, double y_a, double y_b, Keep keep) {
  const std::size_t n = v.size();
  std::size_t kept = 0;
  std::size_t budget = 4 * n + 64;
  std::size_t i = 0;
  for (; i < n; ++i) {
    BandEdge b = v[i];
    if (!keep(b)) continue;
    place_from<R>(b, y_a, y_b);
    std::size_t j = kept;
    while (j > 0 && band_less(b, v[j - 1])) {
      v[j] = v[j - 1];
      --j;
      if (--budget == 0) break;
    }
    v[j] = b;
    ++kept;
    if (budget == 0) {
      ++i;
      break;
    }
  }
  if (i < n) {
    for (; i < n; ++i) {
      BandEdge b = v[i];
      if (!keep(b)) continue;
      place_from<R>(b, y_a, y_b);
      v[kept++] = b;
    }
    v.resize(kept);
    std::sort(v.begin(), v.end(), band_less);
    return;
  }
  v.resize(kept);
}

template <class Keep>
void place_and_sort(std::vector<BandEdge>& v, Reuse reuse, double y_a, double y_b, Keep keep) {
  switch (reuse) {
    case Reuse::Top:
      return place_and_sort_from<Reuse::Top>(v, y_a, y_b, keep);
    case Reuse::Bottom:
      return place_and_sort_from<Reuse::Bottom>(v, y_a, y_b, keep);
    case Reuse::None:
      return place_and_sort_from<Reuse::None>(v, y_a, y_b, keep);
  }
}

// Inserts the last `joined` band edges, already placed, into the sorted rest.
void merge_joined(std::vector<BandEdge>& v, std::size_t joined) {
  if (joined == 0) return;
  if (joined > 16 && joined > (v.size() - joined) / 4) {
    std::sort(v.begin(), v.end(), band_less);
    return;
  }
  for (std::size_t i = v.size() - joined; i < v.size(); ++i) {
    const BandEdge b = v[i];
    std::size_t j = i;
    while (j > 0 && band_less(b, v[j - 1])) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = b;
  }
}

// Where to split the band from y_a to y_b among the n band edges b (in band order): at the crossing of
// a neighbouring pair whose edges cross inside the band, the middle one by height, so that each part
// keeps about half of the crossings. False when no neighbours cross.
bool find_crossing(const BandEdge* b, std::size_t n, double y_a, double y_b, std::vector<double>& heights,
                   double& split) {
  heights.clear();
  const double t = y_b - y_a;
  for (std::size_t k = 1; k < n; ++k) {
    const double da = b[k - 1].x_a - b[k].x_a;
    const double db = b[k - 1].x_b - b[k].x_b;
    if (!(da > 1e-9 || db > 1e-9)) continue;
    double f = std::fabs(da - db) > 1e-15 ? da / (da - db) : 0.5;
    f = std::clamp(f, 0.0, 1.0);
    const double y = y_a + t * f;
    heights.push_back(y > y_a + 1e-9 && y < y_b - 1e-9 ? y : (y_a + y_b) / 2);
  }
  if (heights.empty()) return false;
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  split = *middle;
  return true;
}

// Fills `least` with, for every position k of the n band edges b, the least x_a and x_b from k on.
void least_from(const BandEdge* b, std::size_t n, std::vector<Least>& least) {
  least.resize(n);
  Least l{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (std::size_t k = n; k-- > 0;) {
    l = {std::min(l.x_a, b[k].x_a), std::min(l.x_b, b[k].x_b)};
    least[k] = l;
  }
}

// The end of the block of band edges that starts at k: the shortest run after which every later
// edge lies right of every edge of the run, at the band's top and at its bottom. Edges of different
// blocks do not cross inside the band.
std::size_t block_end(const BandEdge* b, const Least* least, std::size_t n, std::size_t k) {
  double most_a = b[k].x_a;
  double most_b = b[k].x_b;
  std::size_t e = k + 1;
  for (; e < n && (most_a - least[e].x_a > 1e-9 || most_b - least[e].x_b > 1e-9); ++e) {
    most_a = std::max(most_a, b[e].x_a);
    most_b = std::max(most_b, b[e].x_b);
  }
  return e;
}

// The inside test carried from left to right across a band.
struct Walk {
  std::int32_t only;          // the counter when there is a single component
  std::int64_t inside_count;  // components inside, when every op is Combine
  bool state;                 // covered, after inversion
};

// Accumulates the band edges of one band of a column into its cells.
//
// Where edges cross inside the band, the band is split at the crossing and each part is sorted and
// walked again. Only the block of edges that cross each other needs that: an edge that crosses no
// other keeps the same edges left of it over the whole band, so it adds its share of the whole band
// at once, and the edges of a block start each part from the same winding, that of the edges before
// the block.
class BandWalk {
 public:
  BandWalk(const Rasterizer& r, RowState& st, std::int64_t x0)
      : components_(r.components()),
        inverted_(r.inverted()),
        union_only_(r.union_only()),
        first_rule_(components_.empty() ? FillRule::NonZero : components_[0].fill_rule),
        st_(st),
        left_(static_cast<double>(x0)),
        width_(static_cast<double>(st.width)) {}

  // Walks the n band edges b (in band order, placed at y_a and y_b) at crossing depth `depth`.
  void walk(const BandEdge* b, std::size_t n, std::uint32_t depth, double y_a, double y_b, Walk& w) const {
    const double t = y_b - y_a;
    std::vector<Least>& least = st_.least[depth];
    least_from(b, n, least);
    for (std::size_t k = 0; k < n;) {
      const std::size_t e = block_end(b, least.data(), n, k);
      double split = 0;
      if (e - k >= 2 && depth < kMaxDepth && !covered_throughout(b + k, e - k, w) &&
          find_crossing(b + k, e - k, y_a, y_b, st_.heights, split)) {
        cross(b + k, e - k, depth + 1, y_a, split, y_b, w);
        k = e;
        continue;
      }
      for (; k < e; ++k) step(b[k], t, w);
    }
  }

 private:
  // Whether the walk stays inside across a block in whatever order its edges come: then none of them
  // changes the state, and where they cross does not matter. Decided for a single NonZero component,
  // whose counter cannot reach zero when the block's windings of one sign do not cover the counter.
  bool covered_throughout(const BandEdge* block, std::size_t n, const Walk& w) const {
    if (components_.size() != 1 || first_rule_ != FillRule::NonZero) return false;
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (std::size_t k = 0; k < n; ++k) (block[k].winding() < 0 ? down : up) += 1;
    return w.only - down > 0 || w.only + up < 0;
  }

  // Walks a block of n edges over the two parts of its band, each from the winding before the block.
  void cross(const BandEdge* block, std::size_t n, std::uint32_t depth, double y_a, double split, double y_b,
             Walk& w) const {
    std::vector<BandEdge>& part = st_.parts[depth];
    const Walk before = w;
    const double bounds[3] = {y_a, split, y_b};
    for (int half = 0; half < 2; ++half) {
      if (half == 1) {
        undo(block, n);
        w = before;
      }
      const double top = bounds[half];
      const double bottom = bounds[half + 1];
      if (!(bottom - top > 1e-12)) {
        // Too thin to add anything; the walk still passes the block's edges.
        for (std::size_t k = 0; k < n; ++k) step(block[k], 0.0, w);
        continue;
      }
      // The block keeps nearly its order from one part to the next: only the edges that cross there
      // swap.
      part.assign(block, block + n);
      place_and_sort(part, half == 0 ? Reuse::Top : Reuse::None, top, bottom,
                     [](const BandEdge&) { return true; });
      walk(part.data(), n, depth, top, bottom, w);
    }
  }

  // Takes the windings of a block's edges back out of the component counters.
  void undo(const BandEdge* block, std::size_t n) const {
    if (components_.size() <= 1) return;
    for (std::size_t k = 0; k < n; ++k) {
      std::int32_t& counter = st_.counters[block[k].component()];
      counter = add_winding(counter, -block[k].winding());
    }
  }

  // Passes one edge: updates the inside test and, when the state changes, adds the edge's share of
  // the band of height t.
  void step(const BandEdge& be, double t, Walk& w) const {
    const std::size_t ncomp = components_.size();
    bool in;
    if (ncomp == 1) {
      w.only = add_winding(w.only, be.winding());
      in = inside(first_rule_, w.only);
    } else if (union_only_) {
      std::int32_t& counter = st_.counters[be.component()];
      const FillRule rule = components_[be.component()].fill_rule;
      const bool before = inside(rule, counter);
      counter = add_winding(counter, be.winding());
      w.inside_count += static_cast<int>(inside(rule, counter)) - static_cast<int>(before);
      in = w.inside_count > 0;
    } else {
      st_.counters[be.component()] = add_winding(st_.counters[be.component()], be.winding());
      in = inside(first_rule_, st_.counters[0]);
      for (std::size_t c = 1; c < ncomp; ++c) {
        in = combine(components_[c].op, in, inside(components_[c].fill_rule, st_.counters[c]));
      }
    }
    const bool new_state = in != inverted_;
    if (new_state == w.state) return;
    w.state = new_state;
    if (t == 0.0) return;
    const double amount = new_state ? t : -t;
    double x_lo = std::min(be.x_a, be.x_b) - left_;
    const double x_hi = std::max(be.x_a, be.x_b) - left_;
    const double span = x_hi - x_lo;
    if (x_lo < 0) {
      // An edge this close to vertical counts as wholly left of the column; letting it continue
      // from x = 0 would add its share to cell 0 a second time.
      if (span <= 1e-12) {
        st_.add(0, amount);
        return;
      }
      st_.add(0, amount * (std::min(x_hi, 0.0) - x_lo) / span);
      if (x_hi <= 0) return;
      x_lo = 0;
    }
    if (x_lo >= width_) return;
    if (span <= 1e-12) {
      const double v = std::floor(x_lo);
      const double f = x_lo - v;
      const auto cell = static_cast<std::int64_t>(v);
      st_.add(cell, amount * (1 - f));
      st_.add(cell + 1, amount * f);
      return;
    }
    const double x_end = std::min(x_hi, width_);
    // A whole cell's share, amount × 1 / span to the bit: only the end cells need a division.
    const double per_cell = amount / span;
    double x = x_lo;
    while (x < x_end) {
      const double v = std::floor(x);
      const double nx = std::min(v + 1, x_end);
      const double c = nx - x == 1.0 ? per_cell : amount * (nx - x) / span;
      const double r = (x + nx) / 2 - v;
      const auto cell = static_cast<std::int64_t>(v);
      st_.add(cell, (1 - r) * c);
      st_.add(cell + 1, r * c);
      x = nx;
    }
  }

  std::span<const Component> components_;
  bool inverted_;
  bool union_only_;
  FillRule first_rule_;
  RowState& st_;
  double left_;
  double width_;
};

}  // namespace

// Gathers the band edges from every member of the column; also rebuilds the pending list for later
// bands.
void Rasterizer::collect_all(RowState& st, double mid, double y_a, double y_b) const {
  st.band.clear();
  st.pending.clear();
  for (std::uint32_t i : st.members) {
    BandEdge b = band_edge(edges_[i], i);
    if (st.member(b, mid)) {
      place(b, y_a, y_b);
      st.band.push_back(b);
    } else if (b.y_top > mid) {
      st.pending.push_back(i);
    }
  }
  std::sort(st.band.begin(), st.band.end(), band_less);
  st.placed_a = y_a;
  st.placed_b = y_b;
}

// Band midpoints only grow from one unsplit band to the next, so an edge that has left the bands never
// returns and one that has not yet entered is among the pending edges.
void Rasterizer::refresh_members(RowState& st, double mid, double y_a, double y_b) const {
  place_and_sort(st.band, reuse_for(st.placed_a, st.placed_b, y_a), y_a, y_b,
                 [&](const BandEdge& b) { return st.member(b, mid); });
  st.placed_a = y_a;
  st.placed_b = y_b;
  const std::size_t kept = st.band.size();
  std::size_t waiting = 0;
  for (std::uint32_t i : st.pending) {
    BandEdge b = band_edge(edges_[i], i);
    if (st.member(b, mid)) {
      place(b, y_a, y_b);
      st.band.push_back(b);
    } else if (!(b.y_bottom < mid)) {
      st.pending[waiting++] = i;
    }
  }
  st.pending.resize(waiting);
  merge_joined(st.band, st.band.size() - kept);
}

void Rasterizer::band(std::int64_t x0, RowState& st, std::uint32_t depth, double y_a, double y_b) const {
  // The shifts lie on split values, never inside a band: those up to its top hold for all of it.
  const std::vector<Shift>& left = st.left;
  while (st.left_applied < left.size() && left[st.left_applied].y <= y_a) {
    shift_left(st, left[st.left_applied].component, left[st.left_applied].delta);
    ++st.left_applied;
  }
  const double t = y_b - y_a;
  if (t <= 1e-12) return;
  const double mid = (y_a + y_b) / 2;
  // Within one band between consecutive split values every strictly interior midpoint selects the
  // same edges, so the list only needs new positions. A midpoint rounded onto the band's border (huge
  // coordinates) can select others: gather that band, and those after it, from scratch.
  if (!(y_a < mid && mid < y_b)) {
    collect_all(st, mid, y_a, y_b);
    st.regather = true;
  } else if (st.regather) {
    collect_all(st, mid, y_a, y_b);
    st.regather = false;
  } else {
    refresh_members(st, mid, y_a, y_b);
  }
  // The walk starts from the winding of the edges left of the column.
  Walk w{st.counters[0], st.inside_count, st.left_in != inverted_};
  if (w.state) st.add(0, t);
  if (st.band.empty()) return;
  BandWalk(*this, st, x0).walk(st.band.data(), st.band.size(), depth, y_a, y_b, w);
  // The counters hold the winding left of the column again.
  if (components_.size() > 1) {
    for (const BandEdge& be : st.band) {
      std::int32_t& counter = st.counters[be.component()];
      counter = add_winding(counter, -be.winding());
    }
  }
}

}  // namespace ostrel::vector::raster
