/*
 * Corrects lens distortion, colour fringes, vignetting and perspective on a layer, either as a
 * command or as a stage that works on a bare surface. Both ways turn the JSON into settings
 * through lens_params, adjust the edge colour to the document's light and remap the pixels through
 * lens_surface. The command also writes back a resolved form of its parameters, which the stage
 * can read without a camera or a straightening line and arrive at the same geometry.
 */
#include "lens_cmds.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "ostrel/algo/exif.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "photo_params.hpp"
#include "run_filter.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
namespace lens = algo::lens;

namespace {

constexpr std::string_view ID = "filter.lensCorrection";
constexpr std::string_view LABEL = "Lens Correction";

EngineResult<lens::Edge> edge_param(std::string_view id, const Value& params) {
  const Value* v = engine::params::member(params, "edge");
  // A missing or non-string edge means transparency; only an unknown word is refused.
  if (!v || !v->is_string()) return lens::Edge::transparency();
  const std::string& word = v->get_ref<const std::string&>();
  if (word == "transparency") return lens::Edge::transparency();
  if (word == "edgeExtension" || word == "extension") return lens::Edge::extension();
  if (word == "black") return lens::Edge::fill({0, 0, 0, 1});
  if (word == "white") return lens::Edge::fill({1, 1, 1, 1});
  if (word == "color" || word == "background") {
    return lens::Edge::fill(engine::params::color_param(params, "edgeColor", {0, 0, 0, 1}));
  }
  return fail(EngineError::invalid_params(
      std::string(id), fmt::format("unknown edge `{}` (transparency|edgeExtension|black|white|color)", base::echoed(word))));
}

// The edge colour is given as it shows at 8 bits; a 32-bit document of linear light takes it
// decoded, as its pixels were.
void take_in_edge(lens::LensParams& settings, const color::light::ColorIntake& colours) {
  if (settings.edge.kind == lens::Edge::Kind::Fill) settings.edge.color = colours.rgba(settings.edge.color);
}

// Turns the profile word into a lens profile, or into none when the word is missing, empty or
// "none". For "auto" the camera's focal length wins over the `focalLength` parameter, and with
// neither there is no profile. "generic" does not look at the camera and falls back to 50.
EngineResult<std::optional<lens::LensProfile>> profile_param(std::string_view id, const Value& params, double focal,
                                                             const std::optional<algo::exif::CameraInfo>& camera) {
  const Value* v = engine::params::member(params, "profile");
  const std::string_view word = v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : "";
  if (word.empty() || word == "none") return std::nullopt;
  if (word == "auto") {
    if (camera) {
      // The 35 mm equivalent is preferred, and the plain focal length is taken only when it is
      // missing.
      if (const auto fe = camera->focal_35mm ? camera->focal_35mm : camera->focal_length) {
        return lens::generic_profile(*fe);
      }
    }
    if (focal > 0) return lens::generic_profile(focal);
    return std::nullopt;
  }
  if (word == "generic") return lens::generic_profile(focal > 0 ? focal : 50.0);
  return fail(EngineError::invalid_params(std::string(id),
                                          fmt::format("unknown profile `{}` (none|auto|generic)", base::echoed(word))));
}

// The focal length a generic profile was made for, read back from its display name.
double profile_focal(const lens::LensProfile& profile) {
  constexpr std::string_view LEAD = "Generic Lens (";
  std::string_view name = profile.name;
  // The number is taken from between the lead and the next space, so a name such as "Generic Lens
  // (35 mm)" gives 35. A name with another lead gives 50.
  if (!name.starts_with(LEAD)) return 50;
  name.remove_prefix(LEAD.size());
  name = name.substr(0, name.find(' '));
  double f = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), f);
  // The whole text must have been read as a finite number; "35x" stops before its end and gives
  // 50.
  return ec == std::errc{} && end == name.data() + name.size() && std::isfinite(f) ? f : 50;
}

Value finite_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

}  // namespace

// The degrees that turn a line drawn along a nearly level or upright edge exactly level or upright.
EngineResult<std::optional<double>> straighten_param(std::string_view id, const Value& params) {
  const Value* v = engine::params::member(params, "straighten");
  // No line at all is fine and yields no angle, but an array that does not start with two points
  // of two numbers each is an error. lens_batch relies on that to refuse a bad line before it
  // starts on the files.
  if (!v || !v->is_array()) return std::nullopt;
  const auto point = [](const Value& p) -> std::optional<std::array<double, 2>> {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    return std::array{p[0].get<double>(), p[1].get<double>()};
  };
  const auto a = v->size() >= 2 ? point((*v)[0]) : std::nullopt;
  const auto b = v->size() >= 2 ? point((*v)[1]) : std::nullopt;
  if (!a || !b)
    return fail(EngineError::invalid_params(std::string(id), "`straighten` is [[x0,y0],[x1,y1]]"));
  const double theta = std::atan2((*b)[1] - (*a)[1], (*b)[0] - (*a)[0]) * (180.0 / M_PI);
  // Subtracts the nearest multiple of 90, so what is left lies within 45 degrees either way. A
  // line from (0,0) to (100,2) has theta of about 1.15 and gives 1.15; one from (0,0) to (2,100)
  // has about 88.85 and gives -1.15. Two equal points give 0.
  return theta - 90.0 * std::round(theta / 90.0);
}

