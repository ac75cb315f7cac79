/*
 * Develops surfaces with Camera Raw settings, as a command on a layer or as a filter stage. Both
 * ways read the settings with raw_params and do the pixel work in camera_raw_surface, which copies
 * the surface, develops a region of it as RGBA and writes that back in the surface's own format.
 * The command also fills in the encoding gamma from the document's profile and refuses oversized
 * work before it starts. Regions skipped for their size during a run are collected through a
 * pointer kept per thread, which OversizeNotes sets and restores.
 */
#include "camera_raw_cmds.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <new>

#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "run_filter.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
namespace cr = algo::camera_raw;

namespace {

constexpr std::string_view ID = "filter.cameraRaw";
constexpr std::string_view LABEL = "Camera Raw Filter";
constexpr std::string_view WORK = "this operation";

// Where a running command collects the regions left undeveloped for their size.
thread_local std::vector<std::string>* oversize_notes = nullptr;

std::uint64_t area_of(const geom::Rect& r) {
  return r.is_empty() ? 0 : r.area();
}

// An empty rectangle gives way to the other, so its position cannot stretch the result.
geom::Rect joined(const geom::Rect& a, const geom::Rect& b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return a.union_with(b);
}

}  // namespace

// Works on a copy, since the layer key is taken out before the settings are read: it says where to
// develop, not how. Only exposure and the four noise values are clamped here; camera_raw_cmd puts
// the result through cr::validate as well.
EngineResult<cr::CameraRaw> raw_params(std::string_view id, const Value& params) {
  Value copy = params;
  engine::params::reads_as_params(copy, params);
  if (copy.is_object()) copy.erase("layer");
  auto read = cr::from_json(copy);
  // Parameters that read but are not an object are refused with a message of their own.
  if (!read || !copy.is_object()) {
    const std::string message = read ? base::json::invalid_type(copy, "struct CameraRaw").message() : read.error().message();
    return fail(EngineError::invalid_params(std::string(id), "bad params: " + message));
  }
  cr::CameraRaw s = std::move(*read);
  s.exposure = std::clamp(s.exposure, -5.0f, 5.0f);
  for (float* v : {&s.noise_luminance, &s.noise_luminance_detail, &s.noise_color, &s.noise_color_detail}) {
    *v = std::clamp(*v, 0.0f, 100.0f);
  }
  return s;
}

// Returns 0 when the document has no profile or one that matches none of the three; the command
// then leaves the gamma out of the parameters.
float encoding_gamma(const doc::Document& document) {
  const auto profile = engine::document_profile(document);
  if (!profile) return 0;
  const std::pair<cms::Builtin, float> known[] = {{cms::Builtin::ProPhotoCompat, 1.8f},
                                                  {cms::Builtin::AdobeRgbCompat, 2.19921875f},
                                                  {cms::Builtin::LinearSrgb, 1.0f}};
  for (const auto& [builtin, gamma] : known) {
    // Compares the colours the profiles describe, not their names.
    if (cms::Profile::same_colors(*profile, *builtin.profile())) return gamma;
  }
  return 0;
}

EngineResult<raster::Surface> camera_raw_surface(const raster::Surface& surface, const geom::Rect& area,
                                                 const cr::CameraRaw& settings) {
  const std::uint64_t n = area_of(area);
  // Tested before the size, so identity settings on a huge area give a plain copy and leave no
  // note.
  if (n == 0 || cr::is_identity(settings)) return surface;
  // Too large is not an error here: the surface comes back as it was, and a note is made only if a
  // collector is active on this thread.
  if (n > RAW_MAX_PIXELS) {
    if (oversize_notes) oversize_notes->push_back(fmt::format(TOO_LARGE_LEFT, area.width(), area.height()));
    return surface;
  }
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  // The stages' own need is worked out first; when it yields no figure, the work is refused as too
  // large for memory.
  const auto working = cr::develop_working_bytes(area.width(), area.height(), settings);
  if (!working) return fail(engine::allocation::error(WORK));
  // The pixels, their converted samples and the stages' planes, asked for before any is taken.
  if (auto admitted = engine::allocation::admit_bytes(*working + n * (sizeof(raster::Rgba) + channels * sizeof(float)), WORK);
      !admitted) {
    return fail(std::move(admitted.error()));
  }
  // All changes go into this copy, so a failure further down leaves the caller's surface as it
  // was.
  raster::Surface out = surface;
  try {
    std::vector<raster::Rgba> px(n);
    surface.read_rgba_into(area, px);
    // The last argument tells the development whether the surface holds 32-bit float samples.
    cr::develop(px, area.width(), area.height(), settings, format.sample == color::SampleType::F32);
    std::vector<float> samples(n * channels);
    // Pixel i fills the samples from i * channels on: with 4 channels, pixel 2 fills samples 8 to
    // 11.
    for (std::size_t i = 0; i < n; ++i) {
      // Developing never changes alpha, so the pixel's alpha is the one read.
      raster::from_rgba_into(format, px[i], std::span<float>(samples).subspan(i * channels, channels));
    }
    px = {};
    if (auto written = out.try_write_region(area, samples); !written) {
      return fail(EngineError::failed(fmt::format("not enough memory for {} ({}); the document was not changed", WORK,
                                                  written.error().message())));
    }
  } catch (const std::bad_alloc&) {
    // Admission works on an estimate, so the vectors above can still fail to allocate; the
    // exception is turned into an ordinary error here.
    return fail(EngineError::failed(fmt::format(
        "not enough memory for {} (its working buffers could not be allocated); the document was not changed", WORK)));
  }
  out.prune();
  return out;
}

