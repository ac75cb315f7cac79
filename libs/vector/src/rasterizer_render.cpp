#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::raster {
namespace {

constexpr std::uint32_t kMaxDepth = 24;
constexpr std::uint32_t kChunkRows = 32;
constexpr std::uint64_t kSequentialPixels = 65536;
constexpr unsigned kBlockShift = 6;
constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;

float coverage_of(float sum) {
  return sum < 1e-6f ? 0.0f : std::min(sum, 1.0f);
}

// Orders doubles as the IEEE total order does (−0 before +0), as signed integers.
std::int64_t total_order_key(double d) {
  const auto k = std::bit_cast<std::int64_t>(d);
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

// An edge crossing the current band: its x at the band's top and bottom and their mean, with a copy of
// the edge's own data so that the band loops walk one contiguous array.
struct BandEdge {
  double x_a;
  double x_b;
  std::int64_t key;  // the mean of x_a and x_b, in total order
  double x_top;
  double y_top;
  double y_bottom;
  double dxdy;
  std::uint32_t edge;
  // The component index, with the top bit set for an upward edge: the record then fills one cache line.
  std::uint32_t component_and_sign;

  std::uint32_t component() const { return component_and_sign & 0x7fffffffu; }
  std::int32_t winding() const { return (component_and_sign >> 31) != 0 ? -1 : 1; }
};
static_assert(sizeof(BandEdge) == 64);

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
bool band_less(const BandEdge& a, const BandEdge& b) {
  return a.key < b.key || (a.key == b.key && a.edge < b.edge);
}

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

bool inside(FillRule rule, std::int32_t counter) {
  return rule == FillRule::NonZero ? counter != 0 : (counter & 1) != 0;
}

std::int32_t add_winding(std::int32_t counter, std::int32_t w) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(w));
}

}  // namespace

// Working state of one rendering call; never shared between threads.
struct RowState {
  std::vector<std::uint32_t> active;   // edges crossing the row, in edge order
  std::vector<std::uint32_t> pending;  // active edges that may still enter a later band
  std::vector<double> splits;
  std::vector<BandEdge> band;  // the edges of the current band, sorted
  std::vector<std::int32_t> counters;
  std::vector<float> acc;
  std::int64_t width = 0;
  double y = 0;
  double placed_a = std::numeric_limits<double>::quiet_NaN();  // the band the list was last placed for
  double placed_b = std::numeric_limits<double>::quiet_NaN();
  // The band list must be gathered afresh from the active edges rather than carried over.
  bool regather = true;
  // One flag per block of cells written since the row was cleared; the other blocks are still zero.
  std::vector<std::uint8_t> touched;

  void add(std::int64_t cell, double v) {
    const auto c = static_cast<std::size_t>(cell);
    acc[c] += static_cast<float>(v);
    touched[c >> kBlockShift] = 1;
  }
  bool member(const BandEdge& b, double mid) const {
    return b.y_top < y + 1 && b.y_bottom > y && b.y_top <= mid && mid <= b.y_bottom;
  }
};

namespace {

// The first neighbouring pair, in band order, whose edges cross inside the band: where to split it.
bool find_crossing(const RowState& st, double y_a, double y_b, double& split) {
  const BandEdge* b = st.band.data();
  for (std::size_t k = 1, n = st.band.size(); k < n; ++k) {
    const double da = b[k - 1].x_a - b[k].x_a;
    const double db = b[k - 1].x_b - b[k].x_b;
    if (!(da > 1e-9 || db > 1e-9)) continue;
    const double t = y_b - y_a;
    double f = std::fabs(da - db) > 1e-15 ? da / (da - db) : 0.5;
    f = std::clamp(f, 0.0, 1.0);
    split = y_a + t * f;
    if (!(split > y_a + 1e-9 && split < y_b - 1e-9)) split = (y_a + y_b) / 2;
    return true;
  }
  return false;
}

}  // namespace

std::vector<float> Rasterizer::render(const geom::Rect& rect) const {
  std::vector<float> out(static_cast<std::size_t>(rect.area()));
  if (rect.is_empty()) return out;
  const std::uint32_t h = rect.height();
  if (h <= kChunkRows || rect.area() <= kSequentialPixels) {
    render_into(rect, out);
    return out;
  }
  const std::size_t w = rect.width();
  const std::size_t chunks = (h + kChunkRows - 1) / kChunkRows;
  base::parallel_for(chunks, [&](std::size_t i) {
    const std::int64_t top = static_cast<std::int64_t>(rect.y0) + static_cast<std::int64_t>(i) * kChunkRows;
    const std::int64_t bottom = std::min<std::int64_t>(top + kChunkRows, rect.y1);
    const geom::Rect sub{rect.x0, static_cast<std::int32_t>(top), rect.x1, static_cast<std::int32_t>(bottom)};
    render_into(sub, std::span<float>(out.data() + i * kChunkRows * w, sub.area()));
  });
  return out;
}

