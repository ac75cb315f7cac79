/*
 * Turns fill, line and colour objects, reached by index through the reader's stream, into paint
 * records. `fills` and `stroke` choose the active entry and hand it to `descriptor`, which
 * resolves the fill object and goes on to `color` for a solid fill or to `gradient`, which calls
 * `color` for each stop. Two kinds of empty result come back from `descriptor`: nullopt when a
 * needed object or value can't be read, and `NoPaint` when the fill is empty or can't be
 * represented. Both callers turn either one into an empty list.
 */
#include "paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ostrel::affinity::paint {
namespace {

using stream::Array;
using stream::Blob;
using stream::Bytes;
using stream::Value;

constexpr std::size_t MAX_STOPS = 1024;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The active entry's index of a list: a valid index field, else the first entry.
std::optional<std::uint32_t> pick(const std::vector<std::uint32_t>& list, std::optional<std::int64_t> at) {
  if (list.empty()) return std::nullopt;
  // With three entries, index 2 gives the last one, while 3, -1 or a missing index gives the
  // first.
  if (at && *at >= 0 && static_cast<std::uint64_t>(*at) < list.size()) return list[static_cast<std::size_t>(*at)];
  return list.front();
}

// The result points into the value itself, so it must not be used after that value is gone.
const std::vector<std::uint8_t>* byte_string(const Value* v) {
  if (!v) return nullptr;
  if (const auto* b = v->as<Bytes>()) return &b->bytes;
  if (const auto* b = v->as<Blob>()) return &b->bytes;
  return nullptr;
}

std::optional<Paint> gradient(Reader& r, std::uint32_t fill, const model::Affine& fill_transform,
                              const model::Affine& outer) {
  const stream::Stream& s = r.stream;
  GradientShape shape = GradientShape::Linear;
  // A missing or differently typed field keeps the linear shape without a warning.
  if (const Value* t = s.field(fill, tag("Type"))) {
    if (const auto* p = t->as<stream::Pair>()) {
      switch (p->first) {
        case 0: shape = GradientShape::Linear; break;
        case 1:
        case 2: shape = GradientShape::Radial; break;
        case 3: shape = GradientShape::Conical; break;
        default: r.warn("gradients of an unknown kind (imported as linear)"); break;
      }
    }
  }
  const auto g = s.obj(fill, tag("Grad"));
  if (!g) return std::nullopt;
  const std::vector<std::uint32_t> colours = s.objs(*g, tag("Cols"));
  std::vector<std::vector<double>> positions;
  if (const Value* p = s.field(*g, tag("Posn")))
    if (const auto* a = p->as<Array>())
      for (const Value& item : a->items)
        if (auto f = floats(item)) positions.push_back(std::move(*f));
  // Colours and positions pair up by index and the surplus is dropped: three colours with two
  // positions give two stops.
  const std::size_t n = std::min({colours.size(), positions.size(), MAX_STOPS});
  if (n == 0) return Paint{NoPaint{}};
  Gradient out;
  out.shape = shape;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = color(r, colours[i]);
    // One unreadable stop colour gives up the whole gradient rather than shifting the remaining
    // stops.
    if (!c) return std::nullopt;
    const std::vector<double>& p = positions[i];
    Stop stop;
    stop.color = *c;
    // The finite test has to come before the clamp, because `std::clamp` hands a NaN back
    // unchanged. Missing or non-finite values become position 0 and midpoint 0.5.
    stop.position = clamp01(!p.empty() && std::isfinite(p[0]) ? p[0] : 0.0);
    stop.midpoint = clamp01(p.size() >= 2 && std::isfinite(p[1]) ? p[1] : 0.5);
    out.stops.push_back(stop);
  }
  out.transform = fill_transform.then(outer);
  return Paint{std::move(out)};
}

}  // namespace

