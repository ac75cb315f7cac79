#include "rotate_cmds.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mode_cmds.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/tool_state.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::rotate_cmds {
namespace {

using algo::transform::Homography;
using algo::transform::Interp;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using raster::Surface;

constexpr std::string_view ID = "image.rotation.arbitrary";

// The turn of a w × h canvas by θ degrees clockwise on screen, about its centre, onto a canvas
// just large enough to hold it.
struct Turn {
  std::uint32_t width = 0, height = 0;
  geom::Affine affine;
  Homography map;

  Turn(double degrees, std::uint32_t w, std::uint32_t h) {
    const double rad = degrees * std::numbers::pi / 180.0;
    double c = std::cos(rad), s = std::sin(rad);
    // A quarter turn moves whole pixels: exact signs, not cos 90° = 6e-17 leaving a sliver behind.
    if (std::fmod(degrees, 90.0) == 0.0) {
      c = std::round(c);
      s = std::round(s);
    }
    const auto side = [](double v) {
      const double n = std::max(std::ceil(v - 1e-6), 1.0);
      return static_cast<std::uint32_t>(std::min(n, 4294967295.0));
    };
    width = side(std::abs(c) * w + std::abs(s) * h);
    height = side(std::abs(s) * w + std::abs(c) * h);
    const double tx = width / 2.0 - (c * w / 2.0 - s * h / 2.0);
    const double ty = height / 2.0 - (s * w / 2.0 + c * h / 2.0);
    affine = geom::Affine{{c, s, -s, c, tx, ty}};
    map = Homography::from_affine(affine);
  }
};

EngineError out_of_memory(const raster::AllocationError& e) {
  return EngineError::failed(
      fmt::format("not enough memory for this operation ({}); the document was not changed", e.message()));
}

EngineResult<void> warp_into(Surface& surface, const Turn& turn, Interp interp) {
  auto warped = algo::transform::warp_keep_default(surface, turn.map, interp);
  if (!warped) return fail(out_of_memory(warped.error()));
  surface = std::move(*warped);
  return {};
}

EngineResult<void> warp_optional(std::optional<Surface>& surface, const Turn& turn, Interp interp) {
  if (!surface) return {};
  return warp_into(*surface, turn, interp);
}

// Every raster of the layer and its descendants: pixels, masks, and the rendered
// pixels of text, shapes and smart objects with their filter masks.
EngineResult<void> transform_layer(doc::Layer& layer, const Turn& turn, Interp interp) {
  if (layer.mask) {
    if (auto r = warp_into(layer.mask->surface, turn, interp); !r) return r;
  }
  // A fill layer covers the whole canvas, the uncovered corners too: it is drawn anew at the new size.
  layer.fill_cache.reset();
  if (auto* pixels = layer.content.raster()) return warp_into(*pixels, turn, interp);
  if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) {
      if (auto r = transform_layer(child, turn, interp); !r) return r;
    }
  } else if (auto* text = layer.content.text()) {
    return warp_optional(text->cache, turn, interp);
  } else if (auto* shape = layer.content.shape()) {
    return warp_optional(shape->cache, turn, interp);
  } else if (auto* smart = layer.content.smart()) {
    if (auto r = warp_optional(smart->cache, turn, interp); !r) return r;
    if (smart->filter_mask) return warp_into(smart->filter_mask->surface, turn, interp);
  }
  return {};
}

// The locks of the layer and its descendants, depth first; the movement locks cleared meanwhile.
void release_locks(doc::Layer& layer, std::vector<doc::Locks>& saved) {
  saved.push_back(layer.locks);
  layer.locks.position = false;
  layer.locks.all = false;
  if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) release_locks(child, saved);
  }
}

void restore_locks(doc::Layer& layer, const std::vector<doc::Locks>& saved, std::size_t& next) {
  layer.locks = saved[next++];
  if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) restore_locks(child, saved, next);
  }
}

