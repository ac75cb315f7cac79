// Live gradient fill layers: made from two handle points, edited setting by setting or stop by
// stop, and described in the handles' terms.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "fill_family.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/compose/fill.hpp"
#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/compose/gradient_layout.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::gradient_fill_cmds {

using namespace engine;
using base::json::Value;
using color::Color;
using color::ColorMode;
using doc::GradientFill;
using doc::GradientStyle;
using geom::Rect;

namespace {

constexpr std::string_view CREATE = "gradient.fill.create";
constexpr std::string_view SET = "gradient.fill.set";
constexpr std::string_view STOP = "gradient.fill.stop";
constexpr std::string_view GET = "gradient.fill.get";
// In apply_stop the colour list and the opacity list are held to this separately: a 1024th stop is
// accepted, a 1025th is refused.
constexpr std::size_t MAX_STOPS = 1024;
// Order matters: style_param casts a position in this array to GradientStyle and describe_fill
// casts back to find the name, so the entries have to follow the enumerators. Reordering one
// without the other silently swaps styles.
constexpr std::array<std::string_view, 5> STYLES{"linear", "radial", "angle", "reflected", "diamond"};

using Point = std::array<float, 2>;

EngineError bad(std::string_view id, std::string_view message) {
  return params::bad(id, message);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Tests the value after narrowing to float, since the callers use it as a float: a JSON number
// such as 1e300 is finite as a double but not as a float, and is refused.
bool finite_f32(const Value& v) {
  return v.is_number() && std::isfinite(v.get<float>());
}

Color rgb(float r, float g, float b, float a) {
  return Color{ColorMode::Rgb, {r, g, b, 0.0f}, a};
}

// Reads two hex digits per channel after dropping any leading '#'. Six digits leave alpha at 1,
// eight set it, and other lengths or a non-hex character give nullopt. For "1a" the value runs 1,
// then 1 * 16 + 10 = 26, and is stored as 26 / 255, about 0.102.
std::optional<std::array<float, 4>> hex_rgba(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  std::array<float, 4> out{0, 0, 0, 1};
  for (std::size_t i = 0; i * 2 < text.size(); ++i) {
    unsigned v = 0;
    for (char c : text.substr(i * 2, 2)) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[i] = static_cast<float>(v) / 255.0f;
  }
  return out;
}

}  // namespace

// ---- Readers shared by the four commands ----

std::optional<Color> parse_color(const Value& v, const pixels::Rgba& fg, const pixels::Rgba& bg) {
  auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    std::array<float, 4> c{0, 0, 0, 1};
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!finite_f32(v[i])) return std::nullopt;
      c[i] = clamp01(v[i].get<float>());
    }
    return rgb(c[0], c[1], c[2], c[3]);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& text = v.get_ref<const std::string&>();
  if (text == "foreground" || text == "background") {
    const pixels::Rgba& c = text == "foreground" ? fg : bg;
    return rgb(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), clamp01(c[3]));
  }
  const auto hex = hex_rgba(text);
  if (!hex) return std::nullopt;
  return rgb((*hex)[0], (*hex)[1], (*hex)[2], (*hex)[3]);
}

namespace {

// A key that is absent and one holding an unusable value both give nullopt, so callers that need
// an error for the second case check the value themselves.
std::optional<float> num(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !finite_f32(*v)) return std::nullopt;
  return v->get<float>();
}

// Has three outcomes: an error for a malformed value, an empty optional for an absent key, and a
// point. Callers therefore test twice, once for the result and once for the optional inside it;
// create turns an empty optional into an error, while apply_set lets it stand.
EngineResult<std::optional<Point>> point(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = params::member(params, key);
  if (!v) return std::optional<Point>{};
  if (!v->is_array() || v->size() != 2) return fail(bad(id, fmt::format("`{}` is [x, y]", key)));
  Point p{};
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& e = (*v)[i];
    if (!finite_f32(e) || std::abs(e.get<float>()) > 10000000.0f)
      return fail(bad(id, fmt::format("`{}` needs finite coordinates within ±{}", key, 10000000)));
    p[i] = e.get<float>();
  }
  return std::optional<Point>{p};
}

