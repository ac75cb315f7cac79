/*
 * Translates between Photoshop descriptors, which are lists of keyed and typed values, and the
 * document's colours, gradients and pattern settings. Reading rests on find(), which looks a key
 * up, and on small accessors such as num() and object_of() that turn a missing or wrongly typed
 * value into nullopt or null, so the larger readers can fall back to defaults. Writing starts from
 * make_desc() and chains items on in the order given, with the scales that the readers undo:
 * percent for inks and opacity, 255 for RGB bytes, 4096 for gradient locations. No state is shared
 * between calls, but the pointers returned by find() and object_of() belong to the descriptor
 * being read, which has to outlive them.
 */
#include "psd/blocks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ostrel/base/saturating.hpp"

namespace ostrel::io::blocks {
namespace {

// Nearest integer, halves away from zero, saturated: the rounding every integer field takes.
std::int32_t round_i32(float v) {
  return base::saturating_cast<std::int32_t>(std::round(v));
}

// A key by its bytes: the first four characters of a code, or a string id of the same bytes.
bool id_is(const desc::Id& id, std::string_view text) {
  return id.bytes == text;
}

bool four_bytes(const desc::Id& id) {
  return id.bytes.size() == 4;
}

// nullopt covers both an absent key and a value that is not a number, so callers can chain
// value_or for a default.
std::optional<float> numf(Items items, std::string_view key) {
  if (auto v = num(find(items, key))) return static_cast<float>(*v);
  return std::nullopt;
}

// Total order of IEEE-754 single floats, so NaN locations sort the same way every time.
std::int32_t total_key(float f) {
  // Read as integers, negative floats order backwards, so their lower 31 bits are flipped: -2.0f
  // then comes below -1.0f, and -0.0f becomes -1, just below +0.0f at 0. A plain < on floats would
  // break the ordering std::stable_sort requires once a NaN is present.
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// Stable, so two stops at the same location, which make a hard edge, keep their given order.
template <typename T>
void sort_by_location(std::vector<T>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const T& a, const T& b) { return total_key(a.first) < total_key(b.first); });
}

// The flag picks both the keys and the scale: float values are used as they are, byte values are
// divided by 255, so 51 becomes 0.2. One missing channel rejects the colour, and nothing is
// clamped.
std::optional<color::Color> rgb_from(Items items, bool floats) {
  color::Color out;
  out.mode = color::ColorMode::Rgb;
  static constexpr std::string_view kFloat[] = {"redFloat", "greenFloat", "blueFloat"};
  static constexpr std::string_view kByte[] = {"Rd  ", "Grn ", "Bl  "};
  for (int i = 0; i < 3; ++i) {
    auto v = num(find(items, floats ? kFloat[i] : kByte[i]));
    if (!v) return std::nullopt;
    out.c[i] = floats ? static_cast<float>(*v) : static_cast<float>(*v) / 255.0f;
  }
  return out;
}

}  // namespace

// Accepts doubles, unit floats and integers alike. The unit is dropped, so a caller that cares
// whether it got percent or pixels has to check that itself.
std::optional<double> num(const desc::Value* value) {
  if (!value) return std::nullopt;
  if (const auto* d = value->as<desc::val::Double>()) return d->v;
  if (const auto* u = value->as<desc::val::UnitFloat>()) return u->v;
  if (const auto* l = value->as<desc::val::Integer>()) return static_cast<double>(l->v);
  return std::nullopt;
}

// With duplicate keys the first one wins.
const desc::Value* find(Items items, std::string_view key) {
  for (const desc::Item& it : items)
    if (id_is(it.key, key)) return &it.value;
  return nullptr;
}

// Returns the raw bytes of the enumerated value's id, without checking the enumeration's type.
std::optional<std::string> enum_of(Items items, std::string_view key) {
  const desc::Value* v = find(items, key);
  if (!v) return std::nullopt;
  if (const auto* e = v->as<desc::val::Enumerated>()) return e->value.bytes;
  return std::nullopt;
}

// A global object is accepted like an ordinary one; gradient_stops_raw adds its own test where
// only the ordinary kind will do.
const desc::Descriptor* object_of(const desc::Value* value) {
  if (!value) return nullptr;
  if (const auto* o = value->as<desc::val::Object>()) return &o->d;
  if (const auto* g = value->as<desc::val::GlobalObject>()) return &g->d;
  return nullptr;
}

