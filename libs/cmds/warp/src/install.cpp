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
  // A warp and its mesh as their records read them; the values are the records' to judge.
  in.key_family("BezierMesh", R"({"us":json,"vs":json,"points":json})");
  in.key_family("Warp", R"({"style":json,"bend":json,"hDistort":json,"vDistort":json,"vertical":json,"bounds":json,)"
                        R"("mesh":@BezierMesh})");
  in.bind("edit.transform.warp", warp_cmds::has_layer, warp_cmds::apply)
      .own_words("edit.transform.warp", {"mesh", "warp"});
  in.bind("layer.smartObjects.warp", warp_cmds::active_smart, warp_cmds::apply)
      .own_words("layer.smartObjects.warp", {"mesh", "warp"});
  in.bind("edit.transform.splitWarpCrosswise", warp_cmds::has_layer, split_row<SplitKind::Crosswise>)
      .own_words("edit.transform.splitWarpCrosswise", {"warp"});
  in.bind("edit.transform.splitWarpHorizontally", warp_cmds::has_layer, split_row<SplitKind::Horizontally>)
      .own_words("edit.transform.splitWarpHorizontally", {"warp"});
  in.bind("edit.transform.splitWarpVertically", warp_cmds::has_layer, split_row<SplitKind::Vertically>)
      .own_words("edit.transform.splitWarpVertically", {"warp"});
  in.bind("edit.transform.removeWarpSplit", warp_cmds::has_layer, split_row<SplitKind::Remove>)
      .own_words("edit.transform.removeWarpSplit", {"warp"});
  in.bind("edit.transform.warpGrid", warp_cmds::has_layer, warp_cmds::grid)
      .own_words("edit.transform.warpGrid", {"size", "warp"});
  in.bind("filter.liquify", engine::paint_target::has_filterable, distort_cmds::liquify)
      .own_words("filter.liquify", {"strokes", "meshSize"});
  in.bind("edit.puppetWarp", distort_cmds::pixel_layer, distort_cmds::puppet)
      .own_words("edit.puppetWarp", {"pins"});
  in.bind("layer.smartObjects.puppetWarp", distort_cmds::smart_layer, distort_cmds::puppet)
      .own_words("layer.smartObjects.puppetWarp", {"pins"});
  in.bind("edit.perspectiveWarp", distort_cmds::pixel_layer, distort_cmds::perspective)
      .own_words("edit.perspectiveWarp", {"planes"});
  in.bind("layer.smartObjects.perspectiveWarp", distort_cmds::smart_layer, distort_cmds::perspective)
      .own_words("layer.smartObjects.perspectiveWarp", {"planes"});
  in.bind("filter.vanishingPoint", vp_cmds::has_layer, vp_cmds::vanishing_point)
      .own_words("filter.vanishingPoint", {"planes"});
  in.bind("image.perspectiveCrop", engine::commands::has_doc, perspective_crop_cmds::perspective_crop)
      .own_words("image.perspectiveCrop", {"corners", "width", "height", "resolution", "interpolation"});
  in.services().distort_stage = distort_cmds::apply_to_surface;
}

}  // namespace ostrel::cmds::warp
