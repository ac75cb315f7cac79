/*
 * Runs a filter command from its JSON parameters to the changed document. run_filter validates,
 * builds the parameters and resolves the session's colours, displacement map and layer, then
 * starts an edit job in which filter_work changes a channel, a layer's pixels or a smart object's
 * filter stack. band_filter offers a second road for blurs that can be computed a few rows at a
 * time; it must give the same samples as the whole run, so both share read_limits and output_area.
 * The last functions find the newest filter in the journal and run it again.
 */
#include "pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "displace_map.hpp"
#include "document_colours.hpp"
#include "gallery_params.hpp"
#include "keep_alpha.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "params.hpp"
#include "validation.hpp"

namespace ostrel::cmds::filters {
namespace {

using base::json::Value;
using engine::DocState;
using engine::EngineError;
using engine::EngineResult;
using engine::JobCtx;
using engine::Session;
using engine::channel_view::ChannelTargetKind;
using engine::channel_view::EditTarget;
namespace af = algo::filters;

// Everything the job needs, held by value because the job receives the document but not the
// session. `params` serves to find the target surface, `smart_params` is what a smart object
// stores, and `filter` is the built form of the same request.
struct FilterWork {
  std::string label;
  std::string command;
  Value params;
  Value smart_params;
  algo::FilterParams filter;
  doc::LayerId layer;
};

// Tells which filters fall back to the tools' foreground and background colours. run_filter uses
// the answer to fill them in, band_filter to decline.
bool takes_session_colours(std::string_view id) {
  if (id == "filter.pixelate.pointillize" || id == "filter.render.fibers" || id == "filter.stylize.tiles" ||
      id == "filter.filterGallery")
    return true;
  // The prefix must be checked before it is cut off below. A gallery id whose key is unknown
  // yields no effect and so counts as taking no colours.
  if (!id.starts_with(gallery_cmds::COMMAND_PREFIX)) return false;
  const auto effect = algo::artistic::from_key(id.substr(gallery_cmds::COMMAND_PREFIX.size()));
  return effect && algo::artistic::uses_colours(*effect);
}

Value colour_json(const std::array<float, 4>& c) {
  Value out = Value::array();
  for (float v : c) out.push_back(v);
  return out;
}

// The rectangle `r` joined with the canvas, where an empty side gives the other.
geom::Rect with_canvas(const geom::Rect& r, const geom::Rect& canvas) { return canvas.union_with(r); }

EngineError locked_error(std::string_view what, const std::string& name) {
  return EngineError::failed(fmt::format("Could not complete your request because the {} \"{}\" is locked", what, name));
}

// Runs the filter over `surface` and gives the filtered surface, with the job's progress and cancel.
EngineResult<raster::Surface> filter_surface(const raster::Surface& surface, const algo::FilterParams& filter,
                                             const geom::Rect& content, const geom::Rect& area,
                                             const raster::Surface* selection, const geom::Rect& canvas,
                                             const FilterWork& work, const JobCtx& ctx) {
  // No selection means no clip at all, which is different from a clip with an empty rectangle.
  const std::optional<geom::Rect> clip =
      selection ? std::optional(selection->content_bounds()) : std::nullopt;
  // `rewrite` is the part whose pixels are computed anew; `limits` is how far samples may be read,
  // which is wider where a filter looks past its own area.
  const geom::Rect rewrite = algo::output_area(filter, content, area, clip);
  const geom::Rect limits = read_limits(content, canvas);
  // The label is sent once with the start; later reports carry only the fraction and an empty
  // text.
  ctx.progress(0, work.label);
  auto cancelled = [&ctx] { return ctx.cancelled(); };
  auto progress = [&ctx](float f) { ctx.progress(f, ""); };
  const algo::FilterCallbacks callbacks{cancelled, progress};
  algo::FilterResult out = algo::apply_in_with(surface, filter, rewrite, area, selection, limits, callbacks);
  if (!out) {
    // Cancelling keeps its own kind of error, so callers can tell it from a filter that failed.
    if (out.error().kind == algo::FilterError::Kind::Cancelled) return fail(EngineError::cancelled());
    return fail(EngineError::failed(out.error().message()));
  }
  return std::move(*out);
}

// The filter on a copy of the document; the FilterParams as it ran.
EngineResult<algo::FilterParams> filter_work(doc::Document& document, FilterWork work, const JobCtx& ctx) {
  const geom::Rect canvas = canvas_of(document);
  // A copy, because `weights` points into it while the document is being changed below.
  std::optional<raster::Surface> selection = document.selection;
  geom::Rect area = selection ? selection->content_bounds() : geom::Rect{};
  // Without a selection the bounds are an empty rectangle, which stands for the whole canvas.
  if (area.is_empty()) area = canvas;
  const raster::Surface* weights = selection ? &*selection : nullptr;

  // Three outcomes: an error, a surface to filter in place of the layer's own pixels, or null,
  // which leads on to the layer itself.
  auto target = engine::paint_target::channel_surface_for_filter(document, work.layer, work.params);
  if (!target) return fail(std::move(target.error()));
  if (raster::Surface* surface = *target) {
    const geom::Rect content = surface->content_bounds();
    // Here the content is widened to the canvas, unlike the layer's pixels further down, which
    // pass their own bounds.
    auto out = filter_surface(*surface, work.filter, with_canvas(content, canvas), area, weights, canvas, work, ctx);
    if (!out) return fail(std::move(out.error()));
    *surface = std::move(*out);
    return std::move(work.filter);
  }

  const bool to_alpha = std::holds_alternative<af::ColorToAlpha>(work.filter);
  // This has to happen before the locks are read. Freeing the Background clears its transparency
  // lock, which would otherwise make the check below refuse Color to Alpha.
  if (to_alpha && engine::background::is_background(document, work.layer))
    free_background(*document.layer_mut(work.layer));
  const doc::Locks locks = document.effective_locks(work.layer);
  doc::Layer* layer = document.layer_mut(work.layer);
  if (!layer) return fail(EngineError::no_such_layer(work.layer));
  if (locks.pixels_locked()) return fail(locked_error("layer", layer->name));
  // Color to Alpha exists to change alpha, so a transparency lock refuses it. Other filters run
  // under that lock and get the old alpha back afterwards.
  if (locks.transparency && to_alpha && layer->content.raster())
    return fail(locked_error("transparency of layer", layer->name));

  // The mask is read over the filtered area only, and only if no map is set yet. A layer without a
  // mask leaves the map empty.
  if (auto* lens = std::get_if<af::LensBlur>(&work.filter);
      lens && lens->depth == af::DepthSource::LayerMask && !lens->depth_map && layer->mask) {
    const raster::Surface& mask = layer->mask->surface;
    lens->depth_map = std::make_shared<const algo::image::Image>(
        algo::image::Image{mask.read_region(area), area, mask.format().channels()});
  }

  if (raster::Surface* pixels = layer->content.raster()) {
    // The old pixels must be held before they are replaced, as keep_alpha compares both surfaces.
    // Tiles the filter did not touch are still shared between them and cost nothing.
    std::optional<raster::Surface> kept;
    if (locks.transparency) kept = *pixels;
    // Empty when the parameters can be used as they are. The converted version is used only for
    // the computation; the caller gets `work.filter` with the colours as requested.
    const std::optional<algo::FilterParams> decoded = in_document_colours(work.filter, doc::color_intake(document));
    auto out = filter_surface(*pixels, decoded ? *decoded : work.filter, pixels->content_bounds(), area, weights,
                              canvas, work, ctx);
    if (!out) return fail(std::move(out.error()));
    *pixels = std::move(*out);
    if (kept) keep_alpha(*kept, *pixels);
    return std::move(work.filter);
  }
  if (layer->content.smart()) {
    // The filter joins the smart object's stack, and the layer is rendered again from its contents.
    const doc::SmartFilter smart{work.command, doc::text_styles::JsonBox(work.smart_params)};
    ctx.progress(0, work.label);
    // The selection goes along as the filter's weights. The stored filter is the command id with
    // its JSON, not the built FilterParams.
    auto added = engine::services().add_smart_filter(document, work.layer, smart, weights);
    if (!added) return fail(std::move(added.error()));
    return std::move(work.filter);
  }
  return fail(EngineError::failed("not a pixel layer"));
}

// The map a Displace command names, attached to its parameters.
EngineResult<void> attach_displace_map(const Session& session, af::Displace& displace, const Value& params) {
  // A `mapLayer` that is not a non-negative number is ignored, and the map is then read without
  // naming a layer.
  std::optional<doc::LayerId> layer;
  if (const Value* v = engine::params::member(params, "mapLayer")) {
    if (auto id = engine::params::non_negative(*v)) layer = doc::LayerId{*id};
  }
  std::optional<algo::image::Image> map;
  const Value* path = engine::params::member(params, "mapPath");
  // A path that isn't empty wins over `mapDocument`; an empty one counts as not given.
  if (path && path->is_string() && !path->get_ref<const std::string&>().empty()) {
    auto read = displace_map::map_from_path(path->get_ref<const std::string&>(), layer);
    if (!read) return fail(std::move(read.error()));
    map = std::move(*read);
  } else if (const Value* named = engine::params::member(params, "mapDocument")) {
    const DocState* source = nullptr;
    // The index is checked against the open documents in the same condition: with three documents,
    // 3 leaves the source null and ends in the error below. A string is resolved by name instead.
    if (auto index = engine::params::non_negative(*named); index && *index < session.docs.size()) {
      source = &session.docs[*index];
    } else if (named->is_string()) {
      source = displace_map::resolve(session, named->get_ref<const std::string&>());
    }
    if (!source) return fail(EngineError::failed("displacement map document not found"));
    auto made = displace_map::map_from_document(source->document(), layer);
    if (!made) return fail(std::move(made.error()));
    map = std::move(*made);
  } else {
    return fail(EngineError::failed("Displace needs a displacement map: pass `mapPath` or `mapDocument`"));
  }
  // Reading can succeed and still find nothing to use as a map, which is a separate case from the
  // errors above.
  if (!map) return fail(EngineError::failed("the displacement map is empty"));
  // Held through a shared pointer to const, so copies of the parameters share one image instead of
  // duplicating it.
  displace.displace_map = std::make_shared<const algo::image::Image>(std::move(*map));
  return {};
}

}  // namespace

// One rule for the whole run and the band run. If they read within different limits, samples near
// the canvas edge would differ between them.
geom::Rect read_limits(const geom::Rect& content, const geom::Rect& canvas) {
  return with_canvas(content, canvas);
}

// The order matters: validation comes first because the builders clamp bad values instead of
// refusing them, and all that depends on the session is settled before the job, which sees only
// the document.
EngineResult<Value> run_filter(Session& session, std::string_view id, const Value& params) {
  if (auto valid = validation::validate_params(id, params); !valid) return fail(std::move(valid.error()));
  Value copy = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(copy, params);
  if (takes_session_colours(id)) {
    // Written into the copy before the parameters are built, so a smart object stores the colours
    // used now and doesn't follow later changes of the tools. Colours given by the caller are
    // kept.
    if (!copy.contains("foreground")) copy["foreground"] = colour_json(session.tools.foreground);
    if (!copy.contains("background")) copy["background"] = colour_json(session.tools.background);
  }
  std::optional<algo::FilterParams> filter = params_for(id, copy);
  if (!filter) return fail(EngineError::failed(fmt::format("unknown filter {}", base::echoed(id))));
  // Done here because finding the map may need the other open documents of the session.
  if (auto* displace = std::get_if<af::Displace>(&*filter); displace && !displace->displace_map) {
    if (auto attached = attach_displace_map(session, *displace, copy); !attached)
      return fail(std::move(attached.error()));
  }

  std::optional<doc::LayerId> layer;
  // Only an unsigned number names a layer; -1 or a string falls through to the active layer.
  if (const Value* v = engine::params::member(copy, "layer"); v && v->is_number_unsigned())
    layer = doc::LayerId{v->get<std::uint64_t>()};
  if (!layer) {
    auto active = engine::active_layer_of(session);
    if (!active) return fail(EngineError::failed("no active layer"));
    layer = *active;
  }

  FilterWork work;
  // Asked again for the name only: a preset such as "Blur More" runs as a Custom filter and would
  // otherwise be labelled as one.
  const auto fixed = preset(id);
  work.label = std::string(fixed ? fixed->first : algo::label(*filter));
  work.command = std::string(id);
  work.params = copy;
  work.smart_params = copy;
  // Removed only from the copy meant for smart objects; `work.params` keeps the key.
  work.smart_params.erase("__kind");
  // The label above reads the filter, so it must be taken before this move.
  work.filter = std::move(*filter);
  work.layer = *layer;

  // Taken out beforehand because the order in which call arguments are evaluated is not fixed: the
  // label could otherwise be read from `work` after the lambda had moved it away.
  std::string label = work.label;
  // The first function does the work on the document and gives the layer with the parameters as
  // run; the second turns them into the reply. The first is mutable and moves its work out, so it
  // can run only once.
  return session.edit_job(
      std::move(label),
      [work = std::move(work)](doc::Document& document, std::optional<doc::LayerId>&,
                               const JobCtx& ctx) mutable -> EngineResult<std::pair<doc::LayerId, algo::FilterParams>> {
        // Read before `work` is moved in the next statement.
        const doc::LayerId id = work.layer;
        auto done = filter_work(document, std::move(work), ctx);
        if (!done) return fail(std::move(done.error()));
        return std::pair{id, std::move(*done)};
      },
      [](Session&, std::pair<doc::LayerId, algo::FilterParams> done) -> EngineResult<Value> {
        Value out = Value::object();
        out["layer"] = done.first.value;
        out["filter"] = algo::to_json(done.second);
        return out;
      });
}

namespace {

// The box passes of wider blurs run their sums down whole columns from the top of the area: band
// after band, one window of rows per pass carries the sums on, so each band's samples are the ones
// the whole layer gets. The bands come from the top, one after the other; any other order is
// declined and the caller takes the whole road.
decltype(engine::BandFilter::change) box_bands(const algo::FilterParams& filter,
                                               std::vector<std::uint32_t> widths) {
  // The running sums between two calls. They sit behind a shared pointer, so copies of the
  // returned function continue the same stream, and they stay empty until the top band arrives.
  struct Stream {
    std::optional<algo::blur::BoxRows> rows;
  };
  return [filter, widths = std::move(widths), stream = std::make_shared<Stream>()](
             const raster::Surface& rows, const geom::Rect& rect,
             const geom::Rect& canvas) -> EngineResult<raster::Surface> {
    // As filter_surface runs it on the whole Background, whose pixels cover the canvas.
    const geom::Rect limits = read_limits(canvas, canvas);
    // Cut to the limits so that the sums start and end inside the canvas.
    const geom::Rect rewrite = algo::output_area(filter, canvas, canvas, std::nullopt).intersect(limits);
    const geom::Rect band = rect.intersect(rewrite);
    // Starts as the unfiltered rows; only the band is overwritten, and an empty band returns them
    // unchanged.
    raster::Surface out = rows;
    if (band.is_empty()) return out;
    // A later band must start exactly where the last one stopped. After a band of rows 0 to 256
    // the next has to begin at 256; one beginning at 512 is refused, as the sums for the rows
    // between are missing.
    if (band.y0 <= canvas.y0) {
      // The top band (again, on a second pass) starts the sums afresh.
      stream->rows.emplace(rewrite, limits, rows.format().channels(), rows.format().alpha, widths);
    } else if (!stream->rows || stream->rows->next_row() != band.y0) {
      return fail(EngineError::failed("the bands come out of order"));
    }
    algo::blur::BoxRows& box = *stream->rows;
    const std::size_t c = rows.format().channels();
    const auto reader = [&](const geom::Rect& r, std::vector<float>& samples) {
      rows.read_region_into(r, samples);
    };
    // Source rows are pulled through `reader`, and finished rows arrive in chunks of `n` starting
    // at `y`. The last function never asks to cancel.
    const bool done = box.rows_to(
        band.y1, reader,
        [&](std::int32_t y, std::size_t n, std::span<const float> samples) {
          // Only the band's rows go into the layer; those above it only carried the sums on.
          const std::int32_t from = std::max(y, band.y0),
                             to = std::min(y + static_cast<std::int32_t>(n), band.y1);
          // A chunk may lie wholly above the band. One starting at row 250 with 10 rows, for a
          // band from 256, is written from 256 up to 260.
          if (from >= to) return;
          const std::size_t row = box.area().width() * c;
          // Samples start at the left edge of the box area, which may lie left of the band, so
          // that many columns are skipped in each row.
          const std::size_t skip = static_cast<std::size_t>(band.x0 - box.area().x0) * c;
          for (std::int32_t r = from; r < to; ++r) {
            const float* at = samples.data() + static_cast<std::size_t>(r - y) * row + skip;
            out.write_region(geom::Rect{band.x0, r, band.x1, r + 1},
                             std::span<const float>(at, band.width() * c));
          }
        },
        [] { return false; });
    // Stopping short is reported as an error, so a band with some rows still unfiltered is never
    // returned.
    if (!done || box.next_row() < band.y1) return fail(EngineError::failed("the bands come out of order"));
    keep_alpha(rows, out);
    return out;
  };
}

}  // namespace

// An empty result means declined, not failed: the caller then uses run_filter, which also reports
// invalid parameters properly. Filters that take session colours are declined because no session
// is at hand here.
std::optional<engine::BandFilter> band_filter(std::string_view id, const Value& params) {
  if (!validation::validate_params(id, params) || takes_session_colours(id)) return std::nullopt;
  const Value copy = params.is_object() ? params : Value::object();
  // Another layer, or a channel or mask of it, is not the picture's rows.
  if (copy.contains("layer") ||
      engine::channel_view::target_of(copy).kind != EditTarget::Kind::Pixels)
    return std::nullopt;
  std::optional<algo::FilterParams> filter = params_for(id, copy);
  if (!filter) return std::nullopt;
  // The exact Gaussian sums the same samples for a pixel whatever rows surround it; the box passes
  // of wider blurs carry their sums from band to band.
  const std::optional<std::vector<std::uint32_t>> widths = algo::blur::box_widths(*filter);
  // Blurs with box widths or exact Gaussian taps qualify; everything else is declined. Past this
  // line, missing widths imply that the taps exist, which the dereference below relies on.
  if (!widths && !algo::blur::exact_gaussian_taps(*filter)) return std::nullopt;
  const algo::Halo halo = algo::halo_for(*filter, geom::Rect{});
  // A filter that needs the whole picture has no fixed number of neighbouring rows to ask for.
  if (halo.global || halo.margin < 0) return std::nullopt;
  engine::BandFilter band;
  band.reach = static_cast<std::uint32_t>(halo.margin);
  if (widths) {
    // Each pass reaches half its width, and the passes add up: widths 5, 5 and 7 give 2 + 2 + 3 =
    // 7 rows. Summed in 64 bits so that large widths can't overflow.
    std::int64_t reach = 0;
    for (std::uint32_t w : *widths) reach += w >> 1;
    // The larger of the two estimates is used, so the band is never given fewer rows than either
    // asks for.
    band.reach = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        std::max<std::int64_t>(reach, halo.margin), 0, std::numeric_limits<std::uint32_t>::max()));
    // `rows` stays unset on this road; only `change` carries the sums from band to band.
    band.change = box_bands(*filter, *widths);
  } else {
    // An opaque layer's rows go straight through the exact kernel, without the layer's tiles.
    band.rows = [taps = *algo::blur::exact_gaussian_taps(*filter)](const algo::blur::OpaqueRows& rows,
                                                                   std::uint32_t y0, std::uint32_t y1,
                                                                   std::span<std::uint8_t> out) {
      return algo::blur::opaque_gaussian_rows(rows, taps, y0, y1, out);
    };
    // The general form for surfaces. It keeps no state between calls, so unlike the box passes it
    // does not depend on the order of the bands.
    band.change = [filter = *filter](const raster::Surface& rows, const geom::Rect& rect,
                                     const geom::Rect& canvas) -> EngineResult<raster::Surface> {
      // As filter_surface runs it on the whole Background, whose pixels cover the canvas; the rows
      // read for the band are all there.
      const geom::Rect rewrite = algo::output_area(filter, canvas, canvas, std::nullopt);
      const geom::Rect limits = read_limits(canvas, canvas);
      // Without a selection and with empty callbacks, so nothing is weighted and no progress is
      // reported from here.
      algo::FilterResult out =
          algo::apply_in_with(rows, filter, rect.intersect(rewrite), canvas, nullptr, limits, {});
      if (!out) return fail(EngineError::failed(out.error().message()));
      keep_alpha(rows, *out);
      return std::move(*out);
    };
  }
  // Has the same shape as the reply of run_filter, so both roads answer alike.
  band.result = [filter = *filter](doc::LayerId layer) {
    Value out = Value::object();
    out["layer"] = layer.value;
    out["filter"] = algo::to_json(filter);
    return out;
  };
  return band;
}

