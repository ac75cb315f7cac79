// The stored parameters of Lens Correction, Adaptive Wide Angle and the Camera Raw Filter from
// arbitrary JSON: the first byte picks the filter (and, by its top bit, whether the stage takes
// colours in as a 32-bit document of linear light does), the rest is the parameter text. What reads
// is rendered on a small layer as a smart-filter stage, which must end without a crash whatever the
// sliders, edges, models or constraints say.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include "../libs/cmds/photo/src/stages.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/linear_light.hpp"
#include "small_layer.hpp"

using namespace ostrel;

namespace {

constexpr std::string_view IDS[] = {"filter.lensCorrection", "filter.adaptiveWideAngle", "filter.cameraRaw"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view id = IDS[data[0] % std::size(IDS)];
  auto params = base::json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!params) return 0;
  const color::light::ColorIntake colours = (data[0] & 0x80) != 0
                                                ? color::light::ColorIntake::through_curve(color::light::Curve::Srgb)
                                                : color::light::ColorIntake();
  (void)cmds::photo_cmds::apply_to_surface(id, *params, fuzz::small_layer(), {0, 0, 48, 36}, colours);
  return 0;
}
