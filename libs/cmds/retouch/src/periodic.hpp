#pragma once
// The pieces of the Clone Stamp's repeating path: rectangles wrapped into the document, and the
// per-tile accumulation of dabs repeated at the document's period.

#include <cstdint>
#include <vector>

#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/stroke.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::clone_source {
struct CloneMapping;
}

namespace ostrel::cmds::periodic {

// At most four rectangles covering the rectangle's positions wrapped into the period.
std::vector<geom::Rect> project(const geom::Rect& rect, const geom::Rect& period);

// Coverage, the greatest wet-edge value and colour of one tile, built up dab by dab.
struct PatchStroke {
  std::vector<float> coverage;
  std::vector<float> wet;
  std::vector<float> colour;
  geom::Rect rect;
  std::size_t channels = 0;

  PatchStroke(const geom::Rect& rect, std::size_t channels);
  // Adds one dab's composite: coverage builds towards `cap`, colour is summed weighted by the
  // coverage gained (and by the source's alpha).
  void accumulate(const PatchStroke& composite, bool alpha, std::size_t alpha_index, float cap);
  // The sums become colours.
  void normalize(bool alpha, std::size_t alpha_index);
};

// What a fold reads its source colours through.
struct Sampler {
  const retouch_cmds::Canvas* canvas = nullptr;
  const raster::Surface* snapshot = nullptr;
  retouch_cmds::SampleLayers choice = retouch_cmds::SampleLayers::Current;
  const clone_source::CloneMapping* mapping = nullptr;
};

struct Composite {
  geom::Rect period;
  std::size_t channels = 0;
  const paint::BrushContext* context = nullptr;
  std::vector<float> scratch;
  std::vector<float> edges;

  // Every copy of the dab that reaches the tile, the strongest coverage winning per pixel (the
  // first copy on a tie). Refused once the pieces of the stroke pass 2^26 pixels.
  engine::EngineResult<PatchStroke> fold_dab(const paint::Dab& dab, const geom::Rect& dab_rect,
                                             const geom::Rect& tile, bool dual, const Sampler& sampler,
                                             std::uint64_t& budget);
};

}  // namespace ostrel::cmds::periodic
