/*
 * Carries a document through changes of its canvas: pixels, geometry and cached drawings are
 * handled in separate passes. for_each_surface reaches the pixel surfaces inside the layer tree,
 * transform_layer_geometry and transform_doc_marks map what is stored as coordinates, and refresh
 * redraws caches that depend on the canvas. The passes must be given the same transform or pixels
 * and geometry drift apart; translate_doc shows the order, with a range check before anything
 * moves. It doesn't refresh, which is left to its caller.
 */
#include "ostrel/canvas_change/canvas_change.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "ostrel/algo/remap.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::canvas_change {
namespace {

// Counts the colour channels of the mode plus one for alpha. Bitmap and Duotone count as grey, and
// Indexed and Multichannel as RGB, the same grouping refresh uses for its pixel format.
std::uint32_t samples_for_budget(color::ColorMode mode) {
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Grayscale:
    case color::ColorMode::Duotone:
      return 2;
    case color::ColorMode::Cmyk:
      return 5;
    default:
      return 4;
  }
}

std::uint32_t bytes_per_sample(color::SampleType t) {
  switch (t) {
    case color::SampleType::U8:
      return 1;
    case color::SampleType::U16:
      return 2;
    case color::SampleType::F32:
      return 4;
  }
  return 4;
}

constexpr double ZERO = 1e-9;
// Edges are held within -2^30 and 2^30 - 1, so the width or height between two of them is at most
// 2147483647 and still fits 32 bits.
constexpr double LIMIT = 1073741824.0;  // 2^30

std::int32_t edge(double v) {
  // Halves away from zero, as std::round does.
  const double r = std::round(v);
  // The negated comparison is also true for NaN, which thus becomes the lower limit instead of
  // reaching the integer cast.
  if (!(r >= -LIMIT)) return static_cast<std::int32_t>(-LIMIT);
  return static_cast<std::int32_t>(std::min(r, LIMIT - 1));
}

// The offset is a vector, not a position, so only the linear part of the matrix applies and a
// plain translation leaves the gradient unchanged. Other kinds of fill are left as they are.
void map_gradient(doc::Fill& fill, const geom::Affine& a) {
  auto* g = std::get_if<doc::GradientFill>(&fill.variant());
  if (!g) return;
  g->angle = map_angle(g->angle, a);
  const auto& m = a.m;
  const double ox = g->offset.first, oy = g->offset.second;
  g->offset = {static_cast<float>(m[0] * ox + m[2] * oy), static_cast<float>(m[1] * ox + m[3] * oy)};
}

bool fits(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The sums are made in 64 bits so that they can't wrap before the range test. A surface without
// content has nothing to push out of range and passes.
bool movable(const raster::Surface& s, std::int64_t dx, std::int64_t dy) {
  const geom::Rect b = s.content_bounds();
  if (b.is_empty()) return true;
  return fits(b.x0 + dx) && fits(b.x1 + dx) && fits(b.y0 + dy) && fits(b.y1 + dy);
}

}  // namespace

// Walks the tree depth first; within a layer the mask comes first, then the fill cache, then the
// content. The flag handed to visit is true for masks, including a smart object's filter mask, and
// false for colour surfaces and caches. Alpha channels, the Quick Mask and the selection belong to
// the document, so callers handle them separately.
void for_each_surface(std::vector<doc::Layer>& layers, bool include_masks,
                      base::FunctionRef<void(raster::Surface&, bool)> visit) {
  for (doc::Layer& layer : layers) {
    if (include_masks && layer.mask) visit(layer.mask->surface, true);
    if (layer.fill_cache) visit(layer.fill_cache->surface, false);
    if (auto* pixels = layer.content.raster()) {
      visit(*pixels, false);
    } else if (auto* group = layer.content.group()) {
      for_each_surface(group->children, include_masks, visit);
    } else if (auto* shape = layer.content.shape()) {
      if (shape->cache) visit(*shape->cache, false);
    } else if (auto* smart = layer.content.smart()) {
      if (smart->cache) visit(*smart->cache, false);
      if (include_masks && smart->filter_mask) visit(smart->filter_mask->surface, true);
    } else if (auto* text = layer.content.text()) {
      if (text->cache) visit(*text->cache, false);
    }
  }
}

// A group is visited before its children, and its content is read only after visit returns, so
// changes the visitor makes to the group are what the walk follows.
void for_each_layer(std::vector<doc::Layer>& layers, base::FunctionRef<void(doc::Layer&)> visit) {
  for (doc::Layer& layer : layers) {
    visit(layer);
    if (auto* group = layer.content.group()) for_each_layer(group->children, visit);
  }
}

