// Image > Trap and Filter > Other > Color to Alpha.
#include "press_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/artistic/trap.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::press_cmds {

using base::json::Value;

namespace {

constexpr std::string_view TRAP_ID = "image.trap";
constexpr std::string_view TO_ALPHA_ID = "filter.other.colorToAlpha";
// Rows trapped at once besides their halo: the layer is never read whole into floats.
constexpr std::size_t BAND_ROWS = 256;

std::string locked(const doc::Layer& layer) {
  return fmt::format("Could not complete your request because the layer \"{}\" is locked", layer.name);
}

// Turns `width` into a whole number that fits 32 bits. A missing or non-numeric value gives 1, a
// negative one 0, and 2.5 rounds to 3.
std::uint32_t trap_width(const Value& params) {
  const Value* v = params::member(params, "width");
  if (!v || !v->is_number()) return 1;
  // Unsigned values are tested first so that one above INT64_MAX saturates here rather than being
  // read as a signed 64-bit number.
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), UINT32_MAX));
  if (v->is_number_integer()) return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), 0, UINT32_MAX));
  const double d = std::round(v->get<double>());
  // Written as a negation so that NaN, which fails every comparison, also gives 0 and never
  // reaches the cast.
  if (!(d > 0)) return 0;
  return d >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(d);
}

// The whole canvas trapped band by band: each band is read with the rows the trap width reaches
// above and below it, so the result equals one pass over the whole canvas.
EngineResult<void> trap_surface(raster::Surface& surface, std::int32_t width, std::int32_t height,
                                std::uint32_t trap) {
  if (trap == 0) return {};
  // Bands read their halo from the pixels as they were: the band above has already been written.
  const raster::Surface original = surface;
  const std::size_t channels = surface.format().channels();
  // A halo taller than the canvas would add nothing, so it is capped at the height; the reads
  // below are then clipped to the canvas edges.
  const std::int64_t halo = std::min<std::int64_t>(trap, height);
  std::vector<float> buffer;
  for (std::int64_t y0 = 0; y0 < height; y0 += static_cast<std::int64_t>(BAND_ROWS)) {
    // With height 600 and trap 2 the bands are rows 0 to 256, 256 to 512 and 512 to 600, ends
    // excluded. The second one reads rows 254 to 514, while the last reads 510 to 600 because
    // nothing lies below it.
    const std::int64_t y1 = std::min<std::int64_t>(height, y0 + static_cast<std::int64_t>(BAND_ROWS));
    const std::int64_t r0 = std::max<std::int64_t>(0, y0 - halo);
    const std::int64_t r1 = std::min<std::int64_t>(height, y1 + halo);
    const geom::Rect read{0, static_cast<std::int32_t>(r0), width, static_cast<std::int32_t>(r1)};
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(r1 - r0) * channels;
    // Dividing the limit instead of multiplying the count keeps the comparison itself from
    // overflowing. It comes before the read so that an oversized band is refused without trying to
    // allocate it.
    if (count > raster::allocation_limit() / sizeof(float)) {
      return fail(EngineError::failed(fmt::format(
          "not enough memory for trapping ({} bytes); the document was not changed", count * sizeof(float))));
    }
    try {
      original.read_region_into(read, buffer);
    } catch (const std::bad_alloc&) {
      return fail(EngineError::failed(fmt::format(
          "not enough memory for trapping ({} bytes); the document was not changed", count * sizeof(float))));
    }
    algo::trap::trap(buffer, static_cast<std::size_t>(width), static_cast<std::size_t>(r1 - r0), channels, trap);
    // The halo rows were needed as input but belong to the neighbouring bands, so they are left
    // out of the write. In the example above, the second band skips 2 rows and keeps 256.
    const std::size_t skip = static_cast<std::size_t>(y0 - r0) * static_cast<std::size_t>(width) * channels;
    const std::size_t keep = static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(width) * channels;
    surface.write_region(geom::Rect{0, static_cast<std::int32_t>(y0), width, static_cast<std::int32_t>(y1)},
                         std::span<const float>(buffer.data() + skip, keep));
  }
  return {};
}

}  // namespace

// Checks just the document and its mode. Whether the active layer has pixels and is unlocked is
// decided in `trap`, so the command can be enabled and still return an error.
std::expected<void, std::string> trap_enabled(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  if (state->document().mode != color::ColorMode::Cmyk)
    return std::unexpected(std::string("Trap needs a CMYK document (Image \u203a Mode \u203a CMYK Color)"));
  return {};
}

