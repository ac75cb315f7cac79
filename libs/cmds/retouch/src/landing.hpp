#pragma once
// Landing content taken from one place of the image in a hole at another: the middle of the hole
// gets the content itself, its colours matched to what lies just outside the hole; the band along
// the hole's edge is synthesised by Content-Aware Fill around it. Patch and Content-Aware Move run
// it on their jobs' own copies of the document.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dragged_selection.hpp"

namespace ostrel::engine {
class JobCtx;
}

namespace ostrel::cmds::content_aware_move {

// What lands where: every buffer and mask covers `window`, one entry (pixel) per window pixel.
struct Landing {
  const geom::Rect& window;
  std::span<const std::uint8_t> hole;      // the pixels to land
  const paint::Region& source;             // pixel i lands on window pixel i; its rectangle is unused
  float progress_end = 1.0f;               // the fill's progress is reported up to this fraction
  std::span<const std::uint8_t> keep_out;  // the band fill never samples these
  std::uint8_t structure = 4;              // 1..7: the narrower the edge band the higher
  std::uint8_t color = 0;                  // 0..10: how far the colours may be corrected
};

// Lands the source in the document's target and returns the window written.
engine::EngineResult<geom::Rect> land(doc::Document& document, const retouch_cmds::DragTarget& target,
                                      const base::json::Value& params, const Landing& landing,
                                      const engine::JobCtx& job, std::string_view label);

// Binary erosion by a square of side 2 × radius + 1; beyond the width × height rectangle counts as
// set, so a hole touching the edge keeps its core up to the edge.
Mask erode(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::size_t radius);

// The refusal of a content-aware fill of `window` around `hole` that the machine could not hold.
engine::EngineResult<void> admit_fill(const geom::Rect& window, const geom::Rect& hole, std::size_t channels);

// The edge band's width for a hole whose bounding box has `shorter` pixels on its shorter side.
std::size_t band_width(std::uint8_t structure, std::uint32_t shorter);

}  // namespace ostrel::cmds::content_aware_move
