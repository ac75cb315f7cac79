/*
 * Computes the coverage of a pixel rectangle from the edges of a raster::Rasterizer. render walks
 * the rows, keeps the indices of the edges that reach each one in active_, and splits the row
 * wherever an edge starts or ends. band then adds signed area changes to acc_, whose running sum
 * is the coverage. The edges must already be sorted by y_top, since they are read with a cursor
 * that never goes back. Rows share the scratch members, so one object can serve one render at a
 * time.
 */
#pragma once
// The scanline rasteriser written the plain way, step by step: every row is banded as a whole, and
// every band gathers its edges from the active list and sorts them from scratch. The library's
// rasteriser carries its band lists from one band to the next, keeps edges wholly beside the rectangle
// out of the bands and cuts crowded rows into columns; the tests hold the two to within rounding.

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::testing {

class ReferenceRaster {
 public:
  explicit ReferenceRaster(const raster::Rasterizer& r) : r_(r) {}

  std::vector<float> render(const geom::Rect& rect) {
    std::vector<float> out(rect.area());
    if (rect.is_empty()) return out;
    const auto& edges = r_.edges();
    width_ = rect.width();
    x0_ = rect.x0;
    // One cell more than the width, because an edge in the last column also writes to the cell
    // after it.
    acc_.assign(width_ + 1, 0.0f);
    counters_.assign(std::max<std::size_t>(r_.components().size(), 1), 0);
    active_.clear();
    const double y0 = rect.y0;
    std::size_t next = 0;
    while (next < edges.size() && edges[next].y_top < y0) ++next;
    for (std::size_t i = 0; i < next; ++i) {
      if (edges[i].y_bottom > y0) active_.push_back(i);
    }
    for (std::uint32_t r = 0; r < rect.height(); ++r) {
      const double y = y0 + r;
      // Erasing keeps the remaining indices in order, so edges that tie in band's stable sort stay
      // in edge order.
      std::erase_if(active_, [&](std::size_t i) { return !(edges[i].y_bottom > y); });
      for (; next < edges.size() && edges[next].y_top < y + 1; ++next) {
        if (edges[next].y_bottom > y) active_.push_back(next);
      }
      float* row = out.data() + std::size_t{r} * width_;
      std::fill(acc_.begin(), acc_.end(), 0.0f);
      if (active_.empty()) {
        std::fill(row, row + width_, r_.inverted() ? 1.0f : 0.0f);
        continue;
      }
      // Between neighbouring splits no edge begins or ends. An edge starting at 2.25 cuts row 2
      // into 2–2.25 and 2.25–3.
      std::vector<double> splits{y, y + 1};
      for (std::size_t i : active_) {
        for (double v : {edges[i].y_top, edges[i].y_bottom}) {
          if (v > y && v < y + 1) splits.push_back(v);
        }
      }
      std::sort(splits.begin(), splits.end());
      splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
      for (std::size_t k = 0; k + 1 < splits.size(); ++k) band(0, splits[k], splits[k + 1]);
      float sum = 0;
      for (std::size_t x = 0; x < width_; ++x) {
        // Each cell holds the change from the column before. A full-height edge entering at 10.25
        // leaves 0.75 in cell 10 and 0.25 in cell 11, so the sums read 0.75, then 1.
        sum += acc_[x];
        row[x] = sum < 1e-6f ? 0.0f : std::min(sum, 1.0f);
      }
    }
    return out;
  }

 private:
  struct BandEdge {
    double x_a, x_b, x_mid;
    std::size_t edge;
  };

  // Maps a double to an integer that sorts in the same order: for negative values all bits but the
  // sign are flipped. −0.0 becomes −1 and 0.0 stays 0, and NaN gets a fixed place, so the sort's
  // comparison stays consistent.
  static std::int64_t key(double d) {
    const auto k = std::bit_cast<std::int64_t>(d);
    return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
  }

  static bool inside(raster::FillRule rule, std::int32_t c) {
    return rule == raster::FillRule::NonZero ? c != 0 : (c & 1) != 0;
  }

  void add(std::int64_t cell, double v) { acc_[static_cast<std::size_t>(cell)] += static_cast<float>(v); }

  // Adds the area changes of one horizontal strip, halving itself at crossings until the edges
  // keep one left-to-right order throughout.
  void band(unsigned depth, double y_a, double y_b) {
    const double t = y_b - y_a;
    if (t <= 1e-12) return;
    const double mid = (y_a + y_b) / 2;
    const auto& edges = r_.edges();
    std::vector<BandEdge> be;
    for (std::size_t i : active_) {
      const auto& e = edges[i];
      // Both ends are inclusive because the midpoint of two nearly equal splits can round onto one
      // of them.
      if (!(e.y_top <= mid && mid <= e.y_bottom)) continue;
      const double xa = e.x_top + (y_a - e.y_top) * e.dxdy;
      const double xb = e.x_top + (y_b - e.y_top) * e.dxdy;
      be.push_back({xa, xb, (xa + xb) / 2, i});
    }
    if (be.empty()) {
      if (r_.inverted()) add(0, t);
      return;
    }
    std::stable_sort(be.begin(), be.end(),
                     [](const BandEdge& a, const BandEdge& b) { return key(a.x_mid) < key(b.x_mid); });
    if (depth < 24 && be.size() >= 2) {
      for (std::size_t k = 1; k < be.size(); ++k) {
        // The edges are ordered by their middle x, so a left neighbour lying further right at the
        // top or bottom means a crossing. With da = 2 and db = −6, f = 2 / 8 and the strip is
        // split a quarter of the way down.
        const double da = be[k - 1].x_a - be[k].x_a;
        const double db = be[k - 1].x_b - be[k].x_b;
        if (!(da > 1e-9 || db > 1e-9)) continue;
        double f = std::fabs(da - db) > 1e-15 ? da / (da - db) : 0.5;
        f = std::clamp(f, 0.0, 1.0);
        double split = y_a + t * f;
        // A split on the border would leave one part as large as before, so the middle is used
        // instead.
        if (!(split > y_a + 1e-9 && split < y_b - 1e-9)) split = mid;
        band(depth + 1, y_a, split);
        band(depth + 1, split, y_b);
        return;
      }
    }
    const auto& comps = r_.components();
    std::fill(counters_.begin(), counters_.end(), 0);
    int count = 0;
    // The state left of all edges; when inverted, that area is covered and is entered in cell 0 at
    // full height.
    bool state = r_.inverted();
    if (r_.inverted()) add(0, t);
    for (const BandEdge& b : be) {
      const auto& e = edges[b.edge];
      const bool before = inside(comps[e.component].fill_rule, counters_[e.component]);
      counters_[e.component] += e.winding;
      const bool after = inside(comps[e.component].fill_rule, counters_[e.component]);
      bool in;
      if (r_.union_only()) {
        // Counts the components that are currently inside, which replaces the fold over all
        // operations below.
        count += int(after) - int(before);
        in = count > 0;
      } else {
        in = inside(comps[0].fill_rule, counters_[0]);
        for (std::size_t c = 1; c < comps.size(); ++c) {
          const bool h = inside(comps[c].fill_rule, counters_[c]);
          switch (comps[c].op) {
            case raster::PathOp::Subtract:
              in = in && !h;
              break;
            case raster::PathOp::Intersect:
              in = in && h;
              break;
            case raster::PathOp::Exclude:
              in = in != h;
              break;
            default:
              in = in || h;
              break;
          }
        }
      }
      const bool ns = in != r_.inverted();
      // An edge that leaves the combined result as it was, such as one buried inside another
      // shape, adds nothing.
      if (ns == state) continue;
      state = ns;
      const double s = ns ? t : -t;
      double lo = std::min(b.x_a, b.x_b) - x0_;
      const double hi = std::max(b.x_a, b.x_b) - x0_;
      const double w = hi - lo;
      const double wd = static_cast<double>(width_);
      if (lo < 0) {
        if (w <= 1e-12) {
          add(0, s);
          continue;
        }
        // The part left of the rectangle acts on the whole row, so its share goes to cell 0. An
        // edge from −1 to 3 puts a quarter there, and the rest is spread from column 0.
        add(0, s * (std::min(hi, 0.0) - lo) / w);
        if (hi <= 0) continue;
        lo = 0;
      }
      if (lo >= wd) continue;
      if (w <= 1e-12) {
        const double v = std::floor(lo);
        add(static_cast<std::int64_t>(v), s * (1 - (lo - v)));
        add(static_cast<std::int64_t>(v) + 1, s * (lo - v));
        continue;
      }
      const double end = std::min(hi, wd);
      for (double x = lo; x < end;) {
        const double v = std::floor(x);
        const double nx = std::min(v + 1, end);
        const double c = s * (nx - x) / w;
        // The mean distance of the edge from the column's left side divides the share between this
        // cell and the next. An edge from 2 to 4 with s = 1 adds 0.25, 0.5 and 0.25, giving
        // coverage 0.25, 0.75 and 1.
        const double r = (x + nx) / 2 - v;
        add(static_cast<std::int64_t>(v), (1 - r) * c);
        add(static_cast<std::int64_t>(v) + 1, r * c);
        x = nx;
      }
    }
  }

  // Held by reference, so the rasteriser must outlive this object.
  const raster::Rasterizer& r_;
  std::size_t width_ = 0;
  double x0_ = 0;
  std::vector<float> acc_;
  std::vector<std::int32_t> counters_;
  std::vector<std::size_t> active_;
};

}  // namespace ostrel::vector::testing