geom::Rect map_rect(const geom::Affine& a, const geom::Rect& r) {
  if (r.is_empty()) return r;
  const geom::Point corners[4] = {a.apply({double(r.x0), double(r.y0)}), a.apply({double(r.x1), double(r.y0)}),
                                  a.apply({double(r.x1), double(r.y1)}), a.apply({double(r.x0), double(r.y1)})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const geom::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const auto edge = [](double v) { return static_cast<std::int32_t>(std::clamp(std::round(v), -1073741824.0, 1073741823.0)); };
  return {edge(x0), edge(y0), edge(x1), edge(y1)};
}

// The vector content of a layer in canvas coordinates, carried through the turn.
void transform_geometry(doc::Layer& layer, const geom::Affine& affine) {
  if (layer.vector_mask) layer.vector_mask->path = layer.vector_mask->path.transform(affine);
  if (layer.effects.reference) layer.effects.reference = affine.apply(*layer.effects.reference);
  if (auto* group = layer.content.group()) {
    if (group->artboard) group->artboard->rect = map_rect(affine, group->artboard->rect);
    for (doc::Layer& child : group->children) transform_geometry(child, affine);
  } else if (auto* shape = layer.content.shape()) {
    vector::transform_shape(*shape, affine);
  } else if (auto* text = layer.content.text()) {
    text->transform = text->transform.then(affine);
  } else if (auto* smart = layer.content.smart()) {
    smart->transform = smart->transform.then(affine);
    if (smart->perspective) {
      const auto& p = *smart->perspective;
      const Homography h = Homography::from_affine(affine);
      std::array<double, 9> out = h.mul(Homography{p}).h;
      if (out[8] != 0.0)
        for (double& v : out) v /= out[8];
      smart->perspective = out;
    }
  }
}

// The marks that live in canvas coordinates: paths, slices, notes, count points and the ruler.
// A rectangle becomes the bounds of its turned corners; a note's pop-up moves with its marker.
void transform_marks(doc::Document& document, const geom::Affine& affine) {
  for (doc::vector::NamedPath& saved : document.paths) saved.path = saved.path.transform(affine);
  if (document.work_path) document.work_path = document.work_path->transform(affine);
  for (doc::slices::Slice& slice : document.slices.list) slice.rect = map_rect(affine, slice.rect);
  for (doc::analysis::Note& note : document.notes) {
    const geom::Point to = affine.apply(note.position);
    const double dx = to.x - note.position.x, dy = to.y - note.position.y;
    note.position = to;
    note.popup = {note.popup[0] + dx, note.popup[1] + dy, note.popup[2] + dx, note.popup[3] + dy};
  }
  doc::analysis::Measurement& m = document.measurement;
  for (doc::analysis::CountGroup& group : m.count_groups) {
    for (geom::Point& p : group.points) p = affine.apply(p);
  }
  if (m.ruler) {
    m.ruler->start = affine.apply(m.ruler->start);
    m.ruler->end = affine.apply(m.ruler->end);
    if (m.ruler->protractor) m.ruler->protractor = affine.apply(*m.ruler->protractor);
  }
}

// The Background turned, over the background colour wherever the turn uncovers canvas.
// The Background's content is the old canvas at least, even where its pixels are the default one.
EngineResult<void> turn_background(doc::Layer& layer, const doc::Document& document, const geom::Rect& old_canvas,
                                   const Turn& turn, Interp interp, const raster::Rgba& background) {
  Surface& pixels = *layer.content.raster();
  const color::PixelFormat format = layer_format(document);
  const geom::Rect content = pixels.content_bounds();
  const geom::Rect source_rect = content.is_empty() ? old_canvas : content.union_with(old_canvas);
  // A Background stored as one colour keeps few tiles or none, and the warp reads stored tiles only:
  // lay its colour down over the area first (the absent positions share one tile).
  Surface laid = pixels;
  auto entries = laid.try_take_tiles(source_rect);
  if (!entries) return fail(out_of_memory(entries.error()));
  laid.put_tiles(std::move(*entries));
  const std::vector<float> fill = raster::from_rgba(format, background);
  Surface out = Surface::with_default(format, fill);
  const geom::Rect canvas = geom::Rect::from_size(turn.width, turn.height);
  const std::size_t channels = format.channels(), colour = channels - 1;
  // Where the turned pixels land: the warp's own output rectangle, which holds their content.
  const auto corners = algo::transform::warp_corners(source_rect, turn.map);
  geom::Rect landing;
  if (corners) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const geom::Point& p : *corners)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
        std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1)}) < 1048576.0)
      landing = {static_cast<std::int32_t>(std::floor(x0)) - 2, static_cast<std::int32_t>(std::floor(y0)) - 2,
                 static_cast<std::int32_t>(std::ceil(x1)) + 2, static_cast<std::int32_t>(std::ceil(y1)) + 2};
  }
  // The pixels are turned a row of tiles at a time and laid on the fill, so that neither the turned
  // layer nor its result is held whole beside the other. Laid over the landing rectangle rather than
  // the turned content, a tile also has the fill's pixels beyond that content laid under nothing,
  // which gives them back as they were where the fill has some alpha and its samples are stored as
  // integers; otherwise the whole layer is turned first and laid over its content alone.
  std::optional<Surface> whole;
  geom::Rect area;
  if (!landing.is_empty() && fill[colour] > 0 && format.sample != color::SampleType::F32) {
    area = landing.union_with(canvas);
  } else {
    auto warped = algo::transform::warp(laid, source_rect, turn.map, interp, std::nullopt);
    if (!warped) return fail(out_of_memory(warped.error()));
    whole = warped->format() == format ? std::move(*warped) : warped->convert(format);
    area = whole->content_bounds().union_with(canvas);
  }
  const raster::tile_driver::Source source(out);
  for (std::int64_t band_y = area.y0; band_y < area.y1;) {
    const std::int64_t band_end = std::min<std::int64_t>(area.y1, ((band_y >> 8) + 1) << 8);
    const geom::Rect band{area.x0, static_cast<std::int32_t>(band_y), area.x1,
                          static_cast<std::int32_t>(band_end)};
    band_y = band_end;
    Surface banded(format);
    if (!whole) {
      auto warped = algo::transform::warp(laid, source_rect, turn.map, interp, band);
      if (!warped) return fail(out_of_memory(warped.error()));
      banded = warped->format() == format ? std::move(*warped) : warped->convert(format);
    }
    const Surface& turned = whole ? *whole : banded;
    auto positions = raster::tile_driver::positions(band);
    if (!positions) return fail(out_of_memory(positions.error()));
    auto done = raster::tile_driver::run(
        out, *positions,
        [&](const raster::tile_driver::Position& at) {
          if (!turned.has_tiles_in(at.rect)) return raster::tile_driver::Result::keep();
          thread_local std::vector<float> top;
          turned.read_region_into(at.rect, top);
          return raster::tile_driver::edit_samples(source, at, [&](std::span<float> under) {
            for (std::size_t k = 0; k < under.size(); k += channels) {
              const float as = top[k + colour], ad = under[k + colour];
              const float a = as + ad * (1.0f - as);
              if (a <= 0.0f) {
                std::fill_n(under.begin() + static_cast<std::ptrdiff_t>(k), channels, 0.0f);
                continue;
              }
              for (std::size_t c = 0; c < colour; ++c)
                under[k + c] = (as * top[k + c] + (1.0f - as) * ad * under[k + c]) / a;
              under[k + colour] = a;
            }
            return true;
          });
        },
        {.prune = true});
    if (!done) {
      const auto* e = std::get_if<raster::AllocationError>(&done.error());
      return fail(out_of_memory(e ? *e : raster::AllocationError(raster::AllocationError::TooLarge{})));
    }
    // Taking them out can only fail for want of memory, and then they simply stay until the end.
    if (whole) (void)whole->try_take_tiles(band);
  }
  pixels = std::move(out);
  if (layer.mask) return warp_into(layer.mask->surface, turn, interp);
  return {};
}

