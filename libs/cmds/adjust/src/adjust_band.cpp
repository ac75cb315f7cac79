// The adjustments on a flat file's Background a band of rows at a time, for `run` to write the file
// straight out again. Every adjustment kind offered here makes a pixel from that pixel alone (and
// its place, where a kind dithers), so a band of the layer adjusted by the very routine the
// command runs on the whole layer gives the whole layer's bytes for those rows.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "adjust_band.hpp"
#include "adjust_params.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::adjust_cmds {

namespace {

using base::json::Value;

constexpr std::string_view PREFIX = "image.adjustments.";
constexpr std::string_view DESATURATE = "image.adjustments.desaturate";

// The kinds whose pixel depends on nothing but the pixel. Color Lookup reads its table from a file
// named beside the document, and goes the session's way.
constexpr std::string_view KINDS[] = {"brightnessContrast", "levels",        "curves",        "exposure",
                                      "vibrance",           "hueSaturation", "colorBalance",  "blackWhite",
                                      "photoFilter",        "channelMixer",  "invert",        "posterize",
                                      "threshold",          "gradientMap",   "selectiveColor"};

// The kinds that work on the stored inks of a CMYK layer without a conversion: the others convert
// through the document's own profile, which the rows do not carry.
bool works_on_stored_inks(std::string_view kind) {
  return kind == "invert" || kind == "posterize" || kind == "threshold";
}

// Keys that choose another target than the layer's pixels, sample the picture, or belong to the
// session: those go the session's way.
bool session_key(std::string_view key) {
  return key == "layer" || key == "target" || key == "targetChannel" || key == "channel" ||
         key == "coalesce" || key == "eyedropper" || key.starts_with("__");
}

// The kinds that make each channel of a pixel from that channel's own value, wherever the pixel
// lies, in a grey, RGB or CMYK layer (CMYK keeps to the first two, the others convert): a table of
// every stored value per channel gives their samples.
bool by_channel(std::string_view kind) {
  return kind == "invert" || kind == "posterize" || kind == "levels" || kind == "curves" ||
         kind == "brightnessContrast" || kind == "exposure" || kind == "colorBalance";
}

// The tables of one layer format: for channel c and stored value v, what the command stores.
struct Tables {
  std::uint32_t colours = 0;
  bool wide = false;
  std::vector<std::uint16_t> values;  // channel-major, 256 or 65,536 a channel
  std::vector<std::uint8_t> bytes;    // the same as bytes, for 8-bit samples
};

// A row of every stored value of a depth (256 or 65,536 of them), each pixel holding the value in
// all its `channels` samples but, with `opaque_alpha`, the last at the top value.
std::vector<std::uint8_t> value_ramp(std::size_t n, std::size_t channels, bool wide, bool opaque_alpha) {
  const std::size_t bps = wide ? 2 : 1;
  std::vector<std::uint8_t> ramp(n * channels * bps);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t v = opaque_alpha && c + 1 == channels ? n - 1 : i;
      std::uint8_t* at = ramp.data() + (i * channels + c) * bps;
      at[0] = static_cast<std::uint8_t>(v & 0xff);
      if (wide) at[1] = static_cast<std::uint8_t>(v >> 8);
    }
  return ramp;
}

// Made by the command's own routine on a ramp of every stored value in every channel, in the
// layer's format (its alpha opaque) as the import makes it.
std::optional<Tables> make_tables(std::string_view kind, const Value& given, std::uint32_t colours,
                                  bool wide) {
  // The flat files that come this way are grey, RGB or CMYK: their Lab files need the document.
  const color::ColorMode mode = colours == 1   ? color::ColorMode::Grayscale
                                : colours == 3 ? color::ColorMode::Rgb
                                : colours == 4 ? color::ColorMode::Cmyk
                                               : color::ColorMode::Lab;
  if (mode == color::ColorMode::Lab || (mode == color::ColorMode::Cmyk && !works_on_stored_inks(kind)))
    return std::nullopt;
  auto adjustment = adjust_params::from_params(kind, given, nullptr, mode);
  if (!adjustment) return std::nullopt;
  const std::size_t n = wide ? 65536 : 256, channels = colours + 1, bps = wide ? 2 : 1;
  const color::PixelFormat format{mode, wide ? color::SampleType::U16 : color::SampleType::U8, true};
  const std::vector<std::uint8_t> ramp = value_ramp(n, channels, wide, true);
  // Rows of 256 values: a 16-bit ramp is one tile, not a row of 256 tiles each made whole for one row.
  const geom::Rect rect{0, 0, 256, static_cast<std::int32_t>(n / 256)};
  raster::Surface surface = raster::Surface::from_interleaved(format, rect, ramp);
  if (!engine::pixels::adjust_surface(surface, *adjustment, nullptr, mode)) return std::nullopt;
  const std::vector<std::uint8_t> out = surface.to_interleaved(rect);
  if (out.size() != ramp.size()) return std::nullopt;
  Tables tables{colours, wide, std::vector<std::uint16_t>(n * colours)};
  for (std::size_t c = 0; c < colours; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* at = out.data() + (i * channels + c) * bps;
      tables.values[c * n + i] = static_cast<std::uint16_t>(wide ? at[0] | (at[1] << 8) : at[0]);
    }
  if (!wide) tables.bytes.assign(tables.values.begin(), tables.values.end());
  return tables;
}

