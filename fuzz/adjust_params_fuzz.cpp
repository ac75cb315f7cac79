// Adjustment parameters from arbitrary JSON: the first byte picks the kind, the rest is the
// parameter text. Reading may refuse but never crash, and what an adjustment writes back must read
// again. Files are refused by the access policy, so a run reads nothing from the disk.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "../libs/cmds/adjust/src/adjust_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/engine/file_access.hpp"

using namespace ostrel;

namespace {

constexpr std::array<std::string_view, 16> KINDS = {
    "brightnessContrast", "levels",      "curves",         "exposure",     "vibrance", "hueSaturation",
    "colorBalance",       "blackWhite",  "photoFilter",    "channelMixer", "invert",   "posterize",
    "threshold",          "gradientMap", "selectiveColor", "colorLookup"};
constexpr std::array<color::ColorMode, 3> MODES = {color::ColorMode::Rgb, color::ColorMode::Cmyk,
                                                   color::ColorMode::Lab};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const auto refuse_all = std::make_shared<const engine::file_access::PolicyFn>(
      [](const std::filesystem::path&, engine::file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected("fuzzing");
      });
  const engine::file_access::Scope confined(refuse_all);
  const std::string_view kind = KINDS[data[0] % KINDS.size()];
  const color::ColorMode mode = MODES[(data[0] / KINDS.size()) % MODES.size()];
  auto params = base::json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!params) return 0;
  auto read = cmds::adjust_params::from_params(kind, *params, nullptr, mode);
  if (!read) return 0;
  const base::json::Value written = cmds::adjust_params::to_params(*read);
  auto again = cmds::adjust_params::from_params(kind, written, nullptr, mode);
  if (!again) throw base::Panic("written parameters do not read back: " + again.error().message());
  // An edit of the same kind keeps what it is not given.
  (void)cmds::adjust_params::from_params(kind, *params, &*read, mode);
  return 0;
}