// Absent and null both mean "no style given", which create reads as Linear and apply_set as "leave
// it alone". An unknown name is an error. The comparison ignores case because the name is lowered
// first.
EngineResult<std::optional<GradientStyle>> style_param(const Value& params, std::string_view id) {
  const Value* v = params::member(params, "style");
  if (!v || v->is_null()) return std::optional<GradientStyle>{};
  if (!v->is_string()) return fail(bad(id, "`style` is a string"));
  const std::string name = lower(v->get_ref<const std::string&>());
  for (std::size_t i = 0; i < STYLES.size(); ++i) {
    if (name == STYLES[i]) return std::optional<GradientStyle>{static_cast<GradientStyle>(i)};
  }
  return fail(bad(id, fmt::format("unknown style `{}` (linear|radial|angle|reflected|diamond)", base::echoed(name))));
}

using engine::presets::gradients::transparency_param;

// The gradient a new layer starts from: a library preset named by `gradient`, the given `stops`,
// else the current gradient; `transparency` replaces its opacity.
EngineResult<GradientPreset> preset_param(const Session& session, const Value& params) {
  namespace gradients = engine::presets::gradients;
  // A `gradient` string wins over `stops` even when both are given, and a name that is not found
  // fails at once instead of falling through. A `gradient` of another type is skipped.
  if (const Value* g = params::member(params, "gradient"); g && g->is_string()) {
    const std::string& name = g->get_ref<const std::string&>();
    const auto at = presets::find(session.presets().gradients, name);
    if (!at) return fail(bad(CREATE, fmt::format("no gradient preset \"{}\" (see gradient.presets.list)", base::echoed(name))));
    // `at` holds two indexes: the group, then the item within that group.
    return gradients::with_transparency(session.presets().gradients[at->first].items[at->second], params,
                                        CREATE);
  }
  if (params::member(params, "stops")) return gradients::from_params("Custom", params, CREATE);
  return gradients::with_transparency(session.presets().gradient, params, CREATE);
}

// The preset's stops with the session colours put in.
void fill_stops(const GradientPreset& p, const pixels::Rgba& fg, const pixels::Rgba& bg, GradientFill& g) {
  auto [stops, opacity] = engine::presets::gradients::fill_stops(p, fg, bg);
  g.stops = std::move(stops);
  g.opacity_stops = std::move(opacity);
}

// Holds copies, so a command can change the fill freely and compare it with the original; nothing
// reaches the document until replace_fill.
struct Found {
  GradientFill fill;
  Rect frame;
};

// The common entry check for set, stop and describe: it fails unless there is an active document,
// the layer exists and its content is a gradient fill. Callers dereference active_doc() and the
// layer afterwards on the strength of this check.
EngineResult<Found> gradient_of(const Session& session, doc::LayerId id, std::string_view command) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::Fill* f = layer->content.fill();
  if (!f || !f->gradient()) return fail(bad(command, fmt::format("layer \"{}\" is not a gradient fill layer", layer->name)));
  return Found{*f->gradient(), compose::fill_frame(*layer, canvas_of(state->document()))};
}

// Puts a candidate fill into a copy of the layer and asks for its frame, so apply_set can measure
// with settings that are not yet in the document.
Rect frame_with_align(const doc::Layer& layer, const GradientFill& fill, const Rect& canvas) {
  doc::Layer copy = layer;
  copy.content = doc::LayerContent(doc::Fill(fill));
  return compose::fill_frame(copy, canvas);
}

// Looks only at the active layer and answers with a reason in words. The handlers work on the
// layer that layer_param returns, which is why they still go through gradient_of.
std::expected<void, std::string> has_gradient_fill(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  const doc::Fill* f = layer->content.fill();
  if (!f || !f->gradient()) return std::unexpected(std::string("the active layer is not a gradient fill layer"));
  return {};
}

compose::gradient_fill::Handles handles_of(const GradientFill& g, const Rect& frame) {
  return compose::gradient_fill::handles(g.style, frame, g.angle, g.scale, g.offset.first, g.offset.second);
}

