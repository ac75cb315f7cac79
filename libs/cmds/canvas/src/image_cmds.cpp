/*
 * Carries out the commands that resize, crop, trim or duplicate a document or change its sample
 * depth. A command checks its parameters first and then changes the document inside session.edit,
 * or returns an error. Crop and Trim share crop_doc, while Image Size and a crop with a target
 * size share resample_doc; both helpers finish by refreshing the layers from a snapshot of the
 * changed document. Commands that move or scale the canvas set session.pending_sampler_transform
 * before the edit. A turned crop takes a longer path: it dispatches a canvas turn, cuts the result
 * and then folds both into one step.
 */
#include "image_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "crop_fill.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/effects/scale.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::cmds::image_cmds {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using raster::Surface;

constexpr double MAX_SIDE = doc::MAX_CANVAS_SIDE;
// Held in 64 bits so that sums of 32-bit coordinates can be compared against it without
// overflowing.
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// Sizes from a request: halves away from zero, then into 1…300000.
std::uint32_t side_of(double v) {
  const double r = std::round(v);
  // Written as a negation so that a value that is not a number also ends up as 1.
  if (!(r >= 1)) return 1;
  return static_cast<std::uint32_t>(std::min(r, MAX_SIDE));
}

// A member of another type gives null too, so callers treat a width of "100" in quotes as if it
// had not been passed.
const Value* number_member(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_number() ? v : nullptr;
}

// A side the request asks for. One that can be a size is clamped into 1…300000 as it rounds (a
// width of 0.4 becomes 1, one of ten million 300000); one that cannot (none, less than none, or not
// finite) is refused by the key that asks for it rather than clamped into a picture nobody asked
// for. `asked` is the key's own value where the side is worked out from it (a relative change).
EngineResult<void> possible_side(std::string_view id, std::string_view key, double side, double asked,
                                 std::string_view kind, bool height) {
  if (std::isfinite(side) && side > 0) return {};
  const std::string value = base::format_number(asked);
  // Equal values mean the side was asked for directly. In a relative change they differ: -150 on a
  // canvas 100 wide gives a side of -50, and the message then names both numbers.
  if (side == asked)
    return fail(bad(id, fmt::format("`{}` must be a positive number of pixels, not {}", key, value)));
  return fail(bad(id, fmt::format("`{}` {} would make the {} {} pixels {}", key, value, kind,
                                  base::format_number(side), height ? "high" : "wide")));
}

// The positions of `r` it covers only in part. A fill shares one tile over the positions it covers
// whole and gives each of these a tile of its own.
std::uint64_t partial_positions(const geom::Rect& r) {
  if (r.is_empty()) return 0;
  // Counts the 256-pixel tiles lying wholly inside lo…hi. For 100…1000 that is first = 1 and last
  // = 3, so 2 tiles out of the 4 touched; a square with that span on both axes has 16 - 2 · 2 = 12
  // partial positions. The floor at 0 matters when a span lies inside one tile: two results of -1
  // would otherwise multiply to 1.
  const auto whole = [](std::int64_t lo, std::int64_t hi) {
    const std::int64_t first = (lo + 255) >> 8, last = hi >> 8;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(last - first, 0));
  };
  return r.tiles().size() - whole(r.x0, r.x1) * whole(r.y0, r.y1);
}

// `colour` over `area` except where `surface` has content inside `keep`: the part of `area` outside
// that rectangle is at most four strips, filled as they are, so no pixel that stays is copied. The
// tiles the strips' edges make are weighed first: at 32 bits a side of 300000 pixels has thousands.
void paint_around(Surface& surface, const geom::Rect& keep, const geom::Rect& area, const raster::Rgba& colour) {
  // Content outside `keep` is not protected: it gets painted over like empty ground.
  const geom::Rect kept = keep.intersect(surface.content_bounds()).intersect(area);
  const auto fill = raster::from_rgba(surface.format(), colour);
  std::vector<geom::Rect> strips;
  if (kept.is_empty()) {
    strips.push_back(area);
  } else {
    // Top and bottom strips run the full width and the side strips span just the kept rows, so no
    // two overlap. A strip is empty where the kept part touches that edge of the area; the loops
    // below allow for it.
    strips = {{area.x0, area.y0, area.x1, kept.y0},
              {area.x0, kept.y1, area.x1, area.y1},
              {area.x0, kept.y0, kept.x0, kept.y1},
              {kept.x1, kept.y0, area.x1, kept.y1}};
  }
  std::uint64_t edges = 0;
  for (const geom::Rect& strip : strips) edges += partial_positions(strip);
  // Thrown before the first strip is painted, so a refusal leaves the surface as it was.
  if (!raster::tile_budget::admit_tiles(edges, surface.format())) throw std::bad_alloc();
  for (const geom::Rect& strip : strips)
    if (!strip.is_empty()) surface.fill_rect(strip, fill);
}

// Adds the size and resolution the document has after the crop, so it must be called once the edit
// is done. Without an active document the object comes back unchanged.
Value crop_result(const Session& session, Value object) {
  const engine::DocState* state = session.active_doc();
  if (!state) return object;
  const doc::Document& d = state->document();
  object["documentWidth"] = d.size.width;
  object["documentHeight"] = d.size.height;
  const double r = d.resolution_dpi;
  // JSON has no number for infinity or NaN, so such a resolution is reported as null.
  object["resolution"] = std::isfinite(r) ? Value(r) : Value();
  return object;
}

// The tool colour without its own alpha: new ground is painted fully opaque.
raster::Rgba background_of(const Session& session) {
  const auto& b = session.tools.background;
  return {b[0], b[1], b[2], 1.0f};
}

// ---- Crop parameters ----

struct CropTarget {
  // Width and height count only when this is set, just as `resolution` counts only with
  // has_resolution; otherwise they hold placeholders that crop_body does not read.
  bool has_target = false;
  std::uint32_t width = 0, height = 0;
  bool has_resolution = false;
  float resolution = 72;
  std::uint8_t resample = algo::resample::Bicubic;
};

constexpr std::string_view CROP = "image.crop";

