/*
 * Turns a document into a black-and-white bitmap with a single Background layer. The command reads
 * its settings first, then opens one edit in which reduce() computes the new pixels from the
 * untouched document and install_background() replaces the layers with them. That order matters:
 * reduce() needs the old layers, and a failure in it returns before the edit has changed anything.
 * The reduction runs in bands from top to bottom to limit memory.
 */
#include "bitmap_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mode_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/algo/modes/ink_planes.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "plain_layer.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::bitmap_cmds {
namespace {

using algo::bitmap::Method;
using base::json::Value;
using color::ColorMode;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

constexpr std::string_view ID = "image.mode.bitmap";

EngineError bad(std::string message) { return mode_cmds::bad(ID, std::move(message)); }

// The document rebuilt around the reduced pixels as its one Background layer, as the shared
// single-layer rebuild does for a pixel buffer: the pixels arrive as tiles here, so that no
// canvas-sized float buffer is ever held.
void install_background(doc::Document& d, std::optional<doc::LayerId>& active, raster::Surface pixels) {
  d.mode = ColorMode::Bitmap;
  d.depth = color::SampleType::U8;
  // The format is read before the pixels are moved into the new layer.
  doc::Layer layer = doc::Layer::raster("Background", pixels.format());
  *layer.content.raster() = std::move(pixels);
  // Locked transparency and position are what make this layer a Background.
  layer.locks.transparency = true;
  layer.locks.position = true;
  // The layers are about to be cleared, so the active id must point to the new one. It is taken
  // here because the layer is moved away below.
  active = layer.id;
  d.layers.clear();
  d.layers.push_back(std::move(layer));
  // The saved channels follow the document to 8-bit grey; each keeps its own choice of having
  // alpha or not.
  for (doc::AlphaChannel& channel : d.channels) {
    const bool alpha = channel.surface.format().alpha;
    channel.surface = channel.surface.convert({ColorMode::Grayscale, color::SampleType::U8, alpha});
  }
  // The quick mask is dropped along with the colour table and duotone settings, which belong to
  // the modes the document is leaving.
  d.quick_mask.reset();
  d.quick_mask_unselected = false;
  d.color_table.reset();
  d.duotone.reset();
}

EngineResult<Value> bitmap(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The resolution matters only for a halftone, where it sets the cell size.
  auto settings = read_settings(params, state->document().resolution_dpi);
  if (!settings) return fail(std::move(settings.error()));

  // Bad parameters have returned by now, so they do not open an edit. An error inside the callback
  // comes back through `done`.
  auto done = session.edit("Bitmap", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    auto pixels = reduce(d, *settings);
    if (!pixels) return fail(std::move(pixels.error()));
    install_background(d, active, std::move(*pixels));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

}  // namespace

// A missing method, or one that is not a string, means diffusion; an unknown word is an error.
EngineResult<algo::bitmap::Settings> read_settings(const Value& params, float resolution) {
  algo::bitmap::Settings settings;
  settings.method = Method::Diffusion;
  const Value* method = engine::params::member(params, "method");
  if (method && method->is_string()) {
    const std::string& word = method->get_ref<const std::string&>();
    if (word == "diffusion") {
      settings.method = Method::Diffusion;
    } else if (word == "threshold" || word == "threshold50") {
      settings.method = Method::Threshold;
    } else if (word == "pattern") {
      settings.method = Method::Pattern;
    } else if (word == "halftone") {
      settings.method = Method::Halftone;
    } else {
      return fail(bad(fmt::format("method `{}` (threshold|pattern|diffusion|halftone)", base::echoed(word))));
    }
  }
  // The other methods do not look at frequency, angle or shape, so bad values there go unreported.
  if (settings.method != Method::Halftone) return settings;

  auto frequency = mode_cmds::finite_num(params, "frequency", 53.0);
  if (!frequency) return fail(std::move(frequency.error()));
  // The frequency is clamped into range, whereas an angle beyond 180 degrees either way is
  // refused.
  const double f = std::clamp(*frequency, 1.0, 999.0);
  auto angle = mode_cmds::finite_num(params, "angle", 45.0);
  if (!angle) return fail(std::move(angle.error()));
  if (std::abs(*angle) > 180.0) return fail(bad(fmt::format("angle {} is outside -180..180", base::format_number(*angle))));
  const Value* shape = engine::params::member(params, "shape");
  // A shape that is not a string leaves the default in place; an unknown shape name is an error.
  if (shape && shape->is_string()) {
    const auto found = algo::bitmap::shape_from_id(shape->get_ref<const std::string&>());
    if (!found) return fail(bad("shape: round|ellipse|line|square|diamond|cross"));
    settings.shape = *found;
  }
  // NaN needs its own test, because std::max with NaN as its first argument returns NaN.
  const double r = std::isnan(resolution) ? 1.0 : std::max(static_cast<double>(resolution), 1.0);
  // At 300 pixels per inch and a frequency of 53 the cell is about 5.66 pixels. At 72 it would be
  // 1.36, so it is raised to 2.
  settings.cell = static_cast<float>(std::max(r / f, 2.0));
  settings.angle = static_cast<float>(*angle);
  return settings;
}

EngineResult<raster::Surface> reduce(const doc::Document& d, const algo::bitmap::Settings& settings) {
  const Rect canvas = doc::canvas_of(d);
  raster::Surface out(color::PixelFormat{ColorMode::Grayscale, color::SampleType::U8, true});
  // One reducer serves all bands because it carries the diffusion error onward; the bands must
  // reach it in order, top to bottom.
  algo::ink_planes::BitmapReducer reducer(settings, canvas.width());
  // The composite over white as single-precision grey, a band at a time: the grey of the whole
  // canvas is never held, and diffusion carries its error from one band into the next.
  const std::int32_t rows = compose::band_rows(canvas.width(), std::uint64_t{1} << 21);
  const color::PixelFormat grey{ColorMode::Grayscale, color::SampleType::F32, false};
  // A lone plain grey layer is its own composite: the reducer lays its tiles on white itself.
  const raster::Surface* layer = plain_layer::of(d, ColorMode::Grayscale);
  // The 64-bit counter keeps the addition from overflowing near the end of the 32-bit range. The
  // last band is cut at the canvas edge.
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += rows) {
    const Rect band{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + rows))};
    std::optional<raster::Surface> flat;
    // With a lone plain layer no composite is made, and `flat` stays empty.
    if (!layer) {
      auto made = compose::composite_to_surface(d, band, grey, std::array<float, 3>{1.0f, 1.0f, 1.0f});
      if (!made) return fail(EngineError::failed(made.error().message()));
      flat = std::move(*made);
    }
    if (auto done = reducer.reduce(layer ? *layer : *flat, band, out); !done) {
      // An allocation failure is told apart from the remaining kind of error, which is reported as
      // a cancellation.
      if (const auto* e = std::get_if<raster::AllocationError>(&done.error()))
        return fail(EngineError::failed(
            fmt::format("not enough memory for the bitmap ({}); the document was not changed", e->message())));
      return fail(EngineError::cancelled());
    }
  }
  return out;
}

void install(engine::Installer& in) { in.bind(ID, mode_cmds::bitmap_enabled, bitmap); }

}  // namespace ostrel::cmds::bitmap_cmds