// JSON has no infinity or NaN, so such a value is written as null.
Value number(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

// Each channel is clamped, scaled and rounded, with NaN or infinity counting as 0: 0.5 * 255 =
// 127.5 rounds to 128, written "80". The alpha pair appears only when alpha is below 1, so an
// opaque colour has six digits, while an alpha of 0.999 still adds "ff". hex_rgba reads both forms
// back.
std::string hex_text(const Color& c) {
  const auto rgb3 = c.to_rgb();
  auto byte = [](float v) {
    const float x = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f;
    return std::min(255u, static_cast<unsigned>(std::round(x)));
  };
  std::string out = fmt::format("#{:02x}{:02x}{:02x}", byte(rgb3[0]), byte(rgb3[1]), byte(rgb3[2]));
  if (c.alpha < 1.0f) out += fmt::format("{:02x}", byte(c.alpha));
  return out;
}

// The stops as colours are given to the commands (`intake`, the document's).
Value describe_fill(const GradientFill& g, const Rect& frame, const color::light::ColorIntake& intake) {
  const auto h = handles_of(g, frame);
  Value stops = Value::array(), transparency = Value::array(), midpoints = Value::array();
  for (const auto& [at, c] : g.stops) stops.push_back(Value::array({number(at), hex_text(intake.shown(c))}));
  for (const auto& [at, o] : g.opacity_stops) transparency.push_back(Value::array({number(at), number(o * 100.0f)}));
  for (float m : g.midpoints) midpoints.push_back(number(m));
  return Value{{"align", g.align},
               {"angle", number(g.angle)},
               {"dither", g.dither},
               {"from", Value::array({number(h.start[0]), number(h.start[1])})},
               {"midpoints", midpoints},
               {"offset", Value::array({number(g.offset.first * 100.0f), number(g.offset.second * 100.0f)})},
               {"reverse", g.reverse},
               {"scale", number(g.scale * 100.0f)},
               {"stops", stops},
               {"style", std::string(STYLES[static_cast<std::size_t>(g.style)])},
               {"to", Value::array({number(h.end[0]), number(h.end[1])})},
               {"transparency", transparency}};
}

// Reads the layer from the session again, so after an edit set and stop report what the document
// now holds, including changes made by the mode conversion, and not the values they asked for.
EngineResult<Value> describe(const Session& session, doc::LayerId id) {
  auto found = gradient_of(session, id, GET);
  if (!found) return fail(std::move(found.error()));
  Value out = describe_fill(found->fill, found->frame, doc::color_intake(session.active_doc()->document()));
  out["layer"] = id.value;
  return out;
}

// Does its checks, including the pixel lock, before session.edit is called, so a refused change
// never starts an edit. set and stop call it only when the new fill differs from the old one.
EngineResult<void> replace_fill(Session& session, doc::LayerId id, const GradientFill& fill) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->document().layer(id)) return fail(EngineError::no_such_layer(id));
  if (auto unlocked = paint_target::check_pixels_unlocked(state->document(), id); !unlocked)
    return fail(std::move(unlocked.error()));
  auto done = session.edit("Edit Gradient Fill", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* l = d.layer_mut(id);
    // The layer is looked up again because the edit works on the mutable document it is handed,
    // not on the one checked above.
    if (!l) return fail(EngineError::no_such_layer(id));
    // The fill may hold RGB colours from parse_color, so it is brought into the document's mode
    // before it is stored.
    l->content = doc::LayerContent(doc::Fill(fill).in_mode(d.mode));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return {};
}

// Brings an angle into the range above -180 up to and including 180. fmod keeps the sign of its
// input, hence the first correction: -190 stays -190, becomes 170 and is kept, while 270 goes to
// -90. -180 comes out as 180, so the two spellings of that direction compare equal.
float reduce_angle(float a) {
  float r = std::fmod(a, 360.0f);
  if (r < 0) r += 360.0f;
  if (r > 180.0f) r -= 360.0f;
  return r;
}

// The scale is a fraction here, so the limits are 10% and 150%. Callers that solve a scale from
// handles must allow for the clamp, as it can move the handles away from the points asked for.
float clamp_scale(float s) {
  return std::clamp(s, 0.1f, 1.5f);
}

// ---- gradient.fill.create ----

