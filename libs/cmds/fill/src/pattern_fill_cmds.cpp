// Pattern fill layers: Layer > New Fill Layer > Pattern and the Pattern Fill dialog.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "fill_dialogs.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "pattern_cmds.hpp"

namespace ostrel::cmds::pattern_cmds {

using namespace engine;
using base::json::Value;

namespace {

constexpr std::string_view NEW_ID = "layer.newFillLayer.pattern";
constexpr std::string_view SET_ID = "layer.fill.pattern.set";
constexpr std::string_view NOT_PATTERN = "the target must be a Pattern Fill layer";

// The pattern and placement are worked out before session.edit is entered, so an unknown pattern
// fails without starting an edit.
EngineResult<Value> new_fill_layer(Session& session, const Value& params) {
  auto pattern = resolve_param(session, NEW_ID, params);
  if (!pattern) return fail(std::move(pattern.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const Placement place = placement(params);
  auto id =
      session.edit("New Pattern Fill Layer",
                   [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<doc::LayerId> {
                     // The layer stores only the pattern's name and id, not its pixels, so the
                     // document must hold the tile itself for the fill to find it.
                     ensure_in_doc(d, *pattern);
                     doc::PatternFill fill;
                     fill.name = pattern->name;
                     fill.id = pattern->id;
                     fill.scale = place.scale;
                     fill.angle = place.angle;
                     fill.link = place.link;
                     fill.phase = place.phase;
                     doc::Layer layer(d.next_layer_name("Pattern Fill"), doc::Fill(std::move(fill)));
                     // The mask is made while the layer is still a local value, so a mask error
                     // returns before anything is inserted.
                     if (auto masked = layer_masks::mask_new_layer(d, layer, params, NEW_ID); !masked)
                       return fail(std::move(masked.error()));
                     // `active` is read as the layer to insert above and only then overwritten,
                     // which leaves the new layer active.
                     const doc::LayerId made = d.insert_above(active, std::move(layer));
                     active = made;
                     return made;
                   });
  if (!id) return fail(std::move(id.error()));
  return Value{{"layer", id->value}, {"pattern", pattern->id}};
}

std::string bound(double v) {
  return base::format_number(v);
}

// Builds the error shared by `scale` and `angle`. The limits are in the request's units, so scale
// is quoted as 1 to 1000 percent, not as the stored factor.
EngineError range(std::string_view key, double lo, double hi) {
  return params::bad(SET_ID, fmt::format("`{}` must be a number within {}..{}", key, bound(lo), bound(hi)));
}

// The outcome of a checked request. `pattern` is filled only when the request named one, and tells
// `set` to make sure the document holds it.
struct Edited {
  doc::PatternFill fill;
  std::optional<doc::Pattern> pattern;
};

// Applies the request to a copy of the current fill, so keys left out keep their values and an
// error in a later key discards the earlier changes with the copy. The document is not touched
// here.
EngineResult<Edited> edited(const Session& session, const doc::Fill& old, const Value& params) {
  const doc::PatternFill* current = old.pattern();
  if (!current) return fail(params::bad(SET_ID, NOT_PATTERN));
  Edited out{*current, std::nullopt};
  // Treats an explicit null like an absent key: the current value stays.
  auto given = [&](std::string_view key) -> const Value* {
    const Value* v = params::member(params, key);
    return v && !v->is_null() ? v : nullptr;
  };
  if (const Value* v = given("pattern")) {
    if (!v->is_string() || v->get_ref<const std::string&>().empty())
      return fail(params::bad(SET_ID, "`pattern` is a pattern id or name"));
    const std::string& key = v->get_ref<const std::string&>();
    auto found = engine::params::find_pattern(session, key);
    if (!found) return fail(params::bad(SET_ID, fmt::format("no pattern \"{}\" (see pattern.list)", base::echoed(key))));
    // Name and id are always replaced together, from the pattern found and not from the text
    // given, so a lookup by name still stores the id.
    out.fill.name = found->name;
    out.fill.id = found->id;
    out.pattern = std::move(found);
  }
  if (const Value* v = given("scale")) {
    // A non-number becomes NaN, for which every comparison is false. The negated range test
    // therefore refuses it too; written as s < 1 || s > 1000 it would let NaN through.
    const double s = v->is_number() ? v->get<double>() : NAN;
    if (!(s >= 1.0 && s <= 1000.0)) return fail(range("scale", 1, 1000));
    // Requests speak in percent while the fill stores a factor: 250 is kept as 2.5.
    out.fill.scale = static_cast<float>(s / 100.0);
  }
  if (const Value* v = given("angle")) {
    const double a = v->is_number() ? v->get<double>() : NAN;
    if (!(a >= -180.0 && a <= 180.0)) return fail(range("angle", -180, 180));
    out.fill.angle = static_cast<float>(a);
  }
  if (const Value* v = given("link")) {
    if (!v->is_boolean()) return fail(params::bad(SET_ID, "`link` is true or false"));
    out.fill.link = v->get<bool>();
  }
  // Both coordinates are checked before the phase is assigned. The negated comparison again
  // catches NaN, and infinity exceeds the limit.
  if (const Value* v = given("phase")) {
    if (!v->is_array() || v->size() != 2) return fail(params::bad(SET_ID, "`phase` is [x, y]"));
    std::array<float, 2> xy{};
    for (std::size_t i = 0; i < 2; ++i) {
      const Value& e = (*v)[i];
      const double n = e.is_number() ? e.get<double>() : NAN;
      if (!(std::abs(n) <= 10000000.0))
        return fail(params::bad(SET_ID, "`phase` needs finite coordinates within ±10000000"));
      xy[i] = static_cast<float>(n);
    }
    out.fill.phase = {xy[0], xy[1]};
  }
  return out;
}

// The reply for both the changed and the unchanged case. Scale is turned back into percent, so a
// stored 1.5 is reported as 150.
Value describe(doc::LayerId id, const doc::PatternFill& f) {
  return Value{
      {"angle", static_cast<double>(f.angle)},
      {"layer", id.value},
      {"link", f.link},
      {"pattern", f.id},
      {"phase", Value::array({static_cast<double>(f.phase.first), static_cast<double>(f.phase.second)})},
      {"scale", static_cast<double>(f.scale * 100.0f)}};
}

// Checks everything against the document as it stands, then writes the finished fill in one edit.
EngineResult<Value> set(Session& session, const Value& params) {
  auto target = fill_dialogs::target(session, params, SET_ID);
  if (!target) return fail(std::move(target.error()));
  const doc::Layer* layer = session.active_doc()->document().layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));
  const doc::Fill* fill = layer->content.fill();
  if (!fill || !fill->pattern()) return fail(params::bad(SET_ID, NOT_PATTERN));
  auto next = edited(session, *fill, params);
  if (!next) return fail(std::move(next.error()));
  // A request that changes nothing answers with the current state and starts no edit. This comes
  // before the lock test, so repeating the present values succeeds on a locked layer as well.
  if (next->fill == *fill->pattern()) return describe(*target, next->fill);
  if (auto unlocked = fill_dialogs::check_unlocked(session.active_doc()->document(), *target); !unlocked)
    return fail(std::move(unlocked.error()));
  const doc::LayerId id = *target;
  auto done =
      session.edit("Pattern Fill", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // The tile goes into the document before the layer refers to it, within the same edit.
        if (next->pattern) ensure_in_doc(d, *next->pattern);
        // The layer is looked up again by id in the document the edit hands over; the pointers
        // obtained above are const and belong to the earlier view.
        doc::Layer* l = d.layer_mut(id);
        if (!l) return fail(EngineError::no_such_layer(id));
        // The fill is copied, not moved, because the reply below still reads next->fill.
        l->content = doc::LayerContent(doc::Fill(next->fill));
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return describe(id, next->fill);
}

constexpr std::string_view TEXTURE_ID = "brush.texturePattern";
// Limits the product of the sides, 8192 × 8192 for a square. With both sides nonzero, neither can
// exceed the limit, so the casts to int32 below fit.
constexpr std::uint64_t MAX_TEXTURE_PIXELS = 67108864;

// The pattern laid over white and read as Rec. 601 grey: the 16-bit map a brush texture multiplies
// its coverage by, so transparent parts of the pattern leave the brush as it is.
EngineResult<Value> brush_texture(Session& session, const Value& params) {
  auto pattern = resolve_param(session, TEXTURE_ID, params);
  if (!pattern) return fail(std::move(pattern.error()));
  const std::uint64_t w = pattern->width, h = pattern->height;
  if (w == 0 || h == 0 || w * h > MAX_TEXTURE_PIXELS)
    return fail(params::bad(TEXTURE_ID, "the pattern is empty or too large to paint"));
  std::vector<raster::Rgba> rgba;
  std::vector<std::uint16_t> grey;
  // Both buffers are obtained before the brush is changed, so running out of memory leaves the
  // previous texture in use.
  try {
    rgba.resize(static_cast<std::size_t>(w * h));
    grey.resize(static_cast<std::size_t>(w * h));
  } catch (const std::bad_alloc&) {
    return fail(allocation::error("the brush texture"));
  }
  pattern->surface.read_rgba_into(
      geom::Rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, rgba);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const auto& [r, g, b, a] = rgba[i];
    // The colour is weighted by alpha here, and white fills the rest. Opaque red gives 0.299,
    // stored as 19595; black at half alpha gives 0.5, stored as 32768; full transparency gives
    // 65535 whatever the colour.
    const float v = (1.0f - a) + a * (0.299f * r + 0.587f * g + 0.114f * b);
    // Adding 0.5 makes the truncating cast round to nearest. White then reaches 65535.5, and the
    // min below holds it at 65535.
    const float scaled = std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f;
    grey[i] = static_cast<std::uint16_t>(std::min(scaled, 65535.0f));
  }
  brush::Texture& texture = session.tools.brush.texture;
  texture.pattern =
      brush::GrayTile(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(grey));
  const Value* enabled = params::member(params, "enabled");
  // Choosing a texture switches it on unless `enabled` is explicitly false; a value that is not a
  // boolean counts as absent.
  texture.enabled = !(enabled && enabled->is_boolean()) || enabled->get<bool>();
  if (const Value* scale = params::member(params, "scale"); scale && scale->is_number()) {
    // Out-of-range scales are clamped here, not refused as for a fill layer: 5000 percent becomes
    // 10.0 and 0 becomes 0.01. Without a number the brush keeps the scale it had.
    texture.scale = static_cast<float>(std::clamp(scale->get<double>() / 100.0, 0.01, 10.0));
  }
  return Value{{"pattern", pattern->id}};
}

}  // namespace

// The two layer commands need an open document; the brush texture needs only a pattern, since it
// changes the session's tools.
void install_fill_layers(Installer& in) {
  in.bind(NEW_ID, commands::has_doc, new_fill_layer);
  in.bind(SET_ID, commands::has_doc, set).own_words(SET_ID, {"layer", "document"}).own_lengths(SET_ID, {"phase"});
  in.bind(TEXTURE_ID, has_pattern, brush_texture);
}

}  // namespace ostrel::cmds::pattern_cmds
