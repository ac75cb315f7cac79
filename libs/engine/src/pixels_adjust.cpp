/*
 * Applies an adjustment to a layer surface or a mask by forwarding to compose::adjust, and turns
 * that code's allocation errors into engine errors with a readable message. The calls share
 * engine_result for this, so one wording covers them all. cmyk_space_of supplies the ink space
 * that adjust_surface takes.
 */
#include "ostrel/engine/pixels.hpp"

#include <fmt/format.h>

#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/surface_pass.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::pixels {
namespace {

using color::ColorMode;
using doc::adjust::Adjustment;
using geom::Rect;
using raster::AllocationError;
using raster::Surface;

EngineError memory_error(const AllocationError& error) {
  return EngineError::failed(fmt::format(
      "not enough memory while adjusting pixels ({}); the document was not changed", error.message()));
}

// Moves the value out on success, or wraps the allocation error.
template <class T>
EngineResult<T> engine_result(std::expected<T, AllocationError> r) {
  if (!r) return fail(memory_error(r.error()));
  // Dereferencing an expected<void> yields nothing to move, so the void case needs its own branch,
  // chosen at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

// Null stands for a document that is not in CMYK mode.
CmykSpaceRef cmyk_space_of(const doc::Document& document) {
  if (document.mode != ColorMode::Cmyk) return nullptr;
  return color::convert::CmykSpace::for_profile(document.icc_profile);
}

EngineResult<void> adjust_surface(Surface& surface, const Adjustment& adjustment, const Surface* selection,
                                  ColorMode document_mode, const CmykSpaceRef& cmyk) {
  return engine_result(compose::adjust::adjust_surface(surface, adjustment, selection, document_mode, cmyk, false));
}

// A mask is adjusted as grayscale whatever the document's mode, hence no ink space; the last
// argument is true here and false for layer surfaces.
EngineResult<void> adjust_mask(Surface& mask, const Adjustment& adjustment, const Surface* selection) {
  return engine_result(compose::adjust::adjust_surface(mask, adjustment, selection, ColorMode::Grayscale, nullptr, true));
}

EngineResult<std::vector<float>> adjusted(const Surface& surface, const Rect& rect,
                                          const Adjustment& adjustment, const Surface* selection,
                                          ColorMode document_mode) {
  return engine_result(compose::adjust::adjusted(surface, rect, adjustment, selection, document_mode));
}

}  // namespace ostrel::engine::pixels
