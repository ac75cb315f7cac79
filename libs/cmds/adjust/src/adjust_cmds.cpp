#include "adjust_cmds.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "adjust_band.hpp"
#include "adjust_params.hpp"
#include "lookup_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/adjust_target.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "special_cmds.hpp"

namespace ostrel::cmds::adjust_cmds {

using namespace engine;

namespace {

using base::json::Value;
using channel_view::EditTarget;
using doc::adjust::Adjustment;

constexpr std::string_view LAYER_PREFIX = "layer.newAdjustmentLayer.";
constexpr std::string_view IMAGE_PREFIX = "image.adjustments.";

// The kind keys of the generated commands, in the order of the table.
constexpr std::array<std::string_view, 16> KINDS = {
    "brightnessContrast", "levels",      "curves",         "exposure",     "vibrance", "hueSaturation",
    "colorBalance",       "blackWhite",  "photoFilter",    "channelMixer", "invert",   "posterize",
    "threshold",          "gradientMap", "selectiveColor", "colorLookup"};

// The keys of other colour spaces that a Levels or Curves on a grey surface cannot use.
constexpr std::array<std::string_view, 7> FOREIGN_CHANNELS = {"cyan",      "magenta", "yellow", "black",
                                                              "lightness", "a",       "b"};

// The "__kind" that admission put in; Invert when there is none.
std::string kind_of(const Value& params) {
  if (const Value* kind = params::member(params, "__kind"); kind && kind->is_string()) return kind->get<std::string>();
  return "invert";
}

color::ColorMode document_mode(const Session& session) {
  const DocState* state = session.active_doc();
  return state ? state->document().mode : color::ColorMode::Rgb;
}

color::light::ColorIntake document_intake(const Session& session) {
  const DocState* state = session.active_doc();
  return state ? doc::color_intake(state->document()) : color::light::ColorIntake();
}

bool is_grey_target(const Value& params) {
  const EditTarget::Kind k = channel_view::target_of(params).kind;
  return k == EditTarget::Kind::Mask || k == EditTarget::Kind::QuickMask || k == EditTarget::Kind::Alpha;
}

EngineResult<Value> new_adjustment_layer(Session& session, const Value& params) {
  const std::string kind = kind_of(params);
  const std::string id = std::string(LAYER_PREFIX) + kind;
  std::optional<Adjustment> adjustment;
  if (kind == "levels" || kind == "curves") {
    auto sampled = adjust_params::eyedropper_from_params(session, kind, params);
    if (!sampled) return fail(std::move(sampled.error()));
    adjustment = std::move(*sampled);
  }
  if (!adjustment) {
    auto parsed =
        adjust_params::from_params(kind, params, nullptr, document_mode(session), document_intake(session));
    if (!parsed) return fail(std::move(parsed.error()));
    adjustment = std::move(*parsed);
  }
  const std::string name(adjustment->display_name());
  return layer_masks::add_masked_layer(session, params, id, fmt::format("New {} Layer", name),
                                   [&](const doc::Document& document) {
                                     return doc::Layer(document.next_layer_name(name), *adjustment);
                                   });
}

EngineResult<Value> image_adjustment(Session& session, const Value& params) {
  const std::string kind = kind_of(params);
  std::optional<Adjustment> adjustment;
  Value route = params;
  if (kind == "levels" || kind == "curves") {
    auto sampled = adjust_params::eyedropper_from_params(session, kind, params);
    if (!sampled) return fail(std::move(sampled.error()));
    if (*sampled) {
      adjustment = std::move(**sampled);
      // A smart filter stores the resolved settings, so it never samples again.
      route.erase("eyedropper");
      const Value resolved = services().adjustment_params(*adjustment);
      for (auto& [key, value] : resolved.items()) route[key] = value;
    }
  }
  if (!adjustment) {
    Value reading = params;
    params::reads_as_params(reading, params);
    color::ColorMode mode = document_mode(session);
    // A mask or a channel holds no colours.
    color::light::ColorIntake intake = document_intake(session);
    if (is_grey_target(params)) {
      mode = color::ColorMode::Grayscale;
      intake = {};
      if ((kind == "levels" || kind == "curves") && reading.is_object()) {
        for (std::string_view key : FOREIGN_CHANNELS) reading.erase(std::string(key));
      }
    }
    auto parsed = adjust_params::from_params(kind, reading, nullptr, mode, intake);
    if (!parsed) return fail(std::move(parsed.error()));
    adjustment = std::move(*parsed);
  }
  const std::string_view label = adjustment->display_name();
  auto handled = adjust_as_smart_filter(session, kind, label, route);
  if (!handled) return fail(std::move(handled.error()));
  if (*handled) return Value();
  return adjust_target::destructive_adjust(session, label, *adjustment, params);
}

// The check in front takes the keys of every kind; a layer takes only its own kind's.
std::optional<EngineError> foreign_key(const Session& session, doc::LayerId target, const Value& params) {
  const DocState* state = session.active_doc();
  const doc::Layer* layer = state ? state->document().layer(target) : nullptr;
  const Adjustment* current = layer ? layer->content.adjustment() : nullptr;
  const std::optional<std::string_view> kind = current ? doc::adjust::command_kind_id(current->kind()) : std::nullopt;
  const CommandSpec* spec = kind ? commands::find(std::string(IMAGE_PREFIX) + std::string(*kind)) : nullptr;
  if (!spec) return std::nullopt;
  const notation::Signature signature = commands::parameter_signature(*spec);
  for (const std::string& key : adjust_params::user_keys(params)) {
    if (key == "eyedropper" || key == "target" || signature.find(key)) continue;
    return params::bad("layer.setAdjustment", commands::unknown_parameter(*spec, key));
  }
  return std::nullopt;
}

EngineResult<Value> set_adjustment(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (auto refused = foreign_key(session, *target, params)) return fail(std::move(*refused));
  auto sampled = adjust_params::layer_eyedropper(session, *target, params);
  if (!sampled) return fail(std::move(sampled.error()));
  auto done = session.edit(
      "Modify Adjustment", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = document.layer_mut(*target);
        if (!layer) return fail(EngineError::no_such_layer(*target));
        Adjustment* current = layer->content.adjustment();
        if (!current) return fail(EngineError::failed("not an adjustment layer"));
        const std::optional<std::string_view> kind = doc::adjust::command_kind_id(current->kind());
        if (!kind) return fail(EngineError::failed("this adjustment can't be edited (kept as imported)"));
        if (*sampled) {
          *current = std::move(**sampled);
          return {};
        }
        // Only the given settings change; without any the adjustment goes back to its defaults.
        const bool given = !adjust_params::user_keys(params).empty();
        const color::light::ColorIntake intake = doc::color_intake(document);
        auto next = given ? adjust_params::from_params(*kind, params, current, document.mode, intake)
                          : adjust_params::from_params(*kind, Value::object(), nullptr, document.mode, intake);
        if (!next) return fail(std::move(next.error()));
        *current = std::move(*next);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

std::expected<void, std::string> has_adjustable(const Session& session) {
  const DocState* state = session.active_doc();
  if (state && state->view.target.kind == channel_view::ChannelTargetKind::LayerMask && state->active) {
    const doc::Layer* layer = state->document().layer(*state->active);
    if (layer && layer->mask) return {};
  }
  auto pixels = paint_target::has_pixel_or_channel(session);
  if (pixels) return pixels;
  // A smart object showing rendered pixels takes the adjustment as a smart filter.
  if (state && state->active) {
    const doc::Layer* layer = state->document().layer(*state->active);
    if (layer && layer->content.smart() && layer->content.smart()->cache) return {};
  }
  return pixels;
}

EngineResult<bool> adjust_as_smart_filter(Session& session, std::string_view kind, std::string_view label,
                                          const Value& params) {
  // A mask, Quick Mask or channel target is edited as pixels, whatever the active layer is.
  if (channel_view::target_of(params).kind != EditTarget::Kind::Pixels) return false;
  const DocState* state = session.active_doc();
  if (!state || !state->active) return false;
  const doc::LayerId layer = *state->active;
  const doc::Layer* active = state->document().layer(layer);
  if (!active || !active->content.smart()) return false;

  Value stored = params.is_object() ? params : Value::object();
  stored.erase("__kind");
  const doc::SmartFilter filter{std::string(IMAGE_PREFIX) + std::string(kind), doc::text_styles::JsonBox(stored)};
  // The selection as it is now, offered as the filter mask.
  const std::optional<raster::Surface> selection = state->document().selection;
  auto added = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    return services().add_smart_filter(document, layer, filter, selection ? &*selection : nullptr);
  });
  if (!added) return fail(std::move(added.error()));
  return true;
}

namespace {

// The stage of an adjustment smart filter: a refused kind or refused params change nothing. The
// stage's pixels are the smart object's, as its document keeps them, and so are the colours
// `intake` makes of those the params give.
std::optional<raster::Surface> adjust_stage(std::string_view kind, const Value& params, const raster::Surface& surface,
                                            const color::light::ColorIntake& intake) {
  // Shadows/Highlights has no adjustment-layer form; its stage runs the command's own pixel work.
  if (kind == "shadowsHighlights") return shadows_highlights_stage(params, surface);
  auto adjustment = adjust_params::from_params(kind, params, nullptr, surface.format().mode, intake);
  if (!adjustment) return std::nullopt;
  raster::Surface out = surface;
  if (!pixels::adjust_surface(out, *adjustment, nullptr, surface.format().mode)) return std::nullopt;
  out.prune();
  return out;
}

}  // namespace

void install(engine::Installer& in) {
  in.services().adjust_stage = adjust_stage;
  in.services().band_filters.push_back(&adjustment_band);
  // A Levels channel holds the composite's five numbers, which its reader judges in its own words.
  in.key_family("LevelsChannel", R"({"inBlack":json,"gamma":json,"inWhite":json,"outBlack":json,"outWhite":json})");
  // A Hue/Saturation range: its three shifts and its four hue degrees.
  in.key_family("HueRange", R"({"hue":json,"saturation":json,"lightness":json,"range":json})");
  for (std::string_view kind : KINDS) {
    const std::string layer_id = std::string(LAYER_PREFIX) + std::string(kind);
    const std::string image_id = std::string(IMAGE_PREFIX) + std::string(kind);
    in.bind(layer_id, commands::has_doc, new_adjustment_layer)
        .own_words(layer_id, adjust_params::worded_keys(kind));
    in.bind(image_id, has_adjustable, image_adjustment).own_words(image_id, adjust_params::worded_keys(kind));
  }
  // Selective Color's reader words every refusal of its own under its label, its single keys too; it
  // needs no document, so it judges the params before the check does.
  const auto selective = [](const Value& params) -> std::optional<engine::EngineError> {
    auto read = adjust_params::selective_from_params(params, nullptr);
    if (read) return std::nullopt;
    return std::move(read.error());
  };
  for (const std::string_view prefix : {LAYER_PREFIX, IMAGE_PREFIX})
    in.own_reader(std::string(prefix) + "selectiveColor", selective);
  in.bind("layer.setAdjustment", commands::has_layer, set_adjustment)
      .own_words("layer.setAdjustment", {"layer"});
  in.services().adjustment_params = adjust_params::to_params;
  install_special(in);
}

}  // namespace ostrel::cmds::adjust_cmds