static_assert(std::endian::native == std::endian::little, "16-bit rows hold little-endian samples");

// Samples read and written through memcpy: the file's rows need not be aligned for them.
template <class Sample>
void look_up(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, std::uint32_t colours,
             const std::uint16_t* values, std::size_t n) {
  for (std::size_t p = 0; p < pixels; ++p)
    for (std::uint32_t c = 0; c < colours; ++c, in += sizeof(Sample), out += sizeof(Sample)) {
      Sample v;
      std::memcpy(&v, in, sizeof v);
      v = static_cast<Sample>(values[c * n + v]);
      std::memcpy(out, &v, sizeof v);
    }
}

// 8-bit samples through tables of bytes, a pixel's three samples at a time where it has three.
void look_up_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, std::uint32_t colours,
                   const std::uint8_t* values) {
  if (colours != 3) {
    for (std::size_t p = 0; p < pixels; ++p)
      for (std::uint32_t c = 0; c < colours; ++c) *out++ = values[c * 256 + *in++];
    return;
  }
  for (std::size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
    out[0] = values[in[0]];
    out[1] = values[256 + in[1]];
    out[2] = values[512 + in[2]];
  }
}

// The kinds that mix a pixel's channels, evaluated straight on an RGB file's rows: its stored
// samples read as the layer reads them, the command's own evaluation of the adjustment, and each
// channel stored back as the layer stores it. A pixel the adjustment leaves alone comes back as it
// was, as the layer keeps it.
class RgbKernel {
 public:
  static std::optional<RgbKernel> make(std::string_view kind, const Value& given, bool wide) {
    auto adjustment = adjust_params::from_params(kind, given, nullptr, color::ColorMode::Rgb);
    if (!adjustment) return std::nullopt;
    // As the layer's adjustment sets the evaluation up for an RGB layer of that depth.
    const doc::adjust::Kind k = adjustment->kind();
    const compose::adjust::Depth depth =
        wide && (k == doc::adjust::Kind::Posterize || k == doc::adjust::Kind::Threshold)
            ? compose::adjust::Depth(color::SampleType::U16)
            : compose::adjust::Depth();
    RgbKernel kernel(
        compose::adjust::PreparedAdjustment(*adjustment, std::nullopt, depth, color::ColorMode::Rgb), wide);
    // Each stored value as the layer reads it: the surface's own reading of a ramp of them.
    const std::size_t n = wide ? 65536 : 256;
    const color::PixelFormat format{color::ColorMode::Rgb,
                                    wide ? color::SampleType::U16 : color::SampleType::U8, true};
    const std::vector<std::uint8_t> ramp = value_ramp(n, 4, wide, false);
    const geom::Rect rect{0, 0, 256, static_cast<std::int32_t>(n / 256)};
    std::vector<raster::Rgba> read(n);
    raster::Surface::from_interleaved(format, rect, ramp).read_rgba_into(rect, read);
    kernel.values_.resize(n);
    for (std::size_t i = 0; i < n; ++i) kernel.values_[i] = read[i][0];
    return kernel;
  }

  bool wide() const noexcept { return wide_; }