// The clockwise angle of the params, in degrees.
EngineResult<float> angle_of(const Value& params) {
  float angle = 0;
  if (params.is_object()) {
    if (const Value* it = engine::params::member(params, "angle"); it && it->is_number()) {
      const double given = it->get<double>();
      angle = static_cast<float>(given);
      if (!std::isfinite(angle) || std::abs(angle) > 3600.0f) return fail(mode_cmds::bad(ID, "angle out of range"));
    }
    if (const Value* it = engine::params::member(params, "direction"); it && it->is_string()) {
      const std::string& word = it->get_ref<const std::string&>();
      if (word == "ccw") {
        angle = -angle;
      } else if (word != "cw") {
        return fail(mode_cmds::bad(ID, fmt::format("direction `{}` (cw|ccw)", base::echoed(word))));
      }
    }
  }
  return angle;
}

// Whether the angle turns nothing: a whole number of turns.
bool no_turn(float angle) {
  double turn_by = std::fmod(static_cast<double>(angle), 360.0);
  if (turn_by < 0) turn_by += 360.0;
  return std::abs(turn_by) < 1e-9;
}

Interp interp_of(const Value& params) {
  if (params.is_object()) {
    if (const Value* it = engine::params::member(params, "interpolation"); it && it->is_string())
      return algo::transform::parse_interp(it->get_ref<const std::string&>());
  }
  return Interp::Bicubic;
}

}  // namespace