EngineResult<Value> create(Session& session, const Value& params) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto from = point(params, "from", CREATE);
  if (!from) return fail(std::move(from.error()));
  if (!*from) return fail(bad(CREATE, "missing `from` [x, y]"));
  auto to = point(params, "to", CREATE);
  if (!to) return fail(std::move(to.error()));
  if (!*to) return fail(bad(CREATE, "missing `to` [x, y]"));
  auto style = style_param(params, CREATE);
  if (!style) return fail(std::move(style.error()));
  auto preset = preset_param(session, params);
  if (!preset) return fail(std::move(preset.error()));
  GradientFill g;
  fill_stops(*preset, session.tools.foreground, session.tools.background, g);
  g.style = style->value_or(GradientStyle::Linear);
  const Value* rev = params::member(params, "reverse");
  g.reverse = rev && rev->is_boolean() && rev->get<bool>();
  const Value* dit = params::member(params, "dither");
  // Dither is on unless `dither` is explicitly false, whereas reverse above is off unless
  // explicitly true. A value of another type counts as not given in both cases; set reports it as
  // an error instead.
  g.dither = !(dit && dit->is_boolean()) || dit->get<bool>();
  // Given as a percentage and stored as a fraction: 40 becomes a layer opacity of 0.4, 250 is
  // clamped to 100, and a missing or unusable value means 100.
  const float opacity = std::clamp(num(params, "opacity").value_or(100.0f), 0.0f, 100.0f);
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  if (const Value* m = params::member(params, "mode"); m && m->is_string() && !m->get_ref<const std::string&>().empty()) {
    const auto named = params::blend_from_str(m->get_ref<const std::string&>());
    if (!named) return fail(bad(CREATE, fmt::format("unknown blend mode `{}`", base::echoed(m->get_ref<const std::string&>()))));
    mode = *named;
  }
  const doc::Document& d = session.active_doc()->document();
  const Rect canvas = canvas_of(d);
  if (canvas.width() <= 0 || canvas.height() <= 0) return fail(bad(CREATE, "the document is empty"));
  // Solves angle, scale and offset from the two points, relative to the whole canvas. These
  // numbers describe the same handles only against that rectangle, so the frame used here and the
  // align setting below belong together.
  const auto layout = compose::gradient_fill::from_handles(g.style, **from, **to, canvas, 0.0f);
  g.angle = layout.angle;
  g.scale = clamp_scale(layout.scale);
  g.offset = {layout.offset_x, layout.offset_y};
  g.align = false;
  auto id = session.edit(
      "New Gradient Fill Layer",
      [&](doc::Document& doc, std::optional<doc::LayerId>& active) -> EngineResult<doc::LayerId> {
        doc::Fill fill = doc::Fill(g).in_mode(doc.mode);
        doc::store_given_colors(doc, fill);
        doc::Layer layer(doc.next_layer_name("Gradient Fill"), std::move(fill));
        layer.opacity = opacity / 100.0f;
        layer.blend = mode;
        // The result has two layers: an error ends the edit here, before the layer is inserted,
        // and an empty optional means the layer gets no mask.
        auto mask = layer_masks::selection_mask(doc);
        if (!mask) return fail(std::move(mask.error()));
        if (*mask) layer.mask = std::move(**mask);
        // `active` is a reference into the edit, so the new layer goes above the layer that was
        // active and then takes its place as the active one.
        const doc::LayerId made = doc.insert_above(active, std::move(layer));
        active = made;
        return made;
      });
  if (!id) return fail(std::move(id.error()));
  return Value{{"layer", id->value}};
}

// ---- gradient.fill.set ----

