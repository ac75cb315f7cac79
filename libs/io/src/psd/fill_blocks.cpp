/*
 * Translates fill layers between Photoshop descriptors and the document's solid, gradient and
 * pattern fills, in both directions. Reading goes from the block's bytes to a versioned descriptor
 * and then, by the block's key, to one kind of fill; writing builds the key and descriptor and
 * pads the bytes. Percentages become fractions on the way in and percentages again on the way out.
 * Gradients take the most work: smoothness, midpoints and special interpolation are baked into
 * plain stops, so a gradient read and written again may have more stops than it came with. No
 * state is kept between calls.
 */
#include "psd/fill_blocks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "psd/blocks.hpp"
#include "ostrel/io/gradient_bake.hpp"

namespace ostrel::io::blocks {
namespace {

// Orders floats by their bits, so that even a NaN has a fixed place and the sort below gets a
// consistent order. Flipping a negative number's lower bits puts the larger magnitude first: -2
// sorts before -1, and -0 just before +0.
std::int32_t total_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// The fallback serves for a missing key and for a value that does not read as a number.
float numf_or(Items items, std::string_view key, float fallback) {
  if (auto v = num(find(items, key))) return static_cast<float>(*v);
  return fallback;
}

// A value of another type counts as missing and gives the fallback.
bool bool_or(Items items, std::string_view key, bool fallback) {
  if (const desc::Value* v = find(items, key))
    if (const auto* b = v->as<desc::val::Boolean>()) return b->v;
  return fallback;
}

gradient_bake::Method interpolation(Items items) {
  // The first of the two keys that holds an enumerated value decides, even when its code is not 4
  // bytes long and so means Classic. A value of another type is passed over and the next key is
  // tried.
  for (std::string_view key : {"gradientsInterpolationMethod", "gs99"})
    if (const desc::Value* v = find(items, key))
      if (const auto* e = v->as<desc::val::Enumerated>()) {
        if (e->value.bytes.size() != 4) return gradient_bake::Method::Classic;
        return gradient_bake::method_from_code(e->value.bytes);
      }
  return gradient_bake::Method::Classic;
}

// Photoshop blends transparency stops with the same midpoints and smoothness as colours; baking
// them as grey ramps gives plain stops the renderer can interpolate linearly.
std::vector<std::pair<float, float>> smoothed_opacity_stops(Items grad) {
  struct Stop {
    float loc, opacity, mid;
  };
  std::vector<Stop> read;
  if (const desc::Value* v = find(grad, "Trns"))
    if (const auto* list = v->as<desc::val::List>())
      for (const desc::Value& e : list->values) {
        const auto* o = e.as<desc::val::Object>();
        if (!o) continue;
        const Items ti(o->d.items);
        // Locations run from 0 to 4096 and the others are percentages: 2048 becomes 0.5 and an
        // opacity of 50 becomes 0.5. A stop without an opacity is opaque, and one without a
        // midpoint has it halfway.
        read.push_back(Stop{numf_or(ti, "Lctn", 0.0f) * (1.0f / 4096.0f),
                            num(find(ti, "Opct")).transform([](double p) { return static_cast<float>(p) / 100.0f; }).value_or(1.0f),
                            num(find(ti, "Mdpn")).transform([](double p) { return static_cast<float>(p) / 100.0f; }).value_or(0.5f)});
      }
  std::vector<std::pair<float, float>> out;
  // A single stop has no neighbour to blend with, so it is passed on unbaked.
  if (read.size() < 2) {
    for (const Stop& s : read) out.emplace_back(s.loc, s.opacity);
    return out;
  }
  // The sort is stable, so two stops at one location keep their order and a hard step does not
  // turn round.
  std::stable_sort(read.begin(), read.end(),
                   [](const Stop& a, const Stop& b) { return total_key(a.loc) < total_key(b.loc); });
  std::vector<float> mids;
  gradient_bake::Stops greys;
  for (std::size_t i = 0; i < read.size(); ++i) {
    // A midpoint belongs to the stretch that ends at its stop, so the first stop's is left out and
    // there is one fewer than there are stops.
    if (i > 0) mids.push_back(read[i].mid);
    color::Color c;
    c.mode = color::ColorMode::Rgb;
    c.c = {read[i].opacity, read[i].opacity, read[i].opacity, 0};
    greys.emplace_back(read[i].loc, c);
  }
  const float smooth = static_cast<float>(num(find(grad, "Intr")).value_or(0.0) / 4096.0);
  // All three colour channels carry the same opacity, so reading the first one back is enough.
  for (const auto& [loc, c] : gradient_bake::bake(greys, mids, gradient_bake::Method::Classic, smooth))
    out.emplace_back(loc, c.to_rgb()[0]);
  return out;
}

doc::GradientFill gradient_from(Items items) {
  doc::GradientFill g;
  g.angle = numf_or(items, "Angl", 90.0f);
  g.scale = num(find(items, "Scl ")).transform([](double v) { return static_cast<float>(v) / 100.0f; }).value_or(1.0f);
  g.stops.clear();
  if (const desc::Descriptor* grad = object_of(find(items, "Grad"))) {
    const Items gi(grad->items);
    // The method is looked up in the fill's own items, not in the gradient object inside it.
    const gradient_bake::Method method = interpolation(items);
    RawStops raw = gradient_stops_raw(gi);
    // all_of is true for an empty list, hence the separate test for stops.
    const bool all_lab = !raw.stops.empty() && std::all_of(raw.stops.begin(), raw.stops.end(), [](const auto& s) {
      return s.second.mode == color::ColorMode::Lab;
    });
    // A plain Classic gradient keeps its few stops and stays editable as it was; the rest are
    // baked, those wholly in Lab included.
    if (raw.stops.size() >= 2 &&
        (raw.smoothness > 0.0f || method != gradient_bake::Method::Classic || all_lab)) {
      raw.stops = gradient_bake::bake(raw.stops, raw.midpoints, method, raw.smoothness);
      // The baked stops already hold the effect of the midpoints, which would otherwise be applied
      // twice and no longer match the stops in number.
      raw.midpoints.clear();
    }
    // An empty list stands for midpoints that all lie halfway, within 0.001.
    if (std::all_of(raw.midpoints.begin(), raw.midpoints.end(), [](float m) { return std::abs(m - 0.5f) < 0.001f; }))
      raw.midpoints.clear();
    g.stops = std::move(raw.stops);
    g.midpoints = std::move(raw.midpoints);
    g.opacity_stops = smoothed_opacity_stops(gi);
    // With every stop opaque the list says nothing, and an empty one means full opacity.
    if (std::all_of(g.opacity_stops.begin(), g.opacity_stops.end(),
                    [](const auto& s) { return s.second >= 0.9999f; }))
      g.opacity_stops.clear();
  }
  // Reached when the gradient is missing or has no colour stops: the fill becomes black to white,
  // so a gradient never leaves here without stops.
  if (g.stops.empty()) {
    color::Color black, white;
    black.c = {0, 0, 0, 0};
    white.c = {1, 1, 1, 0};
    g.stops = {{0.0f, black}, {1.0f, white}};
  }
  if (const desc::Descriptor* o = object_of(find(items, "Ofst"))) {
    const Items oi(o->items);
    g.offset = {numf_or(oi, "Hrzn", 0.0f) / 100.0f, numf_or(oi, "Vrtc", 0.0f) / 100.0f};
  }
  g.style = gradient_style(items);
  g.reverse = bool_or(items, "Rvrs", false);
  g.dither = bool_or(items, "Dthr", false);
  g.align = bool_or(items, "Algn", true);
  return g;
}

}  // namespace

// Only the start of `data` has to be a descriptor, so the padding that fill_block_data adds does
// no harm. Any version but 16 gives no fill.
std::optional<doc::Fill> parse_fill(std::string_view key, psd::ByteView data) {
  auto parsed = desc::VersionedDescriptor::parse_prefix(data);
  if (!parsed || parsed->first.version != 16) return std::nullopt;
  return fill_from_desc(key, parsed->first.descriptor);
}

// A solid fill without a readable colour gives none, as does an unknown key. Gradients and
// patterns always give a fill, with defaults for what is missing.
std::optional<doc::Fill> fill_from_desc(std::string_view key, const desc::Descriptor& d) {
  const Items items(d.items);
  if (key == "SoCo") {
    const desc::Descriptor* c = object_of(find(items, "Clr "));
    if (!c) return std::nullopt;
    auto color = color_from_desc(*c);
    if (!color) return std::nullopt;
    return doc::Fill(*color);
  }
  if (key == "GdFl") return doc::Fill(gradient_from(items));
  if (key == "PtFl") {
    doc::PatternFill p;
    const PatternRef ref = pattern_ref(items);
    p.name = ref.name;
    p.id = ref.id;
    p.scale = num(find(items, "Scl ")).transform([](double v) { return static_cast<float>(v) / 100.0f; }).value_or(1.0f);
    const PatternPlacement placement = pattern_placement(items);
    p.angle = placement.angle;
    p.link = placement.link;
    p.phase = placement.phase;
    return doc::Fill(std::move(p));
  }
  return std::nullopt;
}

std::pair<std::string, desc::Descriptor> fill_to_desc(const doc::Fill& fill) {
  if (const auto* c = fill.solid()) return {"SoCo", make_desc("null").with("Clr ", object(color_to_desc(*c)))};
  if (const auto* g = fill.gradient()) {
    desc::Descriptor d = make_desc("null")
                             .with("Angl", unit("#Ang", g->angle))
                             .with("Type", enumerated("GrdT", gradient_style_id(g->style)))
                             .with("Scl ", unit("#Prc", g->scale * 100.0f))
                             .with("Grad", object(gradient_desc_with(g->stops, g->opacity_stops, g->midpoints)));
    // Reverse, dither, align and offset are written only where they differ from what gradient_from
    // assumes when they are absent, so leaving them out reads back the same.
    if (g->reverse) d = std::move(d).with("Rvrs", boolean(true));
    if (g->dither) d = std::move(d).with("Dthr", boolean(true));
    if (!g->align) d = std::move(d).with("Algn", boolean(false));
    if (g->offset.first != 0.0f || g->offset.second != 0.0f)
      d = std::move(d).with("Ofst", object(make_desc("Pnt ")
                                               .with("Hrzn", unit("#Prc", g->offset.first * 100.0f))
                                               .with("Vrtc", unit("#Prc", g->offset.second * 100.0f))));
    return {"GdFl", std::move(d)};
  }
  // Taken unchecked: a fill that is neither solid nor gradient must be a pattern.
  const doc::PatternFill& p = *fill.pattern();
  desc::Descriptor d = make_desc("null")
                           .with("Scl ", unit("#Prc", p.scale * 100.0f))
                           .with("Ptrn", object(pattern_ref_desc(p.name, p.id)));
  return {"PtFl", with_pattern_placement(std::move(d), p.link, p.angle, p.phase)};
}

psd::Bytes fill_block_data(const desc::Descriptor& d) {
  desc::VersionedDescriptor vd;
  vd.version = 16;
  vd.descriptor = d;
  psd::Bytes out = vd.to_bytes();
  // Pads with zeros to a multiple of 4: 10 bytes become 12, and 12 stay 12.
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

}  // namespace ostrel::io::blocks
