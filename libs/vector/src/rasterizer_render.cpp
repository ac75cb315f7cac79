#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/raster.hpp"
#include "rasterizer_row.hpp"

namespace ostrel::vector::raster {
namespace {

using detail::add_winding;
using detail::combine;
using detail::inside;
using detail::kBlockShift;
using detail::kMaxDepth;
using detail::row_extent;
using detail::RowSpan;
using detail::Shift;

constexpr std::uint32_t kChunkRows = 32;
constexpr std::uint64_t kSequentialPixels = 65536;
// A row is cut into columns while that cuts the band work (members × bands) of its columns, down to
// columns whose work stays below this.
constexpr std::uint64_t kColumnWork = 1024;
// Halving a width of at most 2^32 pixels never goes deeper.
constexpr std::size_t kColumnLevels = 40;
// A row with fewer edge ends than this is banded whole.
constexpr std::uint64_t kClusterEnds = 8;

// The band work of a column: every member is placed in every band of its column, and each end
// splits a band; gathering and sorting the members costs a few bands more.
std::uint64_t column_work(std::uint64_t members, std::uint64_t ends) {
  return members * (ends + 5);
}

// `spans` into `out` by the cell of their left ends within a row `width` cells wide from `left`:
// a radix sort, two passes for rows up to 65,536 cells, in the same order for equal cells.
void sort_by_cell(const std::vector<RowSpan>& spans, double left, std::int64_t width,
                  std::vector<std::uint32_t>& cells, std::vector<RowSpan>& scratch,
                  std::vector<RowSpan>& out) {
  const std::size_t n = spans.size();
  cells.resize(2 * n);
  std::uint32_t most = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = std::floor(spans[i].lo - left);
    const auto cell =
        static_cast<std::uint32_t>(c <= 0 ? 0 : std::min<double>(c, static_cast<double>(width - 1)));
    cells[i] = cell;
    most = std::max(most, cell);
  }
  out.assign(spans.begin(), spans.end());
  scratch.resize(n);
  std::uint32_t* key = cells.data();
  std::uint32_t* key_to = cells.data() + n;
  for (unsigned shift = 0; shift < 32 && (most >> shift) != 0; shift += 8) {
    std::size_t count[257] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[((key[i] >> shift) & 0xff) + 1];
    for (std::size_t d = 1; d < 257; ++d) count[d] += count[d - 1];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(key[i] >> shift) & 0xff]++;
      scratch[at] = out[i];
      key_to[at] = key[i];
    }
    out.swap(scratch);
    std::swap(key, key_to);
  }
}

float coverage_of(float sum) {
  return sum < 1e-6f ? 0.0f : std::min(sum, 1.0f);
}

// The shifts an edge wholly left of a column makes within the row from y to y + 1: its winding from
// its top (or the row's top) and back at its bottom when that lies inside the row.
void push_shifts(std::vector<Shift>& out, const Edge& e, double y) {
  out.push_back({e.y_top > y ? e.y_top : y, e.component, e.winding});
  if (e.y_bottom < y + 1) out.push_back({e.y_bottom, e.component, -e.winding});
}

