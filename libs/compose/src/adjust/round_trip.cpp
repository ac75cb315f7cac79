#include "adjust/round_trip.hpp"

#include <algorithm>

#include <cmath>
#include <cstring>

#include "adjust/float_ops.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace convert = color::convert;

bool same(const float* a, const float* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

float farthest(const Rgba& want, const convert::Rgb3& got) {
  float e = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) e = std::fmax(e, std::fabs(detail::clamp01(want[c]) - got[c]));
  return e;
}

// Half an 8-bit level: closer than that, a colour is the one asked for.
constexpr float CLOSE = 0.5f / 255.0f;
// Corrections after the first move, for inks that an empty or a full plate held back.
constexpr int STEPS = 4;

// The inks of a pixel shown as `from` whose colour the adjustment made `to`: moved by the change
// of the separated colour. Where a plate cannot follow (it is empty, or full), the move falls short
// of the colour; it is corrected by the change still missing, a few times. Inks that still show
// the colour worse than its plain separation give way to that separation.
std::array<float, 4> moved_inks(const std::array<float, 4>& ink, const Rgba& from, const Rgba& to) {
  const convert::Cmyk4 target = convert::rgb_to_cmyk(to[0], to[1], to[2]);
  convert::Cmyk4 origin = convert::rgb_to_cmyk(from[0], from[1], from[2]);
  std::array<float, 4> out = ink;
  float error = 0.0f;
  for (int step = 0;; ++step) {
    for (std::size_t c = 0; c < 4; ++c) out[c] = detail::clamp01(out[c] + (target[c] - origin[c]));
    const convert::Rgb3 shown = convert::cmyk_to_rgb(out[0], out[1], out[2], out[3]);
    error = farthest(to, shown);
    if (error <= CLOSE || step == STEPS) break;
    origin = convert::rgb_to_cmyk(shown[0], shown[1], shown[2]);
  }
  if (error <= CLOSE) return out;
  const float plain = farthest(to, convert::cmyk_to_rgb(target[0], target[1], target[2], target[3]));
  return error <= plain + CLOSE ? out : std::array<float, 4>{target[0], target[1], target[2], target[3]};
}

// Shows each visible pixel's stored values as sRGB (show(values) → Rgb3, once per run of equal
// values), evaluates the adjustment there and hands every pixel whose colour changed to
// move(values, before, after).
template <std::size_t N, class Show, class Move>
void round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect, std::span<std::array<float, N>> values,
                std::span<const float> alpha, RoundTripScratch& scratch, Show&& show, Move&& move) {
  if (rgb.changes_nothing() || values.empty()) return;
  const std::size_t n = values.size();
  scratch.before.resize(n);
  const std::array<float, N>* last = nullptr;
  Rgba shown{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!alpha.empty() && !(alpha[i] > 0.0f)) {
      scratch.before[i] = {0.0f, 0.0f, 0.0f, 0.0f};
      continue;
    }
    const std::array<float, N>& v = values[i];
    if (!last || !same(last->data(), v.data(), N)) {
      const auto c = show(v);
      shown = {c[0], c[1], c[2], 1.0f};
      last = &v;
    }
    scratch.before[i] = shown;
  }
  scratch.after = scratch.before;
  rgb.apply(std::span<Rgba>(scratch.after), rect);

  const std::array<float, N>* value_last = nullptr;
  const Rgba* after_last = nullptr;
  std::array<float, N> moved{};
  for (std::size_t i = 0; i < n; ++i) {
    const Rgba& b = scratch.before[i];
    const Rgba& a = scratch.after[i];
    if (!(b[3] > 0.0f) || same(b.data(), a.data(), 3)) continue;
    std::array<float, N>& v = values[i];
    if (!value_last || !same(value_last->data(), v.data(), N) || !same(after_last->data(), a.data(), 3)) {
      value_last = &v;
      after_last = &a;
      moved = move(v, b, a);
    }
    v = moved;
  }
}

std::array<float, 3> stored_lab_of(const Rgba& c) {
  const auto lab = convert::srgb_to_lab(c[0], c[1], c[2]);
  return {lab[0] / 100.0f, (lab[1] + 128.0f) / 255.0f, (lab[2] + 128.0f) / 255.0f};
}

}  // namespace

Depth stored_rgb_depth(const doc::adjust::Adjustment& adjustment, Depth depth) {
  using doc::adjust::Kind;
  if (depth == color::SampleType::F32) return depth;
  if (depth == color::SampleType::U16 &&
      (adjustment.kind() == Kind::Posterize || adjustment.kind() == Kind::Threshold)) {
    return depth;
  }
  return std::nullopt;
}

void ink_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect,
                    std::span<std::array<float, 4>> inks, std::span<const float> alpha,
                    RoundTripScratch& scratch) {
  round_trip<4>(
      rgb, rect, inks, alpha, scratch,
      [](const std::array<float, 4>& ink) { return convert::cmyk_to_rgb(ink[0], ink[1], ink[2], ink[3]); },
      moved_inks);
}

void lab_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect,
                    std::span<std::array<float, 3>> values, std::span<const float> alpha,
                    RoundTripScratch& scratch) {
  round_trip<3>(
      rgb, rect, values, alpha, scratch,
      [](const std::array<float, 3>& v) {
        return convert::lab_to_srgb(100.0f * v[0], 255.0f * v[1] - 128.0f, 255.0f * v[2] - 128.0f);
      },
      [](const std::array<float, 3>& v, const Rgba& from, const Rgba& to) {
        const std::array<float, 3> f = stored_lab_of(from), t = stored_lab_of(to);
        std::array<float, 3> out{};
        for (std::size_t c = 0; c < 3; ++c) out[c] = detail::clamp01(v[c] + (t[c] - f[c]));
        return out;
      });
}

}  // namespace ostrel::compose::adjust