// Missing and null both mean no target. Unlike the sizes that go through side_of, a number out of
// range is refused here, not clamped.
EngineResult<std::optional<std::uint32_t>> target_side(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return std::nullopt;
  // Whole numbers only: a value written with a fraction, even 100.0, is refused.
  if (v->is_number_integer()) {
    const std::int64_t n = v->get<std::int64_t>();
    if (n >= 1 && n <= MAX_SIDE) return static_cast<std::uint32_t>(n);
  }
  return fail(bad(CROP, fmt::format("`{}` = {} must be a whole number of pixels from 1 to {}", key,
                                    engine::params::compact(*v), base::format_number(MAX_SIDE))));
}

// Reads the optional second half of a crop request: the size to resample the cut to, the
// resolution to store and the method.
EngineResult<CropTarget> crop_target(const Value& params) {
  CropTarget t;
  auto w = target_side(params, "targetWidth");
  if (!w) return fail(std::move(w.error()));
  auto h = target_side(params, "targetHeight");
  if (!h) return fail(std::move(h.error()));
  if (w->has_value() != h->has_value()) return fail(bad(CROP, "`targetWidth` and `targetHeight` go together"));
  if (w->has_value()) t.has_target = true, t.width = **w, t.height = **h;
  if (const Value* r = engine::params::member(params, "resolution"); r && !r->is_null()) {
    // Anything but a number becomes NAN, so the one range test below refuses both wrong types and
    // wrong values.
    const double v = r->is_number() ? r->get<double>() : NAN;
    if (!(std::isfinite(v) && v >= 1 && v <= 10000)) {
      return fail(bad(CROP, fmt::format("`resolution` = {} must be a number of pixels per inch from 1 to {}", engine::params::compact(*r), 10000)));
    }
    t.has_resolution = true;
    t.resolution = static_cast<float>(v);
  }
  if (const Value* r = engine::params::member(params, "resample"); r && !r->is_null()) {
    if (!r->is_string()) return fail(bad(CROP, "`resample` must be a string"));
    const std::uint8_t code = parse_resample(r->get_ref<const std::string&>());
    // Codes 10 and 8 stand for "automatic" and "none" in parse_resample and are no methods to
    // resample with, so each is replaced here before it can reach resample_doc.
    if (code == 10) {
      t.resample = algo::resample::BicubicAutomatic;
    } else if (code == 8) {
      if (t.has_target) {
        return fail(bad(CROP, "a `targetWidth` x `targetHeight` crop needs resampling: `resample` can't be \"none\""));
      }
      // Just a filler: without a target size crop_body does no resampling.
      t.resample = algo::resample::Bicubic;
    } else {
      t.resample = code;
    }
  }
  return t;
}

// Brings the angle into the range above -180 up to 180, or gives no value when nothing is left to
// turn.
EngineResult<std::optional<double>> crop_angle(const Value& params) {
  const Value* v = engine::params::member(params, "angle");
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) return fail(bad(CROP, "`angle` must be a number of degrees"));
  const double a = v->get<double>();
  if (!std::isfinite(a) || std::abs(a) > 3600) {
    return fail(bad(CROP, fmt::format("`angle` must be a finite number of degrees within ±{}", 3600)));
  }
  // fmod keeps the sign of its argument, hence the two corrections: -450 becomes -90, then 270,
  // then -90 again, and 200 becomes -160.
  double r = std::fmod(a, 360);
  if (r < 0) r += 360;
  if (r > 180) r -= 360;
  // A full turn counts as no angle, so 360 takes the plain crop path and does not need an explicit
  // rectangle.
  if (std::abs(r) < 1e-9) return std::nullopt;
  return r;
}

using crop_fill::CropMap;

// `rect` is half-open and may reach past the canvas. It is in the document's pixels, except in the
// copy rotated_crop makes, where it is in those of the turned canvas.
struct CropRequest {
  geom::Rect rect;
  bool delete_cropped = true;
  bool content_aware = false;
  CropTarget target;
};

// Whether a crop of `rect` (in the document's pixels, turned by `angle` degrees about its centre)
// would keep nothing of the document: it meets neither the canvas nor a pixel a layer keeps beyond
// the canvas edge, and so makes a picture of nothing but new canvas.
bool keeps_nothing(const doc::Document& d, const geom::Rect& rect, double angle) {
  double x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
  if (angle != 0) {
    // The ground the turned frame can cover: its bounding box.
    const double rad = angle * std::numbers::pi / 180, c = std::abs(std::cos(rad)),
                 s = std::abs(std::sin(rad));
    const double w = x1 - x0, h = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Half the box around the turned frame: 100 x 50 at 90° gives hw = 25 and hh = 50. The box is
    // larger than the frame at other angles, so a frame that just misses the picture may pass,
    // while one that meets it is never refused.
    const double hw = (c * w + s * h) / 2, hh = (s * w + c * h) / 2;
    x0 = cx - hw, x1 = cx + hw, y0 = cy - hh, y1 = cy + hh;
  }
  const auto meets = [&](const geom::Rect& r) {
    // Strict comparisons: rectangles that share just an edge do not meet.
    return !r.is_empty() && x0 < r.x1 && r.x0 < x1 && y0 < r.y1 && r.y0 < y1;
  };
  // The common case ends here, before the document is copied for the walk over its surfaces.
  if (meets(canvas_of(d))) return false;
  // Pixels beyond the edge are what a crop that kept them (deleteCroppedPixels false) left there.
  doc::Document copy = d;
  bool found = false;
  // The walk hands out surfaces that can be changed, which the const document does not allow; that
  // is why it goes over a copy.
  canvas_change::for_each_surface(
      copy.layers, false, [&](Surface& surface, bool) { found = found || meets(surface.content_bounds()); });
  return !found;
}

// A crop of nothing is refused by its rectangle; with Content-Aware on, the fill refuses it first in
// its own words, as it finds nothing to sample from, and so does the cut of an origin that cannot be
// moved to the corner.
EngineResult<void> crop_keeps_something(const doc::Document& d, const CropRequest& req, double angle) {
  const geom::Rect& rect = req.rect;
  if (angle == 0 && (rect.x0 == I32_MIN || rect.y0 == I32_MIN)) return {};
  if (req.content_aware || !keeps_nothing(d, rect, angle)) return {};
  return fail(
      bad(CROP, fmt::format("`x`, `y`, `width`, `height` = {}, {}, {}, {} lie wholly outside the {} x {} "
                            "canvas: the crop would keep nothing of the picture",
                            rect.x0, rect.y0, std::int64_t{rect.x1} - rect.x0,
                            std::int64_t{rect.y1} - rect.y0, d.size.width, d.size.height)));
}