// Orders the shifts by height and sums those at the same height for the same component, dropping
// the sums of zero: where one edge of a polygon ends and the next begins, nothing changes.
void settle(std::vector<Shift>& v) {
  std::sort(v.begin(), v.end(), [](const Shift& a, const Shift& b) {
    return a.y < b.y || (a.y == b.y && a.component < b.component);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size();) {
    Shift s = v[i];
    for (++i; i < v.size() && v[i].y == s.y && v[i].component == s.component; ++i) {
      s.delta = add_winding(s.delta, v[i].delta);
    }
    if (s.delta != 0) v[kept++] = s;
  }
  v.resize(kept);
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
  st.row_width = static_cast<std::int64_t>(w);
  st.acc.assign(w + 1, 0.0f);
  st.touched.assign(((w + 1) >> kBlockShift) + 1, 0);
  st.counters.assign(std::max<std::size_t>(components_.size(), 1), 0);
  st.spans.resize(kColumnLevels);
  st.parts.resize(kMaxDepth + 1);
  st.least.resize(kMaxDepth + 1);
  const std::int64_t x0 = rect.x0;
  const float outside = inverted_ ? 1.0f : 0.0f;

  const double y_first = rect.y0;
  auto next = std::lower_bound(edges_.begin(), edges_.end(), y_first,
                               [](const Edge& e, double y) { return e.y_top < y; }) -
              edges_.begin();
  for (std::ptrdiff_t i = 0; i < next; ++i) {
    if (edges_[i].y_bottom > y_first) st.active.push_back(static_cast<std::uint32_t>(i));
  }
  const auto edge_count = static_cast<std::ptrdiff_t>(edges_.size());

  for (std::size_t r = 0; r < h; ++r) {
    const double y = static_cast<double>(rect.y0) + static_cast<double>(r);
    st.y = y;
    float* row = out.data() + r * w;
    std::erase_if(st.active, [&](std::uint32_t i) { return !(edges_[i].y_bottom > y); });
    for (; next < edge_count && edges_[next].y_top < y + 1; ++next) {
      if (edges_[next].y_bottom > y) st.active.push_back(static_cast<std::uint32_t>(next));
    }
    if (st.active.empty()) {
      std::fill(row, row + w, outside);
      st.carried = false;
      continue;
    }
    render_row(x0, st, row);
  }
}

// Sorts the row's active edges out against the rectangle (x0 … x0 + width) and renders the row.
void Rasterizer::render_row(std::int64_t x0, RowState& st, float* row) const {
  const double y = st.y;
  const double left = static_cast<double>(x0);
  const double right = static_cast<double>(x0 + st.row_width);
  std::vector<RowSpan>& spans = st.spans[0];
  spans.clear();
  st.left.clear();
  for (std::uint32_t i : st.active) {
    const Edge& e = edges_[i];
    const auto [lo, hi] = row_extent(e.x_top, e.y_top, e.y_bottom, e.dxdy, y);
    if (lo >= right) continue;
    if (hi <= left) {
      push_shifts(st.left, e, y);
      continue;
    }
    const auto ends =
        static_cast<std::uint32_t>(e.y_top > y) + static_cast<std::uint32_t>(e.y_bottom < y + 1);
    spans.push_back({lo, hi, i, ends});
  }
  settle(st.left);
  st.by_hi.clear();
  st.absorbed = 0;
  if (render_clusters(x0, st, row)) return;
  column(x0, st, 0, 0, st.row_width, row);
}

// A row whose edges end at many heights is cut where nothing passes: between runs of edges whose
// parts of the row do not overlap, no edge crosses another and the winding is constant across, so
// each run is banded on its own and an edge end splits only the bands of its run. A run crowded
// enough is cut further by its median. False when the row is better banded whole: its bands then
// are few, and the band list carries over from the row above.
bool Rasterizer::render_clusters(std::int64_t x0, RowState& st, float* row) const {
  const std::vector<RowSpan>& spans = st.spans[0];
  std::uint64_t ends = 0;
  for (const RowSpan& s : spans) ends += s.ends;
  if (ends < kClusterEnds || spans.size() < 2) return false;
  st.carried = false;
  const double left = static_cast<double>(x0);
  const std::int64_t width = st.row_width;
  // By the cell of the left end, so that the runs come out in order. Absorbing takes every edge of
  // the runs before a run whatever their order, as all of them end left of it.
  std::vector<RowSpan>& order = st.by_hi;
  sort_by_cell(spans, left, width, st.cells, st.scratch_spans, order);
  std::vector<RowSpan>& members = st.spans[1];
  std::int64_t c0 = 0;
  for (std::size_t k = 0; k < order.size();) {
    double most = order[k].hi;
    std::size_t j = k + 1;
    std::int64_t c1 = width;
    for (; j < order.size(); ++j) {
      const double cell = std::floor(order[j].lo - left);
      if (cell > static_cast<double>(c0) && most <= left + cell) {
        c1 = static_cast<std::int64_t>(cell);
        break;
      }
      most = std::max(most, order[j].hi);
    }
    absorb_left(st, left + static_cast<double>(c0));
    members.assign(order.begin() + static_cast<std::ptrdiff_t>(std::max(st.absorbed, k)),
                   order.begin() + static_cast<std::ptrdiff_t>(j));
    std::uint64_t run_ends = 0;
    for (const RowSpan& m : members) run_ends += m.ends;
    if (column_work(members.size(), run_ends) > kColumnWork) {
      // Cut further: the columns inside absorb this run's edges as they pass them, by right end.
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(st.absorbed),
                order.begin() + static_cast<std::ptrdiff_t>(j),
                [](const RowSpan& a, const RowSpan& b) { return a.hi < b.hi; });
      column(x0, st, 1, c0, c1, row);
    } else {
      leaf(x0, st, 1, c0, c1, row);
    }
    c0 = c1;
    k = j;
  }
  return true;
}

