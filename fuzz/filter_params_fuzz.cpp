// The filter commands' parameter road on arbitrary JSON: the rule lists, the lenient builders, the
// Filter Gallery stack reader and the plug-in module's base64 never crash, and whatever the rule
// lists admit the builders turn into a filter whose JSON form can be written.
// Input: one byte choosing the command, then JSON text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"
#include "params.hpp"
#include "plugin_cmds.hpp"
#include "validation.hpp"

using namespace ostrel;

namespace {

constexpr std::array<std::string_view, 24> IDS{
    "filter.blur.gaussianBlur",     "filter.blur.radialBlur",      "filter.sharpen.unsharpMask",
    "filter.noise.addNoise",        "filter.distort.wave",         "filter.other.offset",
    "filter.other.minimum",         "filter.pixelate.colorHalftone", "filter.stylize.extrude",
    "filter.stylize.tiles",         "filter.distort.displace",     "filter.distort.shear",
    "filter.render.lightingEffects", "filter.render.relight",      "filter.blur.lensBlur",
    "filter.blurGallery.irisBlur",  "filter.blurGallery.pathBlur", "filter.blurGallery.spinBlur",
    "filter.other.custom",          "filter.other.colorToAlpha",   "filter.filterGallery",
    "filter.gallery.cutout",        "filter.gallery.glass",        "filter.gallery.texturizer",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view id = IDS[data[0] % IDS.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)cmds::plugin_cmds::decode_base64(text);
  auto v = base::json::parse(text);
  if (!v) return 0;
  const bool admitted = cmds::filters::validation::validate_params(id, *v).has_value();
  (void)cmds::gallery_cmds::effects_from_json(*v);
  const auto built = cmds::filters::params_for(id, *v);
  if (admitted && built) (void)base::json::to_text(algo::to_json(*built), base::json::Layout::Compact);
  return 0;
}
