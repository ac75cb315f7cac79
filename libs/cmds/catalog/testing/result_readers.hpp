#pragma once
// Small readers the command family tests share: parameters from text, an error's message, pixels.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::test {

inline base::json::Value parse(std::string_view text) {
  return base::json::Value::parse(text);
}

// The error's message, or "" for a success.
template <class T>
std::string error_of(const EngineResult<T>& r) {
  return r ? "" : r.error().message();
}

inline std::vector<float> pixel(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

}  // namespace ostrel::engine::test
