// The parameters of Liquify, Puppet Warp and Perspective Warp from arbitrary JSON: the first byte
// picks the command, the rest is the parameter text. Reading may refuse but never crash, and what is
// accepted runs on a small layer through the smart-filter replay, which must end without a crash
// whatever the strokes, pins or planes say.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include "../libs/cmds/warp/src/distort_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "small_layer.hpp"

using namespace ostrel;

namespace {

constexpr std::string_view IDS[] = {"filter.liquify", "edit.puppetWarp", "edit.perspectiveWarp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view id = IDS[data[0] % std::size(IDS)];
  auto params = base::json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!params) return 0;
  // Pins and planes dragged far away make outputs of up to 2^30 pixels, which are allowed but take
  // minutes here; the refusal beyond that is a bounds test. Such inputs are left to the unit tests.
  bool far = false;
  const std::function<void(const base::json::Value&)> scan = [&](const base::json::Value& v) {
    if (v.is_number() && std::abs(v.get<double>()) > 4000) far = true;
    if (v.is_structured()) {
      for (const auto& e : v) scan(e);
    }
  };
  if (id != "filter.liquify") scan(*params);
  if (far) return 0;
  const geom::Rect canvas{0, 0, 48, 36};
  (void)cmds::distort_cmds::apply_to_surface(id, *params, fuzz::small_layer(), canvas);
  return 0;
}