// Cut, fill, drop the selection, resample, set the resolution: the body of a crop's edit.
EngineResult<void> crop_body(doc::Document& d, std::optional<doc::LayerId>& active, const CropRequest& req,
                             const raster::Rgba& background, const std::optional<CropMap>& rotated) {
  // Taken before the cut, since crop_doc overwrites the document's size and the map below needs
  // the old one.
  const geom::Rect old = canvas_of(d);
  if (auto cut = crop_doc(d, CROP, req.rect, req.delete_cropped, background); !cut) return cut;
  if (req.content_aware) {
    // An upright crop only shifts: with x0 = -10 the new column 0 lay at column -10. A turned crop
    // has to bring its own map, because the document seen here is already the turned canvas and no
    // longer shows where the picture ended.
    const CropMap map = rotated ? *rotated
                                : CropMap{{1, 0, 0, 1, double(req.rect.x0), double(req.rect.y0)}, double(old.x1), double(old.y1), false};
    if (auto filled = crop_fill::fill_uncovered(d, active, map); !filled) return filled;
  }
  // Dropped before the resample, which would otherwise spend work on scaling it.
  d.selection.reset();
  if (req.target.has_target) {
    if (auto done = resample_doc(d, req.target.width, req.target.height, req.target.resample); !done)
      return done;
  }
  // Set after the resample, which therefore still works with the old resolution.
  if (req.target.has_resolution) {
    d.resolution_dpi = req.target.resolution;
    d.resolution_given = true;
  }
  return {};
}

// Turns the whole canvas, cuts the frame upright out of the result and merges the two into one
// history step. The geometry is worked out and checked before anything changes; a failure after
// that goes through `restore`.
EngineResult<Value> rotated_crop(Session& session, const CropRequest& req, double angle) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const double W = state->document().size.width, H = state->document().size.height;
  const double rad = angle * std::numbers::pi / 180, c = std::cos(rad), s = std::sin(rad);
  // Gives the sides of the turned canvas. The small allowance stops rounding noise from adding a
  // pixel: at 90° a canvas of 100 x 50 has a width a hair over 50, which a plain ceil would make
  // 51.
  const auto side = [](double v) { return std::max(std::ceil(v - 1e-6), 1.0); };
  const double wr = side(std::abs(c) * W + std::abs(s) * H), hr = side(std::abs(s) * W + std::abs(c) * H);
  const double w = std::max<double>(req.rect.x1 - static_cast<double>(req.rect.x0), 0);
  const double h = std::max<double>(req.rect.y1 - static_cast<double>(req.rect.y0), 0);
  // Offset of the frame's centre from the canvas centre, the point the canvas turns about.
  const double dx = req.rect.x0 + w / 2 - W / 2, dy = req.rect.y0 + h / 2 - H / 2;
  // Turns that offset with the canvas and steps back by half the frame to its corner. On a 100 x
  // 50 canvas at 90°, a frame of 20 x 10 at (10, 10) has the offset (-30, -10); the turned canvas
  // is 50 x 100 and the corner lands at 25 - 10 - 10 = 5 and 50 + 30 - 5 = 75.
  const double l = std::round(wr / 2 + c * dx + s * dy - w / 2), t = std::round(hr / 2 - s * dx + c * dy - h / 2);
  // Keeps the casts of the frame to 32-bit integers further down in range.
  if (!std::isfinite(l) || !std::isfinite(t) || std::abs(l) > 1073741823 || std::abs(t) > 1073741823 ||
      l + w > static_cast<double>(I32_MAX) || t + h > static_cast<double>(I32_MAX)) {
    return fail(bad(CROP, "the rotated frame is outside the 32-bit coordinate range"));
  }
  // The way back from a pixel of the result to the document before the turn. In the example above
  // the constants are 25 and 5, so the frame's centre (10, 5) maps to (25 - 5, 5 + 10) = (20, 15),
  // the centre of the rectangle asked for.
  const CropMap map{{c, -s, s, c, W / 2 + c * (l - wr / 2) - s * (t - hr / 2), H / 2 + s * (l - wr / 2) + c * (t - hr / 2)},
                    W, H, true};
  // The turn is an edit of its own, so a later failure has to undo it; this copy and the journal's
  // length are what `restore` goes back to.
  const engine::DocState snapshot = *state;
  const std::size_t journal = session.journal.size();
  const auto restore = [&](EngineError error) -> EngineResult<Value> {
    // Cuts off entries added since the start; the min keeps resize from adding entries if the
    // journal has become shorter.
    session.journal.resize(std::min(session.journal.size(), journal));
    engine::DocState& now = *session.active_doc();
    const bool clean = !snapshot.dirty();
    now = snapshot;
    // The content is the old one but the revision moves on. For a document without unsaved changes
    // the saved revision follows along, or restoring would leave it looking modified.
    now.revision = snapshot.revision + 1;
    if (clean) now.saved_revision = now.revision;
    session.pending_sampler_transform.reset();
    return fail(std::move(error));
  };
  // The canvas turn belongs to another family; it is reached through dispatch like any caller.
  Value turn{{"angle", angle}, {"direction", "ccw"}};
  if (auto turned = session.dispatch("image.rotation.arbitrary", std::move(turn)); !turned) {
    return restore(std::move(turned.error()));
  }
  // The same request with its rectangle moved into the turned canvas; the reply at the end still
  // reports the rectangle asked for.
  CropRequest frame = req;
  frame.rect = {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(l + w),
                static_cast<std::int32_t>(t + h)};
  session.pending_sampler_transform = geom::Affine::translate(-l, -t);
  const raster::Rgba background = background_of(session);
  auto cropped = session.edit("Crop", [&](doc::Document& d, std::optional<doc::LayerId>& active) {
    return crop_body(d, active, frame, engine::params::document_color(d, background), map);
  });
  if (!cropped) return restore(std::move(cropped.error()));
  // One step survives, whose undo state is the document before the turn.
  engine::DocState& now = *session.active_doc();
  // Takes the finished document, samplers and active layer aside, puts the state back to before
  // the turn and then commits the finished document as a single edit. The copies must be made
  // before the snapshot's fields overwrite them.
  doc::Document edited = now.document();
  const std::vector<geom::Point> samplers = now.samplers;
  const std::optional<doc::LayerId> active = now.active;
  now.history = snapshot.history;
  now.doc = snapshot.doc;
  now.active = snapshot.active;
  now.selected = snapshot.selected;
  // Cleared so that no pending transform is carried into the commit: the samplers saved above are
  // the final ones and are put back after it.
  session.pending_sampler_transform.reset();
  if (auto done = session.commit_edit("Crop", std::move(edited), active); !done) return restore(std::move(done.error()));
  session.active_doc()->samplers = samplers;
  session.active_doc()->last_coalesce.reset();
  Value out{{"x", req.rect.x0}, {"y", req.rect.y0}, {"width", static_cast<std::int64_t>(w)},
            {"height", static_cast<std::int64_t>(h)}, {"angle", angle}};
  return crop_result(session, std::move(out));
}

}  // namespace