// Accepts a typed float list or raw bytes holding packed 32-bit floats: 12 bytes give three
// values, 10 bytes give nullopt, and no bytes give an empty list, so callers must still check the
// size.
std::optional<std::vector<double>> floats(const Value& value) {
  if (const auto* f = value.as<stream::Floats>()) return f->values;
  if (const auto* b = value.as<Bytes>()) {
    if (b->bytes.size() % 4 != 0) return std::nullopt;
    std::vector<double> out;
    out.reserve(b->bytes.size() / 4);
    for (std::size_t i = 0; i < b->bytes.size(); i += 4) {
      std::uint32_t u = 0;
      std::memcpy(&u, b->bytes.data() + i, 4);
      out.push_back(std::bit_cast<float>(u));
    }
    return out;
  }
  return std::nullopt;
}

// `stroke` calls this for two lists with the same index field, which keeps a line's fill and its
// style at the same position.
std::optional<std::uint32_t> current(const Reader& r, std::uint32_t index, Tag list, Tag index_tag) {
  return pick(r.stream.objs(index, list), r.stream.integer(index, index_tag));
}

// Hue is counted in turns, not degrees, and wraps: 1.25 and -0.75 both act as 0.25. For (0.5, 1,
// 0.5), H is 3, C and X are 1 and m is 0, which gives (0, 1, 1).
std::array<double, 3> hsl(double h, double s, double l) {
  double f = h - std::trunc(h);
  if (f < 0) f += 1;
  const double H = 6 * f;
  int k = static_cast<int>(H);
  // A tiny negative hue can round to exactly 1 after the wrap, making H 6; the clamp keeps it in
  // the last sector.
  k = std::clamp(k, 0, 5);
  const double C = s * (1 - std::abs(2 * l - 1));
  const double X = C * (1 - std::abs(std::fmod(H, 2.0) - 1));
  const double m = l - C / 2;
  double r = 0, g = 0, b = 0;
  switch (k) {
    case 0: r = C, g = X; break;
    case 1: r = X, g = C; break;
    case 2: g = C, b = X; break;
    case 3: g = X, b = C; break;
    case 4: r = X, b = C; break;
    default: r = C, b = X; break;
  }
  return {m + r, m + g, m + b};
}

std::optional<Color> color(Reader& r, std::uint32_t index, int depth) {
  const stream::Object* o = r.stream.at(index);
  if (!o) return std::nullopt;
  const Tag cls = o->cls;
  if (cls == tag("RegC")) return Color{ColorModel::Cmyk, 1, 1, 1, 1, 1};
  if (cls == tag("Pant")) {
    r.warn("spot colours (imported as their RGB equivalent)");
    if (depth >= MAX_COLOR_DEPTH) {
      r.warn("spot colours defined through more than 128 others (left out)");
      return std::nullopt;
    }
    // `base` is tried when `srgb` is absent and also when it is present but yields no colour.
    for (const Tag t : {tag("srgb"), tag("base")})
      if (const auto ref = r.stream.obj(index, t))
        if (auto c = color(r, *ref, depth + 1)) return c;
    return std::nullopt;
  }
  const Value* col = o->field(tag("_col"));
  if (cls == tag("LABA")) {
    const auto* b = byte_string(col);
    if (!b || b->size() < 8) return std::nullopt;
    // Four 16-bit samples, low byte first, scaled to 0..1. A stored 0x8080 is 128/255, so on the
    // second or third component it becomes 128 - 128 = 0.
    const auto u = [&](std::size_t at) { return static_cast<double>((*b)[at] | (*b)[at + 1] << 8) / 65535.0; };
    return Color{ColorModel::Lab, u(0) * 100, u(2) * 255 - 128, u(4) * 255 - 128, u(6), 0};
  }
  const bool known = cls == tag("RGBA") || cls == tag("HSLA") || cls == tag("CMYK") || cls == tag("GRAY");
  if (!known) {
    r.warn("colours in an unknown model");
    return std::nullopt;
  }
  std::optional<std::vector<double>> v = col ? floats(*col) : std::nullopt;
  if (!v) return std::nullopt;
  // A single NaN or infinity rejects the colour, so the clamps below see only finite numbers. Only
  // alpha is clamped; the other components pass through as stored.
  for (double d : *v)
    if (!std::isfinite(d)) return std::nullopt;
  const std::vector<double>& c = *v;
  if (cls == tag("RGBA")) {
    if (c.size() < 4) return std::nullopt;
    return Color{ColorModel::Rgb, c[0], c[1], c[2], clamp01(c[3]), 0};
  }
  if (cls == tag("HSLA")) {
    if (c.size() < 4) return std::nullopt;
    const auto rgb = hsl(c[0], c[1], c[2]);
    return Color{ColorModel::Rgb, rgb[0], rgb[1], rgb[2], clamp01(c[3]), 0};
  }
  if (cls == tag("CMYK")) {
    if (c.size() < 5) return std::nullopt;
    return Color{ColorModel::Cmyk, c[0], c[1], c[2], c[3], clamp01(c[4])};
  }
  // Only GRAY is left here. Alpha directly follows the last component in `Color`, so it is the
  // second value for grey, the fourth for RGB and Lab and the fifth for CMYK.
  if (c.size() < 2) return std::nullopt;
  return Color{ColorModel::Grey, c[0], clamp01(c[1]), 0, 0, 0};
}

