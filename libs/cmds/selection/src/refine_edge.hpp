#pragma once
// Select and Mask ("select.refineEdge"): the selection or the active layer's mask refined against
// the picture and written to the selection, the layer mask, a new layer or a new document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/algo/matting/brush.hpp"
#include "ostrel/algo/matting/refine.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smartselect_cmds {

inline constexpr std::size_t MAX_REFINE_STROKES = 4096;
inline constexpr std::size_t MAX_REFINE_POINTS = 100000;

// The six places a refined mask can go.
enum class RefineOutput : std::uint8_t { Selection, LayerMask, NewLayer, NewLayerWithMask, NewDocument, NewDocumentWithMask };

struct RefineRequest {
  algo::matting::RefineParams settings;
  std::vector<algo::matting::brush::EdgeStroke> strokes;
  bool decontaminate = false;
  float amount = 100;
  std::optional<RefineOutput> output;  // none: the default for the document
  bool sample_all_layers = false;
  bool target_mask = false;
};

// The refined mask: coverage over the region's rectangle and `outside` (0..255) everywhere else,
// which is 0 unless the mask refined reveals what it does not store (a white default pixel). No
// region and `outside` 0 is the answer "nothing".
struct Refined {
  std::optional<algo::selection::Region> region;
  std::uint8_t outside = 0;
};

// The parameters with their defaults, clamps and stroke limits; what is wrong with the strokes or
// the output name comes back as the message of the invalid-parameters error.
engine::EngineResult<RefineRequest> read_refine_request(const base::json::Value& params);

engine::EngineResult<base::json::Value> refine_edge(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::smartselect_cmds
