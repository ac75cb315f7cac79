#include "ostrel/cmds/warp.hpp"

#include "distort_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/geom/warp_params.hpp"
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

// A warp record and a mesh record are read whole by their records' reader, which words what it
// refuses of them as the warp commands do. A mesh beside a style other than custom is not read at
// all, so the commands that take both word a mesh the reader refuses themselves: custom's refusal,
// or nothing.
std::optional<std::string> warp_refusal(const base::json::Value& value) {
  auto warp = geom::warp_from_params(base::json::Value{{"warp", value}}, {0, 0, 1, 1});
  if (warp) return std::nullopt;
  return std::move(warp.error());
}

std::optional<std::string> mesh_refusal(const base::json::Value& value) {
  auto warp = geom::warp_from_params(base::json::Value{{"mesh", value}}, {0, 0, 1, 1});
  if (warp) return std::nullopt;
  return std::move(warp.error());
}

}  // namespace

void install(engine::Installer& in) {
  // A warp and its mesh as their records read them: a mesh's knots and its control points are
  // numbers, whichever style leaves the mesh unread.
  in.key_family("BezierMesh", R"({"us":[number],"vs":[number],"points":[[number,number]]})", mesh_refusal);
  in.key_family("Warp",
                R"({"style":json,"bend":json,"hDistort":json,"vDistort":json,"vertical":json,"bounds":json,)"
                R"("mesh":@BezierMesh})",
                warp_refusal);
  in.bind("edit.transform.warp", warp_cmds::has_layer, warp_cmds::apply).own_words("edit.transform.warp", {"mesh"});
  in.bind("layer.smartObjects.warp", warp_cmds::active_smart, warp_cmds::apply)
      .own_words("layer.smartObjects.warp", {"mesh"});
  in.bind("edit.transform.splitWarpCrosswise", warp_cmds::has_layer, split_row<SplitKind::Crosswise>)
      .own_words("edit.transform.splitWarpCrosswise", {"warp", "mesh"});
  in.bind("edit.transform.splitWarpHorizontally", warp_cmds::has_layer, split_row<SplitKind::Horizontally>)
      .own_words("edit.transform.splitWarpHorizontally", {"warp", "mesh"});
  in.bind("edit.transform.splitWarpVertically", warp_cmds::has_layer, split_row<SplitKind::Vertically>)
      .own_words("edit.transform.splitWarpVertically", {"warp", "mesh"});
  in.bind("edit.transform.removeWarpSplit", warp_cmds::has_layer, split_row<SplitKind::Remove>)
      .own_words("edit.transform.removeWarpSplit", {"warp", "mesh"});
  in.bind("edit.transform.warpGrid", warp_cmds::has_layer, warp_cmds::grid)
      .own_words("edit.transform.warpGrid", {"size", "warp", "mesh"})
      // Its size words its refusals first: "grid" is read for it only without "size".
      .own_reader("edit.transform.warpGrid",
                  [](const base::json::Value& params) -> std::optional<engine::EngineError> {
                    for (const char* key : {"size", "grid"}) {
                      const base::json::Value* v = engine::params::member(params, key);
                      if (!v || v->is_null()) continue;
                      if (auto n = warp_cmds::grid_size(base::json::Value{{key, *v}}); !n)
                        return std::move(n.error());
                      return std::nullopt;
                    }
                    return std::nullopt;
                  });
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
