/*
 * Finds the sky in the active document and merges it into the selection. Pixels come from a
 * snapshot of the document, the detector turns them into a mask of byte weights, and the shared
 * smart-selection apply step commits it under the requested mode. The reply also carries the share
 * of the canvas detected as sky.
 */
#include <algorithm>

#include "frame.hpp"
#include "ostrel/algo/segment/sky.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "smart_cmds.hpp"

namespace ostrel::cmds::select_extra_cmds {

using engine::EngineError;
using engine::fail;
using smartselect_cmds::EngineResult;
using smartselect_cmds::Session;
using smartselect_cmds::Value;

EngineResult<Value> select_sky(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  const geom::Rect canvas = smartselect_cmds::working_rect(*snapshot);
  // The detector clamps both itself; the command passes what it was given.
  const float threshold = selection_cmds::f32_param(params, "threshold").value_or(50.0f);
  const float softness = selection_cmds::f32_param(params, "softness").value_or(50.0f);
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", true);
  const smartselect_cmds::PixelSource source(*snapshot, state->active, sample_all);
  const std::optional<algo::selection::Region> sky =
      algo::segment::sky::select_sky(source.sampler(), canvas, threshold, softness);
  const std::uint8_t mode = smartselect_cmds::mode(params);
  // Finding no sky is a normal answer, not an error: no edit is made, and selected tells whether
  // an earlier selection is still there.
  if (!sky) {
    return Value{{"selected", snapshot->selection.has_value()},
                 {"changed", false},
                 {"coverage", 0.0},
                 {"message", "No sky was detected"}};
  }
  // Soft mask bytes count as fractions: 255, 128, 0, 0 on four pixels give about 0.38. This
  // measures the detected sky, before mode combines it with the old selection.
  double covered = 0;
  for (std::uint8_t b : sky->mask) covered += static_cast<double>(b) / 255.0;
  const double coverage = covered / static_cast<double>(std::max<std::uint64_t>(canvas.area(), 1));
  auto result = smartselect_cmds::apply(session, "Select Sky", &*sky, mode);
  if (!result) return result;
  (*result)["coverage"] = coverage;
  return result;
}

}  // namespace ostrel::cmds::select_extra_cmds