  // Rows of `width` pixels, the first at row y.
  void rows(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::size_t count,
            std::uint32_t y) const {
    if (!wide_) return narrow_rows(in, out, width, count, y);
    constexpr std::size_t RUN = 256;
    raster::Rgba pixels[RUN];
    for (std::size_t r = 0; r < count; ++r)
      for (std::uint32_t x = 0; x < width; x += RUN) {
        const std::size_t n = std::min<std::size_t>(RUN, width - x);
        const std::uint8_t* from = in + (r * width + x) * 6;
        std::uint8_t* to = out + (r * width + x) * 6;
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t c = 0; c < 3; ++c) pixels[i][c] = values_[sample(from + (i * 3 + c) * 2)];
          pixels[i][3] = 1.0f;
        }
        const auto at = static_cast<std::int32_t>(y + r);
        prepared_.apply(std::span(pixels, n), geom::Rect{static_cast<std::int32_t>(x), at,
                                                         static_cast<std::int32_t>(x + n), at + 1});
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t c = 0; c < 3; ++c) store(to + (i * 3 + c) * 2, pixels[i][c]);
      }
  }

 private:
  // The colours met lately and what the adjustment makes of them, per worker: neighbouring pixels
  // of a photo share many colours, and these kinds make a colour from the colour alone.
  struct Seen {
    std::uint64_t kernel = 0;
    std::vector<std::uint32_t> keys;  // the colour with bit 24 set; 0 for none
    std::vector<std::array<std::uint8_t, 4>> made;
  };
  static constexpr std::size_t SEEN_BITS = 16;

  void narrow_rows(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::size_t count,
                   std::uint32_t y) const {
    thread_local Seen seen;
    if (seen.kernel != id_) {
      seen.kernel = id_;
      seen.keys.assign(std::size_t{1} << SEEN_BITS, 0);
      seen.made.resize(std::size_t{1} << SEEN_BITS);
    }
    constexpr std::size_t RUN = 256;
    raster::Rgba pixels[RUN];
    std::uint32_t missed[RUN];  // the colours made afresh, as keys
    std::uint16_t place[RUN];   // and its pixel in the run
    for (std::size_t r = 0; r < count; ++r)
      for (std::uint32_t x = 0; x < width; x += RUN) {
        const std::size_t n = std::min<std::size_t>(RUN, width - x);
        const std::uint8_t* from = in + (r * width + x) * 3;
        std::uint8_t* to = out + (r * width + x) * 3;
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t* px = from + i * 3;
          const std::uint32_t key = std::uint32_t{px[0]} | (std::uint32_t{px[1]} << 8) |
                                    (std::uint32_t{px[2]} << 16) | (std::uint32_t{1} << 24);
          const std::uint32_t slot = (key * 2654435761u) >> (32 - SEEN_BITS);
          if (seen.keys[slot] == key) {
            std::memcpy(to + i * 3, seen.made[slot].data(), 3);
            continue;
          }
          pixels[m] = {values_[px[0]], values_[px[1]], values_[px[2]], 1.0f};
          missed[m] = key;
          place[m] = static_cast<std::uint16_t>(i);
          ++m;
        }
        if (m == 0) continue;
        // The kinds that come this way do not look at the pixel's place.
        const auto at = static_cast<std::int32_t>(y + r);
        prepared_.apply(std::span(pixels, m), geom::Rect{static_cast<std::int32_t>(x), at,
                                                         static_cast<std::int32_t>(x + m), at + 1});
        // A colour is remembered once made: one met twice in a run is made twice.
        for (std::size_t k = 0; k < m; ++k) {
          const std::uint32_t slot = (missed[k] * 2654435761u) >> (32 - SEEN_BITS);
          seen.keys[slot] = missed[k];
          std::array<std::uint8_t, 4>& made = seen.made[slot];
          for (std::size_t c = 0; c < 3; ++c) store(made.data() + c, pixels[k][c]);
          std::memcpy(to + std::size_t{place[k]} * 3, made.data(), 3);
        }
      }
  }

  RgbKernel(compose::adjust::PreparedAdjustment prepared, bool wide)
      : prepared_(std::move(prepared)), wide_(wide) {}

  std::size_t sample(const std::uint8_t* at) const {
    return wide_ ? std::size_t{at[0]} | (std::size_t{at[1]} << 8) : at[0];
  }
  // The layer's rounding of a sample to its depth; NaN stores as 0.
  void store(std::uint8_t* at, float v) const {
    const float top = wide_ ? 65535.0f : 255.0f;
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    const auto q = std::min(static_cast<std::uint32_t>(v * top + 0.5f), static_cast<std::uint32_t>(top));
    at[0] = static_cast<std::uint8_t>(q & 0xff);
    if (wide_) at[1] = static_cast<std::uint8_t>(q >> 8);
  }

  compose::adjust::PreparedAdjustment prepared_;
  bool wide_;
  // Tells one kernel's colours from another's in a worker's memory of them.
  std::uint64_t id_ = next_id();
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> ids{0};
    return ++ids;
  }
  std::vector<float> values_;  // each stored value as the layer reads it
};

}  // namespace

