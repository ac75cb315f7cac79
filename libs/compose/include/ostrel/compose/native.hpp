#pragma once
// CMYK and Lab documents whose stack is simple enough are composited in their own channel values
// (ink amounts; stored L, a, b), so that an adjustment layer acts on the document's real channels.
// A stack is a list of items, bottom first, borrowed from the document; the renders and flatteners
// themselves are declared in stack_hooks.hpp and return nothing to decline.
//
// Band pixels are straight: Lab bands hold (L, a, b, alpha) per pixel, starting at
// (0, 128/255, 128/255, 0); CMYK bands hold (C, M, Y, K, alpha), starting at all 0.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/lut.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Layer;
struct LayerMask;
namespace adjust {
class Adjustment;
}
}  // namespace ostrel::doc

namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::compose {

struct Ctx;

namespace adjust {
class LabStoredOp;
}

// A raster item's pixels. When the stack is built, `content` becomes the area where they differ
// from the default pixel, and `clear_default` says whether that pixel is transparent.
struct NativeRaster {
  const raster::Surface* surface = nullptr;
  geom::Rect content;
  bool clear_default = false;
};

namespace native_lab {

// The layer-level conditions both native stacks put on a layer (visibility aside).
bool simple(const doc::Layer& layer);

struct Item {
  bool adjustment = false;
  float opacity = 1;                              // opacity × fill opacity, clamped to 0..1
  const doc::LayerMask* mask = nullptr;           // the enabled pixel mask
  NativeRaster raster;                            // when not an adjustment
  std::shared_ptr<const adjust::LabStoredOp> op;  // an adjustment with a stored Lab form
  // An adjustment without one: evaluated on each pixel's sRGB colour, the stored values moving by
  // the change of the converted colour (adjust/round_trip.hpp).
  std::optional<adjust::PreparedAdjustment> rgb;
};

// Appends the items of a layer list (nested groups at level + 1); false: not natively composable.
// `tone_gamma` is the render context's, for the kinds evaluated through RGB.
bool collect(std::span<const doc::Layer> layers, adjust::Depth depth, std::optional<float> tone_gamma,
             bool allow_adjustments, std::vector<Item>& items, std::size_t level);

struct LabStack {
  std::vector<Item> items;

  // Collects a Lab document's stack (adjustments allowed); none for another mode or a stack that
  // cannot be collected.
  static std::optional<LabStack> create(const Ctx& ctx);
  // Composites onto `band`: four floats per pixel of `rect`, row-major.
  void composite(const geom::Rect& rect, std::span<float> band) const;
};

}  // namespace native_lab

namespace native {

struct Tables {
  std::shared_ptr<const std::array<adjust::Lut, 4>> luts;  // C, M, Y, K
  std::array<bool, 4> identity{};                          // plates the tables leave as they are
};
struct Stored {
  const doc::adjust::Adjustment* adjustment = nullptr;
};
struct Cmy {
  const doc::adjust::Adjustment* adjustment = nullptr;
};
// A kind with no form on inks: evaluated on each pixel's sRGB colour, the inks moving by the change
// of the separated colour (adjust/round_trip.hpp), so that what it leaves alone keeps its inks.
struct RoundTrip {
  adjust::PreparedAdjustment rgb;
};

struct Item {
  float opacity = 1;
  const doc::LayerMask* mask = nullptr;
  std::variant<NativeRaster, Tables, Stored, Cmy, RoundTrip> payload;
};

// `tone_gamma` is the render context's, for the kinds evaluated through RGB.
bool collect(std::span<const doc::Layer> layers, adjust::Depth depth, std::optional<float> tone_gamma,
             bool allow_adjustments, std::vector<Item>& items, std::size_t level);

struct InkStack {
  std::vector<Item> items;
  adjust::Depth depth;
  // The document's CMYK space (none: the default one), active while a round trip converts.
  std::shared_ptr<const color::convert::CmykSpace> space;

  // Collects a CMYK document's stack (adjustments allowed); none for another mode or a stack that
  // cannot be collected.
  static std::optional<InkStack> create(const Ctx& ctx);
  // Composites onto `band`: five floats per pixel of `rect`, row-major.
  void composite(const geom::Rect& rect, std::span<float> band) const;
};

}  // namespace native

}  // namespace ostrel::compose
