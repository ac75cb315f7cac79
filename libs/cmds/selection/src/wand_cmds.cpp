// Magic Wand, Grow and Similar: selections by colour likeness to a seed pixel or to the colours
// already selected.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "frame.hpp"
#include "handlers.hpp"
#include "ostrel/algo/selection/flood.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using engine::EngineError;
using engine::fail;
using geom::Rect;

namespace {

// Flooring, not truncating, keeps points just left of or above the canvas outside it: -0.5 gives
// -1, where truncation would give pixel 0. 25.9 gives 25, a missing key gives 0, and a value past
// the int32 range is clamped to its limit.
std::int32_t seed_coord(const Value& params, std::string_view key) {
  const std::optional<float> v = f32_param(params, key);
  return v ? base::saturating_cast<std::int32_t>(std::floor(*v)) : 0;
}

// Null both for an id the document no longer has and for a layer without a mask. The pointer
// borrows from the document, so it must not outlive it or a change to that layer.
const raster::Surface* mask_of(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  return layer && layer->mask ? &layer->mask->surface : nullptr;
}

// The grey surface the wand looks at instead of the image when the Channels view shows one: the
// layer mask viewed alone, or, with every colour channel hidden, the first shown alpha channel, the
// Quick Mask, the viewed layer mask or the active layer's mask.
const raster::Surface* grey_picture(const engine::DocState& state) {
  const doc::Document& document = state.document();
  const auto& view = state.view;
  if (view.mask_view && !view.mask_view->overlay) {
    // A viewed layer that has no mask falls through to the channel tests instead of ending the
    // search.
    if (const raster::Surface* mask = mask_of(document, view.mask_view->layer)) return mask;
  }
  const std::size_t colours = engine::channel_view::color_channel_count(document.mode);
  for (std::size_t i = 0; i < colours; ++i) {
    // An index past the end of color_hidden counts as shown, so an empty list means the wand looks
    // at the image.
    if (i >= view.color_hidden.size() || !view.color_hidden[i]) return nullptr;
  }
  for (std::size_t i = 0; i < document.channels.size(); ++i) {
    // Here the default is the reverse: an alpha channel past the end of alpha_visible counts as
    // hidden.
    if (i < view.alpha_visible.size() && view.alpha_visible[i]) return &document.channels[i].surface;
  }
  if (document.quick_mask && !view.quick_mask_hidden) return &document.quick_mask->surface;
  if (view.mask_view) {
    if (const raster::Surface* mask = mask_of(document, view.mask_view->layer)) return mask;
  }
  if (state.active) {
    if (const raster::Surface* mask = mask_of(document, *state.active)) return mask;
  }
  return nullptr;
}

// The wand's region over the picture it looks at. A layer or a grey surface is read tile by tile;
// only the composite is sampled whole first.
EngineResult<std::optional<algo::selection::Region>> wand_region_of(const Session& session, const Value& params,
                                                                   std::int32_t x, std::int32_t y) {
  // The result has three outcomes: an error, an empty optional when there is no region, or the
  // region. Callers must test both levels.
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Rect canvas = canvas_of(state->document());
  const raster::Surface* surface = grey_picture(*state);
  std::optional<Rgba8Picture> composite;
  if (!surface) {
    const bool all_layers = bool_param(params, "sampleAllLayers", false);
    surface = all_layers ? nullptr : own_pixels(*state);
    // Reached for sampleAllLayers and also when own_pixels has no surface to offer, so the
    // composite is the fallback for both.
    if (!surface) {
      auto sampled = sample_rgba8(session, true);
      if (!sampled) return fail(sampled.error());
      composite = std::move(*sampled);
    }
  }
  // A surface read by tiles has not passed through sample_rgba8, so the canvas limit has to be
  // applied here as well.
  if (auto ok = check_sample_size(canvas); !ok) return fail(ok.error());
  const algo::flood::Options options{.contiguous = bool_param(params, "contiguous", true),
                                     .anti_alias = bool_param(params, "antiAlias", true),
                                     .tolerance = f32_param(params, "tolerance").value_or(32.0f)};
  try {
    if (composite) return algo::flood::region(std::span<const raster::Rgba8>(composite->pixels), canvas, x, y, options);
    return algo::flood::region(*surface, canvas, x, y, options);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error(SAMPLING));
  }
}

struct Box {
  // An inclusive range for each of the four components of a pixel.
  std::array<float, 4> lo{}, hi{};
};

bool inside(const Box& box, const std::array<float, 4>& p) {
  for (std::size_t c = 0; c < 4; ++c) {
    // Written as a negated conjunction so that a NaN component fails the test and the pixel is
    // left out.
    if (!(p[c] >= box.lo[c] && p[c] <= box.hi[c])) return false;
  }
  return true;
}

}  // namespace

