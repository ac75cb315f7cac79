/*
 * Adds a filter to a smart object and commits changed filter lists. With its contents at hand the
 * layer is rendered again from them; without them add_smart_filter runs the new filter on the
 * cached pixels. edit_filters installs a whole changed record inside a job and renders from the
 * contents.
 */
#include "filter_stack.hpp"

#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "contents.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "render.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

}  // namespace

EngineResult<void> add_smart_filter(doc::Document& document, doc::LayerId id, const doc::SmartFilter& filter,
                                    const raster::Surface* mask) {
  auto found = smart(document, id);
  if (!found) return fail(std::move(found.error()));
  doc::SmartObject& object = **found;
  // The filter joins the list before the refresh, since the rendering is made from the record. A
  // filter mask the object already has is kept, and the given one is used only when there is none.
  if (source_bytes(document.metadata, object.source)) {
    if (mask && !object.filter_mask) {
      doc::LayerMask filter_mask;
      filter_mask.surface = *mask;
      object.filter_mask = std::move(filter_mask);
    }
    object.smart_filters.push_back(filter);
    return refresh_or_fail(document, id);
  }

  // Without its contents the filter cannot be rendered from them: it filters what the layer shows.
  const geom::Rect canvas = doc::canvas_of(document);
  // The filter works within the mask's bounds; with no mask, or one whose bounds are empty, the
  // area is the whole canvas.
  geom::Rect area = mask ? mask->content_bounds() : geom::Rect{};
  if (area.is_empty()) area = canvas;
  if (!object.cache) return fail(EngineError::failed("smart object has no pixels"));
  auto filtered =
      engine::services().filter_surface(filter.command, filter.params.get(), *object.cache, area, mask, canvas,
                                        doc::color_intake(document));
  // Three outcomes: an error from the filter, an empty value when no filter has that command name,
  // or the filtered pixels.
  if (!filtered) return fail(std::move(filtered.error()));
  if (!*filtered) return fail(EngineError::failed(fmt::format("unknown filter {}", base::echoed(filter.command))));
  // Pixels and list change together and only after success, so a failed filter leaves both as they
  // were.
  object.cache = std::move(**filtered);
  object.smart_filters.push_back(filter);
  return {};
}

EngineResult<Value> edit_filters(engine::Session& session, doc::LayerId id, doc::SmartObject changed,
                                 std::string_view label) {
  return session.edit_job(
      std::string(label),
      [id, changed = std::move(changed)](doc::Document& document, std::optional<doc::LayerId>&,
                                         const engine::JobCtx& ctx) mutable -> EngineResult<doc::LayerId> {
        auto found = smart(document, id);
        if (!found) return fail(std::move(found.error()));
        **found = std::move(changed);
        // The job's context goes along into the rendering; if that fails, the error ends the job
        // in place of the layer id.
        if (auto rendered = refresh_or_fail_in(document, id, ctx); !rendered) return fail(std::move(rendered.error()));
        return id;
      },
      [](engine::Session&, doc::LayerId done) -> EngineResult<Value> { return Value{{"layer", done.value}}; });
}

}  // namespace ostrel::cmds::smart_cmds
