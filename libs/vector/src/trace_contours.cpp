// Marching squares at the 0.5 level of a coverage mask.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/trace.hpp"

namespace ostrel::vector::trace {
namespace {

// Cells handed to one worker task, at least; bands are whole rows.
constexpr std::int64_t kBandCells = 1 << 16;

// The edge between the samples (x, y) and (x + 1, y) (d = 0) or (x, y + 1) (d = 1), packed into one
// number that orders by y, then x, then d. The grid runs from −1 to width (height) inclusive, so
// (width + 2) · (height + 2) · 2 keys; that fits 64 bits because width × height floats fit memory.
class EdgeKeys {
 public:
  explicit EdgeKeys(std::int64_t width) : stride_(static_cast<std::uint64_t>(width) + 2) {}
  std::uint64_t key(std::int64_t x, std::int64_t y, unsigned d) const {
    return ((static_cast<std::uint64_t>(y + 1) * stride_ + static_cast<std::uint64_t>(x + 1)) << 1) | d;
  }
  void decode(std::uint64_t k, std::int64_t& x, std::int64_t& y, unsigned& d) const {
    d = static_cast<unsigned>(k & 1);
    const std::uint64_t cell = k >> 1;
    y = static_cast<std::int64_t>(cell / stride_) - 1;
    x = static_cast<std::int64_t>(cell % stride_) - 1;
  }

 private:
  std::uint64_t stride_;
};

// One directed boundary segment inside a cell, the inside to its left on screen.
struct Link {
  std::uint64_t from;
  std::uint64_t to;
};

class Grid {
 public:
  Grid(std::span<const float> mask, std::int64_t width, std::int64_t height, float outside)
      : mask_(mask.data()), width_(width), height_(height), outside_(outside) {}

  // The samples of row y, or none when the row lies in the outside ring.
  const float* row(std::int64_t y) const {
    return y >= 0 && y < height_ ? mask_ + static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width_)
                                 : nullptr;
  }
  float at(const float* row, std::int64_t x) const { return row && x >= 0 && x < width_ ? row[x] : outside_; }
  float at(std::int64_t x, std::int64_t y) const { return at(row(y), x); }
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }

 private:
  const float* mask_;
  std::int64_t width_;
  std::int64_t height_;
  float outside_;
};

bool inside(float v) {
  return v >= 0.5f;
}

// The four edge points of a cell.
enum Edge : std::uint8_t { kTop, kRight, kBottom, kLeft, kNone };

// The one segment (from, to) of each case that is not empty, full or a saddle, oriented so that the
// inside lies to its left on screen.
constexpr Edge kSegment[16][2] = {
    {kNone, kNone},    {kLeft, kTop},   {kTop, kRight},  {kLeft, kRight},
    {kRight, kBottom}, {kNone, kNone},  {kTop, kBottom}, {kLeft, kBottom},
    {kBottom, kLeft},  {kBottom, kTop}, {kNone, kNone},  {kBottom, kRight},
    {kRight, kLeft},   {kRight, kTop},  {kTop, kLeft},   {kNone, kNone},
};

// The segments of the cells of rows [r0, r1).
void scan_rows(const Grid& g, const EdgeKeys& keys, std::int64_t r0, std::int64_t r1,
               std::vector<Link>& out) {
  const std::int64_t w = g.width();
  for (std::int64_t r = r0; r < r1; ++r) {
    const float* top_row = g.row(r);
    const float* bottom_row = g.row(r + 1);
    float tl = g.at(top_row, -1), bl = g.at(bottom_row, -1);
    for (std::int64_t c = 0; c <= w; ++c) {
      const float tr = g.at(top_row, c), br = g.at(bottom_row, c);
      const unsigned kind =
          (inside(tl) ? 1u : 0u) | (inside(tr) ? 2u : 0u) | (inside(br) ? 4u : 0u) | (inside(bl) ? 8u : 0u);
      if (kind != 0 && kind != 15) {
        const std::uint64_t edge[4] = {keys.key(c - 1, r, 0), keys.key(c, r, 1), keys.key(c - 1, r + 1, 0),
                                       keys.key(c - 1, r, 1)};
        auto link = [&](Edge a, Edge b) { out.push_back({edge[a], edge[b]}); };
        if (kind == 5 || kind == 10) {
          // Saddle: the cell mean decides whether the two inside corners connect.
          const bool joined = (tl + tr + br + bl) / 4.0f >= 0.5f;
          if (kind == 5) {
            link(kLeft, joined ? kBottom : kTop);
            link(kRight, joined ? kTop : kBottom);
          } else {
            link(kTop, joined ? kLeft : kRight);
            link(kBottom, joined ? kRight : kLeft);
          }
        } else {
          link(kSegment[kind][0], kSegment[kind][1]);
        }
      }
      tl = tr;
      bl = br;
    }
  }
}

