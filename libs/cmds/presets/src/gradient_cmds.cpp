// The gradient library's commands: listing, the Gradient tool's current gradient and its stop
// editor, new Gradient Fill layers from presets, new presets, group edits and the built-in set.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using namespace engine::presets::gradients;
using base::json::Value;

namespace {

// Works on the session's gradient library, a list of named groups of presets, and on the current
// gradient of the tool. The current gradient is a value of its own, copied from a preset on
// selection, so stop edits do not touch the library; saving a new preset copies it back in. Stop
// edits run on a copy that replaces the current gradient on success. Layers get their stops from a
// preset together with the tools' foreground and background colours, converted to the document's
// colour mode inside a session edit.
constexpr std::string_view SELECT = "gradient.presets.select";
constexpr std::string_view STOP = "gradient.presets.stop";
constexpr std::string_view APPLY = "gradient.presets.apply";
constexpr std::string_view NEW = "gradient.presets.new";
constexpr std::string_view EDIT = "gradient.presets.edit";
// Limits both kinds of stop, with different timing: colour stops are counted before one is added,
// opacity stops after the edit, so 1024 is the largest size an edit can reach for either.
constexpr std::size_t MAX_STOPS = 1024;

Group<GradientPreset> colour_group(std::string name, std::string_view singular,
                                   std::initializer_list<std::initializer_list<std::string_view>> presets) {
  Group<GradientPreset> g{std::move(name), {}};
  int n = 1;
  // Numbers the presets from 1 with two digits, as in `Blue 01`, which keeps the names apart
  // within the group.
  for (const auto& colours : presets) g.items.push_back(make(fmt::format("{} {:02}", singular, n++), colours));
  return g;
}

// ---- Stop editing ----

EngineResult<std::size_t> index_of(const Value& params) {
  // The upper bound is left to the caller, which knows the list. A negative or fractional index
  // counts as missing.
  if (const Value* v = params::member(params, "index"); v && v->is_number_integer()) {
    if (const auto n = params::non_negative(*v)) return static_cast<std::size_t>(*n);
  }
  return fail(bad(STOP, "missing `index` (a stop number from 0)"));
}

EngineResult<float> location_of(const Value& params) {
  const Value* v = params::member(params, "location");
  // Positions outside the range are clamped, 1.5 to 1 for instance, but a non-finite value is
  // refused because clamping would let NaN through into the sorted list.
  if (!v || !v->is_number() || !std::isfinite(v->get<float>())) return fail(bad(STOP, "missing `location` (0..1)"));
  return std::clamp(v->get<float>(), 0.0f, 1.0f);
}

EngineResult<float> opacity_of(const Value& params) {
  const Value* v = params::member(params, "opacity");
  if (!v || !v->is_number()) return fail(bad(STOP, "missing `opacity` (0..100)"));
  // Turns percent into the fraction that stops store: 50 becomes 0.5, and 150 ends at 1.
  return std::clamp(v->get<float>() / 100.0f, 0.0f, 1.0f);
}

// The two actions both kinds of stop share: "move" (index, then location) and "delete" (index; two
// stops stay). Nothing when the action is another one.
template <class Stops>
std::optional<EngineResult<void>> move_or_delete(Stops& list, std::string_view action, const Value& params,
                                                 std::string_view kind) {
  // The outer optional tells whether the action was handled here, the inner result how it went. An
  // empty optional lets the caller's else-if chain go on to the action that its own kind of stop
  // adds.
  if (action != "move" && action != "delete") return std::nullopt;
  auto i = index_of(params);
  if (!i) return fail(std::move(i.error()));
  const auto no_stop = [&] { return fail(bad(STOP, fmt::format("no {} stop {}", kind, *i))); };
  if (action == "move") {
    auto at = location_of(params);
    if (!at) return fail(std::move(at.error()));
    if (*i >= list.size()) return no_stop();
    // The stop keeps its value and, for now, its place in the list; the caller sorts afterwards,
    // so its number may differ in the reply.
    list[*i].first = *at;
    return EngineResult<void>{};
  }
  if (*i >= list.size()) return no_stop();
  if (list.size() <= 2) return fail(bad(STOP, fmt::format("a gradient keeps at least 2 {} stops", kind)));
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(*i));
  return EngineResult<void>{};
}

