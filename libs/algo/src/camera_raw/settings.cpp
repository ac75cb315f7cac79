/*
 * Ties the camera raw settings to their JSON form and answers two questions about them: do they
 * change a picture at all, and are their point curves well formed. The two Record specialisations
 * pair JSON keys with struct members, and from_json and to_json leave the whole conversion to
 * them. The neutrality tests build on one another, from a single curve or wheel up to is_identity
 * over the whole struct. Reading and checking are separate steps: from_json does not call
 * validate, so a caller that needs well-formed curves runs validate on the result.
 */
#include <cmath>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::base::json {

template <>
struct Record<algo::camera_raw::Wheel> {
  using W = algo::camera_raw::Wheel;
  static constexpr std::string_view name = "Wheel";
  static constexpr auto fields = field_list(field("hue", &W::hue, Presence::Default),
                                            field("sat", &W::sat, Presence::Default),
                                            field("lum", &W::lum, Presence::Default));
};

template <>
struct Record<algo::camera_raw::CameraRaw> {
  using C = algo::camera_raw::CameraRaw;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "CameraRaw";
  // The string is the key in stored JSON and the pointer is the member it fills, so a member can
  // be renamed freely while a changed key changes the format. The four point curve keys are
  // spelled again in validate for its messages and have to stay in step.
  static constexpr auto fields = field_list(
      field("temperature", &C::temperature, D), field("tint", &C::tint, D), field("exposure", &C::exposure, D),
      field("contrast", &C::contrast, D), field("highlights", &C::highlights, D), field("shadows", &C::shadows, D),
      field("whites", &C::whites, D), field("blacks", &C::blacks, D), field("texture", &C::texture, D),
      field("clarity", &C::clarity, D), field("dehaze", &C::dehaze, D), field("vibrance", &C::vibrance, D),
      field("saturation", &C::saturation, D), field("curveHighlights", &C::curve_highlights, D),
      field("curveLights", &C::curve_lights, D), field("curveDarks", &C::curve_darks, D),
      field("curveShadows", &C::curve_shadows, D), field("curveSplits", &C::curve_splits, D),
      field("pointCurve", &C::point_curve, D), field("pointCurveRed", &C::point_curve_red, D),
      field("pointCurveGreen", &C::point_curve_green, D), field("pointCurveBlue", &C::point_curve_blue, D),
      field("hslHue", &C::hsl_hue, D), field("hslSat", &C::hsl_sat, D), field("hslLum", &C::hsl_lum, D),
      field("gradeShadows", &C::grade_shadows, D), field("gradeMidtones", &C::grade_midtones, D),
      field("gradeHighlights", &C::grade_highlights, D), field("gradeGlobal", &C::grade_global, D),
      field("gradeBlending", &C::grade_blending, D), field("gradeBalance", &C::grade_balance, D),
      field("sharpenAmount", &C::sharpen_amount, D), field("sharpenRadius", &C::sharpen_radius, D),
      field("sharpenDetail", &C::sharpen_detail, D), field("sharpenMasking", &C::sharpen_masking, D),
      field("noiseLuminance", &C::noise_luminance, D), field("noiseLuminanceDetail", &C::noise_luminance_detail, D),
      field("noiseColor", &C::noise_color, D), field("noiseColorDetail", &C::noise_color_detail, D),
      field("grainAmount", &C::grain_amount, D), field("grainSize", &C::grain_size, D),
      field("grainRoughness", &C::grain_roughness, D), field("vignetteAmount", &C::vignette_amount, D),
      field("vignetteMidpoint", &C::vignette_midpoint, D), field("vignetteRoundness", &C::vignette_roundness, D),
      field("vignetteFeather", &C::vignette_feather, D), field("vignetteHighlights", &C::vignette_highlights, D),
      field("vignetteStyle", &C::vignette_style, D), field("seed", &C::seed, D),
      field("pixelScale", &C::pixel_scale, D), field("encodingGamma", &C::encoding_gamma, D));
};

}  // namespace ostrel::base::json