// Codes 0 to 7 are handed on as resampling methods. 8 means no resampling and 10 means the method
// is still to be chosen, so callers must deal with those two first. An unknown name gets 2, the
// same as "bicubic".
std::uint8_t parse_resample(std::string_view name) {
  if (name == "nearest" || name == "nearestNeighbor") return 0;
  if (name == "bilinear") return 1;
  if (name == "bicubicSmoother") return 3;
  if (name == "bicubicSharper") return 4;
  if (name == "bicubicAutomatic") return 5;
  if (name == "lanczos") return 6;
  if (name == "preserveDetails") return 7;
  if (name == "none") return 8;
  if (name == "automatic") return 10;
  return 2;
}

// Scales the whole document in place: layer pixels, masks, effects, channels, selection, geometry
// and marks. `method` applies to layer pixels; masks use bilinear whatever it is.
EngineResult<void> resample_doc(doc::Document& d, std::uint32_t width, std::uint32_t height,
                                std::uint8_t method) {
  // The floor of 1 avoids dividing by zero for an empty document.
  const double sx = width / std::max(double(d.size.width), 1.0), sy = height / std::max(double(d.size.height), 1.0);
  // Nothing is touched when the size stays the same, so image_size can call this even if only the
  // resolution changes.
  if (std::abs(sx - 1) < 1e-12 && std::abs(sy - 1) < 1e-12) return {};
  const geom::Rect area = canvas_of(d);
  canvas_change::for_each_surface(d.layers, true, [&](Surface& s, bool is_mask) {
    s = algo::resample::resize(s, is_mask ? algo::resample::Bilinear : method, area, sx, sy);
  });
  // Effects have a single scale, so they take the mean of the two: doubling just the width scales
  // them by 1.5.
  const float f = static_cast<float>((sx + sy) / 2);
  canvas_change::for_each_layer(d.layers, [&](doc::Layer& layer) { doc::scale_effects(layer.effects, f); });
  // Channels, the quick mask and the selection hang on the document, not on a layer, so the walk
  // above does not reach them.
  const auto mask = [&](Surface& s) { s = algo::resample::resize(s, algo::resample::Bilinear, area, sx, sy); };
  for (doc::AlphaChannel& channel : d.channels) mask(channel.surface);
  if (d.quick_mask) mask(d.quick_mask->surface);
  if (d.selection) mask(*d.selection);
  const geom::Affine scale = geom::Affine::scale(sx, sy);
  for (doc::Layer& layer : d.layers) canvas_change::transform_layer_geometry(layer, scale, true, d.resolution_dpi);
  canvas_change::transform_doc_marks(d, scale);
  // Changed only now, as the passes above are given the old canvas as the area to scale from; the
  // refresh below has to see the new size.
  d.size = {width, height};
  // The refresh changes d.layers while reading the document, so it reads from a separate copy.
  const doc::Document snapshot = d;
  return canvas_change::refresh(snapshot, d.layers, true);
}

// Cuts the document to `rect`, which becomes the new canvas with its corner at (0, 0). Layers may
// keep pixels beyond the edge when delete_cropped is false. Ground gained outside the old canvas
// is painted on the Background alone.
EngineResult<void> crop_doc(doc::Document& d, std::string_view id, const geom::Rect& rect, bool delete_cropped,
                            const raster::Rgba& background) {
  // The lowest 32-bit value has no positive counterpart, so the negation in the move below would
  // overflow.
  if (rect.x0 == I32_MIN || rect.y0 == I32_MIN) {
    return fail(bad(id, fmt::format("the crop origin ({}, {}) can't be moved to (0, 0) within the 32-bit coordinate range",
                                    rect.x0, rect.y0)));
  }
  const geom::Rect old = canvas_of(d);
  // Has to come before the move: `rect` is in the old coordinates, and the surfaces still are too.
  if (delete_cropped) {
    canvas_change::for_each_surface(d.layers, false, [&](Surface& s, bool) { s = algo::resample::crop_surface(s, rect); });
  }
  if (auto moved = canvas_change::translate_doc(d, id, -rect.x0, -rect.y0); !moved) return moved;
  // Subtracted in 64 bits, since the distance between two 32-bit edges may not fit in 32; a
  // reversed rectangle gives 0.
  const std::int64_t nw = std::max<std::int64_t>(std::int64_t{rect.x1} - rect.x0, 0);
  const std::int64_t nh = std::max<std::int64_t>(std::int64_t{rect.y1} - rect.y0, 0);
  d.size = {static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh)};
  const bool grows = rect.x0 < 0 || rect.y0 < 0 || rect.x1 > old.x1 || rect.y1 > old.y1;
  if (grows && canvas_change::has_background(d)) {
    const auto sat = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, I32_MIN, I32_MAX)); };
    // The old canvas as seen from the new corner. With x0 = -10 and an old width of 100 it spans
    // 10…110, and the Background is painted around it.
    const geom::Rect keep{sat(-std::int64_t{rect.x0}), sat(-std::int64_t{rect.y0}), sat(std::int64_t{old.x1} - rect.x0),
                          sat(std::int64_t{old.y1} - rect.y0)};
    paint_around(*d.layers.front().content.raster(), keep, canvas_of(d), background);
  }
  const doc::Document snapshot = d;
  return canvas_change::refresh(snapshot, d.layers, false);
}