std::optional<TurnedBackground> turned_background(const Value& params, std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t colours, bool wide) {
  const auto angle = angle_of(params);
  if (!angle || no_turn(*angle) || width == 0 || height == 0) return std::nullopt;
  const color::ColorMode mode = colours == 1   ? color::ColorMode::Grayscale
                                : colours == 3 ? color::ColorMode::Rgb
                                : colours == 4 ? color::ColorMode::Cmyk
                                               : color::ColorMode::Lab;
  if (mode == color::ColorMode::Lab) return std::nullopt;
  const color::PixelFormat format = doc::layer_format(mode, wide ? color::SampleType::U16 : color::SampleType::U8);
  // The Background colour of a fresh session, as the fill's stored samples give it back.
  const Surface fill_surface = Surface::with_default(format, raster::from_rgba(format, engine::ToolState{}.background));
  std::vector<float> fill;
  fill_surface.read_region_into({0, 0, 1, 1}, fill);
  const Turn turn(*angle, width, height);
  auto band = algo::transform::AffineBand::make(width, height, colours, wide, turn.map, interp_of(params), turn.width,
                                                turn.height, fill);
  if (!band) return std::nullopt;
  return TurnedBackground{std::move(*band), turn.width, turn.height};
}

std::optional<engine::BandFilter> band_filter(std::string_view id, const Value& params) {
  if (id != ID) return std::nullopt;
  const auto angle = angle_of(params);
  if (!angle || no_turn(*angle) || interp_of(params) == Interp::Nearest) return std::nullopt;
  struct Held {
    Value params;
    std::uint32_t width = 0, height = 0;
    std::optional<TurnedBackground> turn;
  };
  const auto held = std::make_shared<Held>(Held{params, 0, 0, std::nullopt});
  engine::BandFilter filter;
  filter.resize = [held](std::uint32_t width, std::uint32_t height, float) -> std::optional<engine::BandResize> {
    // The canvas and the rows each band reads are the same for every kind of sample; the turn is
    // made again for the picture's own at the first band.
    held->turn = turned_background(held->params, width, height, 3, false);
    if (!held->turn) return std::nullopt;
    held->width = width, held->height = height;
    engine::BandResize size;
    size.width = held->turn->width;
    size.height = held->turn->height;
    size.source_rows = [held](std::uint32_t y0, std::uint32_t y1) { return held->turn->band.source_rows(y0, y1); };
    return size;
  };
  filter.rows = [held](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                       std::span<std::uint8_t> out) {
    if (!held->turn) return false;
    if (held->turn->band.colours() != in.colours || held->turn->band.wide() != in.wide) {
      held->turn = turned_background(held->params, held->width, held->height, in.colours, in.wide);
      if (!held->turn) return false;
    }
    return held->turn->band.rows(in, y0, y1, out);
  };
  filter.result = [held](doc::LayerId) {
    Value out = Value::object();
    out["width"] = held->turn ? held->turn->width : 0;
    out["height"] = held->turn ? held->turn->height : 0;
    return out;
  };
  return filter;
}

