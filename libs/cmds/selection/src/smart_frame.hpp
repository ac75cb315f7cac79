#pragma once
// What the smart selections share: the pixel source handed to the segmentation models (the active
// layer's own pixels or the document composite), the `mode` reading, the one edit step that stores a
// model's region as the selection, the refusal of a layer without pixels where the user pointed,
// Select and Mask's enabled predicate, and the validity test of the session's result caches.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Session;
struct DocState;
struct SelectionCache;
}  // namespace ostrel::engine

namespace ostrel::compose {
struct Ctx;
}
namespace ostrel::vector::pattern {
class PreparedPatterns;
}
namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::cmds::smartselect_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::Session;
using algo::selection::Region;

// The document composite as the models read it. It holds the document by reference and must not
// outlive it; concurrent reads are allowed (the compositor's caches take their own locks).
class CompositeSampler final : public algo::segment::Sampler {
 public:
  explicit CompositeSampler(const doc::Document& document);
  ~CompositeSampler() override;
  CompositeSampler(const CompositeSampler&) = delete;
  CompositeSampler& operator=(const CompositeSampler&) = delete;

  // Straight RGBA; a render that fails reads as transparent, so it never fails.
  std::vector<std::array<float, 4>> rgba(const geom::Rect& rect) const override;

 private:
  const doc::Document* document_;
  std::unique_ptr<compose::pattern::PreparedPatterns> patterns_;
  std::unique_ptr<compose::Ctx> ctx_;
};

// The pixels a smart selection looks at, chosen by the one rule every smart selection follows: the
// active layer's own pixels (a raster surface, or the rendered cache of a text, shape or smart-object
// layer) when `sampleAllLayers` is false and the layer is in the tree and has them; otherwise the
// composite (no active layer, a group, adjustment or fill layer, or a layer without a cache).
class PixelSource {
 public:
  PixelSource(const doc::Document& document, std::optional<doc::LayerId> active, bool sample_all_layers);
  PixelSource(const PixelSource&) = delete;
  PixelSource& operator=(const PixelSource&) = delete;

  const algo::segment::Sampler& sampler() const;
  // The active layer's own pixels are read (the cache key's layer mode).
  bool layer_mode() const noexcept { return surface_.has_value(); }

 private:
  std::optional<algo::segment::SurfaceSampler> surface_;
  std::unique_ptr<CompositeSampler> composite_;
};

// The active layer's own pixels, or null, by the rule above.
const raster::Surface* own_surface(const doc::Document& document, std::optional<doc::LayerId> active,
                                   bool sample_all_layers);

// (0, 0, W, H), each side limited to 2,147,483,647.
geom::Rect working_rect(const doc::Document& document);

// "add", "subtract" and "intersect" give 1, 2 and 3; every other case is replace.
std::uint8_t mode(const Value& params);

// "invalid parameters for `{id}`: {message}"
EngineError bad(std::string_view id, std::string_view message);

// The model's region combined with the selection by `mode` as one edit step labelled `label` (an
// empty-damage step, so the session's caches survive it). Without a region nothing is recorded and
// the answer is {"selected", "changed": false}; with one, {"selected", "changed": true, "bounds"},
// the bounds being the region's.
EngineResult<Value> apply(Session& session, std::string_view label, const Region* region, std::uint8_t mode);

// Refuses, for Object Selection, a sampled layer that has no pixels inside `rect`; passes whenever
// the composite is sampled.
EngineResult<void> check_sampled_pixels(const doc::Document& document, std::optional<doc::LayerId> active,
                                        bool sample_all_layers, const geom::Rect& rect);

// Select and Mask's predicate: a selection, or an active layer with a layer mask.
std::expected<void, std::string> has_selection_or_mask(const Session& session);

// The snapshot the cache was computed on still lives and its pixels are those of `document`.
bool same_pixels_as(const engine::SelectionCache& cache, const doc::Document& document);
// The cache follows its document to the snapshot `state` holds now, when it describes that document
// and the pixels did not change (a selection-only step leaves them as they were).
void follow(engine::SelectionCache& cache, const engine::DocState& state);

}  // namespace ostrel::cmds::smartselect_cmds
