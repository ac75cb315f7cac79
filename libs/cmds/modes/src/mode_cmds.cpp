/*
 * Holds what the mode commands share: the checks of whether a command applies to the active
 * document, the builders of parameter errors, the readers of numbers and colours, and
 * single_layer, which rewrites a document as one 8-bit raster layer. The checks change nothing and
 * return their refusal as text. single_layer also drops the data tied to the former mode, so a
 * caller attaches new mode data after it.
 */
#include "mode_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::mode_cmds {

using base::json::Value;
using color::ColorMode;
using engine::EngineError;
using engine::Session;

namespace {

// Succeeds when the active document's mode is in the list. Otherwise the text joins the caller's
// reason with the present mode; a missing document has its own message.
std::expected<void, std::string> mode_in(const Session& session, std::initializer_list<ColorMode> modes,
                                         std::string_view reason) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const ColorMode mode = state->document().mode;
  if (std::ranges::find(modes, mode) != modes.end()) return {};
  return std::unexpected(fmt::format("{} (the document is {})", reason, base::enum_name(mode)));
}

// The stored byte of a normalised sample: clamped, scaled, rounded; NaN gives 0.
inline std::uint8_t byte_of(float v) noexcept {
  // NaN fails every comparison, so the negated test catches it along with zero and negative
  // values.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Adding one half rounds to the nearest byte: 0.5 becomes 128. Values of 1 and above have
  // already returned, so the cast stays in range.
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// The value of one hexadecimal digit in either case, or -1, which parse_color takes as a refusal.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<void, std::string> rotate_enabled(const Session& session) {
  return engine::commands::has_doc(session);
}

std::expected<void, std::string> indexed_enabled(const Session& session) {
  // Indexed is in the list, so an indexed image can be reduced again with other settings; Bitmap
  // is not.
  return mode_in(session,
                 {ColorMode::Grayscale, ColorMode::Indexed, ColorMode::Rgb, ColorMode::Cmyk, ColorMode::Lab,
                  ColorMode::Duotone},
                 "Indexed Color needs an RGB or Grayscale image");
}

std::expected<void, std::string> color_table_enabled(const Session& session) {
  return mode_in(session, {ColorMode::Indexed}, "Color Table needs an Indexed Color image");
}

std::expected<void, std::string> bitmap_enabled(const Session& session) {
  return mode_in(session, {ColorMode::Grayscale}, "Bitmap needs a Grayscale image (Image › Mode › Grayscale first)");
}

std::expected<void, std::string> duotone_enabled(const Session& session) {
  // Duotone is accepted as well, so the inks of an existing duotone can be replaced.
  return mode_in(session, {ColorMode::Grayscale, ColorMode::Duotone},
                 "Duotone needs a Grayscale image (Image › Mode › Grayscale first)");
}

EngineError bad(std::string_view id, std::string_view message) {
  return EngineError::invalid_params(std::string(id), std::string(message));
}

// Needed for string literals: they convert equally well to a string_view and to a temporary
// string, so without this overload such a call would be ambiguous.
EngineError bad(std::string_view id, const char* message) {
  return bad(id, std::string_view(message));
}

// Takes over a message that was just formatted, sparing a copy.
EngineError bad(std::string_view id, std::string&& message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

// A missing or null value gives the fallback. A value of another type, or one that is not finite,
// is an error.
engine::EngineResult<double> finite_num(const Value& params, std::string_view key, double fallback) {
  if (!params.is_object()) return fallback;
  const Value* it = engine::params::member(params, key);
  if (!it || it->is_null()) return fallback;
  if (it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v)) return v;
  }
  return std::unexpected(bad("image.mode.bitmap", fmt::format("`{}` must be a number", key)));
}