EngineResult<void> edit_colour_stops(GradientPreset& p, std::string_view action, const Value& params,
                                     const RgbaStops& resolved) {
  auto& list = p.stops;
  // Stop numbers count by position along the gradient, so the list must be in order before an
  // index is used. It is sorted again at the end, since an added stop is appended and a moved one
  // may pass its neighbours.
  sort_stops(list);
  auto no_stop = [](std::size_t i) { return bad(STOP, fmt::format("no colour stop {}", i)); };
  if (action == "add") {
    auto at = location_of(params);
    if (!at) return fail(std::move(at.error()));
    StopColor colour;
    if (const Value* c = params::member(params, "color")) {
      auto read = stop_color_param(STOP, *c);
      if (!read) return fail(std::move(read.error()));
      colour = *read;
    } else {
      // Without a colour the new stop takes the one the gradient already has at that position. The
      // sample's alpha is dropped, as opacity has its own stops; with nothing to sample the colour
      // is black.
      const Rgba s = sample(resolved, *at).value_or(Rgba{0, 0, 0, 0});
      colour = StopColor{StopColor::Kind::Rgb, {s[0], s[1], s[2]}};
    }
    if (list.size() >= MAX_STOPS) return fail(bad(STOP, "too many colour stops (max 1024)"));
    list.emplace_back(*at, colour);
  } else if (auto done = move_or_delete(list, action, params, "colour")) {
    if (!*done) return fail(std::move(done->error()));
  } else if (action == "color") {
    auto i = index_of(params);
    if (!i) return fail(std::move(i.error()));
    const Value* c = params::member(params, "color");
    if (!c) return fail(bad(STOP, "missing `color`"));
    auto read = stop_color_param(STOP, *c);
    if (!read) return fail(std::move(read.error()));
    if (*i >= list.size()) return fail(no_stop(*i));
    list[*i].second = *read;
  } else {
    return fail(bad(STOP, fmt::format("unknown action `{}` (add|move|delete|color)", base::echoed(action))));
  }
  sort_stops(list);
  return {};
}

EngineResult<void> edit_opacity_stops(GradientPreset& p, std::string_view action, const Value& params,
                                      const RgbaStops& resolved) {
  OpacityStops list = p.opacity;
  sort_stops(list);
  // An empty list means fully opaque. It is spelled out as two stops at the ends, so that there
  // are numbers to move or change.
  if (list.empty()) list = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  auto no_stop = [](std::size_t i) { return bad(STOP, fmt::format("no opacity stop {}", i)); };
  if (action == "add") {
    auto at = location_of(params);
    if (!at) return fail(std::move(at.error()));
    float opacity = 1.0f;
    if (params::member(params, "opacity")) {
      auto o = opacity_of(params);
      if (!o) return fail(std::move(o.error()));
      opacity = *o;
    } else if (const auto s = sample(resolved, *at)) {
      // The alpha already found at that position, so a stop added without an opacity follows the
      // existing curve.
      opacity = (*s)[3];
    }
    list.emplace_back(*at, opacity);
  } else if (auto done = move_or_delete(list, action, params, "opacity")) {
    if (!*done) return fail(std::move(done->error()));
  } else if (action == "opacity") {
    auto i = index_of(params);
    if (!i) return fail(std::move(i.error()));
    auto o = opacity_of(params);
    if (!o) return fail(std::move(o.error()));
    if (*i >= list.size()) return fail(no_stop(*i));
    list[*i].second = *o;
  } else {
    return fail(bad(STOP, fmt::format("unknown action `{}` for opacity stops (add|move|delete|opacity)", base::echoed(action))));
  }
  sort_stops(list);
  if (list.size() > MAX_STOPS) return fail(bad(STOP, "too many opacity stops (max 1024)"));
  // Goes back to the empty form when nothing is transparent, with 1e-6 for rounding. Raising the
  // one faded stop to 100 therefore empties the list, and the next edit starts again from two
  // stops at the ends.
  if (std::ranges::all_of(list, [](const auto& o) { return std::abs(o.second - 1.0f) < 1e-6f; })) list.clear();
  p.opacity = std::move(list);
  return {};
}

