/*
 * Gives the adjustment tests short reads of the active document, of one pixel as floats and of an
 * error's text; `state` and `document` dereference the active document unchecked, so the session
 * must have one.
 */
#pragma once
// What the adjustment tests read back from a session.

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::test {

inline const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

inline const DocState& state(const Session& s) {
  return *s.active_doc();
}
inline const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

inline std::vector<float> pixel(const raster::Surface& surface, std::int32_t x, std::int32_t y) {
  std::vector<float> out(surface.format().channels());
  surface.read_pixel(x, y, out);
  return out;
}

// Success gives an empty string, so a comparison with an expected message also fails when the
// command went through.
inline std::string error_of(const EngineResult<base::json::Value>& r) {
  return r ? "" : r.error().message();
}

}  // namespace ostrel::engine::test