// Works out the new size, resolution and method of an Image Size request and changes nothing.
// Explicit sides come first, then `percent`, then keepPrintSize, and a side still missing follows
// from the other by the proportions of the picture.
EngineResult<SizeChange> size_change(std::uint32_t width, std::uint32_t height, float resolution_dpi,
                                     const Value& params) {
  constexpr std::string_view ID = "image.imageSize";
  const double w = width, h = height;
  const Value* rs = engine::params::member(params, "resample");
  std::uint8_t code = parse_resample(rs && rs->is_string() ? std::string_view(rs->get_ref<const std::string&>()) : "bicubic");
  std::optional<double> W, H;
  for (auto [key, side] : {std::pair{"width", &W}, std::pair{"height", &H}}) {
    const Value* v = number_member(params, key);
    if (!v) continue;
    *side = v->get<double>();
    // Passing the side twice marks it as asked for directly, which selects the shorter message.
    if (auto possible = possible_side(ID, key, **side, **side, "picture", side == &H); !possible)
      return fail(std::move(possible.error()));
  }
  bool percent_given = false;
  if (const Value* p = engine::params::member(params, "percent")) {
    const double pc = p->is_number() ? p->get<double>() : NAN;
    if (!(std::isfinite(pc) && pc > 0)) return fail(bad(ID, "`percent` must be a positive number"));
    // A positive percentage always makes a size: the sides it gives are clamped as any other.
    for (auto [side, old] : {std::pair{&W, w}, std::pair{&H, h}}) {
      // The percentage fills in only a side not given: on 400 x 300, a width of 200 with 50
      // percent gives 200 x 150.
      if (!*side) *side = pc * old / 100;
    }
    percent_given = true;
  }
  const Value* keep = engine::params::member(params, "keepPrintSize");
  const Value* res = number_member(params, "resolution");
  // A resolution is clamped into 1…10000 ppi; none, or less, is no resolution a file can carry.
  if (res && !(std::isfinite(res->get<double>()) && res->get<double>() > 0)) {
    return fail(bad(ID, fmt::format("`resolution` must be a positive number of pixels per inch, not {}",
                                    base::format_number(res->get<double>()))));
  }
  if (keep && keep->is_boolean() && keep->get<bool>() && !W && !H && !percent_given) {
    if (res) {
      const double r = std::clamp(res->get<double>(), 1.0, 10000.0);
      // The size grows with the resolution, so the printed size stays: 600 pixels at 72 ppi become
      // 1200 at 144.
      const double current = std::max<double>(resolution_dpi, 1.0);
      W = r * w / current, H = r * h / current;
    }
  } else if (W && !H) {
    // Keeps the proportions: on 400 x 300 a width of 200 gives a height of 150. Rounding waits
    // until both sides are known.
    H = *W * h / std::max(w, 1.0);
  } else if (H && !W) {
    W = *H * w / std::max(h, 1.0);
  }
  SizeChange change;
  change.width = side_of(W.value_or(w)), change.height = side_of(H.value_or(h));
  // False for "none" even when a new size was passed, so image_size then changes no pixels.
  change.resamples = code != 8 && (change.width != width || change.height != height);
  if (res)
    change.resolution = std::clamp(static_cast<float>(res->get<double>()), doc::MIN_RESOLUTION, doc::MAX_RESOLUTION);
  // Settles "automatic": the sharper bicubic (4) when neither side grows, otherwise
  // preserveDetails (7). From 400 x 300 to 200 x 400 one side grows, so it is 7.
  if (code == 10) code = change.width <= width && change.height <= height ? 4 : 7;
  change.method = code;
  return change;
}