std::optional<Rgb8> parse_color(const Value& value) {
  // The array form takes the first three numbers on a 0..255 scale and ignores the rest: [300,
  // 12.6, -4] gives 255, 13, 0.
  if (value.is_array()) {
    if (value.size() < 3) return std::nullopt;
    Rgb8 out{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Value& c = value[i];
      if (!c.is_number()) return std::nullopt;
      double v = c.is_number_float() ? std::round(c.get<double>()) : c.get<double>();
      // A clamp passes NaN on, and converting NaN to an integer is undefined, so it is replaced
      // beforehand.
      if (std::isnan(v)) v = 0;
      out[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // The text form needs six digits, with or without a leading #. Characters after the sixth are
  // ignored: "#ff8000cc" gives 255, 128, 0, while "#fff" is refused.
  if (text.size() < 6) return std::nullopt;
  Rgb8 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The pixels must cover the whole canvas row by row, width times height of them, since they are
// indexed without a check.
void single_layer(doc::Document& document, std::optional<doc::LayerId>& active, ColorMode mode,
                  std::span<const raster::Rgba> pixels, std::string name, bool background) {
  using namespace raster;
  document.mode = mode;
  document.depth = color::SampleType::U8;
  // A Bitmap is stored as grey plus alpha, two bytes a pixel. Every other mode passed here is
  // stored as RGB plus alpha, four bytes, and only the document's mode tells it apart.
  const bool grey = mode == ColorMode::Bitmap;
  const color::PixelFormat format{grey ? ColorMode::Grayscale : ColorMode::Rgb, color::SampleType::U8, true};
  doc::Layer layer = doc::Layer::raster(std::move(name), format);
  if (background) {
    layer.locks.transparency = true;
    layer.locks.position = true;
  }

  const std::size_t width = document.size.width;
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(document.size.width),
                          static_cast<std::int32_t>(document.size.height)};
  Surface& surface = *layer.content.raster();
  // An empty canvas still gets its layer, but no tiles.
  if (auto positions = tile_driver::positions(canvas); positions && !canvas.is_empty()) {
    const std::size_t bpp = format.bytes_per_pixel();
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    auto done = tile_driver::run(
        surface, *positions,
        [&](const tile_driver::Position& at) {
          // The tile starts as zeros, alpha included, so the part of an edge tile that lies
          // outside the canvas stays transparent.
          auto tile = std::make_shared<Tile>(Tile::filled(format, std::span(zero, bpp)));
          const geom::Rect& r = at.rect;
          const std::int32_t tx0 = at.coord.tx * 256, ty0 = at.coord.ty * 256;
          for (std::int32_t y = r.y0; y < r.y1; ++y) {
            // The source rows are as wide as the canvas, the tile rows always 256. On a canvas 300
            // wide, the first pixel of row 2 in the second tile column is source pixel 2 * 300 +
            // 256 = 856 and, in RGB, tile byte 2 * 256 * 4 = 2048.
            const Rgba* src = pixels.data() + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(r.x0);
            std::uint8_t* dst = tile->data.data() + (static_cast<std::size_t>(y - ty0) * 256 + (r.x0 - tx0)) * bpp;
            const std::int32_t n = r.x1 - r.x0;
            if (grey) {
              for (std::int32_t x = 0; x < n; ++x, dst += 2) {
                const Rgba& p = src[x];
                // The weights add up to 1, so white stays 255 and black 0.
                dst[0] = byte_of(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
                dst[1] = byte_of(p[3]);
              }
            } else {
              for (std::int32_t x = 0; x < n; ++x, dst += 4) {
                const Rgba& p = src[x];
                dst[0] = byte_of(p[0]), dst[1] = byte_of(p[1]), dst[2] = byte_of(p[2]), dst[3] = byte_of(p[3]);
              }
            }
          }
          return tile_driver::Result::put(std::move(tile));
        },
        {.prune = true});
    // The function returns nothing, so a failed run leaves it as an exception. The old layers are
    // still in place at this point; mode and depth have already been set.
    if (!done) throw std::bad_alloc();
  }

  // The id is taken before the layer is moved into the list, and it replaces the caller's active
  // layer, which is about to disappear.
  active = layer.id;
  document.layers.clear();
  document.layers.push_back(std::move(layer));
  // The extra channels follow the document to 8 bits; each keeps its alpha or lack of it.
  for (doc::AlphaChannel& channel : document.channels) {
    const bool alpha = channel.surface.format().alpha;
    channel.surface = channel.surface.convert({ColorMode::Grayscale, color::SampleType::U8, alpha});
  }
  // The quick mask goes too, along with any colour table and inks.
  document.quick_mask.reset();
  document.quick_mask_unselected = false;
  document.color_table.reset();
  document.duotone.reset();
}

}  // namespace ostrel::cmds::mode_cmds
