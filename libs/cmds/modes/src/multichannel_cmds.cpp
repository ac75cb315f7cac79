/*
 * Turns the flattened image into one grayscale plane per ink and makes those planes the whole
 * content of the document. The command first picks an ink list from the mode the layers are read
 * in, then fills one channel per ink, either straight from a lone plain layer or from a render
 * made in bands. The document is touched only once every plane exists, so a failure or a cancel
 * during extraction leaves it as it was. After that the ink channels go ahead of the existing
 * ones, and the layers and mode-specific data are dropped.
 */
#include "multichannel_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ostrel/algo/modes/ink_planes.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "plain_layer.hpp"

namespace ostrel::cmds::multichannel_cmds {
namespace {

using algo::ink_planes::CurvePoint;
using algo::ink_planes::Take;
using base::json::Value;
using color::ColorMode;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

// Recipe for one output channel: its name and display colour, and which sample of a pixel it reads
// and how. The curve stays empty unless take is Curve.
struct Ink {
  std::string name;
  std::array<float, 3> color{};
  std::size_t sample = 0;
  Take take = Take::Invert;
  std::vector<CurvePoint> curve;
};

// RGB fractions in 0..1, so 0.682 is about 174 of 255.
constexpr std::array<float, 3> CYAN{0.0f, 0.682f, 0.937f};
constexpr std::array<float, 3> MAGENTA{0.925f, 0.0f, 0.549f};
constexpr std::array<float, 3> YELLOW{1.0f, 0.949f, 0.0f};
// A dark grey, about 35, 31, 32 of 255, for the black of CMYK; plain BLACK serves the Lab and
// single-channel cases.
constexpr std::array<float, 3> BLACK_INK{0.137f, 0.122f, 0.125f};
constexpr std::array<float, 3> BLACK{0.0f, 0.0f, 0.0f};

// The read mode decides first; modes outside the three cases fall through to the duotone test, and
// then to a single Black channel.
std::vector<Ink> inks_of(const doc::Document& d, ColorMode read) {
  switch (read) {
    case ColorMode::Rgb:
      return {{"Cyan", CYAN, 0, Take::Invert, {}},
              {"Magenta", MAGENTA, 1, Take::Invert, {}},
              {"Yellow", YELLOW, 2, Take::Invert, {}}};
    case ColorMode::Cmyk:
      return {{"Cyan", CYAN, 0, Take::Keep, {}},
              {"Magenta", MAGENTA, 1, Take::Keep, {}},
              {"Yellow", YELLOW, 2, Take::Keep, {}},
              {"Black", BLACK_INK, 3, Take::Keep, {}}};
    case ColorMode::Lab:
      return {{"Alpha 1", BLACK, 0, Take::Invert, {}},
              {"Alpha 2", BLACK, 1, Take::Invert, {}},
              {"Alpha 3", BLACK, 2, Take::Invert, {}}};
    default:
      break;
  }
  // A Duotone document without inks is treated like Grayscale.
  if (d.mode == ColorMode::Duotone && d.duotone && !d.duotone->inks.empty()) {
    std::vector<Ink> inks;
    for (const doc::DuotoneInk& ink : d.duotone->inks) {
      // Each duotone ink reads the same sample 0; only the curves tell the planes apart.
      Ink made{ink.name, ink.color, 0, Take::Curve, {}};
      // The stored curve is sorted by input; keep it in that order all the same, as the plane reads it.
      for (const auto& p : ink.curve) made.curve.push_back({p.input, p.output});
      // Being stable, the sort keeps points with equal input in their stored order, so a vertical
      // step in the curve is not reversed.
      std::ranges::stable_sort(made.curve, {}, &CurvePoint::input);
      inks.push_back(std::move(made));
    }
    return inks;
  }
  return {{"Black", BLACK, 0, Take::Invert, {}}};
}

// A stop that carries no allocation error is reported as a cancel.
EngineError stopped(const raster::tile_driver::Stop& stop) {
  if (const auto* e = std::get_if<raster::AllocationError>(&stop))
    return EngineError::failed(fmt::format("not enough memory for the ink channels ({}); the document was not changed",
                                           e->message()));
  return EngineError::cancelled();
}

EngineResult<std::vector<doc::AlphaChannel>> ink_channels(const doc::Document& d) {
  const ColorMode read = color::layer_mode(d.mode);
  const Rect canvas = doc::canvas_of(d);
  const color::PixelFormat plane_format{ColorMode::Grayscale, d.depth, false};
  const std::vector<Ink> inks = inks_of(d, read);
  // Only CMYK needs a space, taken from the document's profile; other modes pass null.
  const auto space = read == ColorMode::Cmyk ? color::convert::CmykSpace::for_profile(d.icc_profile) : nullptr;
  // White expressed in the read mode, one float per channel, as the reference for blank paper. For
  // CMYK it has to be converted in the document's own space.
  const std::vector<float> paper = color::convert::with_cmyk_space(space, [&] {
    return raster::from_rgba(color::PixelFormat{read, color::SampleType::F32, false}, raster::Rgba{1, 1, 1, 1});
  });

  // Kept parallel to inks: channels[i] receives the plane of inks[i] in both paths below.
  std::vector<doc::AlphaChannel> channels;
  for (const Ink& ink : inks) {
    doc::AlphaChannel c;
    c.name = ink.name;
    c.surface = raster::Surface(plane_format);
    c.spot = std::pair{color::Color{ColorMode::Rgb, {ink.color[0], ink.color[1], ink.color[2], 0.0f}, 1.0f}, 0.0f};
    channels.push_back(std::move(c));
  }
  auto plane_of = [&](const Ink& ink) {
    return algo::ink_planes::Plane{ink.sample, ink.take, ink.curve};
  };

  if (const raster::Surface* layer = plain_layer::of(d, read)) {
    // The layer's own tiles hold the image: no render, no band of float pixels.
    auto positions = raster::tile_driver::positions(canvas);
    if (!positions) return fail(stopped(positions.error()));
    for (std::size_t i = 0; i < inks.size(); ++i) {
      if (auto done = algo::ink_planes::extract(*layer, paper, plane_of(inks[i]), *positions, channels[i].surface); !done)
        return fail(stopped(done.error()));
    }
    return channels;
  }

  // Rendered band by band over white in the read mode, straight from the compositor's native CMYK
  // and Lab stacks where they apply, so ink and Lab values are not sent through sRGB.
  const std::int32_t rows = compose::band_rows(canvas.width(), std::uint64_t{1} << 21);
  const color::PixelFormat flat_format{read, color::SampleType::F32, false};
  // The 64-bit y lets the last step pass the canvas edge without overflow. With 300 rows a band, a
  // canvas from 0 to 1000 gives 0-300, 300-600, 600-900 and 900-1000, the last cut by the min.
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += rows) {
    const Rect band{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + rows))};
    auto flat = compose::composite_to_surface(d, band, flat_format, std::array<float, 3>{1.0f, 1.0f, 1.0f});
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    auto positions = raster::tile_driver::positions(band);
    if (!positions) return fail(stopped(positions.error()));
    for (std::size_t i = 0; i < inks.size(); ++i) {
      // Successive bands do not overlap and write into the same channel surface, which fills up
      // from top to bottom.
      if (auto done = algo::ink_planes::extract(*flat, paper, plane_of(inks[i]), *positions, channels[i].surface); !done)
        return fail(stopped(done.error()));
    }
  }
  return channels;
}