EngineResult<Value> image_size(Session& session, const Value& params) {
  constexpr std::string_view ID = "image.imageSize";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& doc = state->document();
  const double w = doc.size.width, h = doc.size.height;
  auto change = size_change(doc.size.width, doc.size.height, doc.resolution_dpi, params);
  if (!change) return fail(std::move(change.error()));
  const std::uint32_t nw = change->width, nh = change->height;
  // The budget is checked before the edit is opened, and just when pixels will be made; a change
  // of resolution alone skips it.
  if (change->resamples) {
    if (auto ok = canvas_change::check_resample_budget(
            ID, doc.mode, doc.depth, nw, nh, ", or turn Resample off to change only the resolution");
        !ok) {
      return fail(std::move(ok.error()));
    }
    // Uses the rounded sides, so the samplers follow the same factors as the pixels.
    session.pending_sampler_transform = geom::Affine::scale(nw / std::max(w, 1.0), nh / std::max(h, 1.0));
  }
  const std::optional<float> resolution = change->resolution;
  const std::uint8_t code = change->method;
  auto done = session.edit("Image Size", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Set before the resample, so the layers' geometry is transformed with the new resolution
    // already in place.
    if (resolution) {
      d.resolution_dpi = *resolution;
      d.resolution_given = true;
    }
    if (code != 8) return resample_doc(d, nw, nh, code);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // Fetched again after the edit instead of trusting the reference taken before it.
  const doc::Document& after = session.active_doc()->document();
  return Value{{"width", after.size.width}, {"height", after.size.height}};
}

EngineResult<Value> canvas_size(Session& session, const Value& params) {
  constexpr std::string_view ID = "image.canvasSize";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& doc = state->document();
  const double w = doc.size.width, h = doc.size.height;
  const Value* rel = engine::params::member(params, "relative");
  const bool relative = rel && rel->is_boolean() && rel->get<bool>();
  const Value* wv = number_member(params, "width");
  const Value* hv = number_member(params, "height");
  // In a relative request the number is a change to the side, otherwise the side itself; a side
  // that is not given stays as it is.
  const double W = relative ? w + (wv ? wv->get<double>() : 0) : wv ? wv->get<double>() : w;
  const double H = relative ? h + (hv ? hv->get<double>() : 0) : hv ? hv->get<double>() : h;
  for (auto [key, given, side] : {std::tuple{"width", wv, W}, std::tuple{"height", hv, H}}) {
    if (!given) continue;
    // Checks the resulting side but also passes the number asked for, so that the message for a
    // relative change can explain how the side came about.
    if (auto possible = possible_side(ID, key, side, given->get<double>(), "canvas", given == hv); !possible)
      return fail(std::move(possible.error()));
  }
  const std::uint32_t nw = side_of(W), nh = side_of(H);
  struct Anchor {
    std::string_view name;
    double fx, fy;
  };
  static constexpr Anchor ANCHORS[] = {{"topLeft", 0, 0},    {"top", 0.5, 0},      {"topRight", 1, 0},
                                       {"left", 0, 0.5},     {"center", 0.5, 0.5}, {"right", 1, 0.5},
                                       {"bottomLeft", 0, 1}, {"bottom", 0.5, 1},   {"bottomRight", 1, 1}};
  // The centre, unless the request names another anchor.
  Anchor anchor = ANCHORS[4];
  if (const Value* a = engine::params::member(params, "anchor"); a && a->is_string()) {
    const auto it = std::ranges::find(ANCHORS, std::string_view(a->get_ref<const std::string&>()), &Anchor::name);
    if (it == std::end(ANCHORS)) {
      return fail(bad(ID, "`anchor` must be one of topLeft|top|topRight|left|center|right|bottomLeft|bottom|bottomRight"));
    }
    anchor = *it;
  }
  // How far the old picture moves within the new canvas. Going from 100 to 160 wide, the centre
  // anchor gives 30 and a right one 60; shrinking gives negative offsets, which push pixels past
  // the edge.
  const auto dx = static_cast<std::int32_t>(std::round((nw - w) * anchor.fx));
  const auto dy = static_cast<std::int32_t>(std::round((nh - h) * anchor.fy));
  // The extension colour.
  raster::Rgba colour = background_of(session);
  // A word not listed here leaves the tool's background colour in place.
  if (const Value* e = engine::params::member(params, "extensionColor"); e && e->is_string()) {
    const std::string& text = e->get_ref<const std::string&>();
    if (text == "transparent") {
      colour = {0, 0, 0, 0};
    } else if (text == "white") {
      colour = {1, 1, 1, 1};
    } else if (text == "black") {
      colour = {0, 0, 0, 1};
    } else if (text == "foreground") {
      const auto& f = session.tools.foreground;
      colour = {f[0], f[1], f[2], 1};
    } else if (!text.empty() && text[0] == '#') {
      // Skips leading # signs, however many there are; a text of nothing else leaves no digits and
      // so gives black.
      const std::string_view hex = std::string_view(text).substr(text.find_first_not_of('#') == std::string::npos
                                                                     ? text.size()
                                                                     : text.find_first_not_of('#'));
      for (std::size_t i = 0; i < 3; ++i) {
        float v = 0;
        // A pair that is missing or not hexadecimal counts as 0: "#ff" gives pure red, and
        // "#ff8000" gives 1, about 0.5 and 0.
        if (hex.size() >= 2 * i + 2) {
          const std::string_view pair = hex.substr(2 * i, 2);
          if (std::isxdigit(static_cast<unsigned char>(pair[0])) && std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            v = static_cast<float>(std::stoi(std::string(pair), nullptr, 16)) / 255.0f;
          }
        }
        colour[i] = v;
      }
      colour[3] = 1;
    }
  }
  session.pending_sampler_transform = geom::Affine::translate(dx, dy);
  // Copied before the edit, which overwrites the document's size; the tests and the rectangle
  // below need the old one.
  const std::uint32_t ow = doc.size.width, oh = doc.size.height;
  auto done = session.edit("Canvas Size", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    if (auto moved = canvas_change::translate_doc(d, ID, dx, dy); !moved) return moved;
    d.size = {nw, nh};
    const doc::Document snapshot = d;
    if (auto drawn = canvas_change::refresh(snapshot, d.layers, false); !drawn) return drawn;
    // Other layers stay transparent on the new ground; just a Background gets painted.
    if (!canvas_change::has_background(d)) return {};
    doc::Layer& bottom = d.layers.front();
    if (colour[3] == 0) {
      // A Background that gains transparent ground turns into an ordinary layer, with a new name
      // and its transparency and position unlocked. One that merely shrinks stays a Background.
      if (nw > ow || nh > oh) {
        bottom.name = base::SharedText("Layer 0");
        bottom.locks.transparency = false;
        bottom.locks.position = false;
      }
    } else {
      const auto sat = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, I32_MIN, I32_MAX)); };
      // The old canvas in new coordinates, clamped to 32 bits; what lies outside it is painted
      // with the extension colour.
      const geom::Rect keep{dx, dy, sat(std::int64_t{ow} + dx), sat(std::int64_t{oh} + dy)};
      paint_around(*bottom.content.raster(), keep, canvas_of(d), engine::params::document_color(d, colour));
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"width", nw}, {"height", nh}, {"offset", Value::array({dx, dy})}};
}

