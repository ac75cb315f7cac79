#pragma once
// The complete brush record every painting and retouching tool reads. A plain value: copies share
// the pixel tiles of tips and patterns and never copy samples.

#include <array>
#include <cstdint>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/sections.hpp"
#include "ostrel/brush/texture.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/color/blend.hpp"

namespace ostrel::brush {

using Rgba = std::array<float, 4>;  // straight, 0..1
using color::blend::BlendMode;

// The CMYK inks the paint colour was picked as. It never travels in JSON: a CMYK target is painted
// with exactly these inks while `rgb` still equals the brush's colour, so a typed ink value is not
// lost to a round trip through sRGB.
struct CmykPick {
  bool set = false;
  std::array<float, 3> rgb{};
  std::array<float, 4> cmyk{};
  friend bool operator==(const CmykPick&, const CmykPick&) = default;
};

struct BrushSettings {
  float size = 20.0f;
  float hardness = 1.0f;
  float spacing = 0.1f;
  bool spacingEnabled = true;
  float opacity = 1.0f;
  float flow = 1.0f;
  bool pressureSize = true;
  bool pressureOpacity = false;
  Rgba color{0.0f, 0.0f, 0.0f, 1.0f};
  Rgba background{1.0f, 1.0f, 1.0f, 1.0f};
  bool erase = false;
  BlendMode mode = BlendMode::Normal;
  TipShape tip = RoundTip{};
  float angle = 0.0f;
  float roundness = 1.0f;
  bool flipX = false;
  bool flipY = false;
  bool aliased = false;
  bool square = false;
  ShapeDynamics shapeDynamics;
  Scattering scattering;
  Texture texture;
  DualBrush dualBrush;
  ColorDynamics colorDynamics;
  Transfer transfer;
  Pose pose;
  bool noise = false;
  bool wetEdges = false;
  bool buildUp = false;
  float buildUpRate = 20.0f;
  Smoothing smoothing;
  bool protectTexture = false;
  SectionLocks locks;
  MixerSettings mixer;
  std::uint64_t seed = 0;
  CmykPick cmyk_pick;

  // The picked brush with the current texture's pattern and scale when the current brush protects
  // its texture and both textures are enabled.
  static BrushSettings with_protected_texture(BrushSettings picked, const BrushSettings& current);
  // The brush to make current when `picked` is chosen over `current`: the protect-texture rule,
  // then the current smoothing, then what the current locks keep, then the current locks.
  static BrushSettings picked_over(BrushSettings picked, const BrushSettings& current);

  friend bool operator==(const BrushSettings&, const BrushSettings&) = default;
};

}  // namespace ostrel::brush

namespace ostrel::base::json {
template <>
struct Codec<brush::BrushSettings> {
  static Result<brush::BrushSettings> read(const Value& v);
  static void write(Writer& w, const brush::BrushSettings& b);
};
}  // namespace ostrel::base::json
