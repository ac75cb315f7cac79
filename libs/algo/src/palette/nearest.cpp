// The exact nearest-point lookup behind palette building and colour mapping. Large point sets are
// arranged in place as an implicit kd-tree: a range of n ≥ 9 entries has its split entry at n / 2,
// the lower half before it and the upper half after it; ranges of 8 or fewer are leaves, scanned.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ostrel/algo/palette.hpp"

namespace ostrel::algo::palette {
namespace {

using Entry = Nearest::Entry;

constexpr float FAR = std::numeric_limits<float>::max();
constexpr std::size_t LEAF = 8;

// Orders floats as IEEE total order does (−0 before +0), as a signed integer key.
inline std::int32_t total_key(float v) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline float distance(const Point& p, const Point& q) noexcept {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return (dx * dx + dy * dy) + dz * dz;
}

inline bool finite(const Point& p) noexcept {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

struct Best {
  float distance = FAR;
  std::uint64_t index = 0;
};

inline void consider(const Entry& e, const Point& q, Best& best) noexcept {
  const float d = distance(e.point, q);
  if (d < best.distance || (d == best.distance && e.index < best.index)) best = {d, e.index};
}

void partition(Entry* entries, std::size_t n) {
  if (n <= LEAF) return;
  std::array<float, 3> spread{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    float lo = entries[0].point[axis], hi = lo;
    for (std::size_t i = 1; i < n; ++i) {
      lo = std::min(lo, entries[i].point[axis]);
      hi = std::max(hi, entries[i].point[axis]);
    }
    spread[axis] = hi - lo;
  }
  std::size_t axis = total_key(spread[1]) >= total_key(spread[0]) ? 1 : 0;
  if (total_key(spread[2]) >= total_key(spread[axis])) axis = 2;
  const std::size_t mid = n / 2;
  std::nth_element(entries, entries + mid, entries + n, [axis](const Entry& a, const Entry& b) {
    const std::int32_t ka = total_key(a.point[axis]), kb = total_key(b.point[axis]);
    return ka != kb ? ka < kb : a.index < b.index;
  });
  entries[mid].axis = axis;
  partition(entries, mid);
  partition(entries + mid + 1, n - mid - 1);
}

void search(const Entry* entries, std::size_t n, const Point& q, Best& best) noexcept {
  while (n > LEAF) {
    const std::size_t mid = n / 2;
    const Entry& root = entries[mid];
    consider(root, q, best);
    const float diff = q[root.axis] - root.point[root.axis];
    const Entry* left = entries;
    const std::size_t left_n = mid;
    const Entry* right = entries + mid + 1;
    const std::size_t right_n = n - mid - 1;
    const bool near_left = diff <= 0;
    const Entry* near = near_left ? left : right;
    const std::size_t near_n = near_left ? left_n : right_n;
    if (near_n) search(near, near_n, q, best);
    const std::size_t far_n = near_left ? right_n : left_n;
    if (far_n == 0 || !(best.distance >= diff * diff)) return;
    entries = near_left ? right : left;
    n = far_n;
  }
  for (std::size_t i = 0; i < n; ++i) consider(entries[i], q, best);
}

}  // namespace

Nearest::Nearest(std::span<const Point> points) {
  const std::size_t n = std::min<std::size_t>(points.size(), 256);
  entries_.reserve(n);
  bool all_finite = true;
  for (std::size_t i = 0; i < n; ++i) {
    entries_.push_back({i, 0, points[i]});
    all_finite = all_finite && finite(points[i]);
  }
  tree_ = n > 64 && all_finite;
  by_index_ = entries_;
  if (tree_) partition(entries_.data(), n);
}

Nearest::Nearest(std::span<const Rgb8> palette)
    : Nearest([&] {
        std::vector<Point> points;
        points.reserve(palette.size());
        for (const Rgb8& c : palette) points.push_back({float(c[0]), float(c[1]), float(c[2])});
        return points;
      }()) {}

std::size_t Nearest::find(const Point& query) const noexcept {
  Best best;
  if (tree_) {
    if (!finite(query)) return 0;
    search(entries_.data(), entries_.size(), query, best);
    return best.index;
  }
  for (const Entry& e : entries_) {
    const float d = distance(e.point, query);
    if (d < best.distance) best = {d, e.index};
  }
  return best.index;
}

std::size_t Nearest::find_near(const Point& query, std::size_t hint) const noexcept {
  if (hint >= by_index_.size() || !finite(query)) return find(query);
  // The answer is the least (distance, index) pair over all entries, and the hint is one of them:
  // starting from it changes nothing but how much of the tree its distance rules out.
  Best best{distance(by_index_[hint].point, query), hint};
  if (!(best.distance <= FAR)) return find(query);
  if (tree_) {
    search(entries_.data(), entries_.size(), query, best);
    return best.index;
  }
  for (const Entry& e : entries_) consider(e, query, best);
  return best.index;
}

std::uint8_t Nearest::operator()(float r, float g, float b) const noexcept {
  const auto scale = [](float v) { return std::clamp(v, 0.0f, 1.0f) * 255.0f; };
  return static_cast<std::uint8_t>(find({scale(r), scale(g), scale(b)}));
}

}  // namespace ostrel::algo::palette