// Settles the rectangle, the target and the angle, and then hands over to rotated_crop or runs
// crop_body as a single edit. A complete explicit rectangle wins over the selection.
EngineResult<Value> crop(Session& session, const Value& params) {
  CropRequest req;
  // A value of another type is passed over here and leaves the default true, whereas contentAware
  // below refuses one.
  if (const Value* v = engine::params::member(params, "deleteCroppedPixels"); v && v->is_boolean()) {
    req.delete_cropped = v->get<bool>();
  }
  if (const Value* v = engine::params::member(params, "contentAware"); v && !v->is_null()) {
    if (!v->is_boolean()) return fail(bad(CROP, fmt::format("`contentAware` must be true or false, not {}", engine::params::compact(*v))));
    req.content_aware = v->get<bool>();
  }
  std::optional<std::int32_t> xywh[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Value* v = number_member(params, keys[i]);
    if (!v) continue;
    const double r = std::round(v->get<double>());
    // Negated so that a value that is not a number fails it as well.
    if (!(r >= static_cast<double>(I32_MIN) && r <= static_cast<double>(I32_MAX))) {
      return fail(bad(CROP, fmt::format("`{}` = {} is outside the 32-bit coordinate range", keys[i], base::format_number(r))));
    }
    xywh[i] = static_cast<std::int32_t>(r);
  }
  std::optional<geom::Rect> explicit_rect;
  // All four are needed, with a positive width and height. Otherwise none of them is used, and the
  // crop falls back to the selection.
  if (xywh[0] && xywh[1] && xywh[2] && xywh[3] && *xywh[2] > 0 && *xywh[3] > 0) {
    // Widened to 64 bits so that x + w and y + h can be tested against the limit without
    // overflowing first.
    const std::int64_t x = *xywh[0], y = *xywh[1], w = *xywh[2], h = *xywh[3];
    if (w > doc::MAX_CANVAS_SIDE || h > doc::MAX_CANVAS_SIDE)
      return fail(bad(CROP, fmt::format("{} x {} exceeds the {} px limit per side", w, h, doc::MAX_CANVAS_SIDE)));
    if (x + w > I32_MAX) return fail(bad(CROP, fmt::format("`x` + `width` = {} is outside the 32-bit coordinate range", x + w)));
    if (y + h > I32_MAX) return fail(bad(CROP, fmt::format("`y` + `height` = {} is outside the 32-bit coordinate range", y + h)));
    explicit_rect = geom::Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + w),
                               static_cast<std::int32_t>(y + h)};
  }
  auto target = crop_target(params);
  if (!target) return fail(std::move(target.error()));
  req.target = *target;
  if (req.target.has_target) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const doc::Document& d = state->document();
    // Asked before the edit, so a target size that would take too much is refused before the
    // picture is cut.
    if (auto ok = canvas_change::check_resample_budget(CROP, d.mode, d.depth, req.target.width,
                                                       req.target.height, "");
        !ok) {
      return fail(std::move(ok.error()));
    }
  }
  auto angle = crop_angle(params);
  if (!angle) return fail(std::move(angle.error()));
  if (*angle) {
    if (!explicit_rect) return fail(bad(CROP, "an `angle` needs an explicit `x`, `y`, `width` and `height`"));
    req.rect = *explicit_rect;
    // Without an active document the check is skipped, and rotated_crop reports the missing
    // document.
    if (const engine::DocState* state = session.active_doc()) {
      if (auto kept = crop_keeps_something(state->document(), req, **angle); !kept)
        return fail(std::move(kept.error()));
    }
    return rotated_crop(session, req, **angle);
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (explicit_rect) {
    req.rect = *explicit_rect;
    if (auto kept = crop_keeps_something(state->document(), req, 0); !kept)
      return fail(std::move(kept.error()));
  } else if (state->document().selection) {
    // Clipped to the canvas, so a crop by selection never extends the picture.
    req.rect = state->document().selection->content_bounds().intersect(canvas_of(state->document()));
  }
  // Also catches the case of neither a rectangle nor a selection, as req.rect then still has its
  // starting value.
  if (req.rect.is_empty()) return fail(EngineError::failed("nothing to crop: pass x/y/width/height or make a selection"));
  // Samplers move with the cut and are not scaled by a target-size resample.
  // In doubles: an origin at the edge of the 32-bit range has no negation in it.
  session.pending_sampler_transform =
      geom::Affine::translate(-static_cast<double>(req.rect.x0), -static_cast<double>(req.rect.y0));
  const raster::Rgba background = background_of(session);
  auto done = session.edit("Crop", [&](doc::Document& d, std::optional<doc::LayerId>& active) {
    return crop_body(d, active, req, engine::params::document_color(d, background), std::nullopt);
  });
  if (!done) {
    // The edit failed, so its transform must not linger and move the samplers of a later edit.
    session.pending_sampler_transform.reset();
    return fail(std::move(done.error()));
  }
  return crop_result(session, Value{{"x", req.rect.x0}, {"y", req.rect.y0}, {"width", req.rect.width()},
                                    {"height", req.rect.height()}});
}

// Pixels of a band of the composite that Trim reads at a time.
constexpr std::uint64_t TRIM_BAND_PIXELS = std::uint64_t{1} << 20;

