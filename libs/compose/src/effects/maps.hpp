#pragma once
// Everything one layer's enabled effects need that depends only on its coverage, its effect settings
// and the document's light, built once for a rectangle of the document: offset and blurred masks of
// the shadows, glow masks, the satin mask, the bevel's highlight and shadow, the distance fields that
// strokes are drawn from and the boxes gradient strokes spread over. Shape only: colours, blend modes
// and opacities are the painter's.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "effects/map.hpp"
#include "effects/paint.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/shadow.hpp"
#include "ostrel/doc/effects/stroke.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::vector::pattern {
class PreparedPatterns;
}
namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::compose {

// The box a gradient-painted stroke spreads over, by its outward width.
struct StrokeBox {
  float width = 0;
  geom::Rect box;
};

struct FxMaps {
  effects::Map alpha;  // the coverage the effects are built from
  // One entry per enabled effect in the layer's order: one map for shadows, glows and satin, the
  // highlight then the shadow of a bevel, none for strokes and overlays.
  std::vector<std::vector<effects::Map>> per_effect;
  std::vector<std::uint8_t> bevel_sides;  // per enabled effect: 1 outer bevel, 2 emboss kinds, else 0
  std::vector<StrokeBox> stroke_boxes;
  // Distance fields of the strokes (chamfer "near", exact "far"); local_* measure the local
  // coverage of a shape layer whose painted area is not its path.
  std::optional<std::vector<float>> inside, outside_near, outside_far, local_near, local_far;
  geom::Rect rect;
  bool alpha_is_path = false;  // a shape layer painted exactly over its filled path

  FxMaps() = default;
  FxMaps(FxMaps&&) noexcept = default;
  FxMaps& operator=(FxMaps&&) noexcept = default;
  ~FxMaps();

  // One of the record's planes (over `rect`) cut to `to` into `out`: `fill` where the record has no
  // values.
  void crop_into(std::span<const float> samples, const geom::Rect& to, float fill, std::vector<float>& out) const;
  std::vector<float> crop_vec(std::span<const float> samples, const geom::Rect& to, float fill) const;
  // The number of planes the record holds beside `alpha`.
  std::size_t plane_count() const noexcept;
};

namespace effects {

// What building the maps of the layer's enabled effects over a region of `values` pixels holds at
// its peak: the coverage, each effect's maps and the strokes' distance fields, and the planes the
// shadows, glows and fields are shifted, blurred and measured through.
std::uint64_t maps_held_bytes(const doc::Layer& layer, std::uint64_t values) noexcept;

// The maps of the layer's enabled effects over `rect` from the coverage (w·h values of rect).
FxMaps build_maps_prepared(const doc::Layer& layer, std::vector<float> coverage, const geom::Rect& rect,
                           const Origin& origin, const pattern::PreparedPatterns& patterns, float global_angle,
                           float global_altitude);

// The mask of a drop shadow (inner false) or inner shadow; (x0, y0) places the noise.
Map shadow_map(const Map& coverage, const doc::effects::Shadow& shadow, bool inner, std::int32_t x0, std::int32_t y0,
               float global_angle);
Map glow_map(const Map& coverage, const doc::effects::Glow& glow, bool inner, std::int32_t x0, std::int32_t y0);
Map satin_map(const Map& alpha, const doc::effects::Satin& satin);

// Noise fixed by document position added to every value above 0.
void add_noise(Map& map, float amount, std::int32_t x0, std::int32_t y0);

// How far a stroke reaches outside the coverage: its size Outside, half of it Center, nothing
// Inside.
float outward_width(const doc::effects::StrokeFx& stroke) noexcept;

// The satin's distance, at least 1 (NaN counts as 1).
float satin_distance(const doc::effects::Satin& satin) noexcept;

// The whole-pixel offset of a light at `angle_degrees` thrown `distance` pixels.
std::pair<float, float> light_offset(float angle_degrees, float distance) noexcept;

}  // namespace effects
}  // namespace ostrel::compose