// Builds the full settings from JSON. Numbers with a range are clamped into it, while an unknown
// edge or profile word or a malformed line fails the call. `camera` matters only to the "auto"
// profile.
EngineResult<lens::LensParams> lens_params(std::string_view id, const Value& params, const geom::Rect& area,
                                           const std::optional<algo::exif::CameraInfo>& camera) {
  lens::LensParams s;
  s.correct_distortion = flag(params, "correctDistortion", true);
  s.correct_vignette = flag(params, "correctVignette", true);
  s.correct_ca = flag(params, "correctCA", true);
  s.distortion = std::clamp(number(params, "distortion", 0), -100.0, 100.0);
  s.red_cyan = std::clamp(number(params, "redCyan", 0), -100.0, 100.0);
  s.blue_yellow = std::clamp(number(params, "blueYellow", 0), -100.0, 100.0);
  s.vignette_amount = std::clamp(number(params, "vignetteAmount", 0), -100.0, 100.0);
  s.vignette_midpoint = std::clamp(number(params, "vignetteMidpoint", 50), 0.0, 100.0);
  s.vertical = std::clamp(number(params, "vertical", 0), -100.0, 100.0);
  s.horizontal = std::clamp(number(params, "horizontal", 0), -100.0, 100.0);
  s.angle = number(params, "angle", 0);
  s.scale = std::clamp(number(params, "scale", 100), 50.0, 150.0);
  auto edge = edge_param(id, params);
  if (!edge) return fail(std::move(edge.error()));
  s.edge = *edge;
  auto profile = profile_param(id, params, number(params, "focalLength", 0), camera);
  if (!profile) return fail(std::move(profile.error()));
  s.profile = std::move(*profile);
  auto residual = straighten_param(id, params);
  if (!residual) return fail(std::move(residual.error()));
  // The line's tilt is taken off the given angle, so both can be used together: angle 3 with a
  // tilt of 1.15 leaves 1.85.
  if (*residual) s.angle -= **residual;
  // Has to come last, because auto_scale is handed the settings with the final angle, profile and
  // edge in them. Its result replaces any `scale` that was given.
  if (const Value* v = engine::params::member(params, "autoScale"); v && v->is_boolean() && v->get<bool>()) {
    s.scale = lens::auto_scale(s, area);
  }
  return s;
}

raster::Surface lens_surface(const raster::Surface& surface, const geom::Rect& area, const lens::LensParams& settings) {
  // The map is built once for the whole area and then asked for blocks of sample positions. Source
  // and target share the same area, so the picture keeps its size.
  const lens::LensMap map(settings, area);
  return lens::remap(surface, area, area, settings.edge,
                     [&](const geom::Rect& block, std::span<lens::LensSample> out) { map.sample_block(block, out); });
}

EngineResult<Value> lens_correction(engine::Session& session, const Value& params) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  const geom::Rect area = canvas_area(session);
  auto settings = lens_params(ID, params, area, camera_info(session));
  if (!settings) return fail(std::move(settings.error()));
  // What a smart filter keeps: the resolved angle, scale and profile, so that re-rendering needs
  // neither the EXIF data nor the straightening line.
  Value stored = params;
  if (stored.is_object()) {
    // These keys are already worked into the angle and scale stored below. If `straighten` stayed,
    // a re-render would subtract the tilt a second time.
    for (const char* key : {"straighten", "autoScale", "layer"}) stored.erase(key);
    stored["angle"] = finite_or_null(settings->angle);
    stored["scale"] = finite_or_null(settings->scale);
    if (settings->profile) {
      // An "auto" profile found from the camera is stored as "generic" with its focal length, so
      // that profile_param rebuilds it when no camera is passed in.
      stored["profile"] = "generic";
      stored["focalLength"] = profile_focal(*settings->profile);
    } else {
      stored["profile"] = "none";
    }
  }
  Value run_params = stored;
  // The layer is named for this run alone; the `params` handed back to the caller leave it out.
  if (const Value* layer = engine::params::member(params, "layer")) run_params["layer"] = *layer;
  const auto start = std::chrono::steady_clock::now();
  // The edge colour is decoded in a copy used for rendering. The stored parameters keep
  // `edgeColor` as it was given, since lens_stage decodes it again and a decoded value would be
  // converted twice.
  lens::LensParams s = *settings;
  take_in_edge(s, doc::color_intake(session.active_doc()->document()));
  auto layer = run_filter(session, ID, LABEL, std::move(run_params), s.edge.kind == lens::Edge::Kind::Transparency,
                          [&](const raster::Surface& surface, const geom::Rect& canvas) -> EngineResult<raster::Surface> {
                            return lens_surface(surface, canvas, s);
                          });
  if (!layer) return fail(std::move(layer.error()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Value out = Value::object();
  out["layer"] = layer->value;
  out["profile"] = s.profile ? Value(s.profile->name) : Value(nullptr);
  out["angle"] = finite_or_null(s.angle);
  out["scale"] = finite_or_null(s.scale);
  out["params"] = std::move(stored);
  out["ms"] = ms;
  return out;
}

// Renders the correction from stored parameters onto a bare surface, with no session and no
// camera. Parameters that lens_params refuses give nullopt, and the reason is dropped. The caller
// supplies the colour intake that the command takes from its document.
std::optional<raster::Surface> lens_stage(const Value& params, const raster::Surface& surface, const geom::Rect& area,
                                          const color::light::ColorIntake& colours) {
  auto settings = lens_params(ID, params, area, std::nullopt);
  if (!settings) return std::nullopt;
  take_in_edge(*settings, colours);
  return lens_surface(surface, area, *settings);
}

}  // namespace ostrel::cmds::photo_cmds