// `index` may name an `FDsc` wrapper, which adds a transform, or a fill object directly, in which
// case the fill transform keeps its default.
std::optional<Paint> descriptor(Reader& r, std::uint32_t index, const model::Affine& transform) {
  const stream::Stream& s = r.stream;
  const stream::Object* o = s.at(index);
  if (!o) return std::nullopt;
  std::uint32_t fill = index;
  model::Affine fill_transform;
  if (o->cls == tag("FDsc")) {
    // The six numbers are stored row by row, with the offsets third and sixth, while `Affine`
    // takes them column by column: 1 0 10 0 1 20 becomes {1, 0, 0, 1, 10, 20}.
    if (const auto m = s.floats(index, tag("FDeX"), 6)) fill_transform = {(*m)[0], (*m)[3], (*m)[1], (*m)[4], (*m)[2], (*m)[5]};
    const auto f = s.obj(index, tag("FDeF"));
    if (!f) return std::nullopt;
    fill = *f;
  }
  const stream::Object* fo = s.at(fill);
  if (!fo) return std::nullopt;
  const Tag cls = fo->cls;
  if (!(tag_char(cls, 0) == 'F' && tag_char(cls, 1) == 'i' && tag_char(cls, 2) == 'l')) {
    r.warn("fills of an unknown kind (left empty)");
    return Paint{NoPaint{}};
  }
  switch (tag_char(cls, 3)) {
    case 'N': return Paint{NoPaint{}};
    case 'S': {
      const auto c = s.obj(fill, tag("Colr"));
      if (!c) return std::nullopt;
      const auto colour = color(r, *c);
      if (!colour) return std::nullopt;
      return Paint{*colour};
    }
    case 'G': return gradient(r, fill, fill_transform, transform);
    case 'B': r.warn("bitmap and pattern fills (left empty)"); return Paint{NoPaint{}};
    default: break;
  }
  r.warn("fills of an unknown kind (left empty)");
  return Paint{NoPaint{}};
}

std::vector<Paint> fills(Reader& r, std::uint32_t index, const model::Affine& transform) {
  const stream::Stream& s = r.stream;
  std::optional<std::uint32_t> ref = current(r, index, tag("BFFl"), tag("BFCr"));
  // The single `BFil` reference counts only when the list is empty; it does not add to the list.
  if (s.objs(index, tag("BFFl")).empty()) ref = s.obj(index, tag("BFil"));
  if (!ref) return {};
  auto p = descriptor(r, *ref, transform);
  if (!p || is_none(*p)) return {};
  return {std::move(*p)};
}