void remap_pixels(std::vector<doc::Layer>& layers, base::FunctionRef<PixelPos(PixelPos)> map) {
  // The maps of turns and flips are signed permutations: three probes recover the matrix, which the
  // remapper then applies tile by tile instead of asking the callback per pixel.
  const PixelPos o = map({0, 0}), ex = map({1, 0}), ey = map({0, 1});
  // The callback reads old pixels for new ones; remap_surface writes old pixels to new places, so
  // the permutation is inverted (its transpose, since it is orthogonal).
  const std::int64_t a = ex.x - o.x, b = ey.x - o.x, c = ex.y - o.y, d = ey.y - o.y;
  algo::remap::PixelMap inv{a, c, 0, b, d, 0};
  // The offset sends the old pixel that the callback reads for (0, 0) back to (0, 0). For a
  // horizontal flip 100 pixels wide, o is (99, 0), a is -1 and d is 1, so x0 becomes 99 and old
  // column 30 lands in column 69.
  inv.x0 = -(a * o.x + c * o.y);
  inv.y0 = -(b * o.x + d * o.y);
  for_each_surface(layers, true, [&](raster::Surface& s, bool) { s = algo::remap::remap_surface(s, inv); });
}

// Angles run counterclockwise while y grows downwards, hence the negated sine here and the negated
// ny in atan2. The direction is sent through the linear part and measured again: 30 degrees under
// a horizontal flip gives 150. A direction the matrix collapses to nothing keeps its old angle.
float map_angle(float degrees, const geom::Affine& affine) {
  const auto& m = affine.m;
  const double t = static_cast<double>(degrees) * std::numbers::pi / 180.0;
  const double x = std::cos(t), y = -std::sin(t);
  const double nx = m[0] * x + m[2] * y, ny = m[1] * x + m[3] * y;
  if (std::abs(nx) < ZERO && std::abs(ny) < ZERO) return degrees;
  double angle = std::atan2(-ny, nx) * 180.0 / std::numbers::pi;
  const double whole = std::round(angle);
  // Snapping removes the floating-point residue of quarter turns and flips. It comes before the
  // wrap so that a value a hair above -180 also ends as 180, keeping results above -180 and up to
  // 180.
  if (std::abs(angle - whole) < 1e-6) angle = whole;
  if (angle <= -180) angle += 360;
  return static_cast<float>(angle);
}