// The crossing of the 0.5 level on an edge, interpolated between the sample centres.
Point edge_point(const Grid& g, const EdgeKeys& keys, const geom::Rect& rect, std::uint64_t key) {
  std::int64_t x = 0, y = 0;
  unsigned d = 0;
  keys.decode(key, x, y, d);
  const float a = g.at(x, y);
  const float b = d == 0 ? g.at(x + 1, y) : g.at(x, y + 1);
  const float diff = b - a;
  float t = 0.5f;
  if (std::fabs(static_cast<double>(diff)) > 1e-9) t = std::clamp((0.5f - a) / diff, 0.0f, 1.0f);
  // An infinite or NaN sample gives no position along the edge; the middle keeps the outline finite.
  if (std::isnan(t)) t = 0.5f;
  const double px = static_cast<double>(rect.x0 + x) + 0.5;
  const double py = static_cast<double>(rect.y0 + y) + 0.5;
  return d == 0 ? Point{px + t, py} : Point{px, py + t};
}

}  // namespace

std::vector<Contour> contours(std::span<const float> mask, const geom::Rect& rect, float outside) {
  std::vector<Contour> result;
  if (rect.is_empty()) return result;
  base::check_range(0, rect.area(), mask.size());
  const std::int64_t w = rect.width(), h = rect.height();
  const Grid grid(mask, w, h, outside);
  const EdgeKeys keys(w);

  // Cell rows run from −1 to h − 1: the ring of outside values closes shapes touching the border.
  const std::int64_t rows = h + 1;
  const std::int64_t band_rows = std::max<std::int64_t>(1, kBandCells / (w + 1));
  const std::size_t bands = static_cast<std::size_t>((rows + band_rows - 1) / band_rows);
  std::vector<std::vector<Link>> per_band(bands);
  base::parallel_for(bands, [&](std::size_t b) {
    const std::int64_t r0 = -1 + static_cast<std::int64_t>(b) * band_rows;
    scan_rows(grid, keys, r0, std::min(r0 + band_rows, h), per_band[b]);
  });
  std::size_t total = 0;
  for (const auto& band : per_band) total += band.size();
  std::vector<Link> links;
  links.reserve(total);
  for (auto& band : per_band) {
    links.insert(links.end(), band.begin(), band.end());
    std::vector<Link>().swap(band);
  }
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.from < b.from; });

  auto find = [&](std::uint64_t key) -> std::size_t {
    auto it = std::lower_bound(links.begin(), links.end(), key,
                               [](const Link& l, std::uint64_t k) { return l.from < k; });
    return it != links.end() && it->from == key ? static_cast<std::size_t>(it - links.begin()) : links.size();
  };

  std::vector<bool> used(links.size(), false);
  for (std::size_t start = 0; start < links.size(); ++start) {
    if (used[start]) continue;
    Contour contour;
    std::size_t cur = start;
    // Every step consumes one link, so the walk ends.
    while (true) {
      const Point p = edge_point(grid, keys, rect, links[cur].from);
      if (contour.empty() ||
          !(std::fabs(p.x - contour.back().x) < 1e-9 && std::fabs(p.y - contour.back().y) < 1e-9)) {
        contour.push_back(p);
      }
      used[cur] = true;
      const std::uint64_t target = links[cur].to;
      if (target == links[start].from) break;
      const std::size_t next = find(target);
      if (next == links.size() || used[next]) break;
      cur = next;
    }
    if (contour.size() > 2) result.push_back(std::move(contour));
  }
  return result;
}

}  // namespace ostrel::vector::trace
