#pragma once
// The working records of one rendering call of the rasteriser, shared by its row and band code.

#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::raster {
namespace detail {

constexpr unsigned kBlockShift = 6;      // cells come in blocks of 64 for skipping untouched ones
constexpr std::uint32_t kMaxDepth = 24;  // the most a band is split at crossings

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

// The least x at the band's top and at its bottom of the band edges from some position on.
struct Least {
  double x_a;
  double x_b;
};

// The part of an active edge within the current row: its least and greatest x there.
struct RowSpan {
  double lo;
  double hi;
  std::uint32_t edge;
  std::uint32_t ends;  // how many of the edge's ends lie strictly inside the row
};

// Where, within the row, the winding that the edges left of a column give one component changes.
struct Shift {
  double y;
  std::uint32_t component;
  std::int32_t delta;
};

// The least and greatest x of an edge within the row from y to y + 1, by the formula the bands use:
// every x a band computes for the edge lies between the two.
struct RowExtent {
  double lo;
  double hi;
};

inline RowExtent row_extent(double x_top, double y_top, double y_bottom, double dxdy, double y) {
  const double x_a = x_top + ((y > y_top ? y : y_top) - y_top) * dxdy;
  const double x_b = x_top + ((y + 1 < y_bottom ? y + 1 : y_bottom) - y_top) * dxdy;
  return x_a < x_b ? RowExtent{x_a, x_b} : RowExtent{x_b, x_a};
}

inline bool inside(FillRule rule, std::int32_t counter) {
  return rule == FillRule::NonZero ? counter != 0 : (counter & 1) != 0;
}

inline std::int32_t add_winding(std::int32_t counter, std::int32_t w) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(w));
}

// The inside test so far, combined with the next component's by that component's op.
inline bool combine(PathOp op, bool in, bool next) {
  switch (op) {
    case PathOp::Subtract:
      return in && !next;
    case PathOp::Intersect:
      return in && next;
    case PathOp::Exclude:
      return in != next;
    default:
      return in || next;
  }
}

}  // namespace detail

// Working state of one rendering call; never shared between threads.
//
// A row's edges are first sorted out against the rectangle: an edge wholly right of it within the
// row adds nothing anywhere in it, and one wholly left of it only adds its winding to everything
// right of it, so neither takes part in the bands. Where the band work of the rest is large, the row
// is cut into columns, each treated the same way: the edges left of a column become shifts of the
// winding its bands start from, and each column is banded, accumulated and summed on its own, so
// that an edge end splits only the bands of the columns the edge reaches.
struct RowState {
  double y = 0;                       // the current row's top
  std::vector<std::uint32_t> active;  // edges crossing the row, in edge order
  std::int64_t row_width = 0;         // the rectangle's width

  // Columns.
  std::vector<std::vector<detail::RowSpan>> spans;  // per column level: the members of a column
  std::vector<double> centres;                      // scratch space for choosing where to cut a column
  std::vector<detail::RowSpan> by_hi;  // the row's members by their right ends, once the row is cut
  std::vector<std::uint32_t> cells;    // scratch space for ordering the members into runs
  std::vector<detail::RowSpan> scratch_spans;
  std::size_t absorbed = 0;          // how many of them lie left of the current column
  std::vector<detail::Shift> left;   // the shifts of the edges left of the current column, settled
  std::vector<detail::Shift> batch;  // scratch space for adding to `left`
  std::vector<detail::Shift> merged;
  std::size_t left_applied = 0;  // how many of the shifts the counters hold
  // Between bands, the winding of every component left of the current column; a band's edges add
  // to them while it accumulates and take their share back afterwards.
  std::vector<std::int32_t> counters;
  std::int64_t inside_count = 0;  // components inside by the counters, when every op is Combine
  bool left_in = false;           // the combined inside test of the counters

  // Bands of the current column.
  std::vector<std::uint32_t> members;  // the active edges that reach the column, in edge order
  std::vector<std::uint32_t> pending;  // members that may still enter a later band
  std::vector<double> splits;
  std::vector<detail::BandEdge> band;                          // the edges of the current band, sorted
  double placed_a = std::numeric_limits<double>::quiet_NaN();  // the band the list was last placed for
  double placed_b = std::numeric_limits<double>::quiet_NaN();
  // The band list must be gathered afresh from the members rather than carried over.
  bool regather = true;
  // The band list is that of the last band of the previous row, which was rendered as one column:
  // the next row, if it is one column too, starts from it.
  bool carried = false;
  std::vector<std::uint32_t> carried_edges;          // a bit per edge, for finding the members not carried
  std::vector<std::vector<detail::BandEdge>> parts;  // per crossing depth: a block's edges in part of a band
  std::vector<std::vector<detail::Least>> least;     // per crossing depth: see least_from
  std::vector<double> heights;                       // scratch space for choosing where to split a band

  // Cells: one more than the rectangle is wide.
  std::vector<float> acc;
  std::int64_t cell0 = 0;  // the current column's first cell
  std::int64_t width = 0;  // the current column's width
  // One flag per block of cells written since the row was cleared; the other blocks are still zero.
  std::vector<std::uint8_t> touched;

  void add(std::int64_t cell, double v) {
    const auto c = static_cast<std::size_t>(cell0 + cell);
    acc[c] += static_cast<float>(v);
    touched[c >> detail::kBlockShift] = 1;
  }
  bool member(const detail::BandEdge& b, double mid) const {
    return b.y_top < y + 1 && b.y_bottom > y && b.y_top <= mid && mid <= b.y_bottom;
  }
};

}  // namespace ostrel::vector::raster