std::optional<std::string> text_of(const desc::Value* value) {
  if (!value) return std::nullopt;
  if (const auto* t = value->as<desc::val::Text>()) return t->s.to_string_lossy();
  return std::nullopt;
}

desc::Value dbl(double v) {
  return desc::val::Double{v};
}
desc::Value unit(std::string_view unit4, double v) {
  desc::val::UnitFloat u;
  // Copies at most four bytes, so a shorter unit does not read past its end and a longer one is
  // cut.
  std::memcpy(u.unit.data(), unit4.data(), std::min<std::size_t>(4, unit4.size()));
  u.v = v;
  return u;
}
desc::Value lng(std::int32_t v) {
  return desc::val::Integer{v};
}
desc::Value boolean(bool v) {
  return desc::val::Boolean{v};
}
desc::Value text(std::string_view s) {
  return desc::val::Text{desc::UnicodeString::new_nul(s)};
}
desc::Value enumerated(std::string_view type, std::string_view value) {
  return desc::val::Enumerated{desc::Id::make(type), desc::Id::make(value)};
}
desc::Value object(desc::Descriptor d) {
  return desc::val::Object{std::move(d)};
}

desc::Descriptor make_desc(std::string_view class_id) {
  desc::Descriptor d;
  d.class_id = desc::Id::make(class_id);
  return d;
}

// Modes other than Grayscale, Cmyk and Lab are written as RGB and so read back as Rgb. Alpha is
// not stored here; gradient_desc_with writes it as opacity stops instead.
desc::Descriptor color_to_desc(const color::Color& c) {
  using color::ColorMode;
  switch (c.mode) {
    case ColorMode::Grayscale:
      // The descriptor's grey runs opposite to the document's: 0.25 is written as 75, and
      // color_from_desc turns 75 back into 0.25.
      return make_desc("Grsc").with("Gry ", dbl((1.0f - c.c[0]) * 100.0f));
    case ColorMode::Cmyk:
      return make_desc("CMYC")
          .with("Cyn ", dbl(c.c[0] * 100.0f))
          .with("Mgnt", dbl(c.c[1] * 100.0f))
          .with("Ylw ", dbl(c.c[2] * 100.0f))
          .with("Blck", dbl(c.c[3] * 100.0f));
    case ColorMode::Lab:
      // The two colour axes are kept as 0 to 1 in the document and written as -128 to 127, so
      // 128/255 becomes 0.
      return make_desc("LbCl")
          .with("Lmnc", dbl(c.c[0] * 100.0f))
          .with("A   ", dbl(c.c[1] * 255.0f - 128.0f))
          .with("B   ", dbl(c.c[2] * 255.0f - 128.0f));
    default: {
      const auto rgb = c.to_rgb();
      return make_desc("RGBC")
          .with("Rd  ", dbl(rgb[0] * 255.0f))
          .with("Grn ", dbl(rgb[1] * 255.0f))
          .with("Bl  ", dbl(rgb[2] * 255.0f));
    }
  }
}

// The class decides which keys are needed, and a known class with a missing component gives
// nullopt rather than a guessed colour. For RGB, the presence of "redFloat" selects the float keys
// over the byte ones.
std::optional<color::Color> color_from_desc(const desc::Descriptor& d) {
  const Items items(d.items);
  const auto& cls = d.class_id;
  color::Color out;
  if (four_bytes(cls)) {
    if (id_is(cls, "Grsc")) {
      auto g = numf(items, "Gry ");
      if (!g) return std::nullopt;
      out.mode = color::ColorMode::Grayscale;
      out.c = {1.0f - *g / 100.0f, 0, 0, 0};
      return out;
    }
    if (id_is(cls, "CMYC")) {
      auto c = numf(items, "Cyn "), m = numf(items, "Mgnt"), y = numf(items, "Ylw "), k = numf(items, "Blck");
      if (!c || !m || !y || !k) return std::nullopt;
      out.mode = color::ColorMode::Cmyk;
      out.c = {*c / 100.0f, *m / 100.0f, *y / 100.0f, *k / 100.0f};
      return out;
    }
    if (id_is(cls, "LbCl")) {
      auto l = numf(items, "Lmnc"), a = numf(items, "A   "), b = numf(items, "B   ");
      if (!l || !a || !b) return std::nullopt;
      out.mode = color::ColorMode::Lab;
      out.c = {*l / 100.0f, (*a + 128.0f) / 255.0f, (*b + 128.0f) / 255.0f, 0};
      return out;
    }
    if (id_is(cls, "RGBC")) return rgb_from(items, find(items, "redFloat") != nullptr);
  }
  // Other classes (hue-saturation-brightness, book colours) often carry an RGB rendition too.
  return rgb_from(items, find(items, "redFloat") != nullptr);
}