std::vector<Stroke> stroke(Reader& r, std::uint32_t index, const model::Affine& world) {
  const stream::Stream& s = r.stream;
  const stream::Object* o = s.at(index);
  if (!o) return {};
  std::optional<std::uint32_t> fill, style;
  // The mere presence of `LIFl` selects the list form, even if the list turns out to be empty; the
  // single fields are then not consulted.
  if (o->field(tag("LIFl"))) {
    fill = current(r, index, tag("LIFl"), tag("LICr"));
    style = current(r, index, tag("LILn"), tag("LICr"));
  } else {
    fill = s.obj(index, tag("PFil"));
    style = s.obj(index, tag("LSty"));
  }
  if (!fill || !style) return {};
  auto p = descriptor(r, *fill, world);
  if (!p || is_none(*p)) return {};
  const stream::Object* so = s.at(*style);
  if (!so) return {};
  // From here on, `def` supplies weight, dashes, cap and join data, while scaling, alignment and
  // pressure are read from `*style`. Without an `LDsc` wrapper both are the same object.
  std::uint32_t def = *style;
  if (so->cls == tag("LDsc")) {
    const auto d = s.obj(*style, tag("LDeL"));
    if (!d) return {};
    def = *d;
  }
  const auto weight = s.f64(def, tag("Wght"));
  // Written as a negated range so that a NaN weight, which fails both comparisons, is rejected
  // too.
  if (!weight || !(*weight > 0 && *weight < 10'000'000)) return {};
  Stroke out;
  out.paint = std::move(*p);
  out.width = *weight;
  // Only an explicit false keeps the width unscaled; a missing field scales. The factor is the
  // square root of the area scale: a world transform stretching by 2 and 8 gives 4.
  if (s.boolean(*style, tag("LDSc")) != std::optional<bool>(false))
    out.width *= std::sqrt(std::abs(world.a * world.d - world.b * world.c));
  const auto* data = byte_string(s.field(def, tag("Data")));
  out.miter_limit = 4.0;
  if (data && data->size() >= 8) {
    double m = 0;
    std::memcpy(&m, data->data(), 8);
    if (std::isfinite(m) && m >= 1) out.miter_limit = m;
  }
  // Cap and join stay 1 unless bytes 8 and 9 match a case below: 0 and 0 give cap 0 with join 0, 0
  // and 5 give cap 0 with join 1.
  out.cap = 1;
  out.join = 1;
  if (data && data->size() >= 10) {
    const auto& d = *data;
    if (d[8] == 0) {
      out.cap = 0;
      out.join = d[9] != 0 ? 1 : 0;
    } else if (d[8] == 2 && d[9] == 2 && (d.size() == 10 || d[10] != 3)) {
      out.cap = 2;
      out.join = 1;
    }
  }
  if (const auto align = s.integer(*style, tag("LDSa")); align && (*align == 1 || *align == 2))
    out.align = static_cast<std::uint8_t>(*align);
  std::vector<double> pattern;
  if (const Value* v = s.field(def, tag("Patn")))
    if (const auto* a = v->as<Array>())
      for (const Value& item : a->items)
        if (const double* d = item.as<double>()) pattern.push_back(*d);
  // Trailing zero pairs are removed two at a time, so 4, 2, 0, 0 becomes 4, 2 and the dash and gap
  // order is kept.
  while (pattern.size() >= 2 && pattern[pattern.size() - 1] == 0 && pattern[pattern.size() - 2] == 0)
    pattern.resize(pattern.size() - 2);
  const bool usable = !pattern.empty() &&
                      std::all_of(pattern.begin(), pattern.end(), [](double d) { return std::isfinite(d) && d >= 0; }) &&
                      std::any_of(pattern.begin(), pattern.end(), [](double d) { return d > 0; });
  if (usable) {
    // Dash lengths and phase are multiples of the final width, so this must follow the scaling
    // above: 3, 1 at width 2 gives 6, 2.
    for (double& d : pattern) d *= out.width;
    out.dashes = std::move(pattern);
    out.dash_phase = s.f64(def, tag("Phse")).value_or(0) * out.width;
  }
  if (const Value* order = s.field(index, tag("DrwO")))
    if (const auto* a = order->as<Array>(); a && !a->items.empty())
      if (const auto* p0 = a->items.front().as<stream::Pair>()) out.behind = p0->first == 1 && p0->second == 0;
  if (s.obj(def, tag("Brus")) || s.obj(*style, tag("LDeP")))
    r.warn("brush and pressure strokes (imported as plain strokes)");
  return {std::move(out)};
}

}  // namespace ostrel::affinity::paint