// Turns the Background into an ordinary layer that can hold transparency: it gets a new name,
// loses its transparency and position locks, and gains an alpha channel if its pixels lack one.
// Its other locks stay as they are.
void free_background(doc::Layer& layer) {
  layer.name = "Layer 0";
  layer.locks.transparency = false;
  layer.locks.position = false;
  if (raster::Surface* pixels = layer.content.raster(); pixels && !pixels->format().alpha) {
    color::PixelFormat with_alpha = pixels->format();
    with_alpha.alpha = true;
    *pixels = pixels->convert(with_alpha);
  }
}

// An id counts as a filter if a builder answers it. The parameters don't matter, as builders fill
// in defaults for a null value.
bool names_filter(std::string_view id, const Value&) {
  return id.size() >= 7 && id.starts_with("filter.") && params_for(id, Value());
}

// Walks the journal from the newest entry back and skips commands that are not filters.
std::optional<std::pair<std::string, Value>> last_filter(const Session& session) {
  for (auto it = session.journal.rbegin(); it != session.journal.rend(); ++it) {
    const std::string& id = it->id;
    if (!names_filter(id, it->params.get())) continue;
    Value params = it->params.get();
    // Without the recorded layer the repeat applies to the layer active at that time. The other
    // recorded parameters are kept.
    if (params.is_object()) params.erase("layer");
    return std::pair{id, std::move(params)};
  }
  return std::nullopt;
}

// The check for something to filter comes first, so its message is the one shown when both
// conditions fail.
std::expected<void, std::string> last_filter_enabled(const Session& session) {
  if (auto ok = engine::paint_target::has_filterable(session); !ok) return ok;
  if (!last_filter(session)) return std::unexpected(std::string("no filter applied yet"));
  return {};
}

// Goes through run_filter in full, so the recorded parameters are validated again and colours
// missing from them come from the current tools.
EngineResult<Value> run_last_filter(Session& session, const Value&) {
  auto last = last_filter(session);
  if (!last) return fail(EngineError::failed("no filter applied yet"));
  return run_filter(session, last->first, last->second);
}

}  // namespace ostrel::cmds::filters