EngineResult<Value> to_multichannel(Session& session, const Value&) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  Value names = Value::array();
  auto done = session.edit("Multichannel", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    // Must run before the fields below are reset, as it reads the mode, layers, duotone inks and
    // profile.
    auto made = ink_channels(d);
    if (!made) return fail(std::move(made.error()));
    const color::PixelFormat plane_format{ColorMode::Grayscale, d.depth, false};
    // Taken before the old channels are appended, so the result lists the new ink channels only.
    for (const doc::AlphaChannel& c : *made) names.push_back(c.name);
    for (doc::AlphaChannel& old : d.channels) {
      // Existing channels join the planes at the document's depth; those already in that format
      // are not converted.
      if (old.surface.format() != plane_format) old.surface = old.surface.convert(plane_format);
    }
    made->insert(made->end(), std::make_move_iterator(d.channels.begin()), std::make_move_iterator(d.channels.end()));
    d.channels = std::move(*made);
    d.layers.clear();
    d.mode = ColorMode::Multichannel;
    d.quick_mask.reset();
    d.quick_mask_unselected = false;
    d.color_table.reset();
    d.duotone.reset();
    d.icc_profile.reset();
    // With the layers gone, an active id would name a layer that no longer exists.
    active.reset();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"channels", std::move(names)}, {"mode", "multichannel"}};
}

}  // namespace

// The refusal by mode happens here alone; the command itself checks only that a document is open.
std::expected<void, std::string> enabled(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  switch (state->document().mode) {
    case ColorMode::Grayscale:
    case ColorMode::Rgb:
    case ColorMode::Cmyk:
    case ColorMode::Lab:
    case ColorMode::Duotone:
      return {};
    default:
      break;
  }
  return std::unexpected(fmt::format("Multichannel needs an RGB, CMYK, Lab, Grayscale or Duotone image (the document is {})",
                                     base::enum_name(state->document().mode)));
}

void install(engine::Installer& in) { in.bind("image.mode.multichannel", enabled, to_multichannel); }

}  // namespace ostrel::cmds::multichannel_cmds
