/*
 * Re-projects a layer with wide-angle settings, either as a command or as a stage rendered from
 * stored parameters. Both ways read their settings through wide_params, which checks and clamps
 * them and, for the command, fills a missing focal length from the camera data. The command solves
 * one mesh for the canvas, warps through run_filter and reports the lens, the constraint curves
 * and the residual. The parameters it hands on are the settled ones, with the camera's values
 * already in them, because the stage has no camera data to consult.
 */
#include "awa_cmds.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ostrel/algo/exif.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "run_filter.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
namespace wa = algo::wideangle;
using algo::transform::Interp;

namespace {

constexpr std::string_view ID = "filter.adaptiveWideAngle";
constexpr std::string_view LABEL = "Adaptive Wide Angle";
// Added to the message when the parameters do not read. The text begins with a space and a bracket
// of its own; the outer brackets belong to the raw string.
constexpr std::string_view HINT = R"( (constraints: [{"a":[x,y],"b":[x,y],"orientation":"free|horizontal|vertical"}]))";

// Never fails: a missing, non-text or unknown value means bicubic. The choice applies to this run
// only, as stored_params does not carry it.
Interp interpolation_param(const Value& params) {
  const Value* v = engine::params::member(params, "interpolation");
  if (!v || !v->is_string()) return Interp::Bicubic;
  const std::string& word = v->get_ref<const std::string&>();
  if (word == "nearest" || word == "nearestNeighbor") return Interp::Nearest;
  if (word == "bilinear") return Interp::Bilinear;
  return Interp::Bicubic;
}

Value point_json(const std::array<double, 2>& p) {
  return Value::array({p[0], p[1]});
}

// Writes the settings in the form wide_params reads back, enums by name. It must run after the
// clamping and the camera lookup, so that the stored values are those actually used.
Value stored_params(const wa::WideAngle& s) {
  Value constraints = Value::array();
  for (const wa::Constraint& c : s.constraints) {
    constraints.push_back(Value{{"a", point_json(c.a)},
                                {"b", point_json(c.b)},
                                {"orientation", std::string(base::enum_name(c.orientation))}});
  }
  return Value{{"model", std::string(base::enum_name(s.model))},
               {"focalLength", s.focal_length},
               {"cropFactor", s.crop_factor},
               {"scale", s.scale},
               {"constraints", std::move(constraints)}};
}

// The lens the report names and its focal length in pixels, as the settings and the area give them.
std::pair<wa::WideModel, double> reported_lens(const wa::WideAngle& s, const geom::Rect& area) {
  // An empty area counts as 1 by 1, which keeps the division by the height below defined.
  const double w = std::max<double>(area.is_empty() ? 0 : area.width(), 1);
  const double h = std::max<double>(area.is_empty() ? 0 : area.height(), 1);
  double f35 = s.focal_length * std::max(s.crop_factor, 0.1);
  wa::WideModel model = s.model;
  if (model == wa::WideModel::Auto) {
    // The proportions are tested before the focal length: a 4000 by 2000 area is taken as fully
    // spherical whatever the lens.
    if (std::abs(w / h - 2) < 0.01) {
      model = wa::WideModel::FullSpherical;
    } else if (f35 > 0 && f35 < 17) {
      // A focal length of 10 with a crop factor of 1.5 gives 15 and so a fisheye. An unknown one
      // must not count as short, hence the test for more than 0; the fallback of 24 is filled in
      // only after the model is chosen.
      model = wa::WideModel::Fisheye;
    } else {
      model = wa::WideModel::Perspective;
    }
    if (!(f35 > 0)) f35 = 24;
  } else if (!(f35 > 0)) {
    f35 = model == wa::WideModel::Fisheye ? 12 : 24;
  }
  // Scales by the longer side: 6000 by 4000 pixels with a value of 24 give 6000 * 24 / 36 = 4000.
  return {model, std::max(w, h) * f35 / 36};
}

}  // namespace