void Rasterizer::render_into(const geom::Rect& rect, std::span<float> out) const {
  if (rect.is_empty()) return;
  if (!sorted_) base::panic("Rasterizer rendered before sort_edges");
  const std::size_t w = rect.width();
  const std::size_t h = rect.height();
  base::check_range(0, w * h, out.size());

  RowState st;
  st.width = static_cast<std::int64_t>(w);
  st.acc.assign(w + 1, 0.0f);
  st.touched.assign(((w + 1) >> kBlockShift) + 1, 0);
  st.counters.assign(std::max<std::size_t>(components_.size(), 1), 0);
  const std::int64_t x0 = rect.x0;
  const float outside = inverted_ ? 1.0f : 0.0f;

  const double y_first = rect.y0;
  auto next = std::lower_bound(edges_.begin(), edges_.end(), y_first,
                               [](const Edge& e, double y) { return e.y_top < y; }) -
              edges_.begin();
  for (std::ptrdiff_t i = 0; i < next; ++i) {
    if (edges_[i].y_bottom > y_first) st.active.push_back(static_cast<std::uint32_t>(i));
  }
  st.pending = st.active;
  const auto edge_count = static_cast<std::ptrdiff_t>(edges_.size());

  for (std::size_t r = 0; r < h; ++r) {
    const double y = static_cast<double>(rect.y0) + static_cast<double>(r);
    st.y = y;
    float* row = out.data() + r * w;
    std::erase_if(st.active, [&](std::uint32_t i) { return !(edges_[i].y_bottom > y); });
    for (; next < edge_count && edges_[next].y_top < y + 1; ++next) {
      if (edges_[next].y_bottom > y) {
        st.active.push_back(static_cast<std::uint32_t>(next));
        st.pending.push_back(static_cast<std::uint32_t>(next));
      }
    }
    if (st.active.empty()) {
      std::fill(row, row + w, outside);
      continue;
    }

    st.splits.clear();
    st.splits.push_back(y);
    st.splits.push_back(y + 1);
    for (std::uint32_t i : st.active) {
      const Edge& e = edges_[i];
      if (e.y_top > y && e.y_top < y + 1) st.splits.push_back(e.y_top);
      if (e.y_bottom > y && e.y_bottom < y + 1) st.splits.push_back(e.y_bottom);
    }
    std::sort(st.splits.begin(), st.splits.end());
    st.splits.erase(std::unique(st.splits.begin(), st.splits.end()), st.splits.end());
    for (std::size_t k = 0; k + 1 < st.splits.size(); ++k) band(x0, st, 0, st.splits[k], st.splits[k + 1]);

    // Untouched blocks hold zeros, which leave the running sum as it is: they take its value whole.
    float sum = 0.0f;
    for (std::size_t b = 0; b < st.touched.size(); ++b) {
      const std::size_t begin = b << kBlockShift;
      if (!st.touched[b]) {
        if (begin < w) std::fill(row + begin, row + std::min(w, begin + kBlock), coverage_of(sum));
        continue;
      }
      const std::size_t end = std::min(w, begin + kBlock);
      for (std::size_t x = begin; x < end; ++x) {
        sum += st.acc[x];
        row[x] = coverage_of(sum);
      }
      std::fill(st.acc.begin() + begin, st.acc.begin() + std::min(w + 1, begin + kBlock), 0.0f);
      st.touched[b] = 0;
    }
  }
}

