// Blending Options, Global Light, Scale Effects and Move or Copy Layer Effects.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>

#include "layer_style_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/effects/scale.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::style_menu_cmds {

using namespace engine;
using base::json::Value;
using color::ColorMode;
using color::blend::BlendMode;
using doc::LayerId;

namespace {

constexpr std::string_view BLENDING = "layer.layerStyle.blendingOptions";
constexpr std::string_view TRANSFER = "layer.layerStyle.transferEffects";
constexpr std::string_view GLOBAL_LIGHT = "layer.layerStyle.globalLight";

// Converting a double that is outside the range of float is undefined, so such values become
// infinities first. The callers clamp the result: an opacity of 1e300 ends up as 1.
float to_f32(double d) {
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return static_cast<float>(d);
}

// Turns 45 into 0.45 and limits the result to 0..1, so 250 gives 1 and -5 gives 0. A missing key
// or a value that is no number means "leave unchanged", not an error.
std::optional<float> percent(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return std::clamp(to_f32(v->get<double>()) / 100.0f, 0.0f, 1.0f);
}

// Unchanged (nothing), false or true.
EngineResult<std::optional<bool>> advanced_params(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (v->is_boolean()) return std::optional<bool>(v->get<bool>());
  // Numbers and strings are refused rather than converted, so 1 does not pass for true.
  return fail(params::bad(BLENDING, fmt::format("{}: expected true or false (got {})", key, params::compact(*v))));
}

// [black, white] or [blackLow, blackHigh, whiteLow, whiteHigh] as one range; nothing when absent.
EngineResult<std::optional<doc::BlendRange>> blend_if_entries(const Value& entry, std::string_view key) {
  const Value* v = params::member(entry, key);
  // Only a missing key means "unchanged". An explicit null is no array and is refused below.
  if (!v) return std::optional<doc::BlendRange>{};
  auto refuse = [&] {
    return fail(params::bad(
        BLENDING, fmt::format("blendIf.{}: expected [black, white] or [blackLow, blackHigh, whiteLow, whiteHigh], 0..255, "
                              "in increasing order (got {})",
                              key, params::compact(*v))));
  };
  if (!v->is_array() || (v->size() != 2 && v->size() != 4)) return refuse();
  std::vector<std::uint8_t> n;
  for (const Value& e : *v) {
    if (!e.is_number()) return refuse();
    const double d = e.get<double>();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // It also keeps the cast to eight bits within range.
    if (!(d >= 0 && d <= 255)) return refuse();
    n.push_back(static_cast<std::uint8_t>(std::round(d)));
  }
  // The order is checked after rounding, and equal neighbours are allowed, so [10, 10, 200, 200]
  // passes.
  if (!std::ranges::is_sorted(n)) return refuse();
  doc::BlendRange r;
  // Two numbers give sliders that are not split: [20, 230] becomes black {20, 20} and white {230,
  // 230}, while four numbers set both halves of each slider.
  if (n.size() == 2) {
    r.black = {n[0], n[0]};
    r.white = {n[1], n[1]};
  } else {
    r.black = {n[0], n[1]};
    r.white = {n[2], n[3]};
  }
  return std::optional<doc::BlendRange>(r);
}

// What the Blend If and channel readers refuse before the document's channels are looked at: a
// value that is no entry or list of them, sliders that are no ranges, channel switches that are no
// switches. The check then refuses what they pass over, such as an entry that is no record.
std::optional<EngineError> blend_if_refusal(const Value& params) {
  // `channels` is checked before `blendIf`, so if both are bad the message is about the channels.
  if (const Value* c = params::member(params, "channels"); c && !c->is_null()) {
    if (!c->is_array())
      return params::bad(BLENDING,
                         fmt::format("channels: expected a list of true/false per colour channel (got {})",
                                     params::compact(*c)));
    for (std::size_t i = 0; i < c->size(); ++i)
      if (!(*c)[i].is_boolean())
        return params::bad(BLENDING, fmt::format("channels[{}]: expected true or false (got {})", i,
                                                 params::compact((*c)[i])));
  }
  const Value* bi = params::member(params, "blendIf");
  if (!bi || bi->is_null()) return std::nullopt;
  if (!bi->is_object() && !bi->is_array())
    return params::bad(BLENDING, "blendIf: expected an object, a list of objects or null");
  const auto entry = [](const Value& e) -> std::optional<EngineError> {
    if (!e.is_object()) return std::nullopt;
    // Runs the same parser as the command and drops the ranges, so both places accept the same
    // values and word their refusals alike.
    for (const char* key : {"thisLayer", "underlying"})
      if (auto range = blend_if_entries(e, key); !range) return std::move(range.error());
    return std::nullopt;
  };
  if (bi->is_object()) return entry(*bi);
  for (const Value& e : *bi)
    if (auto refused = entry(e)) return refused;
  return std::nullopt;
}

// Returns the position in the layer's Blend If ranges: 0 for grey in a colour document, 1 and up
// for the colour channels. "yellow" in a CMYK document gives 3. In one-channel modes grey itself
// is 1 and no other name is known. The name must already be in lower case.
std::optional<std::size_t> named_channel(ColorMode mode, const std::string& name) {
  const bool one = mode == ColorMode::Bitmap || mode == ColorMode::Grayscale || mode == ColorMode::Duotone;
  if (name == "gray" || name == "grey") return one ? 1 : 0;
  // Stays null for modes without named channels. The lists end in a null pointer, which is what
  // stops the loop below.
  const char* const* names = nullptr;
  static const char* const RGB[] = {"red", "green", "blue", nullptr};
  static const char* const CMYK[] = {"cyan", "magenta", "yellow", "black", nullptr};
  static const char* const LAB[] = {"lightness", "a", "b", nullptr};
  if (mode == ColorMode::Rgb || mode == ColorMode::Indexed) names = RGB;
  if (mode == ColorMode::Cmyk) names = CMYK;
  if (mode == ColorMode::Lab) names = LAB;
  if (!names) return std::nullopt;
  for (std::size_t i = 0; names[i]; ++i) {
    if (name == names[i]) return i + 1;
  }
  return std::nullopt;
}

// One parsed Blend If entry, kept until the edit. A range that is not set leaves that side of the
// channel as it is.
struct BlendIfChange {
  std::size_t channel = 0;
  std::optional<doc::BlendRange> this_layer;
  std::optional<doc::BlendRange> underlying;
};

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char may hold for bytes outside ASCII.
std::string lower_ascii(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads and checks nearly all parameters before it opens a single edit, so a bad value is refused
// before the document is touched. What is absent stays as it is on the layer.
EngineResult<Value> blending_options(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const LayerId layer_id = *target;
  std::optional<BlendMode> blend;
  // A `blend` that is not a string is passed over like a missing one; only an unknown name is an
  // error.
  if (const Value* b = params::member(params, "blend"); b && b->is_string()) {
    blend = params::blend_from_str(b->get<std::string>());
    if (!blend) return fail(params::bad(BLENDING, fmt::format("unknown blend mode `{}`", base::echoed(b->get<std::string>()))));
  }
  const auto opacity = percent(params, "opacity");
  const auto fill = percent(params, "fillOpacity");
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const ColorMode mode = state->document().mode;
  const std::string mode_name(base::enum_name(mode));
  const std::size_t channel_count = color::channels(mode);

  bool reset_blend_if = false;
  std::vector<BlendIfChange> changes;
  if (const Value* bi = params::member(params, "blendIf")) {
    std::vector<const Value*> entries;
    // An explicit null clears the Blend If ranges of all channels. An object or a list changes
    // just the channels it names.
    if (bi->is_null()) {
      reset_blend_if = true;
    } else if (bi->is_object()) {
      entries.push_back(bi);
    } else if (bi->is_array()) {
      for (const Value& e : *bi) entries.push_back(&e);
    } else {
      return fail(params::bad(BLENDING, "blendIf: expected an object, a list of objects or null"));
    }
    for (const Value* e : entries) {
      BlendIfChange change;
      // Without a `channel` the entry applies to grey, which is position 1 in the one-channel
      // modes and 0 in the others.
      change.channel = mode == ColorMode::Bitmap || mode == ColorMode::Grayscale || mode == ColorMode::Duotone ? 1 : 0;
      if (!e->is_object()) {
        // Such an entry carries neither range, so applying it writes back the pair the channel
        // has, or the default pair if it has none.
        changes.push_back(change);
        continue;
      }
      if (const Value* ch = params::member(*e, "channel")) {
        auto unknown = [&] {
          return fail(params::bad(BLENDING, fmt::format("blendIf: unknown channel {} for a {} document",
                                                        params::compact(*ch), mode_name)));
        };
        if (const auto index = params::non_negative(*ch)) {
          // The count itself is allowed because position 0 comes on top of the colour channels: an
          // RGB document accepts 0 to 3 and refuses 4.
          if (*index > channel_count) return unknown();
          change.channel = static_cast<std::size_t>(*index);
        } else if (ch->is_string()) {
          const auto found = named_channel(mode, lower_ascii(ch->get<std::string>()));
          if (!found) return unknown();
          // Names were put in lower case first, so "Red" and "red" find the same channel.
          change.channel = *found;
        } else if (ch->is_number()) {
          // Reached by numbers that non_negative() turns down, such as -1.
          return unknown();
        }
      }
      auto mine = blend_if_entries(*e, "thisLayer");
      if (!mine) return fail(std::move(mine.error()));
      auto under = blend_if_entries(*e, "underlying");
      if (!under) return fail(std::move(under.error()));
      change.this_layer = *mine;
      change.underlying = *under;
      changes.push_back(change);
    }
  }

  std::optional<doc::Knockout> knockout;
  if (const Value* k = params::member(params, "knockout"); k && !k->is_null()) {
    if (!k->is_string()) {
      return fail(params::bad(
          BLENDING, fmt::format("knockout: expected \"none\", \"shallow\" or \"deep\" (got {})", params::compact(*k))));
    }
    knockout = doc::knockout_from_name(k->get<std::string>());
    if (!knockout) {
      return fail(params::bad(
          BLENDING, fmt::format("knockout: expected none, shallow or deep (got `{}`)", base::echoed(k->get<std::string>()))));
    }
  }

  std::optional<std::uint32_t> excluded;
  if (const Value* c = params::member(params, "channels"); c && !c->is_null()) {
    if (!c->is_array()) {
      return fail(params::bad(BLENDING, fmt::format("channels: expected a list of true/false per colour channel (got {})",
                                                    params::compact(*c))));
    }
    // A shorter list is fine: the channels it does not mention stay included.
    if (c->size() > channel_count) {
      return fail(params::bad(BLENDING, fmt::format("channels: a {} document has {} colour channel(s), got {}", mode_name,
                                                    channel_count, c->size())));
    }
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < c->size(); ++i) {
      const Value& e = (*c)[i];
      if (!e.is_boolean()) {
        return fail(params::bad(BLENDING, fmt::format("channels[{}]: expected true or false (got {})", i, params::compact(e))));
      }
      // A set bit means the channel is left out. [true, false] on an RGB document gives mask 2, so
      // only green is excluded. The new mask replaces the old one as a whole.
      if (!e.get<bool>()) mask |= std::uint32_t{1} << i;
    }
    excluded = mask;
  }

  // The order must match the `fields` array inside the edit, since the two are paired by index. A
  // name added here needs its field at the same place there, and both array sizes must grow.
  constexpr std::array<std::string_view, 5> SWITCHES{"blendInteriorEffectsAsGroup", "blendClippedLayersAsGroup",
                                                      "transparencyShapesLayer", "layerMaskHidesEffects",
                                                      "vectorMaskHidesEffects"};
  std::array<std::optional<bool>, 5> switches;
  for (std::size_t i = 0; i < SWITCHES.size(); ++i) {
    auto v = advanced_params(params, SWITCHES[i]);
    if (!v) return fail(std::move(v.error()));
    switches[i] = *v;
  }

  auto done = session.edit("Blending Options", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(layer_id);
    if (!layer) return fail(EngineError::no_such_layer(layer_id));
    if (blend) {
      // This check needs the layer's content and so waits for the edit. It comes before the first
      // write, so a refusal leaves the layer's fields as they were.
      if (*blend == BlendMode::PassThrough && !layer->content.group()) {
        return fail(params::bad(BLENDING, "Pass Through is for groups"));
      }
      layer->blend = *blend;
    }
    if (opacity) layer->opacity = *opacity;
    if (fill) layer->fill_opacity = *fill;
    if (reset_blend_if) layer->blend_if.ranges.clear();
    for (const BlendIfChange& c : changes) {
      // Starts from the pair the channel has now, or from a default one beyond the end of the
      // list. Several entries for one channel therefore add up: the first may set `thisLayer` and
      // a later one `underlying`, and both remain.
      doc::BlendRangePair pair = c.channel < layer->blend_if.ranges.size() ? layer->blend_if.ranges[c.channel]
                                                                           : doc::BlendRangePair{};
      if (c.this_layer) pair[0] = *c.this_layer;
      if (c.underlying) pair[1] = *c.underlying;
      layer->blend_if.set(c.channel, pair);
    }
    doc::AdvancedBlending& adv = layer->advanced;
    if (knockout) adv.knockout = *knockout;
    if (excluded) layer->excluded_channels = *excluded;
    bool* fields[] = {&adv.blend_interior, &adv.blend_clipped, &adv.transparency_shapes, &adv.layer_mask_hides_effects,
                      &adv.vector_mask_hides_effects};
    for (std::size_t i = 0; i < switches.size(); ++i) {
      // Only switches that were given are written; an empty optional keeps the layer's value.
      if (switches[i]) *fields[i] = *switches[i];
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// A missing value, or one that is no number, keeps the current setting, so angle and altitude can
// be changed separately.
EngineResult<float> light_number(const Value& params, std::string_view key, float current) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_number()) return current;
  const double d = v->get<double>();
  // The negated test catches NaN as well as infinities and values too large for a float, so the
  // cast after it is in range.
  if (!(std::fabs(d) <= FLT_MAX)) return fail(params::bad(GLOBAL_LIGHT, fmt::format("{} must be a finite number", key)));
  return static_cast<float>(d);
}

EngineResult<Value> global_light(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::effects::GlobalLight current = state->document().global_light;
  auto angle = light_number(params, "angle", current.angle);
  if (!angle) return fail(std::move(angle.error()));
  auto altitude = light_number(params, "altitude", current.altitude);
  if (!altitude) return fail(std::move(altitude.error()));
  // Wraps the angle into -180 up to but not including 180. fmod keeps the sign of its first
  // argument, so negative results need another turn: 270 gives 450, then 90, then -90; -200 gives
  // -20, then 340, then 160.
  float a = std::fmod(*angle + 180.0f, 360.0f);
  if (a < 0) a += 360.0f;
  a -= 180.0f;
  // The altitude is clamped where the angle wraps: 120 becomes 90, not 60.
  const float alt = std::clamp(*altitude, 0.0f, 90.0f);
  auto done = session.edit("Global Light", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    document.global_light.angle = a;
    document.global_light.altitude = alt;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // Returns the wrapped and clamped values, which may differ from what was passed in.
  return Value{{"angle", static_cast<double>(a)}, {"altitude", static_cast<double>(alt)}};
}

EngineResult<Value> scale_effects(Session& session, const Value& params) {
  float scale = 100.0f;
  if (const Value* v = params::member(params, "scale"); v && v->is_number()) scale = to_f32(v->get<double>());
  // The scale is a percentage limited to 1..1000, with 100 when it is missing or no number. It is
  // divided by 100 below, so 250 scales by 2.5.
  scale = std::clamp(scale, 1.0f, 1000.0f);
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const LayerId layer_id = *target;
  auto done = session.edit("Scale Effects", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(layer_id);
    if (!layer) return fail(EngineError::no_such_layer(layer_id));
    doc::scale_effects(layer->effects, scale / 100.0f);
    // psd_raw is reset along with the change, as in the other commands here that rewrite a layer's
    // effects.
    layer->effects.psd_raw = {};
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Both layers have to be named. A missing id gets the same refusal as a malformed one, and the
// active layer is not used instead.
EngineResult<LayerId> layer_id_param(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  const auto raw = v ? params::non_negative(*v) : std::nullopt;
  if (!raw) return fail(params::bad(TRANSFER, fmt::format("`{}` must be a layer id", key)));
  return LayerId{*raw};
}

// Transfers either one effect, given by its index, or the whole set with its settings. The source
// is read and checked before the edit, and a move differs from a copy only in the clean-up of the
// source at the end.
EngineResult<Value> transfer_effects(Session& session, const Value& params) {
  auto from = layer_id_param(params, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = layer_id_param(params, "to");
  if (!to) return fail(std::move(to.error()));
  // Must be refused: a move of the whole set would write the effects to the layer and then clear
  // them from that same layer.
  if (*from == *to) return fail(params::bad(TRANSFER, "the effects are already on that layer"));
  const Value* copy_v = params::member(params, "copy");
  // Anything other than true, including a missing value, means a move.
  const bool copy = copy_v && copy_v->is_boolean() && copy_v->get<bool>();
  std::optional<std::size_t> index;
  if (const Value* e = params::member(params, "effect"); e && !e->is_null()) {
    const auto raw = params::non_negative(*e);
    if (!raw) return fail(params::bad(TRANSFER, "`effect` must be an effect index"));
    index = static_cast<std::size_t>(*raw);
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* source = state->document().layer(*from);
  if (!source) return fail(EngineError::no_such_layer(*from));
  if (!state->document().layer(*to)) return fail(EngineError::no_such_layer(*to));
  // Exactly one of these two is filled. They hold copies, so the edit can change the source
  // without losing what is being transferred.
  std::optional<doc::effects::Effect> one;
  doc::Effects whole;
  if (index) {
    if (*index >= source->effects.items.size()) {
      return fail(params::bad(TRANSFER, fmt::format("the layer has no effect {}", *index)));
    }
    one = source->effects.items[*index];
  } else {
    whole = source->effects;
    whole.psd_raw = {};
    if (whole.items.empty()) return fail(params::bad(TRANSFER, "the layer has no layer effects"));
  }
  const LayerId from_id = *from;
  const LayerId to_id = *to;
  auto done = session.edit(copy ? "Copy Layer Effects" : "Move Layer Effects",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             doc::Layer* target = document.layer_mut(to_id);
                             if (!target) return fail(EngineError::no_such_layer(to_id));
                             target->effects.psd_raw = {};
                             if (one) {
                               // Turns on the target's switch for all its effects, so a single
                               // transferred effect isn't held back by a layer whose effects were
                               // hidden.
                               target->effects.enabled = true;
                               auto& items = target->effects.items;
                               // An effect of the same kind is overwritten at its place in the
                               // list and keeps its position. Only a kind the target lacks is
                               // added at the end.
                               auto same = std::ranges::find_if(items, [&](const auto& e) { return e.kind() == one->kind(); });
                               if (same != items.end()) {
                                 *same = *one;
                               } else {
                                 items.push_back(*one);
                               }
                             } else {
                               // The whole set replaces what the target had, including its enabled
                               // switch; nothing is merged.
                               target->effects = whole;
                             }
                             if (!copy) {
                               doc::Layer* src = document.layer_mut(from_id);
                               if (!src) return fail(EngineError::no_such_layer(from_id));
                               if (one) {
                                 // The index still fits because source and target are different
                                 // layers, so adding to the target did not shift the source's
                                 // list.
                                 src->effects.items.erase(src->effects.items.begin() + static_cast<std::ptrdiff_t>(*index));
                                 src->effects.psd_raw = {};
                               } else {
                                 src->effects = doc::Effects{};
                                 // A source that has given up its whole set is left switched off
                                 // as well as empty. Transferring a single effect to it later
                                 // switches it on again.
                                 src->effects.enabled = false;
                               }
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"from", from_id.value}, {"to", to_id.value}};
}

// Where a kind's layer goes: above the source and clipped to it, or below it.
bool placed_above(const doc::effects::Effect& effect) {
  using doc::effects::EffectKind;
  // The answer is used twice by create_layer(): for the side of the source the new layer goes to,
  // and for whether it is clipped to it.
  switch (effect.kind()) {
    case EffectKind::DropShadow:
    case EffectKind::OuterGlow:
      return false;
    case EffectKind::Stroke:
      // Only a stroke that lies wholly outside goes below the source; the other positions cover
      // part of the layer's own area.
      return effect.get<EffectKind::Stroke>()->position != doc::effects::StrokePosition::Outside;
    case EffectKind::BevelEmboss: {
      const auto style = effect.get<EffectKind::BevelEmboss>()->style;
      // The remaining bevel styles go below the source and stay unclipped.
      return style == doc::effects::BevelStyle::InnerBevel || style == doc::effects::BevelStyle::StrokeEmboss;
    }
    default:
      return true;
  }
}

// Turns each enabled effect into a pixel layer of its own. The source is rendered once per effect
// in a scratch document with only that effect showing; the finished layers are then put around the
// source, and its effects are cleared.
EngineResult<Value> create_layer(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const LayerId source_id = *target;
  std::size_t created = 0;
  auto done = session.edit("Create Layers", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    const doc::Layer* found = document.layer(source_id);
    if (!found) return fail(EngineError::no_such_layer(source_id));
    // Held by value, since every effect below starts from this same unchanged state of the layer.
    const doc::Layer source = *found;
    std::vector<doc::effects::Effect> effects;
    for (const auto& e : source.effects.items) {
      if (e.enabled()) effects.push_back(e);
    }
    // The availability check does not ask for the layer's own switch, so a layer whose effects are
    // switched off as a whole is turned away here.
    if (effects.empty() || !source.effects.enabled) return fail(EngineError::failed("the layer has no layer effects"));
    // Limits the unsigned size to what the signed rectangle can hold: 3000000000 becomes
    // 2147483647 and does not turn negative.
    const auto side = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); };
    const geom::Rect canvas{0, 0, side(document.size.width), side(document.size.height)};
    const raster::Surface* own = source.surface();
    const geom::Rect bounds = own ? own->content_bounds() : geom::Rect{};
    geom::Rect rect = canvas;
    // Includes pixels of the layer that lie beyond the canvas, so their effects are rendered as
    // well.
    if (!bounds.is_empty()) rect = canvas.is_empty() ? bounds : bounds.union_with(canvas);
    // Leaves room for effects that reach past the edge of the pixels, such as shadows and glows.
    rect = rect.inflate(256);
    const color::PixelFormat format = doc::layer_format(document);
    // One effect's render at a time, and every new layer's tiles.
    if (auto room = engine::allocation::admit_bytes(
            base::sat_add(base::sat_mul(rect.area(), sizeof(raster::Rgba)),
                          base::sat_mul(std::uint64_t{effects.size()}, engine::allocation::surface_bytes(rect, format))),
            "Create Layers");
        !room)
      return room;
    std::vector<doc::Layer> above;
    std::vector<doc::Layer> below;
    for (const doc::effects::Effect& effect : effects) {
      doc::Layer copy = source;
      // The copy is made neutral so that the source's own settings don't end up in the pixels. It
      // is visible even if the source is hidden.
      copy.visible = true;
      copy.opacity = 1;
      // With a fill of 0 the layer's own pixels drop out of the render while its effects remain,
      // so the result holds the effect alone.
      copy.fill_opacity = 0;
      copy.blend = BlendMode::Normal;
      copy.clipped = false;
      copy.mask.reset();
      copy.effects.psd_raw = {};
      doc::effects::Effect alone = effect;
      BlendMode blend = BlendMode::Normal;
      float opacity = 1;
      // Blend mode and opacity move from the effect to the new layer, and the effect is rendered
      // at Normal and full opacity. Otherwise they would count twice: 0.5 would come out as 0.25.
      if (auto* common = alone.common()) {
        blend = common->blend;
        opacity = common->opacity;
        common->blend = BlendMode::Normal;
        common->opacity = 1;
      }
      copy.effects.items = {alone};
      doc::Document scratch("fx", document.size.width, document.size.height, document.mode, document.depth);
      // The scratch document needs the light and the patterns of the real one, or effects that
      // refer to them would look different.
      scratch.global_light = document.global_light;
      scratch.patterns = document.patterns;
      scratch.layers.push_back(std::move(copy));
      auto rendered = compose::render_tiled(scratch, rect, 256);
      if (!rendered) return fail(EngineError::failed(rendered.error().message()));
      raster::Surface pixels(format);
      const std::size_t width = rect.width();
      // One row of samples, allocated once and overwritten for every line.
      std::vector<float> samples(width * format.channels());
      for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
        // rect.y0 can be negative because of the added margin, so the buffer row is counted from
        // there: with y0 = -256, y = 0 is row 256.
        const auto* row = rendered->pixels.data() + static_cast<std::size_t>(y - rect.y0) * width;
        raster::from_rgba_row(format, std::span(row, width), samples);
        pixels.write_region({rect.x0, y, rect.x1, y + 1}, samples);
      }
      pixels.prune();
      const bool up = placed_above(effect);
      doc::Layer made(fmt::format("{}'s {}", source.name.str(), doc::effects::label(effect.kind())),
                      doc::LayerContent(std::move(pixels)));
      made.opacity = opacity;
      made.blend = blend;
      made.clipped = up;
      (up ? above : below).push_back(std::move(made));
    }
    // All layers are finished by now and the document is still unchanged, so a render that fails
    // earlier leaves nothing half done.
    if (!document.path_of(source_id)) return fail(EngineError::failed("bad layer path"));
    created = above.size() + below.size();
    LayerId anchor = source_id;
    // The anchor moves up with every insert, so effects 1 and 2 end up in the order source, 1, 2
    // from bottom to top.
    for (doc::Layer& l : above) anchor = document.insert_above(anchor, std::move(l));
    anchor = source_id;
    // Goes backwards because each insert lands under the one before. For effects 1 and 2, 2 goes
    // directly below the source and 1 below that, which gives 1, 2, source from bottom to top, the
    // same order as in the other list.
    for (auto it = below.rbegin(); it != below.rend(); ++it) anchor = document.insert_below(anchor, std::move(*it));
    // Looked up again because the inserts may have moved the layers in memory. Clearing the list
    // also removes the disabled effects, for which no layer was made.
    doc::Layer* changed = document.layer_mut(source_id);
    changed->effects.items.clear();
    changed->effects.psd_raw = {};
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layers", created}};
}

// At least one enabled effect on the active layer; the layer's own switch is not asked.
std::expected<void, std::string> has_effects(const Session& session) {
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(id.error());
  const doc::Layer* layer = session.active_doc()->document().layer(*id);
  if (layer && std::ranges::any_of(layer->effects.items, [](const auto& e) { return e.enabled(); })) return {};
  return std::unexpected(std::string("the layer has no layer effects"));
}

}  // namespace

void install(Installer& in) {
  in.bind(BLENDING, commands::has_layer, blending_options)
      .own_words(BLENDING,
                 {"layer", "channels", "knockout", "blendInteriorEffectsAsGroup", "blendClippedLayersAsGroup",
                  "transparencyShapesLayer", "layerMaskHidesEffects", "vectorMaskHidesEffects"})
      .own_reader(BLENDING, blend_if_refusal);
  in.bind(GLOBAL_LIGHT, commands::has_doc, global_light);
  in.bind("layer.layerStyle.scaleEffects", has_effects, scale_effects)
      .own_words("layer.layerStyle.scaleEffects", {"layer"});
  // An open document is enough here, because the command names both layers itself and does not
  // depend on the active one.
  in.bind(TRANSFER, commands::has_doc, transfer_effects).own_words(TRANSFER, {"from", "to"});
  in.bind("layer.layerStyle.createLayer", has_effects, create_layer)
      .own_words("layer.layerStyle.createLayer", {"layer"});
}

}  // namespace ostrel::cmds::style_menu_cmds