// Returns the upright box around the four mapped corners, so a turn by an odd angle enlarges the
// rectangle. An empty rectangle comes back unchanged, not even moved.
geom::Rect map_rect(const geom::Affine& a, const geom::Rect& r) {
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return r;
  const geom::Point corners[4] = {a.apply({double(r.x0), double(r.y0)}), a.apply({double(r.x1), double(r.y0)}),
                                  a.apply({double(r.x1), double(r.y1)}), a.apply({double(r.x0), double(r.y1)})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const geom::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {edge(x0), edge(y0), edge(x1), edge(y1)};
}

// Maps coordinates only; surfaces are the caller's to move. With moves_content false, linked
// vector masks, text, shape outlines and smart objects stay put, while unlinked vector masks, the
// effects reference, artboard rectangles and gradients still follow the transform.
void transform_layer_geometry(doc::Layer& layer, const geom::Affine& affine, bool moves_content, double resolution) {
  if (layer.vector_mask && (moves_content || !layer.vector_mask->linked)) {
    layer.vector_mask->path = layer.vector_mask->path.transform(affine);
  }
  if (layer.effects.reference) layer.effects.reference = affine.apply(*layer.effects.reference);
  if (layer.fill_cache) {
    if (!moves_content) {
      // The pixels of this cache no longer match the gradient mapped below, so it is dropped. When
      // the content moves, the fill recorded with the cache is mapped like the layer's own
      // instead.
      layer.fill_cache.reset();
    } else {
      map_gradient(layer.fill_cache->fill, affine);
    }
  }
  if (auto* group = layer.content.group()) {
    if (group->artboard) group->artboard->rect = map_rect(affine, group->artboard->rect);
    for (doc::Layer& child : group->children) transform_layer_geometry(child, affine, moves_content, resolution);
  } else if (auto* fill = layer.content.fill()) {
    map_gradient(*fill, affine);
  } else if (auto* text = layer.content.text()) {
    if (moves_content) {
      text->transform = text->transform.then(affine);
      // The stored Photoshop type data is rebuilt by the text layer's own refresh, which lays the
      // text out again at the new transform.
    }
  } else if (auto* shape = layer.content.shape()) {
    if (shape->fill) map_gradient(*shape->fill, affine);
    if (moves_content) vector::transform_shape(*shape, affine);
  } else if (layer.content.smart()) {
    if (moves_content) engine::services().transform_smart(layer, affine);
  }
}

void transform_doc_marks(doc::Document& document, const geom::Affine& affine) {
  for (doc::vector::NamedPath& saved : document.paths) saved.path = saved.path.transform(affine);
  if (document.work_path) document.work_path = document.work_path->transform(affine);
  for (doc::analysis::Note& note : document.notes) {
    note.position = affine.apply(note.position);
    const auto& p = note.popup;
    const geom::Point c[4] = {affine.apply({p[0], p[1]}), affine.apply({p[2], p[1]}), affine.apply({p[2], p[3]}),
                              affine.apply({p[0], p[3]})};
    double x0 = c[0].x, x1 = x0, y0 = c[0].y, y1 = y0;
    for (const geom::Point& q : c) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    note.popup = {x0, y0, x1, y1};
  }
  for (doc::analysis::CountGroup& group : document.measurement.count_groups) {
    for (geom::Point& p : group.points) p = affine.apply(p);
  }
  if (auto& ruler = document.measurement.ruler) {
    ruler->start = affine.apply(ruler->start);
    ruler->end = affine.apply(ruler->end);
    if (ruler->protractor) ruler->protractor = affine.apply(*ruler->protractor);
  }
  for (doc::slices::Slice& slice : document.slices.list) {
    // Only user slices carry a rectangle to map here; slices of other origins are passed over.
    if (slice.origin == doc::slices::SliceOrigin::User) slice.rect = map_rect(affine, slice.rect);
  }

  // A point maps to x' = a*x + c*y + e and y' = b*x + d*y + f. A guide stores one coordinate, so
  // it survives only when the other one has no influence on the result.
  const auto& [a, b, c, d, e, f] = affine.m;
  doc::Guides& guides = document.guides;
  if (std::abs(b) < ZERO && std::abs(c) < ZERO) {
    for (double& y : guides.horizontal) y = d * y + f;
    for (double& x : guides.vertical) x = a * x + e;
  } else if (std::abs(a) < ZERO && std::abs(d) < ZERO) {
    // A quarter turn swaps the two kinds, so both lists are taken out before either is written.
    // Turning a canvas 600 high clockwise has c = -1 and e = 600: the horizontal guide at y 100
    // becomes a vertical one at x 500.
    std::vector<double> vertical = std::move(guides.horizontal);
    std::vector<double> horizontal = std::move(guides.vertical);
    for (double& y : vertical) y = c * y + e;
    for (double& x : horizontal) x = b * x + f;
    guides.vertical = std::move(vertical);
    guides.horizontal = std::move(horizontal);
  } else {
    // Under any other transform the guides would be slanted, which a single coordinate can't
    // express, so they are removed.
    guides.horizontal.clear();
    guides.vertical.clear();
  }
}

// Redraws shapes and text, and with full also smart objects; raster, fill and adjustment layers
// are left alone. The snapshot supplies mode, depth, size and patterns, and callers pass a copy
// because the layers change during the walk. The first shape or text error other than in a smart
// object ends it, with the layers before it already redrawn.
engine::EngineResult<void> refresh(const doc::Document& snapshot, std::vector<doc::Layer>& layers,
                                   bool full) {
  color::ColorMode mode = snapshot.mode;
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Duotone: mode = color::ColorMode::Grayscale; break;
    case color::ColorMode::Indexed:
    case color::ColorMode::Multichannel: mode = color::ColorMode::Rgb; break;
    default: break;
  }
  const color::PixelFormat format{mode, snapshot.depth, true};
  constexpr std::uint32_t MAX = std::numeric_limits<std::int32_t>::max();
  const geom::Rect clip{0, 0, static_cast<std::int32_t>(std::min(snapshot.size.width, MAX)),
                        static_cast<std::int32_t>(std::min(snapshot.size.height, MAX))};
  const vector::pattern::PreparedPatterns patterns(snapshot);
  const color::light::ColorIntake colors = doc::color_intake(snapshot);
  for (doc::Layer& layer : layers) {
    if (auto* shape = layer.content.shape()) {
      shape->cache = vector::render_shape(*shape, format, clip, &patterns, colors);
    } else if (auto* group = layer.content.group()) {
      if (auto done = refresh(snapshot, group->children, full); !done) return done;
    } else if (layer.content.text()) {
      // A type layer's cache holds the text as far as the canvas shows it: a new canvas shows
      // another part.
      if (auto laid = engine::services().refresh_text(snapshot, layer); !laid) return laid;
    } else if (!full) {
      continue;
    } else if (layer.content.smart()) {
      // A smart object that cannot be drawn again keeps what it has; the canvas change goes on.
      doc::Document context = snapshot;
      if (doc::Layer* there = context.layer_mut(layer.id)) {
        *there = layer;
        if (auto drawn = engine::services().refresh_smart(context, layer.id); drawn && *drawn) {
          layer = *context.layer_mut(layer.id);
        }
      }
    }
  }
  return {};
}

