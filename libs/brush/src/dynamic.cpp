// Dynamic controls: their JSON form and their value at a dab.

#include "ostrel/brush/dynamic.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "read.hpp"

namespace ostrel::brush {

// Falls in a straight line from 1 at dab 0 to 0 at dab fadeSteps, then stays 0. With fadeSteps 4,
// dab 1 gives 0.75, and dab 6 gives -0.5, which is raised to 0.
float Dynamic::fade_input(std::uint64_t dab) const noexcept {
  // Without this exit, dab 0 would compute 0/0, and the resulting NaN would pass through std::max.
  if (fadeSteps == 0) return 0.0f;
  const double left = 1.0 - static_cast<double>(dab) / static_cast<double>(fadeSteps);
  return static_cast<float>(std::max(left, 0.0));
}

namespace {
// NaN needs its own test because std::clamp would hand it back unchanged.
float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
}  // namespace

// The curve value is mapped onto minimum..1, then jitter shrinks it. With minimum 0.2, curve value
// 0.5, random 0.5 and jitter 0.5, f is 0.6, then 0.6 * 0.75 = 0.45.
float Dynamic::fraction(float input, float random) const noexcept {
  const float m = unit(minimum);
  const float c = control == Control::Off ? 1.0f : curve.eval(input);
  float f = m + (1.0f - m) * c;
  f *= 1.0f - unit(random) * unit(jitter);
  // Jitter scales the minimum's share too, so the floor is applied again here.
  return std::max(f, m);
}

namespace detail {
namespace {

// Elements are read before the length is fully judged, so a bad first element is reported ahead of
// a missing second one, and surplus elements are reported last.
Result<std::pair<float, float>> read_point(const Value& v) {
  constexpr std::string_view expected = "an array of length 2";
  if (!v.is_array()) return std::unexpected(type_error(v, expected));
  const std::size_t n = v.size();
  if (n < 1) return std::unexpected(length_error(0, expected));
  auto x = read_f32(v[0]);
  if (!x) return std::unexpected(std::move(x.error()));
  if (n < 2) return std::unexpected(length_error(1, expected));
  auto y = read_f32(v[1]);
  if (!y) return std::unexpected(std::move(y.error()));
  if (n > 2) return std::unexpected(surplus_error(n));
  return std::pair(*x, *y);
}

Result<ResponseCurve> read_curve(const Value& v) {
  if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
  std::vector<std::pair<float, float>> pts;
  pts.reserve(v.size());
  for (const Value& p : v) {
    auto r = read_point(p);
    if (!r) return std::unexpected(std::move(r.error()));
    pts.push_back(*r);
  }
  // Points may come in any order; fewer than two distinct usable ones, including an empty array,
  // yield the identity curve.
  return ResponseCurve::from_points(pts);
}

Result<Control> read_control(const Value& v) { return base::json::Codec<Control>::read(v); }

using F = FieldReader<Dynamic>;
constexpr std::array<F, 5> dynamic_fields{{
    {"jitter", 0, &set<Dynamic, &Dynamic::jitter, &read_f32>},
    {"control", 1, &set<Dynamic, &Dynamic::control, &read_control>},
    {"fadeSteps", 2, &set<Dynamic, &Dynamic::fadeSteps, &read_u32>},
    {"minimum", 3, &set<Dynamic, &Dynamic::minimum, &read_f32>},
    {"curve", 4, &set<Dynamic, &Dynamic::curve, &read_curve>},
}};

}  // namespace
}  // namespace detail
}  // namespace ostrel::brush

namespace ostrel::base::json {

Result<brush::Control> Codec<brush::Control>::read(const Value& v) {
  // The index is cast straight to the enum, so the names must stay in the order of the enumerator
  // values.
  auto i = brush::detail::read_unit_variant(v, EnumNames<brush::Control>::names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<brush::Control>(*i);
}

void Codec<brush::Control>::write(Writer& w, brush::Control c) { w.string(enum_name(c)); }

Result<brush::Dynamic> Codec<brush::Dynamic>::read(const Value& v) {
  return brush::detail::read_struct(v, "Dynamic", brush::detail::dynamic_fields, 5);
}

void Codec<brush::Dynamic>::write(Writer& w, const brush::Dynamic& d) {
  w.begin_object();
  w.key("jitter");
  w.f32(d.jitter);
  w.key("control");
  w.string(enum_name(d.control));
  w.key("fadeSteps");
  w.u64(d.fadeSteps);
  w.key("minimum");
  w.f32(d.minimum);
  w.key("curve");
  w.begin_array();
  for (std::size_t i = 0; i < d.curve.size(); ++i) {
    w.begin_array();
    w.f32(d.curve.x(i));
    w.f32(d.curve.y(i));
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

}  // namespace ostrel::base::json
