#pragma once
// The sections of a brush besides its texture: colour dynamics, transfer, smoothing, shape
// dynamics, scattering, the dual brush, the pose, the section locks and the mixer settings. Each
// stores what it is given; the stroke renderer clamps where it needs to.

#include <cstdint>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/dynamic.hpp"
#include "ostrel/brush/texture.hpp"
#include "ostrel/brush/tile.hpp"

namespace ostrel::brush {

struct ColorDynamics {
  bool enabled = false;
  bool perTip = true;
  Dynamic fgBg;
  float hueJitter = 0.0f;
  float saturationJitter = 0.0f;
  float brightnessJitter = 0.0f;
  float purity = 0.0f;
  friend bool operator==(const ColorDynamics&, const ColorDynamics&) = default;
};

struct Transfer {
  bool enabled = false;
  Dynamic opacity;
  Dynamic flow;
  Dynamic wetness;
  Dynamic mix;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct Smoothing {
  bool enabled = true;
  float amount = 0.0f;
  bool pulledString = false;
  bool catchUp = true;
  bool catchUpOnEnd = true;
  bool adjustForZoom = true;
  friend bool operator==(const Smoothing&, const Smoothing&) = default;
};

struct ShapeDynamics {
  bool enabled = false;
  Dynamic size;
  float tiltScale = 0.0f;
  Dynamic angle;
  Dynamic roundness;
  bool flipXJitter = false;
  bool flipYJitter = false;
  bool brushProjection = false;

  // The roundness factor a pen tilt of `tilt_degrees` (0..90) gives while the size follows the pen
  // tilt: 1 − min(tiltScale, 2) × 0.5 × tilt / 90, kept within 0.01..1.
  float tilt_roundness(float tilt_degrees) const noexcept;
  friend bool operator==(const ShapeDynamics&, const ShapeDynamics&) = default;
};

struct Scattering {
  // Dabs per spacing step are used within 1..MAX_COUNT.
  static constexpr std::uint32_t MAX_COUNT = 16;

  bool enabled = false;
  Dynamic scatter;
  bool bothAxes = false;
  std::uint32_t count = 1;
  Dynamic countJitter;

  // The dabs placed at one spacing step, with `random` in 0..1 and the count jitter's control
  // input (1 while its control is off).
  std::uint32_t step_count(float random, float input) const noexcept;
  friend bool operator==(const Scattering&, const Scattering&) = default;
};

struct DualBrush {
  bool enabled = false;
  MaskMode mode = MaskMode::Multiply;
  TipShape tip = RoundTip{};
  float size = 20.0f;
  float hardness = 1.0f;
  float roundness = 1.0f;
  float angle = 0.0f;
  float spacing = 0.25f;
  float scatter = 0.0f;
  bool bothAxes = false;
  std::uint32_t count = 1;
  bool flip = false;
  friend bool operator==(const DualBrush&, const DualBrush&) = default;
};

struct Pose {
  bool enabled = false;
  float tiltX = 0.0f;
  float tiltY = 0.0f;
  float rotation = 0.0f;
  float pressure = 1.0f;
  bool overrideTilt = false;
  bool overrideRotation = false;
  bool overridePressure = false;
  friend bool operator==(const Pose&, const Pose&) = default;
};

// What picking another preset keeps from the current brush.
struct SectionLocks {
  bool shapeDynamics = false;
  bool scattering = false;
  bool texture = false;
  bool dualBrush = false;
  bool colorDynamics = false;
  bool transfer = false;
  bool pose = false;
  bool noise = false;
  bool wetEdges = false;
  bool buildUp = false;
  bool smoothing = false;
  bool protectTexture = false;
  friend bool operator==(const SectionLocks&, const SectionLocks&) = default;
};

struct MixerSettings {
  float wet = 0.5f;
  float load = 0.5f;
  float mix = 0.5f;
  float flow = 1.0f;
  bool sampleAllLayers = false;
  friend bool operator==(const MixerSettings&, const MixerSettings&) = default;
};

}  // namespace ostrel::brush

namespace ostrel::base::json {
#define OSTREL_BRUSH_CODEC(T)                       \
  template <>                                       \
  struct Codec<brush::T> {                          \
    static Result<brush::T> read(const Value& v);   \
    static void write(Writer& w, const brush::T& x); \
  };
OSTREL_BRUSH_CODEC(ColorDynamics)
OSTREL_BRUSH_CODEC(Transfer)
OSTREL_BRUSH_CODEC(Smoothing)
OSTREL_BRUSH_CODEC(ShapeDynamics)
OSTREL_BRUSH_CODEC(Scattering)
OSTREL_BRUSH_CODEC(DualBrush)
OSTREL_BRUSH_CODEC(Pose)
OSTREL_BRUSH_CODEC(SectionLocks)
OSTREL_BRUSH_CODEC(MixerSettings)
#undef OSTREL_BRUSH_CODEC
}  // namespace ostrel::base::json