EngineResult<Value> trap(Session& session, const Value& params) {
  const std::uint32_t width = trap_width(params);
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (state->document().mode != color::ColorMode::Cmyk) return fail(params::bad(TRAP_ID, "Trap needs a CMYK document"));
  // The layer is looked up inside the edit because the pixels must be changed on the document the
  // edit passes in, not on the const one read above.
  auto done = session.edit("Trap", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    if (!active) return fail(EngineError::no_document());
    doc::Layer* layer = d.layer_mut(*active);
    if (!layer) return fail(EngineError::no_such_layer(*active));
    // The effective locks are asked for through the document rather than read off the layer, and
    // this comes before the layer kind, so a locked layer without pixels reports the lock.
    if (d.effective_locks(*active).pixels_locked()) return fail(EngineError::failed(locked(*layer)));
    raster::Surface* pixels = layer->content.raster();
    if (!pixels) {
      return fail(
          params::bad(TRAP_ID, fmt::format("Trap needs a pixel layer (active layer is {})",
                                           engine::paint_target::kind_phrase(layer->content.kind()))));
    }
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.width, INT32_MAX));
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.height, INT32_MAX));
    // An empty canvas has no rows to trap and counts as success.
    if (w > 0 && h > 0) return trap_surface(*pixels, w, h, width);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // The width returned is the one after rounding and clamping, which may differ from the one
  // passed in.
  return Value{{"trapped", true}, {"width", width}};
}

// Tests the paint target, then the layer kind, the document mode and finally the locks; the first
// failure supplies the message.
std::expected<void, std::string> to_alpha_enabled(const Session& session) {
  if (const DocState* state = session.active_doc()) {
    const doc::Document& d = state->document();
    const auto& target = state->view.target;
    // Quick Mask counts only while the composite is targeted. An alpha target counts only if its
    // index still names a channel; otherwise the check moves on to the layer.
    const bool quick_mask = target.kind == channel_view::ChannelTargetKind::Composite && d.quick_mask;
    const bool channel = target.kind == channel_view::ChannelTargetKind::Alpha && target.index < d.channels.size();
    if (quick_mask || channel)
      return std::unexpected(std::string("Color to Alpha works on layer pixels, not on a channel or Quick Mask"));
  }
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  const doc::Document& d = session.active_doc()->document();
  const doc::Layer* layer = d.layer(*id);
  // Smart layers are accepted here as well as raster ones, unlike in Trap and Desaturate, which
  // take raster layers only.
  if (layer->content.kind() != doc::LayerKind::Raster && layer->content.kind() != doc::LayerKind::Smart) {
    return std::unexpected(fmt::format("filters need a pixel layer (active layer is {} layer)",
                                       engine::paint_target::kind_phrase(layer->content.kind())));
  }
  if (d.mode != color::ColorMode::Rgb && d.mode != color::ColorMode::Grayscale) {
    return std::unexpected(fmt::format("Color to Alpha needs an RGB or Grayscale document (this one is {})",
                                       base::enum_name(d.mode)));
  }
  const doc::Locks locks = d.effective_locks(*id);
  if (locks.pixels_locked()) return std::unexpected(fmt::format("the layer \"{}\" is locked", layer->name));
  // The command makes pixels transparent, so a transparency lock blocks it, except on the
  // Background layer, which is exempt from this test.
  if (locks.transparency && !background::is_background(d, *id))
    return std::unexpected(fmt::format("the transparency of layer \"{}\" is locked", layer->name));
  return {};
}

namespace {

// An absent threshold is accepted and left for the filter to deal with. A null one is present but
// not a number, so it is refused.
EngineResult<void> threshold(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v) return {};
  if (!v->is_number()) return fail(params::bad(TO_ALPHA_ID, fmt::format("`{}` must be a number in 0..1", key)));
  const double d = v->get<double>();
  // The finite test is needed for NaN, which would pass both range comparisons. The ends 0 and 1
  // are allowed.
  if (!std::isfinite(d) || d < 0.0 || d > 1.0)
    return fail(params::bad(TO_ALPHA_ID, fmt::format("`{}` must be in 0..1", key)));
  return {};
}

}  // namespace

// Validates the parameters and then passes them on unchanged, so nothing parsed here is reused.
// Every check precedes the filter call, and a bad value therefore fails before any pixel work
// begins.
EngineResult<Value> color_to_alpha(Session& session, const Value& params) {
  if (!params.is_object()) return fail(params::bad(TO_ALPHA_ID, "params must be a JSON object"));
  if (const Value* c = params::member(params, "color")) {
    if (c->is_string()) {
      const std::string text = c->get<std::string>();
      if (!params::parse_hex(text)) {
        return fail(params::bad(TO_ALPHA_ID, fmt::format("`color` must be \"#rrggbb\", not {}", params::compact(*c))));
      }
    } else if (c->is_array() && (c->size() == 3 || c->size() == 4)) {
      for (const Value& v : *c) {
        if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0.0 || v.get<double>() > 1.0)
          return fail(params::bad(TO_ALPHA_ID, "`color` as an array must hold 3 or 4 numbers in 0..1"));
      }
    } else {
      return fail(params::bad(TO_ALPHA_ID, "`color` must be \"#rrggbb\" or [r, g, b] in 0..1"));
    }
  }
  if (auto t = threshold(params, "transparencyThreshold"); !t) return fail(std::move(t.error()));
  if (auto t = threshold(params, "opacityThreshold"); !t) return fail(std::move(t.error()));
  return engine::services().run_filter(session, TO_ALPHA_ID, params);
}

}  // namespace ostrel::cmds::press_cmds