std::optional<engine::BandFilter> adjustment_band(std::string_view id, const Value& params) {
  if (!id.starts_with(PREFIX) || !(params.is_null() || params.is_object())) return std::nullopt;
  // Desaturate (the colour family's) is Hue/Saturation taking all saturation away, and reads no
  // params: the same routine on the same adjustment makes the same bytes.
  const bool desaturate = id == DESATURATE;
  const std::string kind(desaturate ? std::string_view("hueSaturation") : id.substr(PREFIX.size()));
  if (std::ranges::find(KINDS, kind) == std::end(KINDS)) return std::nullopt;
  const engine::CommandSpec* spec = engine::commands::find(id);
  // A command that checks its params against the session, or params its notation refuses: the
  // command says why itself.
  if (!spec || spec->validate || engine::commands::params_refusal(*spec, params)) return std::nullopt;
  if (params.is_object())
    for (const auto& [key, value] : params.items())
      if (session_key(key)) return std::nullopt;
  const Value given = desaturate           ? Value{{"saturation", -100}}
                      : params.is_object() ? params
                                           : Value::object();
  // Params refused in an RGB document are refused by the command, which says why.
  if (!adjust_params::from_params(kind, given, nullptr, color::ColorMode::Rgb)) return std::nullopt;

  // The adjustment as the command reads it in the file's colour mode, once the first band shows it.
  struct State {
    std::optional<color::ColorMode> mode;
    std::optional<doc::adjust::Adjustment> adjustment;
  };
  auto state = std::make_shared<State>();
  engine::BandFilter band;
  band.change = [state, kind, given](const raster::Surface& rows, const geom::Rect&,
                                     const geom::Rect&) -> engine::EngineResult<raster::Surface> {
    const color::ColorMode mode = rows.format().mode;
    if (mode != color::ColorMode::Rgb && mode != color::ColorMode::Grayscale &&
        !(mode == color::ColorMode::Cmyk && works_on_stored_inks(kind)))
      return engine::fail(engine::EngineError::failed("the adjustment needs the document"));
    if (state->mode != mode) {
      auto read = adjust_params::from_params(kind, given, nullptr, mode);
      if (!read) return engine::fail(std::move(read.error()));
      state->adjustment = std::move(*read);
      state->mode = mode;
    }
    // The routine the command runs on the layer, with nothing selected; the tiles of `rows` are
    // shared until written.
    raster::Surface out = rows;
    if (auto done = engine::pixels::adjust_surface(out, *state->adjustment, nullptr, mode); !done)
      return engine::fail(std::move(done.error()));
    return out;
  };
  // Gradient Map dithers by the pixel's place in the picture: it goes through the layer.
  if (kind != "gradientMap") {
    auto tables = std::make_shared<std::optional<Tables>>();
    auto kernel = std::make_shared<std::optional<RgbKernel>>();
    const bool separate = by_channel(kind);
    band.rows = [tables, kernel, separate, kind, given](const algo::blur::OpaqueRows& in, std::uint32_t y0,
                                                        std::uint32_t y1, std::span<std::uint8_t> out) {
      const std::size_t bps = in.wide ? 2 : 1, row = std::size_t{in.width} * in.colours * bps;
      if (y0 > y1 || y1 > in.height || y0 < in.first || in.bytes.size() < std::size_t{y1 - in.first} * row ||
          out.size() < std::size_t{y1 - y0} * row)
        return false;
      const std::uint8_t* from = in.bytes.data() + std::size_t{y0 - in.first} * row;
      // Rows of a few hundred kilobytes a task, so that the pool shares a band.
      const std::size_t grain =
          std::max<std::size_t>(1, (std::size_t{1} << 18) / std::max<std::size_t>(row, 1));
      // A grey pixel is one value: a table of them serves every kind.
      if (!separate && in.colours != 1) {
        if (in.colours != 3) return false;
        if (!*kernel || (*kernel)->wide() != in.wide) {
          *kernel = RgbKernel::make(kind, given, in.wide);
          if (!*kernel) return false;
        }
        const RgbKernel& k = **kernel;
        base::parallel_for_ranges(y1 - y0, grain, [&](std::size_t r0, std::size_t r1) {
          k.rows(from + r0 * row, out.data() + r0 * row, in.width, r1 - r0,
                 static_cast<std::uint32_t>(y0 + r0));
        });
        return true;
      }
      if (!*tables || (*tables)->colours != in.colours || (*tables)->wide != in.wide) {
        *tables = make_tables(kind, given, in.colours, in.wide);
        if (!*tables) return false;
      }
      const Tables& t = **tables;
      const std::size_t n = in.wide ? 65536 : 256;
      base::parallel_for_ranges(y1 - y0, grain, [&](std::size_t r0, std::size_t r1) {
        const std::size_t pixels = (r1 - r0) * in.width;
        if (in.wide) {
          look_up<std::uint16_t>(from + r0 * row, out.data() + r0 * row, pixels, in.colours, t.values.data(),
                                 n);
        } else {
          look_up_bytes(from + r0 * row, out.data() + r0 * row, pixels, in.colours, t.bytes.data());
        }
      });
      return true;
    };
  }
  band.result = [](doc::LayerId) { return Value(); };
  return band;
}

}  // namespace ostrel::cmds::adjust_cmds
