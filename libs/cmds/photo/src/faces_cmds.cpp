/*
 * Runs a face detector over the active document and turns what it finds into JSON. The parameters
 * are checked first, then the memory the run needs, and only then is the detector started. The
 * detector pulls its pixels through a read callback, a band of rows at a time, either from the
 * active layer's own surface or from the composite rendered on demand. A failure inside the
 * composite's callback is kept in a variable outside it, because the callback can answer only true
 * or false.
 */
#include "faces_cmds.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/algo/faces/detect.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::face_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::params::member;

namespace {

constexpr std::string_view ID = "image.detectFaces";
// The order has to match the detector's: face_json pairs name i with landmarks[i], so reordering
// one side alone would mislabel the points.
constexpr std::string_view LANDMARKS[5] = {"rightEye", "leftEye", "nose", "mouthRight", "mouthLeft"};

// JSON has no notation for infinities or NaN, so such a value is written as null.
Value number(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr);
}

Value face_json(const algo::faces::Face& face) {
  Value rect = Value::array();
  for (const float v : face.rect) rect.push_back(number(v));
  Value marks = Value::object();
  for (std::size_t i = 0; i < 5; ++i)
    marks[std::string(LANDMARKS[i])] =
        Value::array({number(face.landmarks[i][0]), number(face.landmarks[i][1])});
  return Value{{"score", number(face.score)}, {"rect", std::move(rect)}, {"landmarks", std::move(marks)}};
}

}  // namespace

EngineResult<Value> detect_faces(engine::Session& session, const Value& params) {
  float min_score = 0.5f;
  if (const Value* v = member(params, "minScore")) {
    // A value that is no number becomes -1 and so fails the same range test. The test is written
    // as a negation so that NaN, for which both comparisons are false, is refused too.
    const double d = v->is_number() ? v->get<double>() : -1.0;
    if (!(d >= 0.0 && d <= 1.0)) return fail(engine::params::bad(ID, "minScore must be a number in 0..1"));
    min_score = static_cast<float>(d);
  }
  bool all_layers = true;
  if (const Value* v = member(params, "sampleAllLayers")) {
    if (!v->is_boolean()) return fail(engine::params::bad(ID, "sampleAllLayers must be true or false"));
    all_layers = v->get<bool>();
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const geom::Rect canvas = doc::canvas_of(document);
  if (canvas.is_empty()) return fail(EngineError::failed("face detection failed"));
  const raster::Surface* own = nullptr;
  // While `own` stays null the composite is searched, which is also what happens when no layer is
  // active.
  if (!all_layers && state->active) {
    // A layer without pixels of its own (a group, an adjustment, a fill) searches the composite.
    if (const doc::Layer* layer = document.layer(*state->active)) own = layer->surface();
  }
  const auto width = static_cast<std::uint64_t>(canvas.width());
  const auto height = static_cast<std::uint64_t>(canvas.height());
  // The composite's band is rendered beside the detector's own copy of it.
  const std::uint64_t render_band =
      own ? 0 : algo::faces::band_rows(width) * width * sizeof(std::array<float, 4>);
  // Admission comes before the detector or the renderer allocates. A composite row 4000 pixels
  // wide adds 4000 × 16 = 64,000 bytes for each row of the band; a layer's own surface adds
  // nothing, as it is read straight into the detector's buffer.
  if (auto room = engine::allocation::admit_bytes(algo::faces::working_bytes(width, height) + render_band,
                                                  "this operation");
      !room) {
    return fail(std::move(room.error()));
  }
  std::optional<EngineError> render_error;
  std::optional<std::vector<algo::faces::Face>> faces;
  try {
    if (own) {
      const auto read = [&](std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out) {
        own->read_rgba_into(
            {canvas.x0, static_cast<std::int32_t>(y0), canvas.x1, static_cast<std::int32_t>(y1)}, out);
        return true;
      };
      faces = algo::faces::detect_from(algo::faces::embedded_weights(), read, width, height, min_score);
    } else {
      // The composite is rendered band by band as the detector asks, never held whole.
      const compose::pattern::PreparedPatterns patterns(document);
      const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
      // Declared outside the callback so that one buffer serves each band in turn.
      compose::Buffer band;
      const auto read = [&](std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out) {
        const geom::Rect rows{canvas.x0, static_cast<std::int32_t>(y0), canvas.x1,
                              static_cast<std::int32_t>(y1)};
        if (auto rendered = compose::render_tiled_into(document, rows, 256, ctx, band); !rendered) {
          render_error = EngineError::failed(rendered.error().message());
          return false;
        }
        std::copy(band.pixels.begin(), band.pixels.end(), out.begin());
        return true;
      };
      faces = algo::faces::detect_from(algo::faces::embedded_weights(), read, width, height, min_score);
    }
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed(fmt::format(
        "not enough memory for this operation (the face detector's buffers for a {} x {} image could not be "
        "allocated); the document was not changed",
        width, height)));
  }
  // Looked at before `faces`, so that a failed render is reported in the renderer's words instead
  // of the general message below.
  if (render_error) return fail(std::move(*render_error));
  if (!faces) return fail(EngineError::failed("face detection failed"));
  Value list = Value::array();
  // Finding no face is a success: the answer then holds an empty `faces` array.
  for (const auto& face : *faces) list.push_back(face_json(face));
  return Value{{"faces", std::move(list)}};
}

}  // namespace ostrel::cmds::face_cmds
