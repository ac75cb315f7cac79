#pragma once
// Double-precision points, unsigned sizes and 2-D affine transforms.

#include <array>
#include <cstdint>
#include <string>

namespace ostrel::geom {

struct Point {
  double x = 0;
  double y = 0;
  std::string debug_string() const;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

// Maps (x, y) to (m0·x + m2·y + m4, m1·x + m3·y + m5).
struct Affine {
  std::array<double, 6> m{1, 0, 0, 1, 0, 0};

  static constexpr Affine identity() noexcept { return {}; }
  static constexpr Affine translate(double tx, double ty) noexcept { return {{1, 0, 0, 1, tx, ty}}; }
  static constexpr Affine scale(double sx, double sy) noexcept { return {{sx, 0, 0, sy, 0, 0}}; }

  constexpr Point apply(Point p) const noexcept {
    return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
  }
  // This transform first, then b.
  constexpr Affine then(const Affine& b) const noexcept {
    const auto& a = m;
    const auto& n = b.m;
    return {{n[0] * a[0] + n[2] * a[1], n[1] * a[0] + n[3] * a[1], n[0] * a[2] + n[2] * a[3],
             n[1] * a[2] + n[3] * a[3], n[0] * a[4] + n[2] * a[5] + n[4], n[1] * a[4] + n[3] * a[5] + n[5]}};
  }
  // The matrix product this · b: b first, then this.
  constexpr Affine mul(const Affine& b) const noexcept { return b.then(*this); }

  friend constexpr bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace ostrel::geom
