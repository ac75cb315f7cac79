#pragma once
// The context of one document render: what every layer step needs to know about the document, and
// the caches that all tiles of the render share. It is passed by reference to every worker, so each
// cache sits behind its own lock; when both the region and the effect maps are locked, the region
// lock comes first.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/effects/global_light.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/vector/render_mask.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::vector::pattern {
class PreparedPatterns;
}

namespace ostrel::compose {

namespace pattern = ::ostrel::vector::pattern;

class LayerRows;

// The distance fields and blurred masks of one layer's effects over a region; made and read by the
// effects renderer only.
struct FxMaps;

// A vector mask compiled on first use; tiles that need it at once wait for one compilation.
struct VectorMaskSlot {
  std::once_flag once;
  std::optional<vector::CompiledVectorMask> mask;
};

// Each distinct vector mask of a render, compiled once however many tiles read it.
struct RenderVectorMasks {
  std::mutex lock;
  std::vector<std::pair<doc::vector::VectorMask, std::shared_ptr<VectorMaskSlot>>> entries;
};

// Effect maps obtained by this render, by key; the flag marks maps bound to the region they were
// built for.
struct FxMapStore {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::pair<std::shared_ptr<const FxMaps>, bool>> maps;
};

// The region the local effect maps were prepared for.
struct FxRegion {
  std::mutex lock;
  std::optional<geom::Rect> rect;
};

// The memo of layer content keys of one render. The layers of the rendered document are alive for
// the whole render, so their addresses identify them here.
struct LayerKeys {
  std::once_flag addresses_once;
  std::unordered_set<const doc::Layer*> addresses;
  std::mutex lock;
  std::unordered_map<const doc::Layer*, std::uint64_t> memo;
};

// A layer's extent over the canvas, found by the first tile that asks; the others wait for it.
struct LayerExtentSlot {
  std::once_flag once;
  geom::Rect rect;
};

// The memo of layer extents of one render, by address like LayerKeys: finding an extent walks
// every tile of the layer, which each tile of the render would otherwise do again.
struct LayerExtents {
  std::mutex lock;
  std::unordered_map<const doc::Layer*, LayerExtentSlot> slots;
};

// Where a layer with effects can show, found by the first tile that asks; none: everywhere.
struct EffectsReachSlot {
  std::once_flag once;
  std::optional<geom::Rect> reach;
};

// The memo of those of one render, by address like LayerKeys.
struct EffectsReaches {
  std::mutex lock;
  std::unordered_map<const doc::Layer*, EffectsReachSlot> slots;
};

struct Ctx {
  // Handed to adjustment evaluation: 1 for 32-bit documents, 1.732 for 8- and 16-bit grey-class
  // documents, none otherwise.
  std::optional<float> tone_gamma;
  const pattern::PreparedPatterns* patterns = nullptr;  // never null in a context made here
  geom::Rect canvas;
  doc::effects::GlobalLight global_light;
  // The caches change under their own locks while the context is shared as const.
  mutable RenderVectorMasks vector_masks;
  mutable FxMapStore fx_maps;
  mutable FxRegion fx_region;
  const doc::Document* doc = nullptr;  // none when one layer is rendered alone
  mutable LayerKeys keys;
  mutable LayerExtents extents;
  mutable EffectsReaches reaches;
  color::SampleType depth = color::SampleType::U8;
  color::ColorMode mode = color::ColorMode::Rgb;
  // How the document takes in a colour given to it: its records' gradients ramp between their stops
  // as given and come in through it.
  color::light::ColorIntake colors;
  // Where set, the raster layers it holds are read from it rather than from their surfaces.
  const LayerRows* rows = nullptr;
  // Set by a consumer that renders each region once and moves on (a save's bands): effect maps cut
  // to a region stay in this render's memo and go with the region, rather than filling the
  // process-wide cache with maps that no later render asks for.
  bool regions_once = false;

  // A layer rendered alone over `canvas`: no document, light 120/30, 32-bit float RGB.
  Ctx(const pattern::PreparedPatterns& patterns, const geom::Rect& canvas);
  // A document render. It must not outlive the document or the patterns.
  Ctx(const doc::Document& document, const pattern::PreparedPatterns& patterns);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The layer is one of the rendered document's own, at any depth: its address names it for the
  // whole render. False for a temporary copy and when no document is rendered.
  bool owns(const doc::Layer& layer) const;

  static Ctx for_doc(const doc::Document& document, const pattern::PreparedPatterns& patterns) {
    return Ctx(document, patterns);
  }
};

}  // namespace ostrel::compose
