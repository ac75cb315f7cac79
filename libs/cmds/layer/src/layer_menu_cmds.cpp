// The Layer menu's mask, matting, smart-object, content-options and export commands.
#include "layer_menu_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "layer_multi_cmds.hpp"
#include "ostrel/algo/matting/decontaminate.hpp"
#include "ostrel/algo/segment/subject.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::layer_menu_cmds {

using namespace engine;
using base::json::Value;
using doc::LayerId;
using doc::LayerKind;
using geom::Rect;
using raster::Rgba;
using raster::Surface;

namespace {

using Enabled = std::expected<void, std::string>;

// ---- Enabled predicates ----

std::expected<const doc::Layer*, std::string> active(const Session& session) {
  // Resolves the active layer for the predicates below and passes the reason on as text. The
  // dereference of active_doc() relies on active_layer_of having succeeded first.
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(id.error());
  const doc::Layer* layer = session.active_doc()->document().layer(*id);
  if (!layer) return std::unexpected(std::string("no active layer"));
  return layer;
}

// Accepts raster layers alone; other kinds are refused with a phrase naming what the layer is.
// Commands bound with this predicate may still receive a `layer` parameter, so their handlers
// fetch the pixels through paint_surface, which can refuse as well.
Enabled has_pixels(const Session& session) {
  auto layer = active(session);
  if (!layer) return std::unexpected(layer.error());
  const LayerKind kind = (*layer)->content.kind();
  if (kind == LayerKind::Raster) return {};
  return std::unexpected(
      fmt::format("active layer is {} layer, not a pixel layer", paint_target::kind_phrase(kind)));
}

Enabled has_raster_with_mask(const Session& session) {
  if (auto p = has_pixels(session); !p) return p;
  // Dereferencing without a test is sound here because has_pixels has just succeeded through the
  // same lookup.
  if ((*active(session))->mask) return {};
  return std::unexpected(std::string("the layer has no layer mask"));
}

// The layer is looked up before the selection, so with both missing the message is about the
// layer.
Enabled has_selection_layer(const Session& session) {
  auto layer = active(session);
  if (!layer) return std::unexpected(layer.error());
  if (session.active_doc()->document().selection) return {};
  return std::unexpected(std::string("no selection"));
}

Enabled has_smart(const Session& session) {
  auto layer = active(session);
  if (!layer) return std::unexpected(layer.error());
  if ((*layer)->content.smart()) return {};
  return std::unexpected(std::string("the active layer is not a smart object"));
}

// An embedded smart object is refused like a layer of another kind, since it has no file to show.
// reveal_in_finder makes the same tests again with a separate message for each.
Enabled has_linked_smart(const Session& session) {
  auto layer = active(session);
  if (!layer) return std::unexpected(layer.error());
  const doc::SmartObject* smart = (*layer)->content.smart();
  if (smart && smart->source.linked()) return {};
  return std::unexpected(std::string("the active layer is not a linked smart object"));
}

// Refuses the same two kinds, in the same words, as the switch in content_options; a change to one
// list belongs in the other too.
Enabled has_content_options(const Session& session) {
  auto layer = active(session);
  if (!layer) return std::unexpected(layer.error());
  const LayerKind kind = (*layer)->content.kind();
  if (kind == LayerKind::Raster) return std::unexpected(std::string("Pixel layers have no content options"));
  if (kind == LayerKind::Group) return std::unexpected(std::string("Group layers have no content options"));
  return {};
}

// ---- Pixel helpers ----

std::size_t alpha_index(const color::PixelFormat& format) {
  // Alpha is the last channel, for example index 3 of 4. Callers must check format.alpha first,
  // because without alpha this index is the last colour channel.
  return format.channels() - 1;
}

EngineError memory_error() {
  return EngineError::failed("not enough memory for the layer's pixels");
}

// Runs the per-row edit over every stored tile of `area`, in the surface's own samples: a pixel the
// edit leaves alone keeps its stored samples, so no CMYK ink or Lab value is re-encoded.
EngineResult<void> edit_native(
    Surface& surface, const Rect& area,
    base::FunctionRef<bool(const raster::tile_driver::Position&, std::span<float>)> edit) {
  // The area is split into positions before any sample changes, so a failure here leaves the
  // surface as it was. Failures of this step and of the run are both reported as lack of memory.
  auto positions = raster::tile_driver::positions(area);
  if (!positions) return fail(memory_error());
  const raster::tile_driver::Source source(surface);
  auto done = raster::tile_driver::run(
      surface, *positions,
      [&](const raster::tile_driver::Position& pos) {
        // `edit` gets one position's interleaved samples and returns whether it altered them. The
        // callbacks in use return false when they touched nothing.
        return raster::tile_driver::edit_samples(source, pos,
                                                 [&](std::span<float> s) { return edit(pos, s); });
      },
      raster::tile_driver::Options{.prune = true});
  if (!done) return fail(memory_error());
  return {};
}

// ---- Layer Mask: Apply, From Transparency, Hide Selection ----

EngineResult<Value> apply_mask(Session& session, const Value& params) {
  // Multiplies the layer's alpha by its mask and drops the mask. Two sources of coverage feed the
  // same loop: the mask's own values read per tile, or, with a feather, one buffer for the whole
  // content area from the compositor.
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const LayerId id = *target;
  auto done = session.edit(
      "Apply Layer Mask", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = document.layer_mut(id);
        if (!layer) return fail(EngineError::no_such_layer(id));
        if (!layer->mask) return fail(EngineError::failed("the layer has no layer mask"));
        // The mask is copied because the original is reset before the pixels are edited, and the
        // per-tile callback still reads from the copy.
        const doc::LayerMask mask = *layer->mask;
        const bool feathered = mask.enabled && compose::masks::feather_of(mask.feather) > 0;
        // The compositor's own feathered mask, so that what is baked in is what was shown.
        std::optional<doc::Layer> plain;
        if (feathered) {
          // The copy is taken while the layer still has its mask. Its vector mask is removed so
          // that the coverage holds the pixel mask alone; the vector mask stays on the real layer
          // and would otherwise count twice.
          plain = *layer;
          plain->vector_mask.reset();
        }
        layer->mask.reset();
        auto pixels_or = paint_target::paint_surface(document, id, Value());
        if (!pixels_or) return fail(std::move(pixels_or.error()));
        Surface& surface = **pixels_or;
        const Rect r = surface.content_bounds();
        // In these cases the mask is simply dropped and the pixels stay. A disabled mask hides
        // nothing, an empty layer has nothing to hide, and a format without alpha has nowhere to
        // store the coverage.
        if (r.is_empty() || !surface.format().alpha || !mask.enabled) return {};
        std::vector<float> feather_vals;
        if (feathered) {
          const compose::pattern::PreparedPatterns patterns(document);
          const compose::Ctx ctx(document, patterns);
          auto vals = compose::mask_vals(*plain, r, ctx);
          if (vals) feather_vals = std::move(*vals);
        }
        const std::size_t channels = surface.format().channels();
        const std::size_t a = alpha_index(surface.format());
        return edit_native(surface, r, [&](const raster::tile_driver::Position& pos, std::span<float> s) {
          std::vector<float> cover;
          const std::int64_t w = pos.rect.width();
          if (!feathered) mask.values_into(pos.rect, cover);
          bool changed = false;
          for (std::int32_t y = pos.rect.y0; y < pos.rect.y1; ++y) {
            for (std::int32_t x = pos.rect.x0; x < pos.rect.x1; ++x) {
              // `i` counts within the tile and `j` within the whole content area, as the feathered
              // values were made for that area at once. With an area 300 wide, the pixel 2 columns
              // in on the second row is j = 302.
              const std::size_t i = static_cast<std::size_t>((y - pos.rect.y0) * w + (x - pos.rect.x0));
              float c = 1.0f;
              if (feathered) {
                const std::size_t j =
                    static_cast<std::size_t>(std::int64_t{y - r.y0} * r.width() + (x - r.x0));
                if (j < feather_vals.size()) c = feather_vals[j];
              } else if (i < cover.size()) {
                c = cover[i];
              }
              // Full coverage leaves the sample as it is, so fully revealed pixels are not
              // rewritten.
              if (c == 1.0f) continue;
              float& alpha = s[i * channels + a];
              // Only alpha is scaled: 0.8 under a coverage of 0.5 becomes 0.4, and the colour
              // samples keep their stored values. A pixel already at alpha 0 stays equal and does
              // not mark the tile as changed.
              const float next = alpha * c;
              if (next != alpha) {
                alpha = next;
                changed = true;
              }
            }
          }
          return changed;
        });
      });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Moves the layer's transparency into a new mask and then makes the pixels opaque, so the alpha
// that hid a pixel is now held by the mask and can be edited there.
EngineResult<Value> mask_from_transparency(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const LayerId id = *target;
  auto done = session.edit(
      "From Transparency", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        auto pixels_or = paint_target::paint_surface(document, id, Value());
        if (!pixels_or) return fail(std::move(pixels_or.error()));
        Surface& surface = **pixels_or;
        // Starting from a hide-all mask keeps the area beyond the content bounds hidden, and an
        // empty layer ends up with a mask that hides everything.
        auto mask_or = layer_masks::mask_at_depth(doc::LayerMask::hide_all(), document.depth);
        if (!mask_or) return fail(std::move(mask_or.error()));
        doc::LayerMask mask = std::move(*mask_or);
        const Rect r = surface.content_bounds();
        if (!r.is_empty()) {
          const auto& format = surface.format();
          const std::size_t channels = format.channels();
          auto samples = surface.try_read_region(r);
          if (!samples) return fail(memory_error());
          // The buffer starts at 1, so a format without alpha gets a mask that fully reveals its
          // content bounds.
          std::vector<float> alpha(static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()),
                                   1.0f);
          if (format.alpha) {
            for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = (*samples)[i * channels + channels - 1];
          }
          // The mask has to be written from the old alpha before the pixels are made opaque; the
          // other way round the transparency would be lost.
          if (auto w = mask.surface.try_write_region(r, alpha); !w) return fail(memory_error());
          mask.surface.prune();
          if (format.alpha) {
            const std::size_t a = alpha_index(format);
            auto opaque =
                edit_native(surface, r, [&](const raster::tile_driver::Position&, std::span<float> s) {
                  bool changed = false;
                  // Starts at the alpha sample and steps by the channel count, so with four
                  // channels it visits 3, 7, 11 and so on and leaves the colours alone.
                  for (std::size_t i = a; i < s.size(); i += channels) {
                    if (s[i] != 1.0f) {
                      s[i] = 1.0f;
                      changed = true;
                    }
                  }
                  return changed;
                });
            if (!opaque) return fail(std::move(opaque.error()));
          }
        }
        // A mask already on the layer is replaced, not combined with the new one.
        document.layer_mut(id)->mask = std::move(mask);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Builds a single mask from the inverted selection and gives a copy to each target layer, all
// within one edit.
EngineResult<Value> hide_selection(Session& session, const Value& params) {
  auto targets = layer_multi_cmds::mask_targets(session, params);
  if (!targets) return fail(std::move(targets.error()));
  auto done = session.edit("Add Layer Mask",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             if (!document.selection) return fail(EngineError::failed("no selection"));
                             // The selection is read over the canvas alone, so the reveal-all
                             // start decides what happens beyond it: those pixels stay visible.
                             doc::LayerMask mask = doc::LayerMask::reveal_all();
                             const Rect canvas = canvas_of(document);
                             // The selection's samples over the canvas and the mask's tiles.
                             if (auto room = engine::allocation::admit_bytes(
                                     base::sat_add(base::sat_mul(canvas.area(), sizeof(float)),
                                                   engine::allocation::surface_bytes(canvas, mask.surface.format())),
                                     "Hide Selection");
                                 !room)
                               return room;
                             auto sel = document.selection->try_read_region(canvas);
                             if (!sel) return fail(memory_error());
                             // A fully selected pixel, 1, becomes 0 and is hidden; a soft edge of
                             // 0.25 becomes 0.75, so the selection's softness carries over into
                             // the mask.
                             for (float& v : *sel) v = 1.0f - v;
                             if (auto w = mask.surface.try_write_region(canvas, *sel); !w)
                               return fail(memory_error());
                             mask.surface.prune();
                             // The depth conversion is done once ahead of the loop, so several
                             // targets do not repeat it.
                             auto deep = layer_masks::mask_at_depth(std::move(mask), document.depth);
                             if (!deep) return fail(std::move(deep.error()));
                             for (LayerId id : *targets) {
                               if (!document.layer(id)) return fail(EngineError::no_such_layer(id));
                               // A Background among the targets is turned into an ordinary layer
                               // first: it gets a new name and loses the transparency and position
                               // locks. Its other locks are left as they are.
                               if (background::is_background(document, id)) {
                                 doc::Layer& bg = *document.layer_mut(id);
                                 bg.name = "Layer 0";
                                 bg.locks.transparency = false;
                                 bg.locks.position = false;
                               }
                               document.layer_mut(id)->mask = *deep;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// ---- Matting ----

// The active layer's pixels for a matting edit, with its refusals.
EngineResult<Surface*> matting_surface(doc::Document& document, LayerId id) {
  return paint_target::paint_surface(document, id, Value());
}

// Hands layer_param an empty value in place of the request, so a `layer` parameter has no effect
// on the matting commands.
EngineResult<LayerId> active_target(Session& session) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  return params::layer_param(session, Value());
}

// Converts rows to straight sRGB, lets `change` alter the pixels it must, and writes back only the
// pixels it changed, in the surface's own samples.
bool through_rgba(const color::PixelFormat& format, std::span<float> samples,
                  base::FunctionRef<bool(std::span<Rgba>, std::vector<bool>&)> change) {
  const std::size_t channels = format.channels();
  const std::size_t n = samples.size() / channels;
  // The work is done on a converted copy of the row. `change` edits that copy and flags the pixels
  // it touched; unflagged ones keep their stored samples and so avoid conversion loss.
  std::vector<Rgba> rgba(n);
  raster::to_rgba_row(format, samples, rgba);
  std::vector<bool> changed(n, false);
  // When nothing changed, the way back is skipped and `samples` stays untouched, which the result
  // tells the caller.
  if (!change(rgba, changed)) return false;
  // The whole row is converted back, but only flagged pixels are copied out of it. With four inks
  // and alpha there are 5 channels, of which the first 4 are copied.
  std::vector<float> back(samples.size());
  raster::from_rgba_row(format, rgba, back);
  for (std::size_t i = 0; i < n; ++i) {
    if (!changed[i]) continue;
    // Alpha is never a matting result: keep the stored sample.
    const std::size_t colour = format.alpha ? channels - 1 : channels;
    std::copy_n(back.begin() + static_cast<std::ptrdiff_t>(i * channels), colour,
                samples.begin() + static_cast<std::ptrdiff_t>(i * channels));
  }
  return true;
}

// Undoes the mixing of soft edges with a white or black backdrop. The flag is a template
// parameter, so each variant can be bound as a handler of its own.
template <bool White>
EngineResult<Value> remove_matte(Session& session, const Value&) {
  auto id = active_target(session);
  if (!id) return fail(std::move(id.error()));
  auto done = session.edit(
      White ? "Remove White Matte" : "Remove Black Matte",
      [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        auto s = matting_surface(document, *id);
        if (!s) return fail(std::move(s.error()));
        Surface& surface = **s;
        // Limits the work to the canvas, so soft pixels lying beyond its edge keep their matte.
        const Rect r = surface.content_bounds().intersect(canvas_of(document));
        if (r.is_empty()) return {};
        const color::PixelFormat format = surface.format();
        return edit_native(surface, r, [&](const raster::tile_driver::Position&, std::span<float> samples) {
          return through_rgba(format, samples, [](std::span<Rgba> px, std::vector<bool>& changed) {
            bool any = false;
            for (std::size_t i = 0; i < px.size(); ++i) {
              const float a = px[i][3];
              // A fully opaque pixel holds no backdrop colour, and alpha 0 would divide by zero.
              // Written as a negation, the test also skips a NaN alpha.
              if (!(a > 0.0f && a < 1.0f)) continue;
              for (int c = 0; c < 3; ++c) {
                // Solves seen = c * a + matte * (1 - a) for c. At a = 0.5, a seen 0.8 over white
                // gives (0.8 - 0.5) / 0.5 = 0.6, and 0.3 over black gives 0.3 / 0.5 = 0.6.
                const float v = White ? (px[i][c] - (1.0f - a)) / a : px[i][c] / a;
                // A colour that could not have come from this matte lands outside the range: 0.2
                // over white at a = 0.5 gives -0.6, which becomes 0.
                px[i][c] = std::clamp(v, 0.0f, 1.0f);
              }
              changed[i] = true;
              any = true;
            }
            return any;
          });
        });
      });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Recolours the fringe (pixels within `n` of transparency) from the interior outward, in the
// surface's own samples: averaging inks or Lab values directly keeps a flat colour exact, where a
// detour through sRGB would shift it. Returns which pixels took a new colour.
std::vector<bool> defringe(std::span<float> px, std::size_t channels, bool has_alpha, std::uint64_t w,
                           std::uint64_t h, std::int64_t n) {
  const std::size_t count = px.size() / channels;
  const std::size_t colours = has_alpha ? channels - 1 : channels;
  std::vector<bool> resolved_any(count, false);
  // Without alpha there is no transparent pixel to measure from, so no pixel counts as fringe and
  // the all-false result is returned.
  if (!has_alpha) return resolved_any;
  std::vector<std::uint8_t> transparent(count);
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    // An alpha up to 0.01 already counts as transparent, so nearly invisible pixels neither donate
    // a colour nor receive one.
    transparent[i] = px[i * channels + channels - 1] <= 0.01f ? 1 : 0;
    any = any || transparent[i];
  }
  if (!any) return resolved_any;
  const std::vector<float> d = algo::selection::distance::edt(transparent, w, h);
  // A distance field of the wrong size could not be indexed by pixel, so the image is left alone.
  if (d.size() != count) return resolved_any;
  std::vector<bool> known(count);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < count; ++i) {
    // Sorts the pixels into three groups. With n = 2, a pixel at distance 2 is fringe and goes to
    // `pending`, while one at distance 3 is interior and known. Transparent pixels are in neither
    // group, so they are not read as neighbours.
    known[i] = !transparent[i] && d[i] > static_cast<float>(n);
    if (!transparent[i] && !known[i]) pending.push_back(i);
  }
  static constexpr int DX[] = {-1, 1, 0, 0, -1, 1, -1, 1};
  static constexpr int DY[] = {0, 0, -1, 1, -1, -1, 1, 1};
  std::vector<std::size_t> resolved;
  std::vector<float> colour_of;  // colours of `resolved`, `colours` each
  std::vector<std::size_t> next;
  std::array<float, color::MAX_CHANNELS> sum{};
  // Works in waves from the interior towards the edge. A pass resolves the pending pixels that
  // touch a known one, and these become the sources for the next pass.
  while (!pending.empty()) {
    resolved.clear();
    colour_of.clear();
    next.clear();
    for (std::size_t i : pending) {
      const std::int64_t x = static_cast<std::int64_t>(i % w);
      const std::int64_t y = static_cast<std::int64_t>(i / w);
      sum.fill(0.0f);
      int found = 0;
      for (int k = 0; k < 8; ++k) {
        const std::int64_t nx = x + DX[k];
        const std::int64_t ny = y + DY[k];
        // The bounds are tested on signed coordinates before the index is formed. Otherwise a step
        // left from column 0 would land on the last pixel of the row above.
        if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) || ny >= static_cast<std::int64_t>(h))
          continue;
        const std::size_t j = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
        if (!known[j]) continue;
        // Sums the colour channels and leaves alpha out. Neighbours of 0.2 and 0.6 give 0.4,
        // whatever their own alpha is.
        for (std::size_t c = 0; c < colours; ++c) sum[c] += px[j * channels + c];
        ++found;
      }
      if (found > 0) {
        resolved.push_back(i);
        for (std::size_t c = 0; c < colours; ++c) colour_of.push_back(sum[c] / static_cast<float>(found));
      } else {
        next.push_back(i);
      }
    }
    // Ends the loop when a pass makes no progress. A shape so thin that it has no interior pixel
    // has no source of colour; its pixels stay pending and keep what they had.
    if (resolved.empty()) break;
    // Results are written only after the pass has gone through all pending pixels. Writing them at
    // once would let later pixels average colours from the same wave, and the outcome would depend
    // on scan order.
    for (std::size_t r = 0; r < resolved.size(); ++r) {
      const std::size_t i = resolved[r];
      std::copy_n(colour_of.begin() + static_cast<std::ptrdiff_t>(r * colours), colours,
                  px.begin() + static_cast<std::ptrdiff_t>(i * channels));
      known[i] = true;
      resolved_any[i] = true;
    }
    pending.swap(next);
  }
  return resolved_any;
}

EngineResult<Value> matting_defringe(Session& session, const Value& params) {
  std::int64_t width = 1;
  if (const Value* v = params::member(params, "width"); v && v->is_number()) {
    // Clamped to 1..200 and rounded to whole pixels, with halves going up: 2.5 becomes 3. A width
    // that is missing or not a number leaves the default of 1.
    width = static_cast<std::int64_t>(std::round(std::clamp(v->get<double>(), 1.0, 200.0)));
  }
  auto id = active_target(session);
  if (!id) return fail(std::move(id.error()));
  auto done =
      session.edit("Defringe", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        auto s = matting_surface(document, *id);
        if (!s) return fail(std::move(s.error()));
        Surface& surface = **s;
        const Rect b = surface.content_bounds();
        if (b.is_empty()) return {};
        const Rect canvas = canvas_of(document);
        // One extra pixel on every side brings in the transparent surroundings, without which a
        // layer opaque up to its bounds would show no fringe. The growth stops one pixel beyond
        // the canvas: bounds 0..100 on a canvas 100 wide give -1..101.
        const Rect r{std::max(b.x0 - 1, -1), std::max(b.y0 - 1, -1), std::min(b.x1 + 1, canvas.x1 + 1),
                     std::min(b.y1 + 1, canvas.y1 + 1)};
        if (r.is_empty()) return {};
        const color::PixelFormat format = surface.format();
        auto samples = surface.try_read_region(r);
        if (!samples) return fail(memory_error());
        const std::vector<bool> changed =
            defringe(*samples, format.channels(), format.alpha, static_cast<std::uint64_t>(r.width()),
                     static_cast<std::uint64_t>(r.height()), width);
        // With no recoloured pixel the surface is not written at all.
        if (std::ranges::find(changed, true) == changed.end()) return {};
        // The entire region goes back, the added border included. Untouched pixels are the samples
        // just read, and the prune that follows deals with tiles the empty border may have brought
        // in.
        if (auto w = surface.try_write_region(r, *samples); !w) return fail(memory_error());
        surface.prune();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Turns the layer's alpha into an 8-bit region and lets the matting algorithm rebuild the surface
// around it. `amount` is held to 0..100 and `radius` to 1..100; values that are not numbers leave
// the defaults of 100 and 4.
EngineResult<Value> color_decontaminate(Session& session, const Value& params) {
  float amount = 100.0f;
  float radius = 4.0f;
  if (const Value* v = params::member(params, "amount"); v && v->is_number()) {
    amount = static_cast<float>(std::clamp(v->get<double>(), 0.0, 100.0));
  }
  if (const Value* v = params::member(params, "radius"); v && v->is_number()) {
    radius = static_cast<float>(std::clamp(v->get<double>(), 1.0, 100.0));
  }
  auto id = active_target(session);
  if (!id) return fail(std::move(id.error()));
  auto done = session.edit(
      "Color Decontaminate", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        auto s = matting_surface(document, *id);
        if (!s) return fail(std::move(s.error()));
        Surface& surface = **s;
        const Rect r = surface.content_bounds();
        // An amount of 0 asks for no change, and without alpha there is no edge to work from; both
        // count as success.
        if (r.is_empty() || !surface.format().alpha || amount == 0.0f) return {};
        auto samples = surface.try_read_region(r);
        if (!samples) return fail(memory_error());
        const std::size_t channels = surface.format().channels();
        algo::selection::Region region;
        region.rect = r;
        region.mask.resize(samples->size() / channels);
        for (std::size_t i = 0; i < region.mask.size(); ++i) {
          const float a = std::clamp((*samples)[i * channels + channels - 1], 0.0f, 1.0f);
          // Alpha is scaled to a byte and rounded, so 0.5 becomes 127.5 and then 128. The clamp
          // before it keeps the cast within range.
          region.mask[i] = static_cast<std::uint8_t>(std::min(255.0f, std::round(a * 255.0f)));
        }
        // The result replaces the complete surface, so the region, sized from the old samples,
        // must be finished before this point.
        surface = algo::matting::decontaminate(surface, region, radius, amount);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// ---- Mask All Objects ----

// The document composite as the subject finder reads it.
class Composite final : public algo::segment::Sampler {
 public:
  explicit Composite(const doc::Document& document) : document_(document) {}
  std::vector<std::array<float, 4>> rgba(const Rect& rect) const override {
    auto buffer = compose::render_tiled(document_, rect, 256);
    // A failed render yields zeroed, fully transparent pixels, one for each pixel of `rect`, so
    // the finder still gets a buffer of the expected length. The max with 0 stops an inverted
    // rectangle from turning into a huge size.
    if (!buffer)
      return std::vector<std::array<float, 4>>(
          static_cast<std::size_t>(std::max<std::int64_t>(0, rect.width())) *
          static_cast<std::size_t>(std::max<std::int64_t>(0, rect.height())));
    return {buffer->pixels.begin(), buffer->pixels.end()};
  }

 private:
  // Held by reference, so the document must outlive the sampler. mask_all_objects keeps it alive
  // by using the sampler inside a block where `current` is still valid.
  const doc::Document& document_;
};

// Searches for the subject before opening an edit, so the document is not touched when nothing is
// found. The edit then turns the found region into the layer's mask.
EngineResult<Value> mask_all_objects(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const LayerId id = *target;
  const doc::Document& current = state->document();
  const doc::Layer* layer = current.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const Rect canvas = canvas_of(current);
  std::optional<algo::selection::Region> region;
  {
    std::unique_ptr<algo::segment::Sampler> sampler;
    // A raster layer is searched in its own pixels. Other kinds have none to offer here, so the
    // composite of the whole document is searched instead, and the other layers influence the
    // result.
    if (const Surface* own = layer->content.raster()) {
      sampler = std::make_unique<algo::segment::SurfaceSampler>(*own);
    } else {
      sampler = std::make_unique<Composite>(current);
    }
    auto found = algo::segment::subject::select_subject_with(*sampler, canvas, raster::interrupt::never);
    // A failed search and a search without a find both leave `region` empty and end in the same
    // message.
    if (found && *found) region = std::move(**found);
  }
  if (!region) return fail(EngineError::failed("no objects were found"));
  auto done = session.edit("Mask All Objects",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             doc::Layer* l = document.layer_mut(id);
                             if (!l) return fail(EngineError::no_such_layer(id));
                             doc::LayerMask mask = doc::LayerMask::hide_all();
                             // The region's bytes become fractions, so 255 gives 1 and 128 about
                             // 0.502. The mask starts as hide-all, which hides everything outside
                             // the region.
                             std::vector<float> values(region->mask.size());
                             for (std::size_t i = 0; i < values.size(); ++i)
                               values[i] = static_cast<float>(region->mask[i]) / 255.0f;
                             if (!region->rect.is_empty()) {
                               if (auto w = mask.surface.try_write_region(region->rect, values); !w)
                                 return fail(memory_error());
                             }
                             mask.surface.prune();
                             auto deep = layer_masks::mask_at_depth(std::move(mask), document.depth);
                             if (!deep) return fail(std::move(deep.error()));
                             l->mask = std::move(*deep);
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  // `region` was only read inside the edit and can still be used here. The bounds are given as x,
  // y, width and height, not as two corners.
  const Rect& r = region->rect;
  return Value{{"bounds", Value::array({r.x0, r.y0, std::max<std::int64_t>(0, r.width()),
                                        std::max<std::int64_t>(0, r.height())})}};
}

// ---- Stack modes ----

struct ModeRow {
  // `suffix` is the last part of the command id and also the value reported back; `display`
  // appears in the name of the edit.
  std::string_view suffix, display;
  // Empty for the "none" row, which clears the mode of the smart object.
  std::optional<doc::StackMode> mode;
};

// Both the binding loop in install and the lookup in stack_mode read this table, so a new row
// brings its command with it. The array size has to grow along with the rows.
constexpr std::array<ModeRow, 12> MODES{{
    {"entropy", "Entropy", doc::StackMode::Entropy},
    {"kurtosis", "Kurtosis", doc::StackMode::Kurtosis},
    {"maximum", "Maximum", doc::StackMode::Maximum},
    {"mean", "Mean", doc::StackMode::Mean},
    {"median", "Median", doc::StackMode::Median},
    {"minimum", "Minimum", doc::StackMode::Minimum},
    {"range", "Range", doc::StackMode::Range},
    {"skewness", "Skewness", doc::StackMode::Skewness},
    {"standardDeviation", "Standard Deviation", doc::StackMode::StandardDeviation},
    {"summation", "Summation", doc::StackMode::Summation},
    {"variance", "Variance", doc::StackMode::Variance},
    {"none", "None", std::nullopt},
}};

// Serves all rows of the table and learns from the command id which mode was asked for.
EngineResult<Value> stack_mode(Session& session, std::string_view command, const Value& params) {
  // "layer.smartObjects.stackMode.mean" yields "mean". Without a dot, rfind returns npos, and
  // adding 1 wraps round to 0, so the whole id is taken.
  const std::string_view suffix = command.substr(command.rfind('.') + 1);
  const auto row = std::ranges::find(MODES, suffix, &ModeRow::suffix);
  if (row == MODES.end()) return fail(EngineError::failed(fmt::format("unknown stack mode {}", suffix)));
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const LayerId id = *target;
  auto done = session.edit(fmt::format("Stack Mode: {}", row->display),
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             doc::Layer* layer = document.layer_mut(id);
                             if (!layer) return fail(EngineError::no_such_layer(id));
                             doc::SmartObject* smart = layer->content.smart();
                             if (!smart)
                               return fail(EngineError::failed("the active layer is not a smart object"));
                             smart->stack_mode = row->mode;
                             // The mode has to be stored first, because the refresh works from the
                             // document as it now stands. A failed refresh fails the edit.
                             auto refreshed = services().refresh_smart(document, id);
                             if (!refreshed) return fail(std::move(refreshed.error()));
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"stackMode", row->mode ? Value(std::string(row->suffix)) : Value(nullptr)}};
}

// ---- Reveal in Finder, Layer Content Options ----

EngineResult<Value> reveal_in_finder(Session& session, const Value& params) {
  // Repeats what has_linked_smart checks, but with a separate message for each way it can fail,
  // such as an embedded object.
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return fail(EngineError::failed("no active layer"));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the active layer is not a smart object"));
  const auto* linked = smart->source.linked();
  if (!linked) return fail(EngineError::failed("embedded smart objects have no file to reveal"));
  // The link is checked against the path of the document. An empty error text is taken to mean
  // that the document was never saved, and the refusal then says so.
  auto resolved = link_path::check(linked->path, state->path);
  if (!resolved) {
    const std::string reason = resolved.error().empty() ? "the document was never saved" : resolved.error();
    return fail(doc_path::refusal(linked->path, reason));
  }
  // A link is chosen by whoever wrote the document: a confined session shows only what it may read.
  if (auto allowed = file_access::check(*resolved, file_access::Access::Read); !allowed) {
    return fail(std::move(allowed.error()));
  }
  const Value* dry = params::member(params, "dryRun");
  // The dry-run flag is looked at after all the checks, so a dry run is refused for the same
  // reasons as a real one. A value that is not a boolean counts as false.
  return engine::reveal::show(*resolved, dry && dry->is_boolean() && dry->get<bool>());
}

// Gives the second half of the editor name that content_options reports, so these strings are part
// of what callers match on.
std::string_view adjustment_key(doc::adjust::Kind kind) {
  using K = doc::adjust::Kind;
  switch (kind) {
    case K::BrightnessContrast:
      return "brightnessContrast";
    case K::Levels:
      return "levels";
    case K::Curves:
      return "curves";
    case K::Exposure:
      return "exposure";
    case K::Vibrance:
      return "vibrance";
    case K::HueSaturation:
      return "hueSaturation";
    case K::ColorBalance:
      return "colorBalance";
    case K::BlackWhite:
      return "blackWhite";
    case K::PhotoFilter:
      return "photoFilter";
    case K::ChannelMixer:
      return "channelMixer";
    case K::ColorLookup:
      return "colorLookup";
    case K::Invert:
      return "invert";
    case K::Posterize:
      return "posterize";
    case K::Threshold:
      return "threshold";
    case K::GradientMap:
      return "gradientMap";
    case K::SelectiveColor:
      return "selectiveColor";
    case K::Unsupported:
      return "invert";
  }
  return "invert";
}

// Opens nothing itself: it tells the caller which editor suits the layer. A Levels layer, for
// example, yields "adjustment:levels".
EngineResult<Value> content_options(Session& session, const Value&) {
  auto id = active_layer_of(session);
  if (!id) return fail(EngineError::failed(id.error()));
  const doc::Layer* layer = session.active_doc()->document().layer(*id);
  if (!layer) return fail(EngineError::failed("no active layer"));
  std::string editor;
  switch (layer->content.kind()) {
    case LayerKind::Adjustment:
      // adjustment() is dereferenced without a test because kind() has already said that the
      // content is an adjustment.
      editor = fmt::format("adjustment:{}", adjustment_key(layer->content.adjustment()->kind()));
      break;
    case LayerKind::Fill:
      editor = "fill";
      break;
    case LayerKind::Text:
      editor = "text";
      break;
    case LayerKind::Shape:
      editor = "shape";
      break;
    case LayerKind::Smart:
      editor = "smartObject";
      break;
    case LayerKind::Raster:
      return fail(EngineError::failed("Pixel layers have no content options"));
    case LayerKind::Group:
      return fail(EngineError::failed("Group layers have no content options"));
  }
  return Value{{"layer", id->value}, {"editor", editor}};
}

// ---- Layer export ----

}  // namespace

// Makes a new document holding one layer, rendered to pixels and cropped to what is visible inside
// the canvas. The source is left unchanged. It is also published as a service in install, and
// export_layer builds its file from it.
EngineResult<doc::Document> layer_document(const doc::Document& source, LayerId id) {
  const doc::Layer* layer = source.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  doc::Layer solo = *layer;
  // The layer is exported by itself, so a hidden one must be shown and a clipped one has no base
  // left. With nothing beneath it, its blend mode is set to Normal, or to PassThrough for a group.
  solo.visible = true;
  solo.clipped = false;
  solo.blend = solo.content.group() ? color::blend::BlendMode::PassThrough : color::blend::BlendMode::Normal;
  doc::Document alone = source;
  alone.selection.reset();
  alone.layers.clear();
  alone.layers.push_back(std::move(solo));
  const Rect canvas = canvas_of(source);
  // The layer rendered over the canvas, and the new document's tiles.
  if (auto room = engine::allocation::admit_bytes(
          base::sat_mul(canvas.area(), sizeof(Rgba) + layer_format(source).bytes_per_pixel()), "exporting the layer");
      !room)
    return fail(std::move(room.error()));
  // The render covers the canvas alone, so parts of the layer reaching beyond it are not exported.
  auto rendered = compose::render_tiled(alone, canvas, 256);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  const compose::Buffer& buffer = *rendered;
  // The box starts inverted so that the first visible pixel sets all four sides. A single pixel at
  // (5, 7) gives 5, 7, 6, 8, with the right and bottom edges exclusive.
  Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  const std::int64_t w = buffer.rect.width();
  for (std::int32_t y = buffer.rect.y0; y < buffer.rect.y1; ++y) {
    for (std::int32_t x = buffer.rect.x0; x < buffer.rect.x1; ++x) {
      const auto& p =
          buffer.pixels[static_cast<std::size_t>((y - buffer.rect.y0) * w + (x - buffer.rect.x0))];
      // Any alpha above 0 counts, so the faintest soft edge still widens the box.
      if (p[3] > 0.0f) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
    }
  }
  // No visible pixel was met, so the box is still inverted. Going on would turn a negative width
  // into a huge unsigned one.
  if (box.x0 >= box.x1) return fail(EngineError::failed("the layer is empty"));
  doc::Document out(layer->name.str(), static_cast<std::uint32_t>(box.width()),
                    static_cast<std::uint32_t>(box.height()), source.mode, source.depth);
  // The resolution and profiles come from the source, as do the mode and depth above, so the
  // copied samples keep their meaning in the new document.
  out.resolution_dpi = source.resolution_dpi;
  out.resolution_given = source.resolution_given;
  doc::give_profiles(source, out);
  const color::PixelFormat format = layer_format(source);
  doc::Layer result = doc::Layer::raster(layer->name.str(), format);
  Surface& surface = *result.content.raster();
  const std::size_t bw = static_cast<std::size_t>(box.width());
  // One row's worth of buffers is reused for all rows, so the crop needs little memory beyond the
  // render itself.
  std::vector<Rgba> row(bw);
  std::vector<float> samples(bw * format.channels());
  for (std::int32_t y = box.y0; y < box.y1; ++y) {
    // Finds the first pixel of the cropped row in the buffer, which is laid out by the rendered
    // width `w`, not by the width of the box.
    const std::size_t start = static_cast<std::size_t>((y - buffer.rect.y0) * w + (box.x0 - buffer.rect.x0));
    std::copy_n(buffer.pixels.begin() + static_cast<std::ptrdiff_t>(start), bw, row.begin());
    raster::from_rgba_row(format, row, samples);
    // Rows shift so that the corner of the box becomes the origin: with box.y0 = 7, row 7 is
    // written to row 0.
    surface.write_region(Rect{0, y - box.y0, static_cast<std::int32_t>(box.width()), y - box.y0 + 1},
                         samples);
  }
  surface.prune();
  out.layers.push_back(std::move(result));
  return out;
}

namespace {

// Handles both export commands and tells them apart by id. The parameters are checked here, while
// scaling and writing are left to the job.
EngineResult<Value> export_layer(Session& session, std::string_view command, const Value& params) {
  const bool png_only = command == "layer.quickExportAsPng";
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The layer is turned into a document of its own before the job starts. The job owns that copy,
  // so it does not read the open document, which may change in the meantime.
  auto made = layer_document(state->document(), *target);
  if (!made) return fail(std::move(made.error()));
  const Value* path_v = params::member(params, "path");
  if (!path_v || !path_v->is_string() || path_v->get_ref<const std::string&>().empty()) {
    return fail(params::bad(command, "missing `path` (UIs ask for one)"));
  }
  const std::string path = path_v->get<std::string>();
  // The extension is tested for the quick export alone; Export As passes the path on as given.
  if (png_only && !io::has_extension(path, "png")) {
    return fail(params::bad(command, "Quick Export as PNG writes .png files"));
  }
  float scale = 100.0f;
  if (const Value* v = params::member(params, "scale"); v && v->is_number()) {
    const double d = v->get<double>();
    // The scale is a percentage held to 1..1000. A value that is missing or not a number leaves it
    // at 100, which means no resize.
    scale = static_cast<float>(std::clamp(d, 1.0, 1000.0));
  }
  // Scaled and written by a job when the caller does not wait.
  return session.save_job(
      command == "layer.exportAs" ? "Export As" : "Quick Export as PNG",
      [document = std::move(*made), scale, path,
       room = engine::allocation::RoomBeside(session)](const engine::JobCtx&) mutable -> EngineResult<Value> {
        // The small tolerance treats a scale that is 100 apart from rounding as unscaled, which
        // spares the pixels a needless resample.
        if (std::fabs(scale - 100.0f) > 0.001f) {
          const float wanted = std::round(scale * static_cast<float>(document.size.width) / 100.0f);
          // A narrow layer at a low scale would round to no pixels: 1% of 20 is 0.2, which rounds
          // to 0 and is raised to 1.
          const auto width = static_cast<std::uint64_t>(std::max(1.0f, wanted));
          // The resize goes through the ordinary image size command in a session of its own, so
          // the user's session is not involved. Only the width is passed on.
          Session scaler;
          scaler.add_document(std::move(document), std::nullopt);
          auto resized = scaler.execute("image.imageSize", Value{{"width", width}});
          if (!resized) return fail(std::move(resized.error()));
          // The result must be taken out here, because `scaler` and the document in it are gone at
          // the end of the block.
          document = scaler.active_doc()->document();
        }
        // Written into a temporary beside the target as it is made, weighed first against what the
        // open documents and the layer's own document leave of the budget; a confined session's
        // write roots are asked before anything is made.
        auto saved = file_routines::save_doc_with(document, path, path, io::ExportOptions{}, room(document));
        if (!saved) return fail(std::move(saved.error()));
        // The reported size is read from `document` after any resize, so it describes the file
        // that was written rather than the layer.
        return Value{{"path", path},
                     {"bytes", saved->bytes},
                     {"width", document.size.width},
                     {"height", document.size.height},
                     {"warnings", std::move(saved->warnings)}};
      },
      [](Session&, Value saved) -> EngineResult<Value> { return saved; });
}

}  // namespace

void install(Installer& in) {
  // Lets code elsewhere reach the single-layer document through the services table, without
  // including this header.
  in.services().layer_document = layer_document;
  in.bind("layer.layerMask.apply", has_raster_with_mask, apply_mask)
      .own_words("layer.layerMask.apply", {"layer"});
  in.bind("layer.layerMask.fromTransparency", has_pixels, mask_from_transparency)
      .own_words("layer.layerMask.fromTransparency", {"layer"});
  in.bind("layer.layerMask.hideSelection", has_selection_layer, hide_selection)
      .own_words("layer.layerMask.hideSelection", {"layer"});
  in.bind("layer.maskAllObjects", commands::has_layer, mask_all_objects)
      .own_words("layer.maskAllObjects", {"layer"});
  // The matting commands share has_pixels. Their handlers work on the active layer, which is the
  // very layer the predicate has examined.
  in.bind("layer.matting.defringe", has_pixels, matting_defringe);
  in.bind("layer.matting.removeBlackMatte", has_pixels, remove_matte<false>);
  in.bind("layer.matting.removeWhiteMatte", has_pixels, remove_matte<true>);
  in.bind("layer.matting.colorDecontaminate", has_pixels, color_decontaminate);
  // Binds one command per table row, all to the same handler, which reads the mode back out of the
  // id. The prefix may change, but the part after the last dot must remain the suffix.
  for (const ModeRow& row : MODES) {
    const std::string id = fmt::format("layer.smartObjects.stackMode.{}", row.suffix);
    in.bind(id, has_smart, stack_mode).own_words(id, {"layer"});
  }
  in.bind("layer.smartObjects.revealInFinder", has_linked_smart, reveal_in_finder);
  in.bind("layer.layerContentOptions", has_content_options, content_options);
  in.bind("layer.quickExportAsPng", commands::has_layer, export_layer)
      .own_words("layer.quickExportAsPng", {"layer", "path"});
  // Goes to the same handler as the quick export; the id decides whether the .png rule applies and
  // how the job is named.
  in.bind("layer.exportAs", commands::has_layer, export_layer).own_words("layer.exportAs", {"layer", "path"});
}

}  // namespace ostrel::cmds::layer_menu_cmds
