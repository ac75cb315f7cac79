/*
 * Two command handlers add an empty layer or an empty group to the open document. The layer's
 * parameters are read and checked in full before the session's edit starts, so a bad value is
 * answered with an error and no edit is begun. Inside the edit callback the new layer is built,
 * inserted relative to the active layer and made active itself, and its id is carried out through
 * a captured optional for the note and the answer. One table of neutral greys serves both the
 * parameter check and the fill, so the two have to keep using the same mode.
 */
#include "ostrel/engine/background.hpp"
#include "new_layer_cmds.hpp"
#include "merge_cmds.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::cmds::new_layer_cmds {

namespace clip_group = engine::clip_group;

using namespace engine;

namespace {

using base::json::Value;
using color::blend::BlendMode;

constexpr std::string_view NEW_LAYER = "layer.new.layer";

// A key set to null counts as absent, and params that are not an object have no members, so
// callers test a single pointer and keep their default.
const Value* member(const Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const Value* it = engine::params::member(params, key);
  return !it || it->is_null() ? nullptr : &*it;
}

// Invalid UTF-8 in the value is replaced instead of making the dump throw, since this text only
// goes into an error message.
std::string compact(const Value& v) {
  return base::echoed(v.dump(-1, ' ', false, Value::error_handler_t::replace));
}

// The initial values are what a request without parameters gets: Normal, fully opaque, unclipped,
// above the active layer, and named by the document.
struct NewLayerParams {
  bool clip = false;
  bool fill_neutral = false;
  BlendMode mode = BlendMode::Normal;
  float opacity = 1;
  doc::LabelColor label = doc::LabelColor::None;
  std::optional<std::string> name;
  bool below = false;
};

// Stops at the first bad value, so a request with several mistakes reports one of them, in the
// order of the checks below.
EngineResult<NewLayerParams> read(const Value& params) {
  NewLayerParams p;
  auto clip = parse::optional_bool(params, "clipToPrevious");
  if (!clip) return fail(clip.error());
  p.clip = *clip;
  auto fill = parse::optional_bool(params, "fillNeutral");
  if (!fill) return fail(fill.error());
  p.fill_neutral = *fill;
  if (const Value* m = member(params, "mode")) {
    if (!m->is_string()) return fail(bad("`mode` must be a blend mode name"));
    const std::string& text = m->get_ref<const std::string&>();
    const auto mode = params::blend_from_str(text);
    // Pass Through belongs to groups alone.
    if (!mode || *mode == BlendMode::PassThrough) return fail(parse::unknown_blend(text));
    p.mode = *mode;
  }
  if (const Value* o = member(params, "opacity")) {
    if (!o->is_number()) return fail(bad("`opacity` must be a number from 0 to 1"));
    // Numbers out of range are clamped, not refused: 1.7 gives 1 and -0.2 gives 0.
    p.opacity = static_cast<float>(std::clamp(o->get<double>(), 0.0, 1.0));
  }
  if (const Value* c = member(params, "color")) {
    // A value that is not a string and an unknown id both end as an empty label, so one message
    // covers them.
    const auto label =
        c->is_string() ? doc::label_color_from_id(c->get_ref<const std::string&>()) : std::nullopt;
    if (!label) return fail(bad(fmt::format("`color` must be a layer color id, not {}", compact(*c))));
    p.label = *label;
  }
  // Has to follow the reading of `mode`. Normal has no neutral grey, so `fillNeutral` without a
  // `mode` is refused here. The fill in `run` dereferences the grey on the strength of this check.
  if (p.fill_neutral && !neutral_gray(p.mode)) return fail(parse::no_neutral(p.mode));
  if (const Value* n = member(params, "name")) {
    if (!n->is_string()) return fail(bad("`name` must be a string"));
    p.name = n->get<std::string>();
  }
  if (const Value* pos = member(params, "position")) {
    // Comparing the JSON value itself lets a non-string such as 3 fall through to the same error
    // as a wrong word.
    if (*pos == "below") {
      p.below = true;
    } else if (*pos != "above") {
      return fail(bad("`position` must be above or below"));
    }
  }
  return p;
}

Value answer(doc::LayerId id) {
  Value out = Value::object();
  out["layer"] = id.value;
  return out;
}

}  // namespace

EngineError bad(std::string_view message) {
  return params::bad(NEW_LAYER, message);
}

