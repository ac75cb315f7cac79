/*
 * Turns big-endian gain-map and value-map payloads into structures, and answers per-photosite
 * questions about filter colour and black level. The parsers check sizes, pitches, counts and
 * finiteness before they return a map, and the row code that later applies the maps relies on
 * those checks for its divisions and indexing. The colour lookups reduce coordinates modulo the
 * pattern size relative to its origin and answer 1 where the pattern has no entry. Black levels
 * are looked up relative to the active area instead.
 */
#include "ostrel/raw/sensor.hpp"
#include "bytes.hpp"

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace ostrel::raw {
namespace {

double be_f64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::bit_cast<double>(std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4));
}

constexpr std::uint64_t MAX_GAINS = 1'048'576;
// Polynomials of higher degree are not valid DNG.
constexpr std::uint32_t MAX_DEGREE = 8;

}  // namespace

// Reads a fixed 76-byte header and then 4-byte float gains. Bytes after the last gain are ignored;
// a short payload or a non-finite number rejects the whole map.
std::optional<GainMap> GainMap::parse(std::span<const std::uint8_t> p) {
  if (p.size() < 76) return std::nullopt;
  GainMap g;
  g.top = be32(p, 0);
  g.left = be32(p, 4);
  g.bottom = be32(p, 8);
  g.right = be32(p, 12);
  g.plane = be32(p, 16);
  g.planes = be32(p, 20);
  g.row_pitch = be32(p, 24);
  g.col_pitch = be32(p, 28);
  g.points_v = be32(p, 32);
  g.points_h = be32(p, 36);
  g.spacing_v = be_f64(p, 40);
  g.spacing_h = be_f64(p, 48);
  g.origin_v = be_f64(p, 56);
  g.origin_h = be_f64(p, 64);
  g.map_planes = be32(p, 72);
  if (!(g.top < g.bottom && g.left < g.right) || g.row_pitch == 0 || g.col_pitch == 0) return std::nullopt;
  // Spacing must be positive because row() divides by it.
  if (!(std::isfinite(g.spacing_v) && g.spacing_v > 0 && std::isfinite(g.spacing_h) && g.spacing_h > 0))
    return std::nullopt;
  if (!std::isfinite(g.origin_v) || !std::isfinite(g.origin_h)) return std::nullopt;
  // Each factor is below 2^32, so the product of the first two cannot overflow 64 bits.
  const std::uint64_t points = g.points_v * g.points_h;
  std::uint64_t n;
  // Bounding n here comes before the size check and the resize, so 4 * n cannot overflow and a
  // huge count cannot trigger a huge allocation.
  if (__builtin_mul_overflow(points, g.map_planes, &n) || n < 1 || n > MAX_GAINS) return std::nullopt;
  if (p.size() - 76 < 4 * n) return std::nullopt;
  g.gains.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float v = std::bit_cast<float>(be32(p, 76 + 4 * i));
    if (!std::isfinite(v)) return std::nullopt;
    g.gains[i] = v;
  }
  return g;
}

// Interpolates between two map rows at height v and returns one gain per horizontal point;
// interpolating across columns is left to the caller. A plane index past the end uses the last map
// plane, so a one-plane map serves every plane.
std::vector<float> GainMap::row(std::uint64_t plane_index, double v) const {
  const std::uint64_t p = map_planes == 0 ? 0 : std::min(plane_index, map_planes - 1);
  const double last = points_v == 0 ? 0.0 : static_cast<double>(points_v - 1);
  // With 5 points, spacing 0.25 and origin 0, v = 0.6 gives y = 2.4: rows 2 and 3 are blended with
  // f = 0.4. Positions outside the map take its edge row.
  double y = (v - origin_v) / spacing_v;
  y = y >= 0 ? std::min(y, last) : 0.0;  // NaN lands on the first point
  const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(y), points_v == 0 ? 0 : points_v - 1);
  const std::uint64_t i1 = std::min(i0 + 1, points_v == 0 ? 0 : points_v - 1);
  const float f = static_cast<float>(y - static_cast<double>(i0));
  auto gain = [&](std::uint64_t i) { return i < gains.size() ? gains[i] : 1.0f; };
  std::vector<float> out(points_h);
  for (std::uint64_t j = 0; j < points_h; ++j) {
    // Gains are stored by row, then column, with the planes of one point adjacent.
    const float a = gain(p + map_planes * (points_h * i0 + j));
    const float b = gain(p + map_planes * (points_h * i1 + j));
    out[j] = a + (b - a) * f;
  }
  return out;
}