// Renders the cells c0 … c1 of the row, whose members are st.spans[depth]; halves the column while
// that cuts the band work.
void Rasterizer::column(std::int64_t x0, RowState& st, std::size_t depth, std::int64_t c0, std::int64_t c1,
                        float* row) const {
  const std::vector<RowSpan>& spans = st.spans[depth];
  if (c1 - c0 >= 2 && !spans.empty() && depth + 1 < kColumnLevels) {
    // Every member is placed in every band of its column, and each end splits a band; gathering and
    // sorting the members costs a few bands more, and so does each cut of a column in two.
    const auto work = column_work;
    std::uint64_t ends = 0;
    for (const RowSpan& s : spans) ends += s.ends;
    const std::uint64_t whole = work(spans.size(), ends);
    if (whole > kColumnWork) {
      // Cut at the member in the middle, by the centres of their parts of the row: the halves get
      // about half of the members each, wherever in the column they crowd.
      st.centres.clear();
      for (const RowSpan& s : spans) st.centres.push_back(s.lo / 2 + s.hi / 2);
      const auto middle = st.centres.begin() + static_cast<std::ptrdiff_t>(st.centres.size() / 2);
      std::nth_element(st.centres.begin(), middle, st.centres.end());
      const double centre = std::floor(*middle) - static_cast<double>(x0);
      const std::int64_t cm = centre <= static_cast<double>(c0)       ? c0 + 1
                              : centre >= static_cast<double>(c1 - 1) ? c1 - 1
                                                                      : static_cast<std::int64_t>(centre);
      const double xm = static_cast<double>(x0 + cm);
      std::uint64_t m_left = 0, e_left = 0, m_right = 0, e_right = 0;
      for (const RowSpan& s : spans) {
        if (s.lo < xm) {
          ++m_left;
          e_left += s.ends;
        }
        if (s.hi > xm) {
          ++m_right;
          e_right += s.ends;
        }
      }
      if (work(m_left, e_left) + work(m_right, e_right) + 4 * spans.size() < whole) {
        if (depth == 0) {
          st.carried = false;
          // The row's members by their right ends, for handing them to the columns they lie left of.
          st.by_hi = spans;
          std::sort(st.by_hi.begin(), st.by_hi.end(),
                    [](const RowSpan& a, const RowSpan& b) { return a.hi < b.hi; });
        }
        std::vector<RowSpan>& half = st.spans[depth + 1];
        half.clear();
        for (const RowSpan& s : spans) {
          if (s.lo < xm) half.push_back(s);
        }
        column(x0, st, depth + 1, c0, cm, row);
        half.clear();
        for (const RowSpan& s : spans) {
          if (s.hi > xm) half.push_back(s);
        }
        column(x0, st, depth + 1, cm, c1, row);
        return;
      }
    }
  }
  leaf(x0, st, depth, c0, c1, row);
}

// Adds to the shifts the edges of the row that end left of x, in the order of their right ends:
// columns come from left to right, so what lies left of one lies left of every later one.
void Rasterizer::absorb_left(RowState& st, double x) const {
  st.batch.clear();
  for (; st.absorbed < st.by_hi.size() && st.by_hi[st.absorbed].hi <= x; ++st.absorbed) {
    push_shifts(st.batch, edges_[st.by_hi[st.absorbed].edge], st.y);
  }
  if (st.batch.empty()) return;
  settle(st.batch);
  // Merge the two settled lists, summing shifts of the same height and component.
  std::vector<Shift>& merged = st.merged;
  merged.clear();
  const auto less = [](const Shift& a, const Shift& b) {
    return a.y < b.y || (a.y == b.y && a.component < b.component);
  };
  std::size_t i = 0, j = 0;
  while (i < st.left.size() || j < st.batch.size()) {
    Shift s;
    if (j == st.batch.size() || (i < st.left.size() && less(st.left[i], st.batch[j]))) {
      s = st.left[i++];
    } else if (i == st.left.size() || less(st.batch[j], st.left[i])) {
      s = st.batch[j++];
    } else {
      s = st.left[i++];
      s.delta = add_winding(s.delta, st.batch[j++].delta);
    }
    if (s.delta != 0) merged.push_back(s);
  }
  st.left.swap(merged);
}