// Gathers the band edges from every active edge; also rebuilds the pending list for later bands.
void Rasterizer::collect_all(RowState& st, double mid, double y_a, double y_b) const {
  st.band.clear();
  st.pending.clear();
  for (std::uint32_t i : st.active) {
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
  for (;;) {
    const double t = y_b - y_a;
    if (t <= 1e-12) return;
    const double mid = (y_a + y_b) / 2;
    // Within one band between consecutive split values every strictly interior midpoint selects the
    // same edges, so the list only needs new positions. A midpoint rounded onto the band's border (huge
    // coordinates) can select others: gather that band, and those after it, from scratch.
    if (!(y_a < mid && mid < y_b)) {
      collect_all(st, mid, y_a, y_b);
      st.regather = true;
    } else if (depth == 0) {
      if (st.regather) {
        collect_all(st, mid, y_a, y_b);
        st.regather = false;
      } else {
        refresh_members(st, mid, y_a, y_b);
      }
    } else if (st.regather) {
      collect_all(st, mid, y_a, y_b);
    } else {
      place_and_sort(st.band, reuse_for(st.placed_a, st.placed_b, y_a), y_a, y_b,
                     [](const BandEdge&) { return true; });
      st.placed_a = y_a;
      st.placed_b = y_b;
    }
    if (st.band.empty()) {
      if (inverted_) st.add(0, t);
      return;
    }

    if (depth < kMaxDepth && st.band.size() >= 2) {
      double split = 0;
      if (find_crossing(st, y_a, y_b, split)) {
        band(x0, st, depth + 1, y_a, split);
        y_a = split;
        ++depth;
        continue;
      }
    }
    accumulate(x0, st, t);
    return;
  }
}

void Rasterizer::accumulate(std::int64_t x0, RowState& st, double t) const {
  const double width = static_cast<double>(st.width);
  const std::size_t ncomp = components_.size();
  const FillRule first_rule = components_.empty() ? FillRule::NonZero : components_[0].fill_rule;
  const BandEdge* b = st.band.data();
  const std::size_t n = st.band.size();
  std::fill(st.counters.begin(), st.counters.end(), 0);
  std::int32_t only = 0;  // the counter when there is a single component
  std::int64_t inside_count = 0;
  bool state = inverted_;
  if (inverted_) st.add(0, t);
  for (std::size_t k = 0; k < n; ++k) {
    const BandEdge& be = b[k];
    bool in;
    if (ncomp == 1) {
      only = add_winding(only, be.winding());
      in = inside(first_rule, only);
    } else if (union_only_) {
      std::int32_t& counter = st.counters[be.component()];
      const FillRule rule = components_[be.component()].fill_rule;
      const bool before = inside(rule, counter);
      counter = add_winding(counter, be.winding());
      inside_count += static_cast<int>(inside(rule, counter)) - static_cast<int>(before);
      in = inside_count > 0;
    } else {
      st.counters[be.component()] = add_winding(st.counters[be.component()], be.winding());
      in = inside(first_rule, st.counters[0]);
      for (std::size_t c = 1; c < ncomp; ++c) {
        const bool hc = inside(components_[c].fill_rule, st.counters[c]);
        switch (components_[c].op) {
          case PathOp::Subtract:
            in = in && !hc;
            break;
          case PathOp::Intersect:
            in = in && hc;
            break;
          case PathOp::Exclude:
            in = in != hc;
            break;
          default:
            in = in || hc;
            break;
        }
      }
    }
    const bool new_state = in != inverted_;
    if (new_state == state) continue;
    state = new_state;
    const double st_ = new_state ? t : -t;
    double x_lo = std::min(be.x_a, be.x_b) - static_cast<double>(x0);
    const double x_hi = std::max(be.x_a, be.x_b) - static_cast<double>(x0);
    const double w = x_hi - x_lo;
    if (x_lo < 0) {
      // An edge this close to vertical counts as wholly left of the rectangle; letting it continue
      // from x = 0 would add its share to cell 0 a second time.
      if (w <= 1e-12) {
        st.add(0, st_);
        continue;
      }
      st.add(0, st_ * (std::min(x_hi, 0.0) - x_lo) / w);
      if (x_hi <= 0) continue;
      x_lo = 0;
    }
    if (x_lo >= width) continue;
    if (w <= 1e-12) {
      const double v = std::floor(x_lo);
      const double f = x_lo - v;
      const auto cell = static_cast<std::int64_t>(v);
      st.add(cell, st_ * (1 - f));
      st.add(cell + 1, st_ * f);
      continue;
    }
    const double x_end = std::min(x_hi, width);
    double x = x_lo;
    while (x < x_end) {
      const double v = std::floor(x);
      const double nx = std::min(v + 1, x_end);
      const double c = st_ * (nx - x) / w;
      const double r = (x + nx) / 2 - v;
      const auto cell = static_cast<std::int64_t>(v);
      st.add(cell, (1 - r) * c);
      st.add(cell + 1, r * c);
      x = nx;
    }
  }
}

}  // namespace ostrel::vector::raster