// The id picks the kind, and all kinds share a 36-byte header that ends in a count. That count
// means table entries, polynomial degree or number of deltas or scales, so each kind checks it
// against the remaining bytes in its own way.
std::optional<ValueMap> ValueMap::parse(std::uint32_t id, std::span<const std::uint8_t> p) {
  ValueMap m;
  switch (id) {
    case 7:
      m.kind = Kind::Table;
      break;
    case 8:
      m.kind = Kind::Polynomial;
      break;
    case 10:
      m.kind = Kind::DeltaPerRow;
      break;
    case 11:
      m.kind = Kind::DeltaPerColumn;
      break;
    case 12:
      m.kind = Kind::ScalePerRow;
      break;
    case 13:
      m.kind = Kind::ScalePerColumn;
      break;
    default:
      return std::nullopt;
  }
  if (p.size() < 36) return std::nullopt;
  m.top = be32(p, 0);
  m.left = be32(p, 4);
  m.bottom = be32(p, 8);
  m.right = be32(p, 12);
  m.plane = be32(p, 16);
  m.planes = be32(p, 20);
  m.row_pitch = be32(p, 24);
  m.col_pitch = be32(p, 28);
  if (!(m.top < m.bottom && m.left < m.right) || m.row_pitch == 0 || m.col_pitch == 0) return std::nullopt;
  const std::uint64_t n = be32(p, 32), room = p.size() - 36;
  switch (m.kind) {
    case Kind::Table:
      // At least one entry is required, since applying a table clamps to its last index.
      if (n < 1 || n > 65536 || room < 2 * n) return std::nullopt;
      m.values.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) m.values[i] = static_cast<float>(be16(p, 36 + 2 * i)) / 65535.0f;
      return m;
    case Kind::Polynomial:
      // Here n is the degree, so n + 1 coefficients follow, the constant term first.
      if (n > MAX_DEGREE || room < 8 * (n + 1)) return std::nullopt;
      m.coefficients.resize(n + 1);
      for (std::uint64_t i = 0; i <= n; ++i) {
        const double c = be_f64(p, 36 + 8 * i);
        if (!std::isfinite(c)) return std::nullopt;
        m.coefficients[i] = c;
      }
      return m;
    default: {
      const bool per_row = m.kind == Kind::DeltaPerRow || m.kind == Kind::ScalePerRow;
      // Rounds up to count the rows or columns that the pitch hits: top 10, bottom 15 and pitch 2
      // give 3, for rows 10, 12 and 14. Requiring n to equal this keeps the later lookup by (row -
      // top) / pitch within values.
      const std::uint64_t steps = per_row ? (m.bottom - m.top + m.row_pitch - 1) / m.row_pitch
                                          : (m.right - m.left + m.col_pitch - 1) / m.col_pitch;
      if (n != steps || n > MAX_GAINS || room < 4 * n) return std::nullopt;
      m.values.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const float v = std::bit_cast<float>(be32(p, 36 + 4 * i));
        if (!std::isfinite(v)) return std::nullopt;
        m.values[i] = v;
      }
      return m;
    }
  }
}

// Takes four letters in row order, so "RGGB" becomes 0, 1, 1, 2. Lower case or any other letter
// gives nullopt.
std::optional<Cfa> Cfa::bayer(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  Cfa c;
  c.width = c.height = 2;
  for (char ch : text) {
    switch (ch) {
      case 'R': c.pattern.push_back(0); break;
      case 'G': c.pattern.push_back(1); break;
      case 'B': c.pattern.push_back(2); break;
      default: return std::nullopt;
    }
  }
  return c;
}

std::uint8_t Cfa::color_at(std::uint64_t x, std::uint64_t y) const noexcept {
  if (width == 0 || height == 0) return 1;
  // Adding width before subtracting keeps the unsigned value from wrapping: width 2, x = 4 and
  // origin 1 give (0 + 2 - 1) % 2 = 1.
  const std::uint64_t col = (x % width + width - origin_x % width) % width;
  const std::uint64_t row = (y % height + height - origin_y % height) % height;
  const std::uint64_t at = row * width + col;  // both below 2^32 for any pattern that fits in memory
  return at < pattern.size() ? pattern[at] : 1;
}