EngineResult<GradientFill> apply_set(const Session& session, const doc::Layer& layer, GradientFill g, const Rect& canvas,
                                     const Value& params) {
  const GradientFill old = g;
  const Rect f0 = frame_with_align(layer, old, canvas);
  // The old handles are taken before anything changes, because a change of style alone has to put
  // them back where they were.
  const auto h0 = handles_of(old, f0);
  auto given = [&](std::string_view k) { return params::member(params, k); };
  if (const Value* v = given("align")) {
    if (!v->is_boolean()) return fail(bad(SET, "`align` is a boolean"));
    g.align = v->get<bool>();
  }
  auto style = style_param(params, SET);
  if (!style) return fail(std::move(style.error()));
  if (*style) g.style = **style;
  // Records that angle, scale or offset was given. Explicit geometry then wins over keeping the
  // old handles when the style changes.
  bool geometry = false;
  if (const Value* v = given("angle")) {
    if (!finite_f32(*v)) return fail(bad(SET, "`angle` is a number (degrees)"));
    g.angle = reduce_angle(v->get<float>());
    geometry = true;
  }
  if (const Value* v = given("scale")) {
    // Written as a negated comparison with zero, so zero and negative values are refused. What
    // passes is still clamped: 300 becomes 3.0 and then 1.5, and 5 becomes 0.05 and then 0.1.
    if (!finite_f32(*v) || !(v->get<float>() > 0)) return fail(bad(SET, "`scale` is a positive percentage"));
    g.scale = clamp_scale(v->get<float>() / 100.0f);
    geometry = true;
  }
  if (const Value* v = given("offset")) {
    if (!v->is_array() || v->size() != 2) return fail(bad(SET, "`offset` is [x%, y%]"));
    for (std::size_t i = 0; i < 2; ++i) {
      if (!finite_f32((*v)[i]) || std::abs((*v)[i].get<float>()) > 100000.0f)
        return fail(bad(SET, "`offset` needs finite percentages"));
    }
    // Percentages of the frame become fractions: [25, -10] is stored as 0.25 and -0.1.
    g.offset = {(*v)[0].get<float>() / 100.0f, (*v)[1].get<float>() / 100.0f};
    geometry = true;
  }
  if (const Value* v = given("reverse")) {
    if (!v->is_boolean()) return fail(bad(SET, "`reverse` is a boolean"));
    g.reverse = v->get<bool>();
  }
  if (const Value* v = given("dither")) {
    if (!v->is_boolean()) return fail(bad(SET, "`dither` is a boolean"));
    g.dither = v->get<bool>();
  }
  auto from = point(params, "from", SET);
  if (!from) return fail(std::move(from.error()));
  auto to = point(params, "to", SET);
  if (!to) return fail(std::move(to.error()));
  // Measured after align has been applied, so new handles are solved in the frame the fill will
  // have, not the one it had.
  const Rect f1 = frame_with_align(layer, g, canvas);
  if (*from || *to) {
    const auto now = handles_of(g, f1);
    // A handle that was not given is taken from the fill as changed so far, with any new style,
    // angle, scale and offset in this call already counted in. The solved layout then replaces all
    // three geometry values.
    const Point a = from->value_or(now.start), b = to->value_or(now.end);
    const auto layout = compose::gradient_fill::from_handles(g.style, a, b, f1, g.angle);
    g.angle = layout.angle;
    g.offset = {layout.offset_x, layout.offset_y};
    g.scale = clamp_scale(layout.scale);
    // A correction is needed only when exactly one handle was given and the clamp altered the
    // scale. With both given there is no handle to hold still, and without clamping the solved
    // layout is used as it is.
    if (from->has_value() != to->has_value() && g.scale != layout.scale) {
      // Keep the handle that was not given where it was.
      const auto moved = handles_of(g, f1);
      const Point before = *from ? now.end : now.start;
      const Point after = *from ? moved.end : moved.start;
      const float w = f1.width() > 0 ? static_cast<float>(f1.width()) : 1.0f;
      const float h = f1.height() > 0 ? static_cast<float>(f1.height()) : 1.0f;
      // Shifts the whole gradient by the distance the kept handle moved, expressed as a fraction
      // of the frame. If that handle was at x = 100 and lands at 160 in a frame 200 wide, the
      // offset changes by (100 - 160) / 200 = -0.3. The substitute size of 1 avoids dividing by
      // zero in an empty frame.
      g.offset.first += (before[0] - after[0]) / w;
      g.offset.second += (before[1] - after[1]) / h;
    }
  } else if (*style && **style != old.style && !geometry) {
    // Reached when the style really changes and no geometry came with it. Solving the old end
    // points under the new style keeps the handles in place, unless the scale has to be clamped;
    // copying angle, scale and offset over unchanged would not, since handles_of depends on the
    // style.
    const auto layout = compose::gradient_fill::from_handles(g.style, h0.start, h0.end, f1, g.angle);
    g.angle = layout.angle;
    g.scale = clamp_scale(layout.scale);
    g.offset = {layout.offset_x, layout.offset_y};
  }
  // Stops.
  const pixels::Rgba fg = session.tools.foreground, bg = session.tools.background;
  // Converts between colours as given to the commands and colours as stored: stored() is used on
  // the way in here, shown() on the way out in describe_fill.
  const color::light::ColorIntake intake = doc::color_intake(session.active_doc()->document());
  if (const Value* v = given("stops")) {
    if (!v->is_array()) return fail(bad(SET, "`stops` is [[location, colour], …]"));
    if (v->empty()) return fail(bad(SET, "a gradient needs at least 2 colour stops"));
    std::vector<std::pair<float, Color>> stops;
    for (const Value& e : *v) {
      if (!e.is_array() || e.size() != 2) return fail(bad(SET, "a stop is [location 0..1, colour]"));
      if (!finite_f32(e[0])) return fail(bad(SET, "stop location is a number"));
      const auto c = parse_color(e[1], fg, bg);
      if (!c) return fail(bad(SET, "stop colour is \"#rrggbb\", [r,g,b,a], \"foreground\" or \"background\""));
      stops.emplace_back(std::clamp(e[0].get<float>(), 0.0f, 1.0f), intake.stored(*c));
    }
    if (stops.size() < 2) return fail(bad(SET, "a gradient needs at least 2 colour stops"));
    if (stops.size() > MAX_STOPS) return fail(bad(SET, "too many colour stops (max 1024)"));
    // The sort is stable, so stops sharing a location keep the order they were given in, which
    // decides the colour on each side of a hard edge.
    std::ranges::stable_sort(stops, [](const auto& a, const auto& b) { return a.first < b.first; });
    // A midpoint belongs to a segment between two stops. Replacing three stops with three others
    // keeps both midpoints; going to four makes three segments, so the old list no longer fits and
    // is dropped.
    if (stops.size() != g.stops.size()) g.midpoints.clear();
    g.stops = std::move(stops);
  }
  auto transparency = transparency_param(params, SET);
  if (!transparency) return fail(std::move(transparency.error()));
  if (*transparency) g.opacity_stops = std::move(**transparency);
  if (const Value* v = given("midpoints")) {
    if (!v->is_array()) return fail(bad(SET, "`midpoints` is [0..1, …] (one per segment)"));
    std::vector<float> mids;
    for (const Value& e : *v) {
      if (!finite_f32(e)) return fail(bad(SET, "midpoints are numbers"));
      // Midpoints are kept off the ends of their segment: 0 becomes 0.05 and 1 becomes 0.95.
      mids.push_back(std::clamp(e.get<float>(), 0.05f, 0.95f));
    }
    // Counts the stops as they stand after `stops` was applied. The empty case is handled apart
    // because 0 - 1 would wrap round in an unsigned type. Fewer midpoints than segments are
    // accepted, and paired reads the missing ones as 0.5.
    const std::size_t segments = g.stops.empty() ? 0 : g.stops.size() - 1;
    if (mids.size() > segments) return fail(bad(SET, fmt::format("{} midpoints for {} segments", mids.size(), segments)));
    g.midpoints = std::move(mids);
  }
  return g;
}