// Bands, accumulates and sums the cells c0 … c1 of the row on their own.
void Rasterizer::leaf(std::int64_t x0, RowState& st, std::size_t depth, std::int64_t c0, std::int64_t c1,
                      float* row) const {
  const std::vector<RowSpan>& spans = st.spans[depth];
  absorb_left(st, static_cast<double>(x0 + c0));
  const std::vector<Shift>& left = st.left;
  const double y = st.y;
  st.left_applied = 0;
  while (st.left_applied < left.size() && left[st.left_applied].y <= y) {
    shift_left(st, left[st.left_applied].component, left[st.left_applied].delta);
    ++st.left_applied;
  }

  st.splits.clear();
  st.splits.push_back(y);
  st.splits.push_back(y + 1);
  st.members.clear();
  for (const RowSpan& s : spans) {
    st.members.push_back(s.edge);
    const Edge& e = edges_[s.edge];
    if (e.y_top > y && e.y_top < y + 1) st.splits.push_back(e.y_top);
    if (e.y_bottom > y && e.y_bottom < y + 1) st.splits.push_back(e.y_bottom);
  }
  for (std::size_t k = st.left_applied; k < left.size() && left[k].y < y + 1; ++k)
    st.splits.push_back(left[k].y);

  const bool whole_row = c0 == 0 && c1 == st.row_width;
  if (st.splits.size() == 2 && spans.empty()) {
    // Nothing changes within the column: it is wholly inside or wholly outside.
    std::fill(row + c0, row + c1, st.left_in != inverted_ ? 1.0f : 0.0f);
    st.carried = false;
  } else {
    std::sort(st.splits.begin(), st.splits.end());
    st.splits.erase(std::unique(st.splits.begin(), st.splits.end()), st.splits.end());
    st.cell0 = c0;
    st.width = c1 - c0;
    if (whole_row && st.carried) {
      carry_band(x0, st);
    } else {
      st.regather = true;
      st.placed_a = st.placed_b = std::numeric_limits<double>::quiet_NaN();
    }
    const std::int64_t left_x = x0 + c0;
    for (std::size_t k = 0; k + 1 < st.splits.size(); ++k)
      band(left_x, st, 0, st.splits[k], st.splits[k + 1]);

    // Untouched blocks hold zeros, which leave the running sum as it is: they take its value whole.
    float sum = 0.0f;
    for (auto x = static_cast<std::size_t>(c0), end = static_cast<std::size_t>(c1); x < end;) {
      const std::size_t b = x >> kBlockShift;
      const std::size_t block_end = std::min(end, (b + 1) << kBlockShift);
      if (!st.touched[b]) {
        std::fill(row + x, row + block_end, coverage_of(sum));
        x = block_end;
        continue;
      }
      for (; x < block_end; ++x) {
        sum += st.acc[x];
        row[x] = coverage_of(sum);
        st.acc[x] = 0.0f;
      }
    }
    // The cell after the column is the next column's first; what spilled into it is not the next
    // column's. Every cell of the column's blocks is zero again.
    st.acc[static_cast<std::size_t>(c1)] = 0.0f;
    for (auto b = static_cast<std::size_t>(c0) >> kBlockShift;
         b <= static_cast<std::size_t>(c1) >> kBlockShift; ++b) {
      st.touched[b] = 0;
    }
    st.carried = whole_row && !st.regather;
  }

  while (st.left_applied > 0) {
    --st.left_applied;
    shift_left(st, left[st.left_applied].component, -left[st.left_applied].delta);
  }
}

// Starts a row rendered as one column from the band list of the previous row, also one column: the
// edges of a row keep nearly the same order into the next, which spares sorting them afresh. The
// list drops the edges that left the column, and the members it lacks wait among the pending edges.
void Rasterizer::carry_band(std::int64_t x0, RowState& st) const {
  const double y = st.y;
  const double left = static_cast<double>(x0);
  const double right = static_cast<double>(x0 + st.row_width);
  std::erase_if(st.band, [&](const detail::BandEdge& b) {
    if (!(b.y_bottom > y)) return true;
    const auto [lo, hi] = row_extent(b.x_top, b.y_top, b.y_bottom, b.dxdy, y);
    return lo >= right || hi <= left;
  });
  // What remains are members; the other members are pending. The carried edges are marked in a
  // bit set over the edges, cleared again before returning.
  const std::size_t words = edges_.size() / 32 + 1;
  if (st.carried_edges.size() < words) st.carried_edges.assign(words, 0);
  std::uint32_t* marks = st.carried_edges.data();
  for (const detail::BandEdge& b : st.band) marks[b.edge >> 5] |= 1u << (b.edge & 31);
  st.pending.clear();
  for (std::uint32_t i : st.members) {
    if (!(marks[i >> 5] & (1u << (i & 31)))) st.pending.push_back(i);
  }
  for (const detail::BandEdge& b : st.band) marks[b.edge >> 5] = 0;
  st.regather = false;
}

// Adds `delta` to the winding left of the column for one component, keeping the inside tests current.
void Rasterizer::shift_left(RowState& st, std::uint32_t component, std::int32_t delta) const {
  const std::size_t ncomp = components_.size();
  std::int32_t& counter = st.counters[component];
  const FillRule rule = components_[component].fill_rule;
  const bool before = inside(rule, counter);
  counter = add_winding(counter, delta);
  const bool after = inside(rule, counter);
  if (ncomp == 1) {
    st.left_in = after;
    return;
  }
  st.inside_count += static_cast<int>(after) - static_cast<int>(before);
  if (union_only_) {
    st.left_in = st.inside_count > 0;
    return;
  }
  bool in = inside(components_[0].fill_rule, st.counters[0]);
  for (std::size_t c = 1; c < ncomp; ++c)
    in = combine(components_[c].op, in, inside(components_[c].fill_rule, st.counters[c]));
  st.left_in = in;
}

}  // namespace ostrel::vector::raster
