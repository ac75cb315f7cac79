// Perspective Crop: a quadrilateral of the canvas mapped onto an upright rectangle that becomes the
// whole new canvas, every layer, mask and channel resampled through the one projective map, as one
// step that also holds the rasterization it may need first.

#include "perspective_crop.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "vp_cmds.hpp"

namespace ostrel::cmds::perspective_crop_cmds {
namespace {

using algo::transform::Homography;
using algo::transform::Interp;
using algo::transform::Quad;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Point;
using geom::Rect;

// Checks the parameters, then builds a projective map from the corners to a rectangle of the
// output size and resamples the document through it. Layers with fills, text, shapes or smart
// content are rasterized by a nested command first, because warp_layers moves only pixels. The
// edit runs warp_layers over the layer tree and warp_gray over masks, channels and the quick mask,
// while geometry that isn't pixels follows an affine approximation. The document reference and
// journal length taken beforehand let a failure be undone whole and a success be folded into one
// history step.
constexpr std::string_view ID = "image.perspectiveCrop";
constexpr double CORNER_LIMIT = 10000000;
constexpr double SIDE_LIMIT = doc::MAX_CANVAS_SIDE;
constexpr std::string_view GRAY_WORK = "a perspective crop of a mask or channel";

EngineError memory(const raster::AllocationError& e) {
  return EngineError::failed(algo::transform::out_of_memory(e));
}

std::string text(const Value& v) {
  return engine::params::compact(v);
}

// A side given in pixels: absent, or a number rounded to 1..300000.
EngineResult<std::optional<double>> side(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return std::optional<double>();
  if (v->is_number()) {
    // Rounding comes before the range test: 0.5 becomes 1 and passes, 0.4 becomes 0 and is
    // refused.
    const double r = std::round(v->get<double>());
    if (std::isfinite(r) && r >= 1 && r <= SIDE_LIMIT) return std::optional(r);
  }
  return fail(
      bad(fmt::format("`{}` = {} must be a number of pixels from 1 to {}", key, text(*v), SIDE_LIMIT)));
}

// True when some layer has content that warp_layers would leave where it was, since that function
// resamples raster content and descends into groups but has no branch for the kinds tested here.
bool needs_rasterizing(const doc::Document& d) {
  for (const doc::WalkEntry& e : d.walk()) {
    const doc::LayerContent& c = e.layer->content;
    if (c.fill() || c.text() || c.shape() || c.smart()) return true;
  }
  return false;
}

// Sends the quad's mean horizontal edge u to (w, 0), its mean vertical edge v to (0, h) and the
// mean of its corners to the centre of the output. Corners (10,20), (110,20), (110,70), (10,70)
// with w = 200 and h = 50 give det = 5000, a = 2, d = 1 and a shift of (-20,-20), so (10,20) lands
// on (0,0). It is exact for a parallelogram only.
geom::Affine approximation(const Quad& q, double w, double h) {
  const Point u{((q[1].x - q[0].x) + (q[2].x - q[3].x)) / 2, ((q[1].y - q[0].y) + (q[2].y - q[3].y)) / 2};
  const Point v{((q[3].x - q[0].x) + (q[2].x - q[1].x)) / 2, ((q[3].y - q[0].y) + (q[2].y - q[1].y)) / 2};
  const Point c{(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
  const double det = u.x * v.y - u.y * v.x;
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return geom::Affine{};
  const double a = w * v.y / det, b = -h * u.y / det, cc = -w * v.x / det, d = h * u.x / det;
  return geom::Affine{{a, b, cc, d, w / 2 - (a * c.x + cc * c.y), h / 2 - (b * c.x + d * c.y)}};
}

struct Crop {
  Homography map;
  Interp interp = Interp::Bicubic;
  Rect out;
};

}  // namespace

EngineError bad(std::string_view message) {
  return engine::params::bad(ID, message);
}

// Warps a single-channel surface by giving it a coverage channel for the trip, so that places
// where nothing lands can be told apart from places where a real zero lands.
EngineResult<raster::Surface> warp_gray(const raster::Surface& surface, const Homography& map, Interp interp,
                                        const Rect& out_rect) {
  const color::PixelFormat f = surface.format();
  const float d = color::read_sample(surface.default_bytes(), f.sample, 0);
  const float dv[1] = {d};
  raster::Surface out = raster::Surface::with_default(f, dv);
  const Rect b = surface.content_bounds();
  if (b.is_empty()) return out;
  auto values = engine::allocation::read_region(surface, b, GRAY_WORK);
  if (!values) return fail(std::move(values.error()));
  // The buffer starts as all ones, and the loop overwrites just the even entries with values,
  // which leaves the odd entries as full coverage.
  auto pairs = engine::allocation::filled(values->size() * 2, 1.0f, GRAY_WORK);
  if (!pairs) return fail(std::move(pairs.error()));
  for (std::size_t i = 0; i < values->size(); ++i) (*pairs)[2 * i] = (*values)[i];
  raster::Surface work(color::PixelFormat{f.mode, f.sample, true});
  if (auto ok = work.try_write_region(b, *pairs); !ok) return fail(memory(ok.error()));
  auto warped = algo::transform::warp(work, b, map, interp, out_rect);
  if (!warped) return fail(memory(warped.error()));
  const Rect r = warped->content_bounds().intersect(out_rect);
  if (r.is_empty()) {
    out.prune();
    return out;
  }
  auto landed = engine::allocation::read_region(*warped, r, GRAY_WORK);
  if (!landed) return fail(std::move(landed.error()));
  std::vector<float> result(r.area());
  for (std::size_t i = 0; i < result.size(); ++i) {
    const float v = (*landed)[2 * i], cov = (*landed)[2 * i + 1];
    // Blends the warped value with the default by coverage: v = 0.8 at cov = 0.25 gives 0.2 over a
    // default of 0 and 0.95 over a default of 1, so soft edges fade towards the default rather
    // than towards black.
    result[i] = v * cov + d * (1 - cov);
  }
  out.write_region(r, result);
  out.prune();
  return out;
}

// Replaces surfaces in place and stops at the first error, with earlier layers already warped, so
// a caller must discard the list when this fails.
EngineResult<void> warp_layers(std::vector<doc::Layer>& layers, const Homography& map, Interp interp,
                               const Rect& out, const std::vector<float>& background,
                               std::optional<doc::LayerId> background_id) {
  for (doc::Layer& layer : layers) {
    if (raster::Surface* pixels = layer.content.raster()) {
      auto warped = algo::transform::warp(*pixels, pixels->content_bounds(), map, interp, out);
      if (!warped) return fail(memory(warped.error()));
      // The warped pixels go on top of a full rectangle of the background colour, so output the
      // old pixels don't reach shows that colour. `background` must hold at least as many values
      // as this format has channels.
      if (background_id && layer.id == *background_id) {
        raster::Surface filled(pixels->format());
        filled.fill_rect(out, std::span<const float>(background.data(), pixels->format().channels()));
        vp_cmds::over(filled, *warped);
        filled.prune();
        *pixels = std::move(filled);
      } else {
        *pixels = std::move(*warped);
      }
    } else if (doc::GroupContent* group = layer.content.group()) {
      // Children get no background id, so only a layer of the outermost list can be treated as the
      // Background.
      if (auto ok = warp_layers(group->children, map, interp, out, background, std::nullopt); !ok) return ok;
    }
    if (layer.mask) {
      auto moved = warp_gray(layer.mask->surface, map, interp, out);
      if (!moved) return fail(std::move(moved.error()));
      layer.mask->surface = std::move(*moved);
    }
    layer.fill_cache.reset();
  }
  return {};
}

// Parameter errors are reported ahead of a missing document, and the size budget and the map are
// checked before anything changes. A null `given` counts as an empty object, which then fails on
// the missing corners.
EngineResult<Value> perspective_crop(Session& session, const Value& given) {
  const Value params = given.is_null() ? Value::object() : given;
  engine::params::reads_as_params(params, given);
  constexpr std::string_view FOUR =
      "`corners` must be four [x, y] points: top-left, top-right, bottom-right, bottom-left";
  const Value* list = engine::params::member(params, "corners");
  if (!list || !list->is_array() || list->size() != 4) return fail(bad(FOUR));
  Quad q;
  Value received = Value::array();
  for (std::size_t k = 0; k < 4; ++k) {
    const Value& c = (*list)[k];
    if (!c.is_array() || c.size() != 2 || !c[0].is_number() || !c[1].is_number()) return fail(bad(FOUR));
    const double x = c[0].get<double>(), y = c[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > CORNER_LIMIT || std::abs(y) > CORNER_LIMIT) {
      return fail(bad(fmt::format("corner [{}, {}] must be finite and within ±{} px", base::format_number(x),
                                  base::format_number(y), base::format_number(CORNER_LIMIT))));
    }
    q[k] = {x, y};
    received.push_back(c);
  }
  if (!algo::transform::convex_quad(q)) {
    return fail(
        bad("the corners must form a convex quadrilateral at least 1 px in area, in order top-left, "
            "top-right, bottom-right, bottom-left (clockwise on screen)"));
  }
  const auto [qw, qh] = algo::transform::quad_size(q);
  auto W = side(params, "width");
  if (!W) return fail(std::move(W.error()));
  auto H = side(params, "height");
  if (!H) return fail(std::move(H.error()));
  double w = qw, h = qh;
  // A side left out follows the quad's own proportions: for a 400 by 300 quad, a width of 800
  // gives a height of 300 * 800 / 400 = 600.
  if (*W && *H) {
    w = **W, h = **H;
  } else if (*W) {
    w = **W, h = qh * **W / qw;
  } else if (*H) {
    w = qw * **H / qh, h = **H;
  }
  // The limit is tested again because a derived side can break it: a 10 by 1000 quad with width
  // 5000 would need a height of 500000. A NaN comes through std::max unchanged and is caught by
  // the finite test.
  for (double* s : {&w, &h}) {
    *s = std::max(std::round(*s), 1.0);
    if (!std::isfinite(*s) || *s > SIDE_LIMIT) {
      return fail(bad(fmt::format("the output would be {} px on a side; the limit is {}",
                                  base::format_number(*s), SIDE_LIMIT)));
    }
  }
  std::optional<float> resolution;
  if (const Value* r = engine::params::member(params, "resolution"); r && !r->is_null()) {
    const double v = r->is_number() ? r->get<double>() : std::nan("");
    if (!(std::isfinite(v) && v >= 1 && v <= 10000)) {
      return fail(bad(fmt::format("`resolution` = {} must be a number of pixels per inch from 1 to {}",
                                  text(*r), 10000)));
    }
    resolution = static_cast<float>(v);
  }
  Interp interp = Interp::Bicubic;
  if (const Value* i = engine::params::member(params, "interpolation"); i && !i->is_null()) {
    const std::string word = i->is_string() ? i->get<std::string>() : std::string();
    if (i->is_string() && (word == "nearest" || word == "nearestNeighbor")) {
      interp = Interp::Nearest;
    } else if (i->is_string() && word == "bilinear") {
      interp = Interp::Bilinear;
    } else if (!(i->is_string() && word == "bicubic")) {
      return fail(bad(
          fmt::format("`interpolation` = {} must be \"bicubic\", \"bilinear\" or \"nearest\"", text(*i))));
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const auto ow = static_cast<std::uint32_t>(w), oh = static_cast<std::uint32_t>(h);
  if (auto ok = canvas_change::check_resample_budget(ID, state->document().mode, state->document().depth, ow,
                                                     oh, "");
      !ok) {
    return fail(std::move(ok.error()));
  }
  const bool rasterize = needs_rasterizing(state->document());
  const auto map = algo::transform::quad_to_rect(q, w, h);
  if (!map) return fail(bad("the corners don't define a perspective"));

  // One step for all of it: what the rasterization recorded is folded into the crop's step, or
  // undone with it when the crop fails.
  const ops::DocumentRef kept = state->doc;
  const std::size_t journal = session.journal.size();
  // Undoes step by step until the document from the start is active again, giving up after 64
  // steps or when undo fails. Clearing redo keeps the abandoned steps from being brought back, and
  // std::min keeps the resize from growing the journal.
  const auto unwind = [&] {
    for (std::size_t guard = 0; guard < 64; ++guard) {
      const engine::DocState* now = session.active_doc();
      if (!now || now->doc == kept || !session.undo()) break;
    }
    if (engine::DocState* now = session.active_doc()) now->history.clear_redo();
    session.journal.resize(std::min(session.journal.size(), journal));
  };
  if (rasterize) {
    if (auto done = session.execute("layer.rasterize.allLayers", Value::object()); !done) {
      unwind();
      return fail(std::move(done.error()));
    }
  }
  const Crop crop{*map, interp, Rect::from_size(ow, oh)};
  const engine::Rgba bg_color = session.tools.background;
  auto done = session.edit(
      "Perspective Crop", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
        const color::PixelFormat f = doc::layer_format(d);
        const std::vector<float> background = raster::from_rgba(f, engine::params::document_color(d, bg_color));
        const std::optional<doc::LayerId> bottom =
            canvas_change::has_background(d) ? std::optional(d.layers.front().id) : std::nullopt;
        if (auto ok = warp_layers(d.layers, crop.map, crop.interp, crop.out, background, bottom); !ok)
          return ok;
        for (doc::AlphaChannel& channel : d.channels) {
          auto moved = warp_gray(channel.surface, crop.map, crop.interp, crop.out);
          if (!moved) return fail(std::move(moved.error()));
          channel.surface = std::move(*moved);
        }
        if (d.quick_mask) {
          auto moved = warp_gray(d.quick_mask->surface, crop.map, crop.interp, crop.out);
          if (!moved) return fail(std::move(moved.error()));
          d.quick_mask->surface = std::move(*moved);
        }
        // The selection isn't resampled; it was made in the old canvas's coordinates, so it is
        // dropped.
        d.selection.reset();
        // Layer geometry and document marks take an affine map, so they get the approximation
        // rather than the exact homography the pixels used.
        const geom::Affine a = approximation(q, w, h);
        for (doc::Layer& layer : d.layers)
          canvas_change::transform_layer_geometry(layer, a, true, d.resolution_dpi);
        canvas_change::transform_doc_marks(d, a);
        d.size = {ow, oh};
        // The copy is taken once the new size is set, so refresh reads a document that has its
        // final size and is separate from the layer list it is handed.
        const doc::Document snapshot = d;
        if (auto ok = canvas_change::refresh(snapshot, d.layers, false); !ok) return ok;
        // Recorded last, so the geometry and refresh above still work with the old resolution.
        if (resolution) {
          d.resolution_dpi = *resolution;
          d.resolution_given = true;
        }
        return {};
      });
  if (!done) {
    unwind();
    return fail(std::move(done.error()));
  }
  engine::DocState* after = session.active_doc();
  // Drops the latest undo entries until the last one holds the document from before rasterization,
  // which makes one undo go back to it. The size test keeps at least one entry in the list.
  while (after->history.undo_entries().size() >= 2 && after->history.undo_entries().back().document != kept) {
    after->history.purge_last();
  }
  after->history.set_current_label("Perspective Crop");
  session.journal.resize(std::min(session.journal.size(), journal));
  const double res = after->document().resolution_dpi;
  return Value{{"width", ow},
               {"height", oh},
               {"resolution", std::isfinite(res) ? Value(res) : Value()},
               {"corners", std::move(received)}};
}

}  // namespace ostrel::cmds::perspective_crop_cmds