EngineResult<Value> set(Session& session, const Value& params) {
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  auto found = gradient_of(session, *id, SET);
  if (!found) return fail(std::move(found.error()));
  const doc::Document& d = session.active_doc()->document();
  auto next = apply_set(session, *d.layer(*id), found->fill, canvas_of(d), params);
  if (!next) return fail(std::move(next.error()));
  if (!params.is_object()) return describe(session, *id);
  // A request that changes nothing makes no edit, and so skips the pixel lock check in
  // replace_fill as well; the description is returned either way.
  if (!(*next == found->fill)) {
    if (auto done = replace_fill(session, *id, *next); !done) return fail(std::move(done.error()));
  }
  return describe(session, *id);
}

EngineResult<Value> get(Session& session, const Value& params) {
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return describe(session, *id);
}

// ---- gradient.fill.stop ----

struct Triple {
  Color color;
  float at;
  float mid;
};

// Joins stops and midpoints by stored position before sorting. Stops at 0, 0.5 and 1 with
// midpoints 0.3 and 0.7 give mids 0.3, 0.7 and a filler of 0.5. strong_order gives a total order
// even for NaN, which a plain < would not, and a sort needs a consistent order.
std::vector<Triple> paired(const GradientFill& g) {
  std::vector<Triple> out;
  for (std::size_t i = 0; i < g.stops.size(); ++i)
    out.push_back({g.stops[i].second, g.stops[i].first, i < g.midpoints.size() ? g.midpoints[i] : 0.5f});
  std::ranges::stable_sort(out, [](const Triple& a, const Triple& b) { return std::strong_order(a.at, b.at) < 0; });
  return out;
}

// The reverse of paired. It sorts again because an edit may have moved or appended a stop: with
// stops at 0, 0.5 and 1 and mids 0.3, 0.7 and 0.5, moving the first to 0.8 gives the order 0.5,
// 0.8, 1 and midpoints 0.7 and 0.3.
void unpair(std::vector<Triple> t, GradientFill& g) {
  std::ranges::stable_sort(t, [](const Triple& a, const Triple& b) { return std::strong_order(a.at, b.at) < 0; });
  g.stops.clear();
  g.midpoints.clear();
  bool all_half = true;
  for (std::size_t i = 0; i < t.size(); ++i) {
    g.stops.emplace_back(t[i].at, t[i].color);
    if (i + 1 < t.size()) {
      g.midpoints.push_back(t[i].mid);
      all_half = all_half && std::abs(t[i].mid - 0.5f) <= 0.000001f;
    }
  }
  // An empty list stands for midpoints all at 0.5, so that default is stored in one form only.
  if (all_half) g.midpoints.clear();
}

// Takes whole numbers from 0 up to count - 1; a negative number, or a fraction such as 1.5, gets
// the "missing" message. With a count of 0 every index is refused. The index refers to the stops
// in sorted order, as apply_stop sorts before using it.
EngineResult<std::size_t> index_param(const Value& params, std::size_t count, std::string_view kind) {
  const Value* v = params::member(params, "index");
  if (!v || !(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)))
    return fail(bad(STOP, "missing `index` (a stop number from 0)"));
  const std::uint64_t i = v->get<std::uint64_t>();
  if (i >= count) return fail(bad(STOP, fmt::format("no {} {} (there are {})", kind, i, count)));
  return static_cast<std::size_t>(i);
}