EngineResult<Value> camera_raw_cmd(engine::Session& session, const Value& params) {
  Value p = params;
  engine::params::reads_as_params(p, params);
  // A gamma given by the caller is kept. Otherwise the document's is written into the parameters,
  // so it travels with them to run_filter and a later stage needs no document to find it.
  if (p.is_object() && !p.contains("encodingGamma") && session.active_doc()) {
    const float g = encoding_gamma(session.active_doc()->document());
    // Rounded to four decimals to keep float noise out of the parameters: 1.8f widens to about
    // 1.79999995 and is stored as 1.8, and 2.19921875 becomes 2.1992.
    if (g > 0) p["encodingGamma"] = std::round(static_cast<double>(g) * 10000.0) / 10000.0;
  }
  auto settings = raw_params(ID, p);
  if (!settings) return fail(std::move(settings.error()));
  if (auto bad = cr::validate(*settings)) return fail(EngineError::invalid_params(std::string(ID), *bad));
  const bool identity = cr::is_identity(*settings);
  // Identity settings change no pixels, so the size does not matter and the checks are skipped;
  // the run itself still takes place.
  if (!identity) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    auto target = target_layer(session, p);
    if (!target) return fail(std::move(target.error()));
    const doc::Document& d = state->document();
    // A layer that is not there has no surface: the size is judged on the canvas, and the run path
    // reports the missing layer.
    const doc::Layer* layer = d.layer(*target);
    const geom::Rect canvas = doc::canvas_of(d);
    geom::Rect work = canvas;
    // Content can reach beyond the canvas and is developed too, so the size is judged on both
    // together, the same union the run below uses.
    if (const raster::Surface* surface = layer ? layer->surface() : nullptr)
      work = joined(canvas, surface->content_bounds());
    // Exactly 20000 by 20000 pixels still passes; 20001 by 20000 is refused. Unlike the note in
    // camera_raw_surface, this is an error, given before any work is done.
    if (area_of(work) > RAW_MAX_PIXELS) {
      return fail(EngineError::invalid_params(
          std::string(ID), fmt::format("the image is too large for Camera Raw ({}\u00d7{} px; max {} megapixels)",
                                       work.width(), work.height(), RAW_MAX_PIXELS / 1'000'000)));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const cr::CameraRaw develop_settings = *settings;
  // Must be alive before run_filter starts, or the skipped regions would go unnoted.
  OversizeNotes notes;
  auto layer = run_filter(session, ID, LABEL, p, false, [&](const raster::Surface& surface, const geom::Rect& area) {
    return camera_raw_surface(surface, joined(area, surface.content_bounds()), develop_settings);
  });
  if (!layer) return fail(std::move(layer.error()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Value out = Value::object();
  out["layer"] = layer->value;
  out["identity"] = identity;
  out["ms"] = ms;
  if (!notes.list.empty()) out["warnings"] = notes.list;
  return out;
}

// Keeps the collector that was active and takes its place, so that collectors can be nested. They
// have to end in the reverse order of their creation, which scoped variables ensure.
OversizeNotes::OversizeNotes() : previous_(oversize_notes) {
  oversize_notes = &list;
}

OversizeNotes::~OversizeNotes() {
  oversize_notes = previous_;
}

// Errors are reduced to no result, including a refusal for lack of memory. An oversized region is
// no error and gives an unchanged copy. The area is used as given, without adding the content's
// bounds.
std::optional<raster::Surface> raw_stage(const Value& params, const raster::Surface& surface, const geom::Rect& area) {
  auto settings = raw_params(ID, params);
  if (!settings) return std::nullopt;
  auto out = camera_raw_surface(surface, area, *settings);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace ostrel::cmds::photo_cmds
