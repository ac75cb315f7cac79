// The photographic readers on arbitrary bytes: the EXIF camera facts, and Camera Raw Filter
// settings read from JSON text and developed on a small picture. Nothing may crash or read out of
// bounds, whatever values the settings hold (NaN, infinities, far outside the sliders' ranges);
// settings that read write back to the same record.

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)algo::exif::read(rest);
    return 0;
  }
  auto value = base::json::parse(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  if (!value) return 0;
  auto settings = algo::camera_raw::from_json(*value);
  if (!settings) return 0;
  const base::json::Value written = algo::camera_raw::to_json(*settings);
  if (written.size() != 51) throw base::Panic("a record writes other than 51 keys");
  (void)algo::camera_raw::validate(*settings);
  std::vector<raster::Rgba> px(7 * 5);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const float v = static_cast<float>(i) / static_cast<float>(px.size());
    px[i] = {v, 1.0f - v, 0.5f, i % 3 ? 1.0f : 0.25f};
  }
  algo::camera_raw::develop(px, 7, 5, *settings, data[0] & 2);
  for (const raster::Rgba& p : px) {
    if (!(p[3] == 1.0f || p[3] == 0.25f)) throw base::Panic("develop changed alpha");
  }
  return 0;
}
