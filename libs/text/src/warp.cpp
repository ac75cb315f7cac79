/*
 * Maps flat text coordinates to deformed ones, either along a path or through a named warp style.
 * make and on_path check the document's settings and return nothing when no deformation can be
 * built. Otherwise apply sends points through the style's warp or through PathFrame, which turns a
 * distance along the flattened path into a position and a direction. psd_style stands apart and
 * only translates style names.
 */
#include "ostrel/text/warp.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/geom/warp_style.hpp"

namespace ostrel::text::warp {
namespace {

// Only name is folded, so lowered must already be lowercase: ("arc", "Arc") matches, ("Arc",
// "arc") does not.
bool equal_ascii_lower(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}

// Bounds on flattening: per segment, at least 4 points and at most 128; at most 4096 segments.
constexpr std::size_t kMaxSegments = 4096;

}  // namespace

// lengths_[i] is the distance walked from the first point to point i: (0,0), (3,4), (3,10) give 0,
// 5, 11. The binary search in at relies on this order.
PathFrame::PathFrame(std::vector<std::array<double, 2>> points) : points_(std::move(points)) {
  lengths_.reserve(points_.size());
  double sum = 0;
  lengths_.push_back(0);
  for (std::size_t i = 1; i < points_.size(); ++i) {
    sum += std::hypot(points_[i][0] - points_[i - 1][0], points_[i][1] - points_[i - 1][1]);
    lengths_.push_back(sum);
  }
}

// Needs at least two points, or the clamp bounds cross. With lengths 0, 5, 11, s = 7 picks the
// second segment and goes 2 past its start. A distance below 0 or past the end runs straight on
// along the first or last segment.
PathFrame::Frame PathFrame::at(double s) const {
  const auto first_not_below = std::lower_bound(lengths_.begin(), lengths_.end(), s);
  std::size_t i = std::size_t(first_not_below - lengths_.begin());
  i = std::clamp<std::size_t>(i, 1, points_.size() - 1);
  const auto& a = points_[i - 1];
  const auto& b = points_[i];
  const double len = std::max(std::hypot(b[0] - a[0], b[1] - a[1]), 1e-12);
  const double tx = (b[0] - a[0]) / len, ty = (b[1] - a[1]) / len;
  const double along = s - lengths_[i - 1];
  return {a[0] + tx * along, a[1] + ty * along, tx, ty};
}

std::optional<Warp> Warp::make(const doc::text::TextWarp& warp, const std::array<float, 4>& box) {
  const auto style = geom::parse_warp_style(warp.style);
  if (!style || *style == geom::WarpStyle::None || *style == geom::WarpStyle::Custom) return std::nullopt;
  // The parser is lenient; a stored style deforms text only when it is the keyword itself.
  if (warp.style != geom::warp_style_keyword(*style)) return std::nullopt;
  auto sw = geom::StyleWarp::make(*style, !warp.horizontal, {box[0], box[1], box[2], box[3]}, warp.value,
                                  warp.horizontal_distortion, warp.vertical_distortion);
  if (!sw) return std::nullopt;
  return Warp(Style{std::make_unique<geom::StyleWarp>(*sw)});
}

std::optional<Warp> Warp::on_path(const doc::text::TextShape& shape) {
  const auto* path = shape.as_path();
  if (!path) return std::nullopt;
  auto segments = path->path.segments();
  // A broken coordinate anywhere on the path, also past the segments flattened, lays the text flat.
  for (const auto& seg : segments)
    for (const auto& p : seg)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  if (segments.size() > kMaxSegments) segments.resize(kMaxSegments);

  std::vector<std::array<double, 2>> points;
  // Skips a point that repeats the last kept one, since a zero-length segment has no direction.
  auto keep = [&](double x, double y) {
    if (!points.empty() && std::abs(x - points.back()[0]) < 1e-9 && std::abs(y - points.back()[1]) < 1e-9)
      return;
    points.push_back({x, y});
  };
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto& [p0, c1, c2, p3] = segments[k];
    if (k == 0) keep(p0.x, p0.y);
    const double polygon = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                           std::hypot(p3.x - c2.x, p3.y - c2.y);
    // The control polygon is never shorter than the curve, so steps average 2 units or less until
    // the cap: length 100 gives 50 steps, 5 gives 4, 1000 gives 128.
    const int n = int(std::clamp(std::ceil(0.5 * polygon), 4.0, 128.0));
    for (int j = 1; j <= n; ++j) {
      const double t = double(j) / n, u = 1 - t;
      const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
      keep(w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p3.x, w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p3.y);
    }
  }
  // Must come before PathFrame, which measures from the first point; it also swaps the side
  // positive y falls on.
  if (path->flip) std::ranges::reverse(points);
  if (points.size() < 2) return std::nullopt;
  PathFrame frame(std::move(points));
  const double start = path->start;
  if (!std::isfinite(start) || !std::isfinite(frame.length()) || !(frame.length() > 1e-6))
    return std::nullopt;
  return Warp(Path{std::move(frame), start});
}

std::array<double, 2> Warp::apply(double x, double y) const {
  if (const auto* p = path()) {
    // x is the distance along the path, y the offset across it: with tangent (0, 1), y = 3 moves
    // the point by (-3, 0).
    const auto f = p->frame.at(x + p->start);
    return {f.x - y * f.ty, f.y + y * f.tx};
  }
  const auto q = std::get<Style>(v_).warp->apply(x, y);
  return {q.x, q.y};
}

const geom::StyleWarp* Warp::style() const {
  const auto* s = std::get_if<Style>(&v_);
  return s ? s->warp.get() : nullptr;
}

double Warp::step() const {
  if (path()) return 2.0;
  const auto& size = std::get<Style>(v_).warp->size;
  // A 640 by 320 box gives 10; 8 by 100 gives 0.25, raised to 0.5.
  return std::max(std::min(size.x, size.y) / 32, 0.5);
}

// Ignores ASCII case and accepts keyword or alias, but returns the keyword in the table's
// spelling.
std::optional<std::string_view> psd_style(std::string_view name) {
  if (equal_ascii_lower("none", name) || equal_ascii_lower("warpnone", name)) return "warpNone";
  for (const auto& [keyword, alias] : doc::text::warp_style_keys) {
    std::string lk, la;
    for (char c : keyword) lk += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (char c : alias) la += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (equal_ascii_lower(lk, name) || equal_ascii_lower(la, name)) return keyword;
  }
  return std::nullopt;
}

}  // namespace ostrel::text::warp
