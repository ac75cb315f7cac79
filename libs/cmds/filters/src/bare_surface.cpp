/*
 * Renders a single filter command on a surface by trying a fixed chain of stages: the plug-in
 * command, the distortion stage, the photographic stage, the image adjustments, and finally the
 * filters run through algo::apply_in. The render hook is asked first, before any stage sees the
 * id. Distortion, photo and adjustment results come back unmasked and are mixed through the
 * selection here, while the plug-in and algo routes take the selection themselves. Stored file
 * paths are resolved against the current document, so that must be set before the call.
 */
#include "bare_surface.hpp"

#include <variant>
#include <vector>

#include "displace_map.hpp"
#include "document_colours.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "params.hpp"
#include "pipeline.hpp"
#include "plugin_cmds.hpp"

namespace ostrel::cmds::filters {
namespace {

using base::json::Value;
// The trailing dot belongs to the prefix, so cutting it off image.adjustments.colorLookup leaves
// exactly colorLookup.
constexpr std::string_view ADJUSTMENTS = "image.adjustments.";

// A path a smart filter stores, made absolute against the folder of the document being rendered;
// nothing when it cannot be resolved or the session may not read it.
std::optional<std::string> resolved_path(std::string_view stored) {
  const auto path = engine::link_path::resolve(stored, engine::doc_path::current());
  if (!path) return std::nullopt;
  if (!engine::file_access::check(*path, engine::file_access::Access::Read)) return std::nullopt;
  return path->string();
}

// The adjusted pixels mixed back over the original through the selection inside `area`, as the
// destructive adjustment mixes them: the original stands where the selection is empty.
raster::Surface through_selection(const raster::Surface& original, const raster::Surface& adjusted,
                                  const raster::Surface& selection, const geom::Rect& area) {
  raster::Surface out = original;
  // Both bounds count, since an adjustment may fill pixels that were empty or clear ones that were
  // not. Outside this rectangle the result is simply the copy of the original.
  const geom::Rect changed = original.content_bounds().union_with(adjusted.content_bounds()).intersect(area);
  auto positions = raster::tile_driver::positions(changed);
  if (!positions) return adjusted;
  const std::size_t channels = original.format().channels();
  const raster::tile_driver::Source source(original);
  const auto kernel = [&](const raster::tile_driver::Position& p) {
    return raster::tile_driver::edit_samples(source, p, [&](std::span<float> samples) {
      std::vector<float> after, weight;
      adjusted.read_region_into(p.rect, after);
      selection.read_region_into(p.rect, weight);
      // The selection may have several samples per pixel; stepping by its own channel count picks
      // the first one as the weight.
      const std::size_t step = selection.format().channels();
      for (std::size_t i = 0, n = p.rect.area(); i < n; ++i) {
        const float m = weight[i * step];
        for (std::size_t c = 0; c < channels; ++c) {
          // The adjusted samples are indexed with the original's channel count, so both surfaces
          // must share one channel layout.
          float& s = samples[i * channels + c];
          // A linear mix: with 0.2 before, 0.8 after and a weight of 0.25 the sample becomes 0.2 +
          // 0.6 * 0.25 = 0.35.
          s += (after[i * channels + c] - s) * m;
        }
      }
      return true;
    });
  };
  if (!raster::tile_driver::run(out, *positions, kernel, {.prune = true})) return adjusted;
  return out;
}

}  // namespace

engine::EngineResult<std::optional<raster::Surface>> apply_filter_to_surface(std::string_view id, const Value& params,
                                                                             const raster::Surface& surface,
                                                                             const geom::Rect& area,
                                                                             const raster::Surface* selection,
                                                                             const geom::Rect& canvas,
                                                                             const color::light::ColorIntake& colours) {
  if (const engine::CommandHook hook = engine::render_authorization::current()) {
    if (auto allowed = (*hook)(id, params); !allowed) return fail(std::move(allowed.error()));
  }
  if (id == "plugin.run") return plugin_cmds::apply_to_surface(id, params, surface, selection, canvas);
  // Liquify, Puppet Warp and Perspective Warp replay through the distortions' own stage, the
  // photographic filters through the photography family's.
  if (auto distorted = engine::services().distort_stage(id, params, surface, canvas)) {
    // Without a selection the stage's surface is returned whole; an empty result from the stage
    // lets the id go on to the next one.
    if (!selection) return std::optional(std::move(*distorted));
    return std::optional(through_selection(surface, *distorted, *selection, area));
  }
  if (auto photo = engine::services().photo_stage(id, params, surface, area, colours)) {
    if (!selection) return photo;
    return std::optional(through_selection(surface, *photo, *selection, area));
  }
  if (id.size() >= ADJUSTMENTS.size() && id.starts_with(ADJUSTMENTS)) {
    const std::string_view kind = id.substr(ADJUSTMENTS.size());
    // The caller's params are const and belong to the stored filter, so the file path is replaced
    // in a copy.
    Value copy = params;
    engine::params::reads_as_params(copy, params);
    if (kind == "colorLookup" && params.is_object()) {
      const Value* file = engine::params::member(params, "file");
      if (file && file->is_string() && !file->get_ref<const std::string&>().empty()) {
        auto path = resolved_path(file->get_ref<const std::string&>());
        // A lookup file that cannot be resolved, may not be read or has a path that is not UTF-8
        // ends the stage with no surface, as JSON strings must hold UTF-8.
        if (!path || !base::is_utf8(*path)) return std::nullopt;
        copy["file"] = *path;
      }
    }
    auto adjusted = engine::services().adjust_stage(kind, copy, surface, colours);
    // This returns both an empty result and an unmasked one, so the mix below has a surface and a
    // selection to work with.
    if (!adjusted || !selection) return adjusted;
    return std::optional(through_selection(surface, *adjusted, *selection, area));
  }

  std::optional<algo::FilterParams> filter = params_for(id, params);
  if (!filter) return std::nullopt;
  // The map is loaded only for a displace filter that has none yet; one already set by params_for
  // is kept.
  if (auto* displace = std::get_if<algo::filters::Displace>(&*filter); displace && !displace->displace_map) {
    const Value* path = engine::params::member(params, "mapPath");
    if (path && path->is_string() && !path->get_ref<const std::string&>().empty()) {
      std::optional<doc::LayerId> layer;
      // Only an unsigned integer names a layer. A negative, fractional or text value leaves the
      // layer unset instead of failing the stage.
      if (const Value* l = engine::params::member(params, "mapLayer"); l && l->is_number_unsigned())
        layer = doc::LayerId{l->get<std::uint64_t>()};
      const auto resolved = engine::link_path::resolve(path->get_ref<const std::string&>(), engine::doc_path::current());
      if (!resolved) return std::nullopt;
      auto map = displace_map::map_from_path(base::utf8_lossy(resolved->string()), layer);
      if (!map) return std::nullopt;
      // The outer result tells failure, the inner one whether there is an image; without an image
      // the filter goes on with no map.
      if (*map) displace->displace_map = std::make_shared<const algo::image::Image>(std::move(**map));
    }
  }
  // The stored params keep the colours as given; the stage paints them as the command did.
  if (auto decoded = in_document_colours(*filter, colours)) filter = std::move(decoded);
  const std::optional<geom::Rect> clip = selection ? std::optional(selection->content_bounds()) : std::nullopt;
  // The area is worked out after the map and the colours are in place, because it is computed from
  // the final filter.
  const geom::Rect rewrite = algo::output_area(*filter, surface.content_bounds(), area, clip);
  auto out = algo::apply_in(surface, *filter, rewrite, area, selection,
                            read_limits(surface.content_bounds(), canvas));
  // The reason for the failure is dropped here, so the caller sees the same empty value as for an
  // unknown filter.
  if (!out) return std::nullopt;
  return std::optional(std::move(*out));
}

}  // namespace ostrel::cmds::filters