namespace ostrel::algo::camera_raw {

namespace {

constexpr std::size_t MAX_CURVE_POINTS = 16;

// An empty curve or a lone point counts as neutral, since it spans no segment. Otherwise each
// output must lie within 0.001 of its input: {0,0},{255,255} is neutral, {0,0},{128,140},{255,255}
// is not. The negated comparison makes a NaN coordinate count as a change.
bool curve_neutral(const PointCurve& curve) {
  if (curve.size() < 2) return true;
  for (const auto& [in, out] : curve) {
    if (!(std::fabs(in - out) < 0.001f)) return false;
  }
  return true;
}

// Hue is left out on purpose: grading_tint scales the tint by saturation, so a hue without
// saturation adds nothing.
bool wheel_neutral(const Wheel& w) {
  return w.sat == 0 && w.lum == 0;
}

}  // namespace

bool hsl_neutral(const CameraRaw& s) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (s.hsl_hue[i] != 0 || s.hsl_sat[i] != 0 || s.hsl_lum[i] != 0) return false;
  }
  return true;
}

// The curve splits are not looked at, so moving them while the four region amounts are 0 still
// counts as neutral.
bool curves_neutral(const CameraRaw& s) {
  return s.curve_highlights == 0 && s.curve_lights == 0 && s.curve_darks == 0 && s.curve_shadows == 0 &&
         curve_neutral(s.point_curve) && curve_neutral(s.point_curve_red) && curve_neutral(s.point_curve_green) &&
         curve_neutral(s.point_curve_blue);
}

// Tests the amounts and leaves out the values that merely shape an effect, such as sharpen_radius,
// grain_size, vignette_midpoint or seed. A new slider that can change pixels by itself has to join
// this list, or settings using it alone would be reported as identity. NaN differs from 0, so it
// counts as a change.
bool is_identity(const CameraRaw& s) {
  for (const float v : {s.temperature, s.tint, s.exposure, s.contrast, s.highlights, s.shadows, s.whites, s.blacks,
                        s.texture, s.clarity, s.dehaze, s.vibrance, s.saturation, s.sharpen_amount,
                        s.noise_luminance, s.noise_color, s.grain_amount, s.vignette_amount}) {
    if (v != 0) return false;
  }
  return curves_neutral(s) && hsl_neutral(s) && wheel_neutral(s.grade_shadows) && wheel_neutral(s.grade_midtones) &&
         wheel_neutral(s.grade_highlights) && wheel_neutral(s.grade_global);
}

// Returns the reason for the first failure, or nullopt for a good curve. An empty curve passes and
// stands for no curve.
std::optional<std::string> validate_curve(const PointCurve& curve) {
  if (curve.size() == 1) return "a nonempty curve needs at least two points";
  if (curve.size() > MAX_CURVE_POINTS) return "at most " + std::to_string(MAX_CURVE_POINTS) + " curve points";
  const auto in_range = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 255.0f; };
  for (const auto& [in, out] : curve) {
    if (!in_range(in) || !in_range(out)) return "curve coordinates must be finite and in 0..=255";
  }
  for (std::size_t i = 1; i < curve.size(); ++i) {
    // Inputs have to be sorted and at least one level apart: 10 followed by 10.5 is refused, 10
    // followed by 11 passes. This also rules out duplicate inputs, which would give a segment of
    // zero width.
    if (!(curve[i].first - curve[i - 1].first >= 1.0f)) return "curve inputs must increase by at least one level";
  }
  return std::nullopt;
}

// Looks at the four point curves and nothing else, and stops at the first bad one. The JSON key is
// put in front, as in "pointCurveRed: a nonempty curve needs at least two points".
std::optional<std::string> validate(const CameraRaw& s) {
  const std::pair<const char*, const PointCurve*> curves[] = {{"pointCurve", &s.point_curve},
                                                              {"pointCurveRed", &s.point_curve_red},
                                                              {"pointCurveGreen", &s.point_curve_green},
                                                              {"pointCurveBlue", &s.point_curve_blue}};
  for (const auto& [key, curve] : curves) {
    if (auto bad = validate_curve(*curve)) return std::string(key) + ": " + *bad;
  }
  return std::nullopt;
}

base::json::Result<CameraRaw> from_json(const base::json::Value& value) {
  return base::json::read<CameraRaw>(value);
}

base::json::Value to_json(const CameraRaw& s) {
  return base::json::value_of(s);
}

}  // namespace ostrel::algo::camera_raw
