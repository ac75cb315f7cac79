#include "apply_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "alpha_cmds.hpp"
#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "ostrel/algo/channel_blend.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::apply_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::Blending;
using channel_cmds::Plane;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::EditTarget;
namespace channel_blend = algo::channel_blend;

constexpr std::string_view APPLY = "image.applyImage";
constexpr std::string_view CALCULATIONS = "image.calculations";

// Nothing here cancels a pass, so a stop is the memory its tiles needed; the edit step then leaves
// the document as it was.
EngineError stopped(const raster::tile_driver::Stop& stop) {
  if (const auto* memory = std::get_if<raster::AllocationError>(&stop)) return EngineError::failed(memory->message());
  return EngineError::cancelled();
}

float opacity_of(const Value& params) {
  const Value* v = engine::params::member(params, "opacity");
  const double o = v && v->is_number() ? v->get<double>() : 100.0;
  return static_cast<float>(std::clamp(std::isnan(o) ? 100.0 : o, 0.0, 100.0) / 100.0);
}

// The source under `key`, or the active document's merged composite.
Value spec_of(const Value& params, std::string_view key) {
  return channel_cmds::source_spec(params, key, key).value_or(Value::object());
}

EngineResult<Value> apply_image(Session& session, const Value& params) {
  auto blending = Blending::parse(params);
  if (!blending) return fail(bad(APPLY, std::move(blending.error())));
  const float opacity = opacity_of(params);
  const Value* keep = engine::params::member(params, "preserveTransparency");
  const bool preserve = keep && keep->is_boolean() && keep->get<bool>();
  auto planes = channel_cmds::source(session, spec_of(params, "source"), APPLY, false);
  if (!planes) return fail(std::move(planes.error()));
  auto mask = channel_cmds::mask_plane(session, params, APPLY);
  if (!mask) return fail(std::move(mask.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::optional<doc::LayerId> active = state->active;
  const EditTarget target = engine::channel_view::target_of(params);

  auto done = session.edit("Apply Image", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const geom::Rect canvas = channel_cmds::canvas_of(document);
    const Plane selection =
        document.selection ? algo::selection::mask_from_surface(&*document.selection, canvas) : Plane();
    const channel_blend::Coverage coverage{opacity, *mask ? std::span<const float>(**mask) : std::span<const float>(),
                                           selection};

    if (target.kind != EditTarget::Kind::Pixels) {
      // A channel, the Quick Mask or the layer mask: one grey plane, the mean of the source's planes.
      auto written = engine::paint_target::target_surface(document, active, params);
      if (!written) return fail(std::move(written.error()));
      raster::Surface& surface = *written->surface;
      auto blended = channel_blend::blend_into_channel(blending->kernel(), surface, canvas, *planes, coverage);
      if (!blended) return fail(stopped(blended.error()));
      surface = std::move(*blended);
      return {};
    }
    if (!active) return fail(EngineError::failed("no active layer"));
    auto pixels = engine::paint_target::paint_surface(document, *active, Value());
    if (!pixels) return fail(std::move(pixels.error()));
    raster::Surface& surface = **pixels;
    const color::PixelFormat native = doc::layer_format(document);
    if (surface.format() != native)
      return fail(EngineError::failed("the target layer's format doesn't match the document"));
    auto blended = channel_blend::blend_into_layer(blending->kernel(), surface, canvas, *planes, coverage, preserve);
    if (!blended) return fail(stopped(blended.error()));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> calculations(Session& session, const Value& params) {
  auto blending = Blending::parse(params);
  if (!blending) return fail(bad(CALCULATIONS, std::move(blending.error())));
  const float opacity = opacity_of(params);
  auto s1 = channel_cmds::source(session, spec_of(params, "source1"), CALCULATIONS, true);
  if (!s1) return fail(std::move(s1.error()));
  auto s2 = channel_cmds::source(session, spec_of(params, "source2"), CALCULATIONS, true);
  if (!s2) return fail(std::move(s2.error()));
  auto mask = channel_cmds::mask_plane(session, params, CALCULATIONS);
  if (!mask) return fail(std::move(mask.error()));
  Plane r(s2->front().size());
  channel_blend::calculate(blending->kernel(), s2->front(), s1->front(), opacity,
                           *mask ? std::span<const float>(**mask) : std::span<const float>(), r);
  const Value* name_value = engine::params::member(params, "name");
  const std::optional<std::string> name =
      name_value && name_value->is_string() ? std::optional(name_value->get<std::string>()) : std::nullopt;
  const Value* result_value = engine::params::member(params, "result");
  const std::string result = result_value && result_value->is_string() ? result_value->get<std::string>() : "newChannel";

  if (result == "newChannel") {
    std::size_t index = 0;
    auto done = session.edit("Calculations", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
      doc::AlphaChannel made;
      made.name = name ? *name : alpha_cmds::next_alpha_name(document, "Alpha");
      made.surface = channel_cmds::plane_surface(r, channel_cmds::canvas_of(document),
                                                 {color::ColorMode::Grayscale, document.depth, false});
      index = document.channels.size();
      document.channels.push_back(std::move(made));
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"channel", index}};
  }
  if (result == "newDocument") {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    doc::Document made = alpha_cmds::gray_document(name.value_or("Untitled"), state->document(), r);
    return Value{{"document", session.add_document(std::move(made), std::nullopt)}};
  }
  if (result == "selection") {
    bool selected = false;
    auto done = session.edit("Calculations", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
      document.selection = algo::selection::combine(nullptr, r, channel_cmds::canvas_of(document), 0);
      selected = document.selection.has_value();
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"selected", selected}};
  }
  return fail(bad(CALCULATIONS, fmt::format("unknown result `{}` (newChannel|newDocument|selection)", base::echoed(result))));
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("image.applyImage", channel_cmds::has_apply_target, apply_image);
  in.bind("image.calculations", engine::commands::has_doc, calculations);
}

}  // namespace ostrel::cmds::apply_cmds
