/*
 * Builds the parameters of the extended filters in the same way as the core table: a constant list
 * pairs each id with a builder, and params_for hands an id it lacks to the Filter Gallery builder.
 * Small helpers above the table turn words into enum values, bound numbers and assemble the
 * compound values such as kernels, curves and lights. The blur gallery and lighting builders
 * accept either a list of items or a set of flat keys describing one item, with the list taking
 * precedence. No builder reports an error; missing values fall back to defaults.
 */
#include <array>
#include <cmath>

#include "blur_gallery.hpp"
#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "params.hpp"
#include "readers.hpp"

namespace ostrel::cmds::filters_ext {
namespace {

using namespace algo::filters;
using base::json::Value;
using filters::read::clamped;
using filters::read::colour;
using filters::read::f;
using filters::read::is;
using filters::read::keyword;

// Fallback for foreground colours. For tiles and fibers run_filter writes the session's colours
// into the parameters beforehand, so this serves callers that pass none, such as names_filter.
constexpr Quad BLACK{0, 0, 0, 1};
// Fallback for background colours and for the colour of a single light.
constexpr Quad WHITE{1, 1, 1, 1};

// Maps a word to an enum value through its position in EnumNames. The cast holds only while the
// names are listed in the order of the enumerators, counted from 0; reordering one without the
// other silently selects a different mode. The fallback makes the reverse trip, from enum to
// position.
template <class E>
E word(const Value& p, std::string_view key, E fallback) {
  const auto& names = base::EnumNames<E>::names;
  return static_cast<E>(keyword(p, key, names, static_cast<std::uint8_t>(fallback)));
}

// Extended filters read their seed with ext_seed, the core table with core_seed. They are separate
// readers, so a filter moved between the tables should keep the one it had.
std::uint32_t seed(const Value& p) { return filters::read::ext_seed(p); }

// At least lo (one side only).
float at_least(const Value& p, std::string_view key, float fallback, float lo) {
  // Used for the radii of a single iris or spin pin: a radiusX of 0 or -2 becomes 0.001, while
  // large values pass unchanged.
  const float v = f(p, key, fallback);
  return v < lo ? lo : v;
}

// Clamped, a value that is not finite becoming `otherwise`.
float finite_clamped(float v, float lo, float hi, float otherwise) {
  // This test has to come first. Comparisons with NaN are false, so the clamp below would return
  // it unchanged, and infinity would end at a bound: a spin angle of infinity becomes 0 here, not
  // 360.
  if (!std::isfinite(v)) return otherwise;
  return v < lo ? lo : v > hi ? hi : v;
}

// The fallback stands in only for a missing value or one that isn't a string. A string other than
// "hsb" or "hsl" means Rgb even where the fallback is "hsb", as for `rowOrder`.
HsbModel model(const Value& p, std::string_view key, std::string_view fallback) {
  const Value* v = filters::read::member(p, key);
  const std::string_view text = v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : fallback;
  return text == "hsb" ? HsbModel::Hsb : text == "hsl" ? HsbModel::Hsl : HsbModel::Rgb;
}

// Reads the curve from `points`, leaving out malformed entries instead of failing. The points are
// taken as given, neither sorted nor clamped.
Points shear_points(const Value& p) {
  Points out;
  if (const Value* v = filters::read::member(p, "points"); v && v->is_array()) {
    for (const Value& e : *v) {
      // The size is tested before the elements are touched, and their types before they are read
      // as numbers; the order of these tests matters.
      if (e.is_array() && e.size() == 2 && e[0].is_number() && e[1].is_number())
        out.emplace_back(static_cast<float>(e[0].get<double>()), static_cast<float>(e[1].get<double>()));
    }
  }
  // Reached without a list, and also when no entry of it was usable. The curve then bends at its
  // middle by the amount: 50 gives the points (0, 0), (0.5, 0.5), (1, 0), and the default of 0
  // gives a straight line.
  if (out.empty()) out = {{0.0f, 0.0f}, {0.5f, clamped(p, "amount", 0, -100, 100) / 100.0f}, {1.0f, 0.0f}};
  return out;
}

// Gives the weights of a 5 by 5 kernel, row by row.
std::vector<float> kernel(const Value& p) {
  const Value* v = filters::read::member(p, "kernel");
  if (!v || !v->is_array()) {
    std::vector<float> identity(25, 0.0f);
    // Index 12 is row 2, column 2 (2 * 5 + 2), the centre. With the default scale of 1 and offset
    // of 0 such a kernel leaves the picture as it is.
    identity[12] = 1;
    return identity;
  }
  std::vector<float> out;
  // Entries after the 25th are ignored; a shorter list stays short.
  for (std::size_t i = 0; i < v->size() && i < 25; ++i) {
    const Value& e = (*v)[i];
    // An entry that isn't a number becomes 0 instead of being skipped, since skipping it would
    // move all later weights by one place.
    out.push_back(e.is_number() ? static_cast<float>(std::min(std::max(e.get<double>(), -999.0), 999.0)) : 0.0f);
  }
  return out;
}

// Each default appears twice on purpose: f uses it for a missing key, finite_clamped for a number
// that is not finite. An opacity threshold of 1.7 comes out as 1.
ColorToAlpha color_to_alpha(const Value& p) {
  const auto c = engine::params::color_param(p, "color", {1, 1, 1, 1});
  ColorToAlpha out;
  for (std::size_t i = 0; i < 3; ++i) out.color[i] = finite_clamped(c[i], 0, 1, 1);
  // The colour to remove is always opaque, whatever alpha the parameter carried.
  out.color[3] = 1;
  out.transparency_threshold = finite_clamped(f(p, "transparencyThreshold", 0), 0, 1, 0);
  out.opacity_threshold = finite_clamped(f(p, "opacityThreshold", 1), 0, 1, 1);
  return out;
}

// The number of blades follows from the word's position: "triangle" is 0 + 3 = 3, "octagon" is 5 +
// 3 = 8. The fallback position 3 is the hexagon with 6 blades, so the list must stay in order of
// corner count.
std::uint32_t blades(const Value& p) {
  constexpr std::array<std::string_view, 6> words{"triangle", "square", "pentagon", "hexagon", "heptagon", "octagon"};
  const std::uint8_t k = keyword(p, "shape", words, 3);
  return static_cast<std::uint32_t>(k) + 3;
}

// Describes one light from the flat keys, for LightingEffects without a usable `lights` list. The
// values are positional and must follow the fields of Light. The colour's alpha is dropped.
Light scalar_light(const Value& p) {
  const Quad c = colour(p, "color", WHITE);
  return {word(p, "lightType", LightKind::Spot),
          f(p, "lightX", 0.25f),
          f(p, "lightY", 0.2f),
          clamped(p, "lightZ", 0.6f, 0, 10),
          f(p, "targetX", 0.5f),
          f(p, "targetY", 0.55f),
          f(p, "angle", 135),
          clamped(p, "elevation", 45, 0, 90),
          {c[0], c[1], c[2]},
          clamped(p, "intensity", 75, -100, 100),
          clamped(p, "cone", 45, 1, 89),
          clamped(p, "hotspot", 50, 0, 100),
          clamped(p, "radius", 0.8f, 0.01f, 10)};
}

// Applied to listed pins and to the single pin alike, so both ways of giving pins obey the same
// limits. Angles are cut, not wrapped: 400 becomes 360, not 40.
SpinPin spin_limits(SpinPin pin) {
  pin.angle = finite_clamped(pin.angle, -360, 360, 0);
  pin.blur_angle = finite_clamped(pin.blur_angle, 0, 360, 0);
  return pin;
}

using Builder = algo::FilterParams (*)(const Value&);
struct Entry {
  std::string_view id;
  Builder build;
};

// As in the core table, the written size must match the number of rows, and values in a brace list
// follow the field order of the filter's struct.
const std::array<Entry, 33> EXTENDED{{
    {"filter.pixelate.colorHalftone",
     [](const Value& p) -> algo::FilterParams {
       return ColorHalftone{clamped(p, "maxRadius", 8, 4, 127),
                            {f(p, "channel1", 108), f(p, "channel2", 162), f(p, "channel3", 90), f(p, "channel4", 45)}};
     }},
    {"filter.pixelate.crystallize",
     [](const Value& p) -> algo::FilterParams { return Crystallize{clamped(p, "cellSize", 10, 3, 300), seed(p)}; }},
    {"filter.pixelate.facet", [](const Value&) -> algo::FilterParams { return Facet{}; }},
    {"filter.pixelate.fragment", [](const Value&) -> algo::FilterParams { return Fragment{}; }},
    {"filter.pixelate.mezzotint",
     [](const Value& p) -> algo::FilterParams { return Mezzotint{word(p, "type", MezzotintType::FineDots), seed(p)}; }},
    {"filter.pixelate.pointillize",
     [](const Value& p) -> algo::FilterParams {
       return Pointillize{clamped(p, "cellSize", 5, 3, 300), seed(p), colour(p, "background", WHITE)};
     }},
    {"filter.stylize.diffuse",
     [](const Value& p) -> algo::FilterParams { return Diffuse{word(p, "mode", DiffuseMode::Normal), seed(p)}; }},
    {"filter.stylize.extrude",
     [](const Value& p) -> algo::FilterParams {
       // An unknown type means blocks, and the level-based flag is set only by the exact word
       // "levelBased".
       return Extrude{is(p, "type", "pyramids") ? ExtrudeType::Pyramids : ExtrudeType::Blocks,
                      clamped(p, "size", 30, 2, 255),
                      clamped(p, "depth", 30, 1, 255),
                      is(p, "depthMode", "levelBased"),
                      filters::read::boolean(p, "solidFrontFaces", false),
                      filters::read::boolean(p, "maskIncompleteBlocks", false),
                      seed(p)};
     }},
    {"filter.stylize.oilPaint",
     [](const Value& p) -> algo::FilterParams {
       return OilPaint{clamped(p, "stylization", 4, 0.1f, 10), clamped(p, "cleanliness", 5, 0, 10),
                       clamped(p, "scale", 1, 0.1f, 10),      clamped(p, "bristleDetail", 5, 0, 10),
                       filters::read::boolean(p, "lighting", true), f(p, "angle", -60),
                       clamped(p, "shine", 1, 0, 10)};
     }},
    {"filter.stylize.tiles",
     [](const Value& p) -> algo::FilterParams {
       // Clamped in 64 bits before narrowing: 4294967297 becomes 99, whereas a direct cast to 32
       // bits would wrap it to 1.
       const std::int64_t count = std::min<std::int64_t>(std::max<std::int64_t>(filters::read::ext_int(p, "count").value_or(10), 1), 99);
       return Tiles{static_cast<std::uint32_t>(count), clamped(p, "maxOffset", 10, 1, 99), word(p, "fill", TileFill::Background),
                    colour(p, "foreground", BLACK), colour(p, "background", WHITE), seed(p)};
     }},
    {"filter.stylize.traceContour",
     [](const Value& p) -> algo::FilterParams { return TraceContour{clamped(p, "level", 128, 0, 255), is(p, "edge", "upper")}; }},
    {"filter.stylize.wind",
     [](const Value& p) -> algo::FilterParams {
       // The direction flag is a negated test, so a missing or unknown direction counts as the
       // opposite of "fromLeft".
       return Wind{word(p, "method", WindMethod::Wind), !is(p, "direction", "fromLeft"), seed(p)};
     }},
    {"filter.distort.displace",
     [](const Value& p) -> algo::FilterParams {
       // The map stays null because a builder sees only the JSON. run_filter notices the null
       // pointer and attaches the map before the job starts. The fit flag is true unless the word
       // is "tile".
       return Displace{clamped(p, "horizontal", 10, -999, 999), clamped(p, "vertical", 10, -999, 999), !is(p, "fit", "tile"),
                       filters::read::undefined(p, "repeat"), nullptr};
     }},
    {"filter.distort.shear",
     [](const Value& p) -> algo::FilterParams { return Shear{shear_points(p), filters::read::undefined(p, "wrap")}; }},
    {"filter.distort.zigZag",
     [](const Value& p) -> algo::FilterParams {
       return ZigZag{clamped(p, "amount", 10, -100, 100), clamped(p, "ridges", 5, 0, 20),
                     word(p, "style", ZigZagStyle::PondRipples)};
     }},
    {"filter.render.fibers",
     [](const Value& p) -> algo::FilterParams {
       return Fibers{clamped(p, "variance", 16, 1, 64), clamped(p, "strength", 4, 1, 64), seed(p), colour(p, "foreground", BLACK),
                     colour(p, "background", WHITE)};
     }},
    {"filter.render.lensFlare",
     [](const Value& p) -> algo::FilterParams {
       // The centre may lie up to half a picture outside the frame on each side.
       return LensFlare{clamped(p, "brightness", 100, 10, 300), clamped(p, "centerX", 0.5f, -0.5f, 1.5f),
                        clamped(p, "centerY", 0.5f, -0.5f, 1.5f), word(p, "lens", LensType::Zoom)};
     }},
    {"filter.render.lightingEffects",
     [](const Value& p) -> algo::FilterParams {
       // A `lights` list replaces the flat keys as a whole; the two are not merged. The argument
       // of value_or is evaluated either way, which costs one unused light but has no other
       // effect.
       return LightingEffects{lights(p, "lights").value_or(std::vector<Light>{scalar_light(p)}),
                              clamped(p, "gloss", 0, -100, 100),
                              clamped(p, "metallic", 0, -100, 100),
                              clamped(p, "exposure", 0, -100, 100),
                              clamped(p, "ambience", 8, -100, 100),
                              word(p, "texture", TextureChannel::None),
                              clamped(p, "height", 50, 0, 100),
                              filters::read::boolean(p, "whiteIsHigh", true)};
     }},
    {"filter.render.relight",
     [](const Value& p) -> algo::FilterParams {
       return Relight{clamped(p, "angle", 45, -180, 180),   clamped(p, "elevation", 40, 0, 90),
                      clamped(p, "intensity", 40, 0, 100),  clamped(p, "ambient", 55, 0, 100),
                      clamped(p, "warmth", 0, -100, 100),   clamped(p, "softness", 25, 1, 100)};
     }},
    {"filter.noise.reduceNoise",
     [](const Value& p) -> algo::FilterParams {
       return ReduceNoise{clamped(p, "strength", 6, 0, 10), clamped(p, "preserveDetails", 60, 0, 100),
                          clamped(p, "reduceColorNoise", 45, 0, 100), clamped(p, "sharpenDetails", 25, 0, 100),
                          filters::read::boolean(p, "removeJpegArtifact", false)};
     }},
    {"filter.blur.smartBlur",
     [](const Value& p) -> algo::FilterParams {
       return SmartBlur{clamped(p, "radius", 3, 0.1f, 100), clamped(p, "threshold", 25, 0.1f, 100),
                        word(p, "quality", BlurQuality::High), word(p, "mode", SmartBlurMode::Normal)};
     }},
    {"filter.blur.lensBlur",
     [](const Value& p) -> algo::FilterParams {
       // Filled field by field, which leaves depth_map as LensBlur initialises it. When the depth
       // source is the layer mask, filter_work supplies the map later, since only there is the
       // layer known.
       LensBlur b;
       b.radius = clamped(p, "radius", 15, 0, 100);
       b.blades = blades(p);
       b.curvature = clamped(p, "bladeCurvature", 0, 0, 100);
       b.rotation = f(p, "rotation", 0);
       b.depth = word(p, "depthMap", DepthSource::None);
       b.focal_distance = clamped(p, "focalDistance", 0, 0, 255);
       b.invert_depth = filters::read::boolean(p, "invert", false);
       b.brightness = clamped(p, "brightness", 0, 0, 100);
       b.threshold = clamped(p, "threshold", 255, 0, 255);
       b.noise = clamped(p, "noise", 0, 0, 100);
       b.distribution = is(p, "distribution", "gaussian") ? Distribution::Gaussian : Distribution::Uniform;
       b.monochromatic = filters::read::boolean(p, "monochromatic", false);
       b.seed = seed(p);
       return b;
     }},
    {"filter.blur.shapeBlur",
     [](const Value& p) -> algo::FilterParams { return ShapeBlur{clamped(p, "radius", 10, 5, 1000), word(p, "shape", BlurShape::Circle)}; }},
    {"filter.blurGallery.tiltShift",
     [](const Value& p) -> algo::FilterParams {
       // The lower bound of 0.001 keeps the transition from having no width at all, while the
       // focus band may be 0.
       return TiltShift{clamped(p, "blur", 15, 0, 500), f(p, "centerX", 0.5f), f(p, "centerY", 0.5f), f(p, "angle", 0),
                        clamped(p, "focus", 0.1f, 0, 2), clamped(p, "transition", 0.15f, 0.001f, 2)};
     }},
    {"filter.blurGallery.irisBlur",
     [](const Value& p) -> algo::FilterParams {
       // A list of pins wins, and the flat keys are then not read.
       if (auto pins = iris_pins(p, "pins")) return IrisBlur{std::move(*pins)};
       // The outer braces make a list holding one pin. Feather stops at 0.99, so it stays below 1.
       return IrisBlur{{IrisPin{f(p, "centerX", 0.5f), f(p, "centerY", 0.5f), at_least(p, "radiusX", 0.35f, 0.001f),
                                at_least(p, "radiusY", 0.25f, 0.001f), f(p, "angle", 0), clamped(p, "roundness", 0, 0, 100),
                                clamped(p, "feather", 0.5f, 0, 0.99f), clamped(p, "blur", 15, 0, 500)}}};
     }},
    {"filter.blurGallery.fieldBlur",
     [](const Value& p) -> algo::FilterParams {
       if (auto pins = field_pins(p, "pins")) return FieldBlur{std::move(*pins)};
       return FieldBlur{{FieldPin{f(p, "centerX", 0.5f), f(p, "centerY", 0.5f), clamped(p, "blur", 15, 0, 500)}}};
     }},
    {"filter.blurGallery.spinBlur",
     [](const Value& p) -> algo::FilterParams {
       // Listed pins pass through spin_limits one at a time before they are handed over.
       if (auto pins = spin_pins(p, "pins")) {
         for (SpinPin& pin : *pins) pin = spin_limits(pin);
         return SpinBlur{std::move(*pins)};
       }
       return SpinBlur{{spin_limits(SpinPin{f(p, "centerX", 0.5f), f(p, "centerY", 0.5f), at_least(p, "radiusX", 0.3f, 0.001f),
                                            at_least(p, "radiusY", 0.3f, 0.001f), f(p, "angle", 0),
                                            clamped(p, "blurAngle", 15, 0, 360)})}};
     }},
    {"filter.blurGallery.pathBlur",
     [](const Value& p) -> algo::FilterParams {
       if (auto listed = paths(p, "paths")) {
         // The speed gets the same range of 0 to 500 as the flat key below.
         for (BlurPath& path : *listed) path.speed = std::min(std::max(path.speed, 0.0f), 500.0f);
         return PathBlur{std::move(*listed)};
       }
       // A single path with two points, by default a horizontal line at half the height from 0.2
       // to 0.8 of the width.
       return PathBlur{{BlurPath{{{f(p, "startX", 0.2f), f(p, "startY", 0.5f)}, {f(p, "endX", 0.8f), f(p, "endY", 0.5f)}},
                                 clamped(p, "speed", 50, 0, 500), clamped(p, "taper", 0, 0, 100)}}};
     }},
    {"filter.other.custom",
     [](const Value& p) -> algo::FilterParams {
       // The scale starts at 1, so it can be neither zero nor negative.
       return Custom{kernel(p), clamped(p, "scale", 1, 1, 9999), clamped(p, "offset", 0, -9999, 9999)};
     }},
    {"filter.other.hsbHsl",
     [](const Value& p) -> algo::FilterParams { return HsbHsl{model(p, "inputMode", "rgb"), model(p, "rowOrder", "hsb")}; }},
    {"filter.other.colorToAlpha", [](const Value& p) -> algo::FilterParams { return color_to_alpha(p); }},
    {"filter.video.deInterlace",
     [](const Value& p) -> algo::FilterParams {
       // Only "evenFields" sets the first flag, and only "duplication" clears the second; other
       // words act like missing keys.
       return DeInterlace{is(p, "eliminate", "evenFields"), !is(p, "createBy", "duplication")};
     }},
    {"filter.video.ntscColors", [](const Value&) -> algo::FilterParams { return NtscColors{}; }},
}};

}  // namespace

// Second link of the chain, called by filters::params_for once the presets and the core table have
// declined the id.
std::optional<algo::FilterParams> params_for(std::string_view id, const Value& params) {
  for (const Entry& e : EXTENDED) {
    if (e.id == id) return e.build(params);
  }
  return gallery_cmds::params_for(id, params);
}

}  // namespace ostrel::cmds::filters_ext