// Checks all surfaces first and moves them only if each one fits, so a refusal leaves the document
// untouched. Content ending at x 2147483000 can't move by 1000, as 2147484000 exceeds 2147483647.
// Masks move whether linked or not, because the whole document shifts; the canvas size stays.
engine::EngineResult<void> translate_doc(doc::Document& document, std::string_view command_id, std::int32_t dx,
                                         std::int32_t dy) {
  if (dx == 0 && dy == 0) return {};
  bool ok = true;
  const auto check = [&](raster::Surface& s, bool) { ok = ok && movable(s, dx, dy); };
  for_each_surface(document.layers, true, check);
  for (doc::AlphaChannel& channel : document.channels) check(channel.surface, true);
  if (document.quick_mask) check(document.quick_mask->surface, true);
  if (document.selection) check(*document.selection, true);
  if (!ok) {
    return std::unexpected(engine::EngineError::invalid_params(
        std::string(command_id), "moving the document by (" + std::to_string(dx) + ", " + std::to_string(dy) +
                                     ") would push its pixels outside the 32-bit coordinate range"));
  }
  // Every surface moves at once beside the document as it was.
  const raster::tile_budget::Together together;
  const auto move = [&](raster::Surface& s, bool) { s = s.translated(dx, dy, s.content_bounds()); };
  for_each_surface(document.layers, true, move);
  for (doc::AlphaChannel& channel : document.channels) move(channel.surface, true);
  if (document.quick_mask) move(document.quick_mask->surface, true);
  if (document.selection) move(*document.selection, true);
  const geom::Affine shift = geom::Affine::translate(dx, dy);
  for (doc::Layer& layer : document.layers) {
    transform_layer_geometry(layer, shift, true, document.resolution_dpi);
  }
  transform_doc_marks(document, shift);
  return {};
}

// New ids are drawn for the entire tree before any reference is followed, since a comp or variable
// may name any layer. An id that no layer carries is kept, and if two layers shared an id,
// references go to the first one visited.
void reidentify_copied_layers(doc::Document& document) {
  std::unordered_map<doc::LayerId, doc::LayerId> moved;
  for_each_layer(document.layers, [&](doc::Layer& layer) {
    const doc::LayerId fresh = doc::LayerId::draw();
    moved.try_emplace(layer.id, fresh);
    layer.id = fresh;
  });
  const auto follow = [&](doc::LayerId& id) {
    if (const auto it = moved.find(id); it != moved.end()) id = it->second;
  };
  for (doc::LayerComp& comp : document.layer_comps) {
    for (doc::CompLayerState& state : comp.states) follow(state.layer);
  }
  if (document.last_document_state) {
    for (doc::CompLayerState& state : document.last_document_state->states) follow(state.layer);
  }
  for (auto& def : document.variables.defs) follow(def.layer);
}

// The first entry of the layer list is the bottom one.
bool has_background(const doc::Document& document) {
  if (document.layers.empty()) return false;
  const doc::Layer& bottom = document.layers.front();
  return bottom.content.raster() && bottom.locks.transparency && bottom.locks.position && !bottom.clipped;
}

engine::EngineResult<void> check_resample_budget(std::string_view id, color::ColorMode mode,
                                                 color::SampleType depth, std::uint32_t width,
                                                 std::uint32_t height, std::string_view suffix) {
  constexpr std::uint64_t BUDGET = std::uint64_t{1} << 33;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t bpp = std::uint64_t{samples_for_budget(mode)} * bytes_per_sample(depth);
  // The division tests for overflow before the product is formed. At 40000 x 30000, RGB with 8
  // bits needs 4.8 billion bytes and passes the limit of 8589934592, while 16 bits needs 9.6
  // billion and is refused. Exactly the limit is still allowed.
  const bool over = pixels > std::numeric_limits<std::uint64_t>::max() / bpp || pixels * bpp > BUDGET;
  if (!over) return {};
  return engine::fail(engine::params::bad(
      id,
      fmt::format("{} x {} px is {} megapixels; resampling at this bit depth is limited to {} megapixels. "
                  "Choose a smaller size{}",
                  width, height, pixels / 1'000'000, BUDGET / bpp / 1'000'000, suffix)));
}

}  // namespace ostrel::canvas_change