EngineResult<wa::WideAngle> wide_params(std::string_view id, const Value& params,
                                        const std::optional<algo::exif::CameraInfo>& camera) {
  auto read = base::json::read<wa::WideAngle>(params);
  // A value that reads without error but is not an object is refused too, with a message made here
  // since the reader has none.
  if (!read || !params.is_object()) {
    const std::string message =
        read ? base::json::invalid_type(params, "struct WideAngle").message() : read.error().message();
    return fail(EngineError::invalid_params(std::string(id), "bad params: " + message + std::string(HINT)));
  }
  wa::WideAngle s = std::move(*read);
  for (const wa::Constraint& c : s.constraints) {
    if (!std::isfinite(c.a[0]) || !std::isfinite(c.a[1]) || !std::isfinite(c.b[0]) || !std::isfinite(c.b[1])) {
      return fail(EngineError::invalid_params(std::string(id), "constraint points must be finite"));
    }
  }
  s.scale = std::clamp(s.scale, 50.0, 150.0);
  s.crop_factor = std::clamp(s.crop_factor, 0.1, 10.0);
  // The camera is asked only when the settings give no positive focal length, so a value from the
  // caller wins.
  if (camera && !(s.focal_length > 0)) {
    if (camera->focal_length) {
      s.focal_length = *camera->focal_length;
      // The crop factor follows from the two lengths, replacing the one in the settings: 50 and 75
      // give 1.5. When the camera knows only its own focal length, the factor from the settings
      // stays.
      if (camera->focal_35mm) s.crop_factor = std::clamp(*camera->focal_35mm / *camera->focal_length, 0.1, 10.0);
    } else if (camera->focal_35mm) {
      // With only the 35 mm equivalent known, a factor of 1 keeps the product of the two equal to
      // it.
      s.focal_length = *camera->focal_35mm;
      s.crop_factor = 1;
    }
  }
  return s;
}

EngineResult<Value> adaptive_wide_angle(engine::Session& session, const Value& params) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  const geom::Rect area = canvas_area(session);
  auto settings = wide_params(ID, params, camera_info(session));
  if (!settings) return fail(std::move(settings.error()));
  const Interp interp = interpolation_param(params);
  const auto start = std::chrono::steady_clock::now();
  // Solved once ahead of the run, because both the warp and the report need it.
  const wa::WideMesh mesh = wa::solve(*settings, area);
  const auto [model, focal_px] = reported_lens(*settings, area);
  const Value stored = stored_params(*settings);
  // The layer goes only into the copy for the run; the report returns the settings without it.
  Value run_params = stored;
  if (const Value* layer = engine::params::member(params, "layer")) run_params["layer"] = *layer;
  const wa::WideAngle& s = *settings;
  auto layer = run_filter(session, ID, LABEL, std::move(run_params), true,
                          [&](const raster::Surface& surface, const geom::Rect& given) -> EngineResult<raster::Surface> {
                            // The mesh fits the canvas rectangle it was solved for. A surface
                            // handed over with another rectangle is re-projected by wa::apply for
                            // that rectangle.
                            if (given == area) {
                              return algo::warp::warp_triangles(surface, area, mesh.vertices, mesh.triangles(), interp);
                            }
                            return wa::apply(surface, given, s, interp);
                          });
  if (!layer) return fail(std::move(layer.error()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Value curves = Value::array();
  for (const auto& curve : mesh.curves) {
    Value points = Value::array();
    for (const geom::Point& p : curve) points.push_back(Value::array({p.x, p.y}));
    curves.push_back(std::move(points));
  }
  Value out = Value::object();
  out["layer"] = layer->value;
  out["model"] = std::string(base::enum_name(model));
  // JSON has no way to write infinity or NaN, so such a value is reported as null.
  out["focalPx"] = std::isfinite(focal_px) ? Value(focal_px) : Value(nullptr);
  out["constraints"] = s.constraints.size();
  out["curves"] = std::move(curves);
  out["residual"] = mesh.residual;
  out["params"] = stored;
  out["ms"] = ms;
  return out;
}

// Passes no camera data, so the result depends on the parameters and not on the open document.
std::optional<raster::Surface> wide_stage(const Value& params, const raster::Surface& surface, const geom::Rect& area) {
  auto settings = wide_params(ID, params, std::nullopt);
  if (!settings) return std::nullopt;
  return wa::apply(surface, area, *settings, Interp::Bicubic);
}

}  // namespace ostrel::cmds::photo_cmds
