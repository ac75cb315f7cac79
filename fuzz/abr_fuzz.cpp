// The brush-file reader and the preset mapping on arbitrary bytes: neither crashes, every tip the
// reader keeps holds the samples its size says, and every preset the mapping makes writes as JSON.

#include <cstdint>
#include <span>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/brush/abr_map.hpp"
#include "ostrel/psd/abr.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = psd::abr::parse(std::span<const std::uint8_t>(data, size));
  if (!file) return 0;
  for (const psd::abr::AbrSample& s : file->samples)
    if (s.data.size() != static_cast<std::size_t>(s.width) * s.height * (s.depth / 8))
      throw base::Panic("a tip's samples do not fill its size");
  if (!file->folders.empty() && file->folders.size() != file->brushes.size())
    throw base::Panic("folders do not pair with the brushes");
  auto mapped = brush::abr_map::map_file_with(
      *file, "G", [] { return false; }, [](float) {});
  if (!mapped) throw base::Panic("a mapping that was never cancelled gave nothing");
  for (const brush::BrushPreset& p : mapped->presets) (void)base::json::value_of(p);
  return 0;
}