// Finds the smallest rectangle around the pixels that differ from the chosen basis and cuts the
// document to it. The composite is rendered band by band, the rows of a band are searched in
// parallel, and the bounds found are merged after each band.
EngineResult<Value> trim(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const geom::Rect canvas = canvas_of(d);
  enum class Basis { Transparent, TopLeft, BottomRight } basis = Basis::Transparent;
  if (const Value* b = engine::params::member(params, "basedOn"); b && b->is_string()) {
    const std::string& s = b->get_ref<const std::string&>();
    basis = s == "topLeft" ? Basis::TopLeft : s == "bottomRight" ? Basis::BottomRight : Basis::Transparent;
  }
  // The composite is read a band of whole tile rows at a time, never held whole.
  const std::int32_t rows = compose::band_rows(canvas.width(), TRIM_BAND_PIXELS);
  if (auto room = engine::allocation::admit_bytes(std::uint64_t{canvas.width()} * static_cast<std::uint64_t>(rows) *
                                                      sizeof(raster::Rgba),
                                                  "Trim");
      !room)
    return fail(std::move(room.error()));
  const compose::pattern::PreparedPatterns patterns(d);
  const compose::Ctx ctx = compose::Ctx::for_doc(d, patterns);
  compose::Buffer buf;
  const auto band_at = [&](std::int64_t y) {
    // The last band stops at the bottom of the canvas and may be shorter than the others.
    return geom::Rect{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                      static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + rows))};
  };
  const auto render = [&](const geom::Rect& band) -> EngineResult<void> {
    if (auto done = compose::render_tiled_into(d, band, 256, ctx, buf); !done)
      return fail(EngineError::failed(done.error().message()));
    return {};
  };
  raster::Rgba ref{0, 0, 0, 0};
  // Half of one 8-bit step of 1/255.
  constexpr float TOL = 1.0f / 510.0f;
  const auto content = [&](const raster::Rgba& p) {
    if (basis == Basis::Transparent) return p[3] > 0;
    const float a = p[3], ra = ref[3];
    // Colours are weighted by alpha before they are compared, so two fully transparent pixels
    // match whatever colour they hold.
    return !(std::abs(a - ra) <= TOL && std::abs(p[0] * a - ref[0] * ra) <= TOL &&
             std::abs(p[1] * a - ref[1] * ra) <= TOL && std::abs(p[2] * a - ref[2] * ra) <= TOL &&
             std::abs(a * a - ra * ra) <= TOL);
  };
  // The bounds of the content found, a share of each band's rows to every worker.
  struct Found {
    // The starting values are neutral for min and max, so an empty share can be merged without a
    // test, and x1 still at -1 means that nothing was found.
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = x0, x1 = -1, y1 = -1;
    void add(const Found& o) {
      x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
  };
  const std::size_t bw = canvas.width();
  const std::int64_t height = canvas.is_empty() ? 0 : canvas.height();
  // Rounded up, so a partial band at the end is counted: 1000 rows in bands of 256 make 4.
  const std::int64_t bands = (height + rows - 1) / rows;
  // Four shares per worker even out the load when some rows take longer to search than others;
  // there is always at least one.
  std::vector<Found> shares(std::max<std::size_t>(1, 4 * base::worker_count()));
  Found found;
  // From the band that holds the reference pixel: the top one for the top left, the bottom one for
  // the bottom right.
  const bool upward = basis == Basis::BottomRight;
  for (std::int64_t k = 0; k < bands; ++k) {
    const geom::Rect band = band_at(canvas.y0 + (upward ? bands - 1 - k : k) * rows);
    if (auto done = render(band); !done) return fail(std::move(done.error()));
    // Must happen before the rows are searched, since `content` compares against it. The band
    // order puts the reference pixel first or last in the first band rendered.
    if (k == 0 && basis != Basis::Transparent) ref = upward ? buf.pixels.back() : buf.pixels.front();
    const std::size_t band_height = band.height();
    const std::size_t parts = std::min(shares.size(), band_height);
    base::parallel_for(parts, [&](std::size_t part) {
      Found share;
      // Splits the rows without gaps or overlap: 10 rows in 4 parts give 0…2, 2…5, 5…7 and 7…10.
      for (std::size_t r = band_height * part / parts; r < band_height * (part + 1) / parts; ++r) {
        const raster::Rgba* row = buf.pixels.data() + r * bw;
        std::size_t first = 0;
        while (first < bw && !content(row[first])) ++first;
        if (first == bw) continue;
        // The backward search needs no lower limit: row[first] is content, so it stops there at
        // the latest.
        std::size_t end = bw;
        while (!content(row[end - 1])) --end;
        const std::int32_t y = band.y0 + static_cast<std::int32_t>(r);
        share.add({static_cast<std::int32_t>(first), y, static_cast<std::int32_t>(end), y + 1});
      }
      // Stored even when the share is empty, which clears what the previous band left in this
      // slot.
      shares[part] = share;
    });
    for (std::size_t part = 0; part < parts; ++part) found.add(shares[part]);
  }
  std::int32_t x0 = found.x0, y0 = found.y0, x1 = found.x1, y1 = found.y1;
  // Happens when the whole picture matches the basis, for example one that is fully transparent.
  if (x1 < 0) return fail(EngineError::failed("nothing to trim to"));
  // A side is left untrimmed only when the request sets it to false; missing or of another type,
  // it is trimmed.
  const auto kept = [&](std::string_view key) {
    const Value* v = engine::params::member(params, key);
    return v && v->is_boolean() && !v->get<bool>();
  };
  if (kept("left")) x0 = 0;
  if (kept("top")) y0 = 0;
  if (kept("right")) x1 = canvas.x1;
  if (kept("bottom")) y1 = canvas.y1;
  const geom::Rect rect{x0, y0, x1, y1};
  session.pending_sampler_transform = geom::Affine::translate(-x0, -y0);
  const raster::Rgba background = background_of(session);
  auto done = session.edit("Trim", [&](doc::Document& doc, std::optional<doc::LayerId>&) {
    // Cuts with delete_cropped set, so pixels outside the rectangle do not survive beyond the new
    // edge.
    return crop_doc(doc, "image.trim", rect, true, engine::params::document_color(doc, background));
  });
  if (!done) {
    session.pending_sampler_transform.reset();
    return fail(std::move(done.error()));
  }
  return Value{{"x", x0}, {"y", y0}, {"width", x1 - x0}, {"height", y1 - y0}};
}

EngineResult<Value> convert_depth(Session& session, color::SampleType target) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Already at that depth: succeeds without opening an edit, so the history gains no empty step.
  if (state->document().depth == target) return Value();
  auto done = session.edit("Bit Depth", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    return canvas_change::change_depth(d, target);
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Adds a copy of the active document to the session, either with its layers or flattened into a
// single Background, and leaves the source as it is.
EngineResult<Value> duplicate(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& source = state->document();
  doc::Document copy = source;
  // The copied id still belongs to the source, so the new document draws one of its own.
  copy.id = doc::draw_id();
  const Value* name = engine::params::member(params, "name");
  const std::string new_name = name && name->is_string() ? name->get<std::string>()
                                                         : fmt::format("{} copy", std::string_view(source.name));
  copy.name = base::SharedText(new_name);
  const Value* merged = engine::params::member(params, "mergedOnly");
  if (merged && merged->is_boolean() && merged->get<bool>()) {
    const color::PixelFormat format = doc::layer_format(copy);
    // Composited while the copy still has its layers; they are cleared only after this has
    // succeeded.
    auto flat = compose::composite_to_surface(copy, canvas_of(copy), format, std::nullopt);
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    flat->prune();
    copy.layers.clear();
    copy.layers.push_back(doc::Layer("Background", doc::LayerContent(std::move(*flat))));
    // Comps, the remembered states and the variables were set up for the layers just removed, so
    // they are emptied along with them.
    copy.layer_comps.clear();
    copy.last_applied_comp.reset();
    copy.last_document_state.reset();
    copy.variables = {};
  }
  canvas_change::reidentify_copied_layers(copy);
  // The copy is moved into the session here, which is why the reply takes its name from new_name
  // and not from the copy.
  const std::size_t index = session.add_document(std::move(copy), std::nullopt);
  return Value{{"document", index}, {"name", new_name}};
}

}  // namespace ostrel::cmds::image_cmds