EngineResult<Value> magic_wand(Session& session, const Value& params) {
  const std::int32_t x = seed_coord(params, "x");
  const std::int32_t y = seed_coord(params, "y");
  // The region is found before the edit is opened, so a sampling failure returns without touching
  // the document.
  auto region = wand_region_of(session, params, x, y);
  if (!region) return fail(region.error());
  const std::uint8_t mode = mode_param(params);
  auto done = session.edit("Magic Wand", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const raster::Surface* current = document.selection ? &*document.selection : nullptr;
    try {
      // Null stands for "no selection" on one side and "no region" on the other. `current` points
      // into document.selection, which is assigned only after combine_region has returned.
      document.selection = algo::selection::combine_region(current, *region ? &**region : nullptr, mode);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("storing the selection"));
    }
    return {};
  });
  if (!done) return fail(done.error());
  return selected_result(session);
}

EngineResult<Value> grow_similar(Session& session, const Value& params, bool grow) {
  // Tolerance is given in 0..255 levels while the pixels are floats on a 0..1 scale: the default
  // 32 becomes about 0.1255.
  const float t = f32_param(params, "tolerance").value_or(32.0f) / 255.0f;
  auto picture = sample_pixels(session, bool_param(params, "sampleAllLayers", false));
  if (!picture) return fail(picture.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Rect& canvas = picture->rect;
  std::vector<float> mask;
  try {
    mask = algo::selection::mask_from_surface(document.selection ? &*document.selection : nullptr, canvas);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("reading the selection"));
  }
  const auto& px = picture->pixels;
  const std::size_t n = std::min(mask.size(), px.size());
  Box box;
  // Starting from inverted infinities lets the first selected pixel set both ends of each range.
  box.lo.fill(INFINITY);
  box.hi.fill(-INFINITY);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Pixels selected by less than one half do not contribute colours, and a mask of nothing else
    // counts as empty.
    if (!(mask[i] >= 0.5f)) continue;
    any = true;
    for (std::size_t c = 0; c < 4; ++c) {
      box.lo[c] = std::min(box.lo[c], px[i][c]);
      box.hi[c] = std::max(box.hi[c], px[i][c]);
    }
  }
  if (!any) return fail(EngineError::failed("selection is empty"));
  for (std::size_t c = 0; c < 4; ++c) {
    // The small extra margin absorbs float rounding, which matters at tolerance 0. With the
    // default tolerance, a selection of pure red 1.0 accepts about 0.8745 to 1.1255 in that
    // component, so a grey of 0.5 stays out.
    box.lo[c] = box.lo[c] - t - 0.000001f;
    box.hi[c] = box.hi[c] + t + 0.000001f;
  }
  // The fill below compares with exactly 0 and 1, so soft edges are made hard first: 0.6 becomes
  // selected, 0.4 becomes a candidate like any unselected pixel.
  for (float& v : mask) v = v >= 0.5f ? 1.0f : 0.0f;
  const std::size_t w = canvas.width(), h = canvas.height();
  if (grow) {
    // An explicit stack of pixel indices: a large area never deepens the call stack.
    std::vector<std::size_t> stack;
    try {
      // Every selected pixel is a seed, so separate areas of the selection each grow from their
      // own edges.
      for (std::size_t i = 0; i < n; ++i) {
        if (mask[i] == 1.0f) stack.push_back(i);
      }
      while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const std::size_t x = i % w, y = i / w;
        auto visit = [&](std::size_t j) {
          // The pixel is marked before it is pushed, so no index enters the stack twice and the
          // loop ends.
          if (j < n && mask[j] == 0.0f && inside(box, px[j])) {
            mask[j] = 1.0f;
            stack.push_back(j);
          }
        };
        // Only the four side neighbours are visited. The x tests stop a step from wrapping into
        // the next or previous row; y > 0 stops the unsigned index from going below zero.
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - w);
        if (y + 1 < h) visit(i + w);
      }
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("growing the selection"));
    }
  } else {
    // The ranges can run in parallel because each one writes only its own mask entries and the box
    // is only read.
    base::parallel_for_ranges(n, 65536, [&](std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i) {
        if (inside(box, px[i])) mask[i] = 1.0f;
      }
    });
  }
  // REPLACE is enough: the mask already holds the old selection's pixels along with the new ones.
  return set_selection(session, grow ? "Grow" : "Similar", canvas, std::move(mask), algo::selection::REPLACE);
}

EngineResult<Value> grow(Session& session, const Value& params) { return grow_similar(session, params, true); }
EngineResult<Value> similar(Session& session, const Value& params) { return grow_similar(session, params, false); }

}  // namespace ostrel::cmds::selection_cmds
