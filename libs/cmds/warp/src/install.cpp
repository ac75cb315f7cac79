#include "ostrel/cmds/warp.hpp"

#include "distort_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "perspective_crop.hpp"
#include "vp_cmds.hpp"
#include "warp_cmds.hpp"

namespace ostrel::cmds::warp {
namespace {

using warp_cmds::SplitKind;

template <SplitKind K>
engine::EngineResult<base::json::Value> split_row(engine::Session& s, std::string_view id,
                                                  const base::json::Value& p) {
  return warp_cmds::split(s, id, p, K);
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("edit.transform.warp", warp_cmds::has_layer, warp_cmds::apply);
  in.bind("layer.smartObjects.warp", warp_cmds::active_smart, warp_cmds::apply);
  in.bind("edit.transform.splitWarpCrosswise", warp_cmds::has_layer, split_row<SplitKind::Crosswise>);
  in.bind("edit.transform.splitWarpHorizontally", warp_cmds::has_layer, split_row<SplitKind::Horizontally>);
  in.bind("edit.transform.splitWarpVertically", warp_cmds::has_layer, split_row<SplitKind::Vertically>);
  in.bind("edit.transform.removeWarpSplit", warp_cmds::has_layer, split_row<SplitKind::Remove>);
  in.bind("edit.transform.warpGrid", warp_cmds::has_layer, warp_cmds::grid);
  in.bind("filter.liquify", engine::paint_target::has_filterable, distort_cmds::liquify);
  in.bind("edit.puppetWarp", distort_cmds::pixel_layer, distort_cmds::puppet);
  in.bind("layer.smartObjects.puppetWarp", distort_cmds::smart_layer, distort_cmds::puppet);
  in.bind("edit.perspectiveWarp", distort_cmds::pixel_layer, distort_cmds::perspective);
  in.bind("layer.smartObjects.perspectiveWarp", distort_cmds::smart_layer, distort_cmds::perspective);
  in.bind("filter.vanishingPoint", vp_cmds::has_layer, vp_cmds::vanishing_point);
  in.bind("image.perspectiveCrop", engine::commands::has_doc, perspective_crop_cmds::perspective_crop);
  in.services().distort_stage = distort_cmds::apply_to_surface;
}

}  // namespace ostrel::cmds::warp