// A missing, mistyped or unknown "Type" reads as Linear, so this never reports failure.
doc::GradientStyle gradient_style(Items items) {
  const desc::Value* v = find(items, "Type");
  const auto* e = v ? v->as<desc::val::Enumerated>() : nullptr;
  if (!e || e->value.bytes.size() != 4) return doc::GradientStyle::Linear;
  const std::string& id = e->value.bytes;
  if (id == "Rdl ") return doc::GradientStyle::Radial;
  if (id == "Angl") return doc::GradientStyle::Angle;
  if (id == "Rflc") return doc::GradientStyle::Reflected;
  if (id == "Dmnd") return doc::GradientStyle::Diamond;
  return doc::GradientStyle::Linear;
}

std::string_view gradient_style_id(doc::GradientStyle style) {
  switch (style) {
    case doc::GradientStyle::Radial:
      return "Rdl ";
    case doc::GradientStyle::Angle:
      return "Angl";
    case doc::GradientStyle::Reflected:
      return "Rflc";
    case doc::GradientStyle::Diamond:
      return "Dmnd";
    default:
      return "Lnr ";
  }
}

// Unreadable stops are dropped one by one instead of failing the gradient, so the result may hold
// fewer stops than the list, or none.
RawStops gradient_stops_raw(Items items) {
  constexpr float kUnit = 1.0f / 4096.0f;
  RawStops out;
  struct Read {
    float first;
    color::Color color;
    float midpoint;
  };
  std::vector<Read> read;
  if (const desc::Value* v = find(items, "Clrs"))
    if (const auto* list = v->as<desc::val::List>())
      for (const desc::Value& e : list->values) {
        const desc::Descriptor* stop = object_of(&e);
        // object_of() would also let a global object through; the second test keeps ordinary
        // objects only.
        if (!stop || !e.as<desc::val::Object>()) continue;
        const Items si(stop->items);
        const desc::Descriptor* cd = object_of(find(si, "Clr "));
        if (!cd) continue;
        auto c = color_from_desc(*cd);
        if (!c) continue;
        // Locations run from 0 to 4096, so 2048 becomes 0.5; a stop without one lands at 0.
        const float loc = numf(si, "Lctn").value_or(0.0f) * kUnit;
        const float mid = numf(si, "Mdpn").transform([](float m) { return m / 100.0f; }).value_or(0.5f);
        read.push_back(Read{loc, *c, mid});
      }
  // Midpoints are still attached to their stops here, so each one moves along with its stop.
  std::stable_sort(read.begin(), read.end(),
                   [](const Read& a, const Read& b) { return total_key(a.first) < total_key(b.first); });
  for (std::size_t i = 0; i < read.size(); ++i) {
    out.stops.emplace_back(read[i].first, read[i].color);
    // A midpoint belongs to the span that ends at its stop. The first stop has no such span, so
    // its value is dropped and midpoints ends up one shorter than stops.
    if (i > 0) out.midpoints.push_back(read[i].midpoint);
  }
  if (auto intr = num(find(items, "Intr"))) out.smoothness = static_cast<float>(*intr / 4096.0);
  if (const desc::Value* v = find(items, "Trns"))
    if (const auto* list = v->as<desc::val::List>())
      for (const desc::Value& e : list->values) {
        const auto* o = e.as<desc::val::Object>();
        if (!o) continue;
        const Items ti(o->d.items);
        const float loc = numf(ti, "Lctn").value_or(0.0f) * kUnit;
        const float op = numf(ti, "Opct").transform([](float p) { return p / 100.0f; }).value_or(1.0f);
        // Opacity stops stay in file order, and their midpoints are not read.
        out.opacity_stops.emplace_back(loc, op);
      }
  return out;
}