// Gives the same colours as color_at for consecutive x, but takes the modulo once and then steps
// the column round the pattern. The two must stay in agreement.
void Cfa::row_colors(std::uint64_t x, std::uint64_t y, std::span<std::uint8_t> out) const noexcept {
  if (width == 0 || height == 0) {
    std::fill(out.begin(), out.end(), std::uint8_t{1});
    return;
  }
  const std::uint64_t row = (y % height + height - origin_y % height) % height;
  std::uint64_t col = (x % width + width - origin_x % width) % width;
  for (std::uint8_t& c : out) {
    const std::uint64_t at = row * width + col;
    c = at < pattern.size() ? pattern[at] : 1;
    if (++col == width) col = 0;
  }
}

std::array<std::uint8_t, 4> Cfa::phase(std::uint64_t x, std::uint64_t y) const noexcept {
  if (width == 0 || height == 0) return {1, 1, 1, 1};
  return {color_at(x, y), color_at(x + 1, y), color_at(x, y + 1), color_at(x + 1, y + 1)};
}

bool Cfa::is_bayer() const noexcept {
  if (width < 1 || width > 16 || height < 1 || height > 16) return false;
  // The reduced origin maps to cell (0, 0), so p holds the top-left 2x2 of the pattern. The loop
  // then accepts larger patterns if they merely repeat it.
  const auto p = phase(origin_x % width, origin_y % height);
  for (std::uint64_t i = 0; i < height; ++i)
    for (std::uint64_t j = 0; j < width; ++j)
      if (color_at(origin_x + j, origin_y + i) != p[(i % 2) * 2 + (j % 2)]) return false;
  // With 1 excluded, a sum of 2 leaves only the pair 0 and 2, in either order.
  auto red_blue = [](std::uint8_t a, std::uint8_t b) { return a != 1 && b != 1 && a + b == 2; };
  return (p[0] == 1 && p[3] == 1 && red_blue(p[1], p[2])) || (p[1] == 1 && p[2] == 1 && red_blue(p[0], p[3]));
}

// True only if the crop is non-empty and inside the image and samples can hold every cell of every
// channel. Any overflow counts as not fitting.
bool Sensor::crop_fits() const noexcept {
  std::uint64_t right, bottom, cells;
  return crop.width != 0 && crop.height != 0 && !__builtin_add_overflow(crop.left, crop.width, &right) &&
         !__builtin_add_overflow(crop.top, crop.height, &bottom) && right <= width && bottom <= height &&
         !__builtin_mul_overflow(width, height, &cells) && !__builtin_mul_overflow(cells, channels, &cells) &&
         cells <= samples.size();
}

float Sensor::black_at(std::uint64_t x, std::uint64_t y, std::uint64_t c) const noexcept {
  // Positions left of or above the active area use column or row 0 of the black pattern.
  const std::uint64_t col = x > active_area.left ? x - active_area.left : 0;
  const std::uint64_t row = y > active_area.top ? y - active_area.top : 0;
  const BlackLevels& b = black;
  const std::uint64_t rr = std::max<std::uint64_t>(b.repeat_rows, 1), rc = std::max<std::uint64_t>(b.repeat_cols, 1);
  float v = b.values.empty() ? 0.0f : b.values[0];
  std::uint64_t at;
  // For a 2x2 pattern with one channel, row 3 and column 2 give 1 * 2 + 0 = 2. If the index
  // overflows or falls past the end, v keeps the first value.
  if (!__builtin_mul_overflow((row % rr), rc, &at) && !__builtin_add_overflow(at, col % rc, &at) &&
      !__builtin_mul_overflow(at, channels, &at) && !__builtin_add_overflow(at, c, &at) && at < b.values.size())
    v = b.values[at];
  // The per-column and per-row deltas add to the pattern level, and positions beyond their ends
  // add nothing.
  if (col < b.delta_h.size()) v += b.delta_h[col];
  if (row < b.delta_v.size()) v += b.delta_v[row];
  return v;
}

}  // namespace ostrel::raw