EngineResult<float> location_param(const Value& params) {
  const auto v = num(params, "location");
  if (!v) return fail(bad(STOP, "missing `location` (0..1)"));
  return std::clamp(*v, 0.0f, 1.0f);
}

// Samples a copy without opacity stops, which leaves the alpha that comes from the colour stops
// alone. The lower limit is there because apply_stop divides by the result, which could otherwise
// be zero.
float ramp_color_alpha(const GradientFill& g, float at) {
  GradientFill colours = g;
  colours.opacity_stops.clear();
  const auto ramp = compose::gradient_fill::Ramp::make(doc::Fill(colours));
  if (!ramp) return 1.0f;
  return std::max(ramp->sample(at)[3], 0.000001f);
}

// Colours given come in through `intake`; a stop added without one takes the gradient's own there.
EngineResult<GradientFill> apply_stop(GradientFill g, const Value& params, const pixels::Rgba& fg,
                                      const pixels::Rgba& bg, const color::light::ColorIntake& intake) {
  const Value* action_v = params::member(params, "action");
  if (!action_v || !action_v->is_string())
    return fail(bad(STOP, "missing `action` (add|move|delete|color|opacity|midpoint)"));
  const std::string action = action_v->get<std::string>();
  bool opacity_kind = false;
  if (const Value* k = params::member(params, "kind"); k && k->is_string()) {
    const std::string& kind = k->get_ref<const std::string&>();
    if (kind == "opacity") opacity_kind = true;
    else if (kind != "color") return fail(bad(STOP, fmt::format("unknown kind `{}` (color|opacity)", base::echoed(kind))));
  }
  // Built from the fill before the edit, so a stop added without a colour or opacity can take the
  // value the gradient already has at that place.
  const auto ramp = compose::gradient_fill::Ramp::make(doc::Fill(g), intake);
  if (opacity_kind) {
    std::vector<std::pair<float, float>> list = g.opacity_stops;
    // No opacity stops means fully opaque, so two explicit stops are put in to give the indexes
    // something to refer to. Setting stop 0 to 50 on such a fill yields 0.5 at location 0 and 1 at
    // location 1.
    if (list.empty()) list = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    std::ranges::stable_sort(list, [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
    if (action == "add") {
      auto at = location_param(params);
      if (!at) return fail(std::move(at.error()));
      float o;
      if (const auto given = num(params, "opacity")) {
        o = *given / 100.0f;
      } else {
        // The sampled alpha contains the colour stops' alpha as well, which is divided out to
        // leave the opacity: 0.4 sampled over a colour alpha of 0.8 gives 0.5. The result is
        // clamped below because the division can exceed 1.
        o = (ramp ? ramp->sample(*at)[3] : 1.0f) / ramp_color_alpha(g, *at);
      }
      list.emplace_back(*at, std::clamp(o, 0.0f, 1.0f));
    } else if (action == "move") {
      auto i = index_param(params, list.size(), "opacity stop");
      if (!i) return fail(std::move(i.error()));
      auto at = location_param(params);
      if (!at) return fail(std::move(at.error()));
      list[*i].first = *at;
    } else if (action == "opacity") {
      auto i = index_param(params, list.size(), "opacity stop");
      if (!i) return fail(std::move(i.error()));
      const auto o = num(params, "opacity");
      if (!o) return fail(bad(STOP, "missing `opacity` (0..100)"));
      list[*i].second = std::clamp(*o / 100.0f, 0.0f, 1.0f);
    } else if (action == "delete") {
      auto i = index_param(params, list.size(), "opacity stop");
      if (!i) return fail(std::move(i.error()));
      if (list.size() < 3) return fail(bad(STOP, "a gradient keeps at least 2 opacity stops"));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*i));
    } else {
      return fail(bad(STOP, fmt::format("unknown action `{}` for opacity stops (add|move|delete|opacity)", base::echoed(action))));
    }
    // Sorted a second time, since add appends at the end and move may carry a stop past its
    // neighbours.
    std::ranges::stable_sort(list, [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
    if (list.size() > MAX_STOPS) return fail(bad(STOP, "too many opacity stops (max 1024)"));
    g.opacity_stops = std::move(list);
    return g;
  }
  std::vector<Triple> t = paired(g);
  const std::size_t n = t.size();
  if (action == "add") {
    auto at = location_param(params);
    if (!at) return fail(std::move(at.error()));
    Color c;
    if (const Value* cv = params::member(params, "color")) {
      const auto parsed = parse_color(*cv, fg, bg);
      if (!parsed) return fail(bad(STOP, "bad `color`"));
      c = intake.stored(*parsed);
    } else {
      const auto s = ramp ? ramp->sample_in(*at) : pixels::Rgba{0, 0, 0, 1};
      // The alpha comes from the colour stops alone, not from s[3]; otherwise the opacity stops
      // would be worked into the new stop's colour and then applied to it again.
      c = rgb(s[0], s[1], s[2], ramp_color_alpha(g, *at));
    }
    // The list is sorted, so walking backwards finds the last stop at or before the new one, whose
    // segment is about to be split. Its old midpoint described the undivided segment, so both
    // halves start at 0.5. A new stop ahead of the first one splits nothing and the loop changes
    // nothing.
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      if (it->at <= *at) {
        it->mid = 0.5f;
        break;
      }
    }
    if (n >= MAX_STOPS) return fail(bad(STOP, "too many colour stops (max 1024)"));
    // Appended out of order and put in place by unpair. As that sort is stable, the new stop comes
    // after existing ones at the same location.
    t.push_back({c, *at, 0.5f});
  } else if (action == "move") {
    auto i = index_param(params, n, "colour stop");
    if (!i) return fail(std::move(i.error()));
    auto at = location_param(params);
    if (!at) return fail(std::move(at.error()));
    t[*i].at = *at;
  } else if (action == "color") {
    auto i = index_param(params, n, "colour stop");
    if (!i) return fail(std::move(i.error()));
    const Value* cv = params::member(params, "color");
    const auto parsed = cv ? parse_color(*cv, fg, bg) : std::nullopt;
    if (!parsed) return fail(bad(STOP, "missing or bad `color`"));
    t[*i].color = intake.stored(*parsed);
  } else if (action == "delete") {
    auto i = index_param(params, n, "colour stop");
    if (!i) return fail(std::move(i.error()));
    // Fewer than three stops means the deletion would leave fewer than two.
    if (n < 3) return fail(bad(STOP, "a gradient keeps at least 2 colour stops"));
    t.erase(t.begin() + static_cast<std::ptrdiff_t>(*i));
  } else if (action == "midpoint") {
    // n stops enclose n - 1 segments, so the last stop's index is not valid here. `location` is
    // then read as a position within the segment, not along the whole gradient.
    auto i = index_param(params, n == 0 ? 0 : n - 1, "segment");
    if (!i) return fail(std::move(i.error()));
    const auto m = num(params, "location");
    if (!m) return fail(bad(STOP, "missing `location` (0..1 of the segment)"));
    t[*i].mid = std::clamp(*m, 0.05f, 0.95f);
  } else {
    return fail(bad(STOP, fmt::format("unknown action `{}` (add|move|delete|color|midpoint)", base::echoed(action))));
  }
  unpair(std::move(t), g);
  return g;
}

// Follows the same course as set: find the layer, work out a new fill on a copy, store it only if
// it differs, and describe the layer as it then is.
EngineResult<Value> stop(Session& session, const Value& params) {
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  auto found = gradient_of(session, *id, STOP);
  if (!found) return fail(std::move(found.error()));
  auto next = apply_stop(found->fill, params, session.tools.foreground, session.tools.background,
                         doc::color_intake(session.active_doc()->document()));
  if (!next) return fail(std::move(next.error()));
  if (!(*next == found->fill)) {
    if (auto done = replace_fill(session, *id, *next); !done) return fail(std::move(done.error()));
  }
  return describe(session, *id);
}

}  // namespace

void install(Installer& in) {
  // Creating needs only an open document; the other three commands are bound with the check for a
  // gradient fill on the active layer.
  in.bind(CREATE, commands::has_doc, create)
      .own_words(CREATE, {"from", "to", "style", "stops", "transparency"})
      .own_lengths(CREATE, {"from", "to"});
  in.bind(SET, has_gradient_fill, set)
      .own_words(SET, {"layer", "from", "to", "style", "angle", "scale", "offset", "reverse", "dither",
                       "align", "stops", "transparency", "midpoints"})
      .own_lengths(SET, {"from", "to", "offset"});
  in.bind(STOP, has_gradient_fill, stop).own_words(STOP, {"layer", "action", "location", "color"});
  in.bind(GET, has_gradient_fill, get).own_words(GET, {"layer"});
}

}  // namespace ostrel::cmds::gradient_fill_cmds