doc::GradientStyle style_named(std::string_view name) {
  // Relies on the name table being in enumerator order from 0, since the position found is cast to
  // the style. Case is ignored, and an unknown name gives the linear style instead of an error.
  const auto& names = base::EnumNames<doc::GradientStyle>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    if (n.size() == name.size() &&
        std::ranges::equal(n, name, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      return static_cast<doc::GradientStyle>(i);
  }
  return doc::GradientStyle::Linear;
}

Value list_groups(const std::vector<Group<GradientPreset>>& groups) {
  Value out = Value::array();
  for (const auto& g : groups) {
    Value presets = Value::array();
    for (const auto& p : g.items) presets.push_back(to_json(p));
    out.push_back(Value{{"name", g.name}, {"presets", std::move(presets)}});
  }
  return out;
}

// ---- Handlers ----

EngineResult<Value> list(Session& session, const Value&) {
  return Value{{"groups", list_groups(session.presets().gradients)},
               {"current", to_json(session.presets().gradient)}};
}

EngineResult<Value> select(Session& session, const Value& params) {
  auto preset = preset_param(session, params, SELECT);
  if (!preset) return fail(std::move(preset.error()));
  // The preset becomes current first, whatever happens with the layer below; without an active
  // gradient fill the reply simply lacks `layer`.
  session.presets().gradient = *preset;
  mark_changed(session);
  Value out{{"current", to_json(*preset)}};
  const Value* apply = params::member(params, "applyToLayer");
  if (apply && apply->is_boolean() && !apply->get<bool>()) return out;
  const auto active = active_fill(session);
  if (!active || !active->second->gradient()) return out;
  // Worked out before the edit with the tool colours of this moment, so a later change of
  // foreground or background does not alter these stops.
  const auto [stops, opacity] = fill_stops(*preset, session.tools.foreground, session.tools.background);
  const doc::LayerId id = active->first;
  auto done = session.edit("Change Gradient Fill",
                           [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             // Looked up by id, as the edit works on the document it is handed.
                             // The pointers are used without a check because active_fill has just
                             // found a gradient fill on this layer.
                             doc::Layer* target = d.layer_mut(id);
                             // Starting from the present fill keeps its angle, scale, style and
                             // the like; stops, opacity stops and midpoints are replaced.
                             doc::GradientFill g = *target->content.fill()->gradient();
                             g.stops.clear();
                             const color::light::ColorIntake intake = doc::color_intake(d);
                             for (const auto& [at, c] : stops)
                               g.stops.emplace_back(at, intake.stored(c.in_mode(d.mode)));
                             g.opacity_stops = opacity;
                             // Midpoints belong to the gaps between the old stops and would not
                             // fit the new ones; presets keep theirs at the centre.
                             g.midpoints.clear();
                             target->content = doc::LayerContent(doc::Fill(std::move(g)));
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  out["layer"] = id.value;
  return out;
}

EngineResult<Value> stop(Session& session, const Value& params) {
  const Value* action = params::member(params, "action");
  if (!action || !action->is_string()) return fail(bad(STOP, "missing `action` (add|move|delete|color|opacity)"));
  const std::string& act = action->get_ref<const std::string&>();
  if (act == "midpoint")
    return fail(bad(STOP, "preset gradients keep midpoints at the centre (edit a Gradient Fill layer to move them)"));
  // A `kind` that is not a string is ignored and means colour; an unknown word is refused.
  std::string kind = "color";
  if (const Value* k = params::member(params, "kind"); k && k->is_string()) kind = k->get<std::string>();
  if (kind != "color" && kind != "opacity") return fail(bad(STOP, fmt::format("unknown kind `{}` (color|opacity)", base::echoed(kind))));
  // Edited as a copy, so a refused action leaves the current gradient as it was. Its colours are
  // resolved before the edit, and stops added without a value are sampled from them.
  GradientPreset copy = session.presets().gradient;
  const RgbaStops resolved = resolve(copy, session.tools.foreground, session.tools.background);
  auto done = kind == "color" ? edit_colour_stops(copy, act, params, resolved)
                              : edit_opacity_stops(copy, act, params, resolved);
  if (!done) return fail(std::move(done.error()));
  session.presets().gradient = std::move(copy);
  mark_changed(session);
  return Value{{"current", to_json(session.presets().gradient)}};
}

EngineResult<Value> apply(Session& session, const Value& params) {
  auto preset = preset_param(session, params, APPLY);
  if (!preset) return fail(std::move(preset.error()));
  const DocStops stops = doc_stops(*preset, session.tools.foreground, session.tools.background);
  doc::GradientFill g;
  const Value* angle = params::member(params, "angle");
  g.angle = angle && angle->is_number() ? angle->get<float>() : 90.0f;
  const Value* scale = params::member(params, "scale");
  // Percent to fraction, kept between 0.1 and 1.5: 200 gives 1.5 and 5 gives 0.1.
  g.scale = std::clamp((scale && scale->is_number() ? scale->get<float>() : 100.0f) / 100.0f, 0.1f, 1.5f);
  const Value* style = params::member(params, "style");
  // Because of the literal, the conditional makes a temporary string, which lives until the end of
  // this statement. That is long enough for the call, but the view must not be kept in a variable.
  g.style = style_named(style && style->is_string() ? style->get_ref<const std::string&>() : "linear");
  const Value* rev = params::member(params, "reverse");
  g.reverse = rev && rev->is_boolean() && rev->get<bool>();
  g.dither = false;
  g.align = true;
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto id =
      session.edit("New Gradient Fill Layer",
                   [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<doc::LayerId> {
                     const color::light::ColorIntake intake = doc::color_intake(d);
                     for (const auto& [at, c] : stops)
                       g.stops.emplace_back(at, intake.stored(c.in_mode(d.mode)));
                     doc::Layer layer(d.next_layer_name("Gradient Fill"), doc::LayerContent(doc::Fill(g)));
                     // The layer goes above the active one and becomes active itself; `active` is
                     // a reference, so the edit sees the assignment.
                     const doc::LayerId made = d.insert_above(active, std::move(layer));
                     active = made;
                     return made;
                   });
  if (!id) return fail(std::move(id.error()));
  return Value{{"layer", id->value}, {"preset", preset->name}};
}

EngineResult<Value> new_preset(Session& session, const Value& params) {
  // The current gradient is the starting point, and `stops` in the parameters replaces it
  // entirely.
  GradientPreset preset = session.presets().gradient;
  if (params::member(params, "stops")) {
    auto read = from_params("", params, NEW);
    if (!read) return fail(std::move(read.error()));
    preset = std::move(*read);
  }
  auto& library = session.presets().gradients;
  preset.name = unique_name(library, trimmed_member(params, "name").value_or("Custom"));
  const auto group = trimmed_member(params, "group");
  // The view points into `group`, which therefore has to outlive the call.
  const std::size_t gi = group_index(library, group ? std::optional<std::string_view>(*group) : std::nullopt);
  // Copied and not moved, because the name is still needed for the reply.
  library[gi].items.push_back(preset);
  mark_changed(session);
  return Value{{"name", preset.name}, {"group", library[gi].name}};
}

EngineResult<Value> edit(Session& session, const Value& params) {
  auto action = req_str(params, "action", EDIT);
  if (!action) return fail(std::move(action.error()));
  auto out = edit_groups(session.presets().gradients, *action, params, EDIT);
  // Only a successful edit counts as a change; a refusal goes back to the caller as it is.
  if (out) mark_changed(session);
  return out;
}

EngineResult<Value> reset(Session& session, const Value& params) {
  reset_library(session.presets().gradients, builtin_gradients(), params);
  mark_changed(session);
  return Value{{"groups", session.presets().gradients.size()}};
}

}  // namespace

std::vector<Group<GradientPreset>> builtin_gradients() {
  std::vector<Group<GradientPreset>> out;
  // These stops name a role and hold no colour of their own, so the preset follows the tool
  // colours at the time of use.
  GradientPreset fg_bg{"Foreground to Background",
                       {{0.0f, {StopColor::Kind::Foreground, {}}}, {1.0f, {StopColor::Kind::Background, {}}}},
                       {}};
  // Both ends are the foreground, and the opacity runs from 1 to 0, so the fade does not drift
  // towards another colour on its way out.
  GradientPreset fg_clear{"Foreground to Transparent",
                          {{0.0f, {StopColor::Kind::Foreground, {}}}, {1.0f, {StopColor::Kind::Foreground, {}}}},
                          {{0.0f, 1.0f}, {1.0f, 0.0f}}};
  out.push_back({"Basics", {std::move(fg_bg), std::move(fg_clear), make("Black, White", {"#000000", "#ffffff"})}});
  out.push_back(colour_group("Blues", "Blue",
                             {{"#0b3d91", "#4fa3e0"}, {"#1c2a5a", "#3f6fd8", "#a8d4ff"}, {"#00b4d8", "#03045e"},
                              {"#5ec8f2", "#e6f6ff"}, {"#253b80", "#20b2aa"}, {"#89c2ff", "#1d4ed8", "#0a1a40"}}));
  out.push_back(colour_group("Purples", "Purple",
                             {{"#3c096c", "#c77dff"}, {"#5a189a", "#e0aaff"}, {"#240046", "#7b2cbf", "#f3d9ff"},
                              {"#9d4edd", "#4361ee"}, {"#6a0572", "#ab83a1"}, {"#2d0b59", "#ff6fd8"}}));
  out.push_back(colour_group("Pinks", "Pink",
                             {{"#ff4d8d", "#ffd1e1"}, {"#c9184a", "#ff8fab"}, {"#ff70a6", "#ffd670"},
                              {"#8e2c5a", "#f7a1c4", "#fff0f5"}, {"#ff5fa2", "#a855f7"}, {"#ffc2d6", "#ff2e63"}}));
  out.push_back(colour_group("Reds", "Red",
                             {{"#7f0000", "#ff3b30"}, {"#d00000", "#ffba08"}, {"#370617", "#9d0208", "#f48c06"},
                              {"#e5383b", "#f5f3f4"}, {"#a4161a", "#0b090a"}, {"#ff595e", "#ffca3a"}}));
  out.push_back(colour_group("Oranges", "Orange",
                             {{"#ff6d00", "#ffd60a"}, {"#e85d04", "#ffba08"}, {"#9c3d0b", "#ff9e40", "#fff1d6"},
                              {"#ff7b00", "#ff0054"}, {"#fb8500", "#023047"}, {"#ffb703", "#fb5607"}}));
  out.push_back(colour_group("Greens", "Green",
                             {{"#004b23", "#70e000"}, {"#2d6a4f", "#b7e4c7"}, {"#1b4332", "#40916c", "#d8f3dc"},
                              {"#38b000", "#ccff33"}, {"#0b6e4f", "#08a0a8"}, {"#606c38", "#dda15e"}}));
  out.push_back(colour_group("Browns", "Brown",
                             {{"#3e2412", "#a47148"}, {"#6f4518", "#e6ccb2"}, {"#2b1708", "#7f5539", "#ddb892"},
                              {"#8b5e34", "#ffd8a8"}, {"#582f0e", "#b6ad90"}, {"#4a3728", "#c08552", "#f3e9dc"}}));
  out.push_back(colour_group("Grays", "Gray",
                             {{"#212529", "#f8f9fa"}, {"#495057", "#dee2e6"}, {"#000000", "#6c757d", "#ffffff"},
                              {"#343a40", "#adb5bd", "#343a40"}, {"#8d99ae", "#2b2d42"}, {"#e9ecef", "#ced4da", "#868e96"}}));
  GradientPreset rainbow = make("Rainbow", {"#ec1313", "#ec6d13", "#ecc813", "#b6ec13", "#5bec13", "#13ec25", "#13ec80",
                                            "#13ecda", "#13a4ec", "#1349ec", "#3713ec", "#9213ec", "#ec13ec"});
  // Copied before `rainbow` is moved into the group below.
  GradientPreset fade = rainbow;
  fade.name = "Rainbow Fade";
  // Clear at both ends and opaque from one eighth to seven eighths, so the colours in the middle
  // show in full.
  fade.opacity = {{0.0f, 0.0f}, {0.125f, 1.0f}, {0.875f, 1.0f}, {1.0f, 0.0f}};
  out.push_back({"Rainbows",
                 {std::move(rainbow),
                  make("Pastel Rainbow", {"#f4afaf", "#f4cbaf", "#f4e8af", "#e2f4af", "#c6f4af", "#aff4b4", "#aff4d1",
                                          "#aff4ee", "#afddf4", "#afc0f4", "#baaff4", "#d7aff4", "#f4aff4"}),
                  make("Neon Rainbow", {"#ff0000", "#ff6a00", "#ffd400", "#bfff00", "#55ff00", "#00ff15", "#00ff80",
                                        "#00ffea", "#00aaff", "#0040ff", "#2a00ff", "#9500ff", "#ff00ff"}),
                  make("Oil Slick", {"#0b0f1a", "#1b2a4a", "#0f6f6f", "#1fae8a", "#5ac8a8", "#7a5cff", "#b13bd6",
                                     "#e04a8f", "#f2a65a", "#3a2a6b", "#0b0f1a"}),
                  std::move(fade)}});
  return out;
}

void install_gradients(engine::Installer& in) {
  using engine::commands::always;
  in.bind("gradient.presets.list", always, list);
  in.bind("gradient.presets.select", always, select).own_words("gradient.presets.select", {"stops"});
  in.bind("gradient.presets.stop", always, stop).own_words("gradient.presets.stop", {"action", "location"});
  // Applying needs a document to put the layer in. Selecting does not, since it still sets the
  // current gradient when there is no fill layer to change.
  in.bind("gradient.presets.apply", engine::commands::has_doc, apply)
      .own_words("gradient.presets.apply", {"stops"});
  in.bind("gradient.presets.new", always, new_preset).own_words("gradient.presets.new", {"stops"});
  in.bind("gradient.presets.edit", always, edit).own_words("gradient.presets.edit", {"action"});
  in.bind("gradient.presets.reset", always, reset);
}

}  // namespace ostrel::cmds::presets_cmds