// Takes midpoints in the layout gradient_stops_raw produces: entry i - 1 belongs to stop i in
// location order.
desc::Descriptor gradient_desc_with(std::span<const std::pair<float, color::Color>> stops,
                                    std::span<const std::pair<float, float>> opacity_stops,
                                    std::span<const float> midpoints) {
  std::vector<std::pair<float, color::Color>> sorted(stops.begin(), stops.end());
  // Sorting is needed only so that midpoints line up with stops; without midpoints the caller's
  // order is written as it is.
  if (!midpoints.empty() && sorted.size() >= 2) sort_by_location(sorted);
  desc::val::List clrs;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::int32_t mdpn = 50;
    if (i >= 1) {
      // Missing midpoints count as 0.5, and the clamp keeps the written value within 5 to 95: 0.3
      // gives 30, 0.0 gives 5.
      const float m = i - 1 < midpoints.size() ? midpoints[i - 1] : 0.5f;
      mdpn = round_i32(std::clamp(m, 0.05f, 0.95f) * 100.0f);
    }
    clrs.values.push_back(object(make_desc("Clrt")
                                     .with("Clr ", object(color_to_desc(sorted[i].second)))
                                     .with("Type", enumerated("Clry", "UsrS"))
                                     .with("Lctn", lng(round_i32(sorted[i].first * 4096.0f)))
                                     .with("Mdpn", lng(mdpn))));
  }
  std::vector<std::pair<float, float>> trans(opacity_stops.begin(), opacity_stops.end());
  // With no opacity stops given, each colour's alpha supplies one at the same location, so
  // transparency held in the colours is not lost.
  if (trans.empty())
    for (const auto& [loc, c] : sorted) trans.emplace_back(loc, c.alpha);
  desc::val::List trns;
  for (const auto& [loc, op] : trans)
    trns.values.push_back(object(make_desc("TrnS")
                                     .with("Opct", unit("#Prc", op * 100.0f))
                                     .with("Lctn", lng(round_i32(loc * 4096.0f)))
                                     .with("Mdpn", lng(50))));
  return make_desc("Grdn")
      .with("Nm  ", text("Custom"))
      .with("GrdF", enumerated("GrdF", "CstS"))
      .with("Intr", dbl(0.0))
      .with("Clrs", std::move(clrs))
      .with("Trns", std::move(trns));
}

// A missing pattern, name or identifier reads as an empty string.
PatternRef pattern_ref(Items items) {
  PatternRef out;
  if (const desc::Descriptor* p = object_of(find(items, "Ptrn"))) {
    const Items pi(p->items);
    out.name = text_of(find(pi, "Nm  ")).value_or("");
    out.id = text_of(find(pi, "Idnt")).value_or("");
  }
  return out;
}

desc::Descriptor pattern_ref_desc(std::string_view name, std::string_view id) {
  desc::Descriptor d = make_desc("Ptrn").with("Nm  ", text(name));
  // An empty id is left out rather than written as empty text; pattern_ref() reads both as "".
  if (!id.empty()) d = std::move(d).with("Idnt", text(id));
  return d;
}

PatternPlacement pattern_placement(Items items) {
  PatternPlacement out;
  out.angle = numf(items, "Angl").value_or(0.0f);
  // Without a boolean "Algn", link keeps the default PatternPlacement gives it.
  if (const desc::Value* v = find(items, "Algn"))
    if (const auto* b = v->as<desc::val::Boolean>()) out.link = b->v;
  if (const desc::Descriptor* ph = object_of(find(items, "phase"))) {
    const Items pi(ph->items);
    out.phase = {numf(pi, "Hrzn").value_or(0.0f), numf(pi, "Vrtc").value_or(0.0f)};
  }
  return out;
}

desc::Descriptor with_pattern_placement(desc::Descriptor d, bool link, float angle,
                                        std::pair<float, float> phase) {
  // A zero angle is omitted, which pattern_placement() reads back as 0; link and phase are written
  // every time.
  if (angle != 0.0f) d = std::move(d).with("Angl", unit("#Ang", angle));
  d = std::move(d).with("Algn", boolean(link));
  return std::move(d).with(
      "phase", object(make_desc("Pnt ").with("Hrzn", dbl(phase.first)).with("Vrtc", dbl(phase.second))));
}

}  // namespace ostrel::io::blocks