EngineResult<Value> rotate_arbitrary(engine::Session& session, const Value& params) {
  const auto angle_given = angle_of(params);
  if (!angle_given) return fail(std::move(angle_given.error()));
  const float angle = *angle_given;
  Interp interp = Interp::Bicubic;
  const engine::DocState* state = session.active_doc();
  if (no_turn(angle)) {
    Value out = Value::object();
    out["width"] = state ? Value(state->document().size.width) : Value();
    out["height"] = state ? Value(state->document().size.height) : Value();
    return out;
  }
  if (!state) return fail(EngineError::no_document());
  const Turn turn(angle, state->document().size.width, state->document().size.height);
  const geom::Rect old_canvas = geom::Rect::from_size(state->document().size.width, state->document().size.height);
  interp = interp_of(params);
  const raster::Rgba background = session.tools.background;
  session.pending_sampler_transform = turn.affine;
  auto done = session.edit("Rotate Canvas", [&](doc::Document& document,
                                                std::optional<doc::LayerId>&) -> EngineResult<void> {
    document.size = {turn.width, turn.height};
    const bool has_background =
        !document.layers.empty() && engine::background::is_background(document, document.layers.front());
    for (std::size_t i = 0; i < document.layers.size(); ++i) {
      doc::Layer& layer = document.layers[i];
      if (i == 0 && has_background) {
        if (auto r = turn_background(layer, document, old_canvas, turn, interp,
                                     engine::params::document_color(document, background));
            !r)
          return r;
      } else {
        std::vector<doc::Locks> saved;
        release_locks(layer, saved);
        auto r = transform_layer(layer, turn, interp);
        std::size_t next = 0;
        restore_locks(layer, saved, next);
        if (!r) return r;
      }
      transform_geometry(layer, turn.affine);
    }
    transform_marks(document, turn.affine);
    for (doc::AlphaChannel& channel : document.channels) {
      if (auto r = warp_into(channel.surface, turn, interp); !r) return r;
    }
    if (document.quick_mask) {
      if (auto r = warp_into(document.quick_mask->surface, turn, interp); !r) return r;
    }
    if (document.selection) {
      if (auto r = warp_into(*document.selection, turn, Interp::Bilinear); !r) return r;
      // Selected pixels off the canvas select nothing: a selection with none left on it is gone.
      const geom::Rect canvas = geom::Rect::from_size(turn.width, turn.height);
      if (document.selection->content_bounds().intersect(canvas).is_empty() &&
          document.selection->default_pixel().at(0) <= 0.0f)
        document.selection.reset();
    }
    // Shapes, text and smart objects are drawn again from their sources at the turned placement; a
    // smart object that cannot be drawn again keeps its turned pixels.
    const doc::Document snapshot = document;
    if (auto drawn = canvas_change::refresh(snapshot, document.layers, true); !drawn) return drawn;
    document.guides.horizontal.clear();
    document.guides.vertical.clear();
    document.guides.colors.clear();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  Value out = Value::object();
  out["width"] = turn.width;
  out["height"] = turn.height;
  return out;
}

}  // namespace ostrel::cmds::rotate_cmds