// Each grey leaves the backdrop b as it was: Screen with 0 gives 1 - (1 - b) * 1 = b, Linear Light
// with 0.5 gives b + 2 * 0.5 - 1 = b, and Multiply with 1 gives b * 1 = b. A mode missing from the
// cases counts as having no neutral grey, which also makes `read` refuse to fill it.
std::optional<float> neutral_gray(BlendMode mode) noexcept {
  switch (mode) {
    case BlendMode::Lighten:
    case BlendMode::Screen:
    case BlendMode::ColorDodge:
    case BlendMode::LinearDodge:
    case BlendMode::LighterColor:
    case BlendMode::Difference:
    case BlendMode::Exclusion:
    case BlendMode::Subtract:
      return 0.0f;
    case BlendMode::Overlay:
    case BlendMode::SoftLight:
    case BlendMode::HardLight:
    case BlendMode::VividLight:
    case BlendMode::LinearLight:
    case BlendMode::PinLight:
      return 0.5f;
    case BlendMode::Darken:
    case BlendMode::Multiply:
    case BlendMode::ColorBurn:
    case BlendMode::LinearBurn:
    case BlendMode::DarkerColor:
    case BlendMode::Divide:
      return 1.0f;
    default:
      return std::nullopt;
  }
}

namespace parse {

EngineResult<bool> optional_bool(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v) return false;
  if (!v->is_boolean()) return fail(bad(fmt::format("`{}` must be true or false", key)));
  return v->get<bool>();
}

EngineError unknown_blend(std::string_view text) {
  return bad(fmt::format("unknown layer blend mode `{}`", base::echoed(text)));
}

EngineError no_neutral(BlendMode mode) {
  return bad(fmt::format("{} has no neutral color to fill with", color::blend::label(mode)));
}

}  // namespace parse

EngineResult<Value> run(Session& session, const Value& params) {
  auto read_params = read(params);
  if (!read_params) return fail(read_params.error());
  NewLayerParams p = std::move(*read_params);
  // Written only inside the callback, and dereferenced only after the edit has reported success.
  std::optional<doc::LayerId> made;
  auto done = session.edit("New Layer", [&](doc::Document& document, std::optional<doc::LayerId>& active) {
    doc::Layer layer =
        doc::Layer::raster(p.name ? std::move(*p.name) : document.next_layer_name("Layer"),
                           merge_cmds::composite_format(document));
    layer.opacity = p.opacity;
    layer.blend = p.mode;
    layer.label = p.label;
    // The grey is given as opaque RGBA and converted to the layer's own format, so the number of
    // channels fits whatever mode the document composites in. Only the document's rectangle is
    // filled.
    if (p.fill_neutral) {
      const float g = *neutral_gray(p.mode);
      const std::vector<float> value = raster::from_rgba(layer.content.raster()->format(), {g, g, g, 1.0f});
      layer.content.raster()->fill_rect(geom::Rect::from_size(document.size.width, document.size.height),
                                        value);
    }
    // Without an active layer, with an id the document does not hold, or with the Background
    // active, "below" falls back to inserting above. `active` is tested first because the later
    // terms dereference it.
    const bool below = active && p.below && document.layer(*active) && !background::is_background(document, *active);
    const doc::LayerId id = below ? document.insert_below(*active, std::move(layer))
                                  : document.insert_above(active, std::move(layer));
    // Clipping is settled after the insertion because it needs the new layer's id.
    clip_group::settle(document, {id}, clip_group::Before{}, p.clip);
    // Must stay after the insertion, which still reads the previously active layer.
    active = id;
    made = id;
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  step_notes::note_inert_insert(session, *made);
  return answer(*made);
}

// A name that is absent, null or not a string gives the document's next "Group" name and no error.
EngineResult<Value> run_group(Session& session, const Value& params) {
  const Value* n = member(params, "name");
  const std::optional<std::string> name =
      n && n->is_string() ? std::optional(n->get<std::string>()) : std::nullopt;
  std::optional<doc::LayerId> made;
  auto done = session.edit("New Group", [&](doc::Document& document, std::optional<doc::LayerId>& active) {
    doc::GroupContent group;
    group.expanded = true;
    doc::Layer layer(name ? *name : document.next_layer_name("Group"), std::move(group));
    layer.blend = BlendMode::PassThrough;
    const doc::LayerId id = document.insert_above(active, std::move(layer));
    active = id;
    made = id;
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  step_notes::note_inert_insert(session, *made);
  return answer(*made);
}

// The words listed are the keys `read` looks up, so a new parameter has to be added in both
// places.
void install(engine::Installer& in) {
  in.bind("layer.new.layer", commands::has_doc, run)
      .own_words("layer.new.layer",
                 {"name", "clipToPrevious", "color", "mode", "opacity", "fillNeutral", "position"});
  in.bind("layer.new.group", commands::has_doc, run_group);
}

}  // namespace ostrel::cmds::new_layer_cmds
