/*
 * Blends fills and pasted pixels into surfaces and prepares the data for it. A paste runs from
 * read_rgba, which copies the source area into a FillSource, to blend_into, which writes it
 * through an optional mask. color_source builds a plain colour fill, and mix_through_selection
 * instead returns mixed samples as floats without touching a surface.
 */
#include "ostrel/engine/pixels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "ostrel/engine/allocation.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::pixels {

using color::PixelFormat;
using geom::Rect;
using raster::Surface;

namespace {
constexpr std::string_view BLENDING = "blending pixels";
}  // namespace

EngineResult<void> blend_into(Surface& surface, const Rect& rect, const algo::fill::FillSource& source,
                              const Surface* mask, const algo::fill::FillBlend& blend, const CmykSpaceRef& cmyk) {
  auto done = algo::fill::blend_into(surface, rect, source, mask, blend, cmyk);
  if (done) return {};
  const algo::fill::BlendError& e = done.error();
  // A Positions error gets the general allocation message; other kinds carry a tile error whose
  // text is quoted.
  if (e.kind == algo::fill::BlendError::Kind::Positions) return fail(allocation::error(BLENDING));
  return fail(EngineError::failed(fmt::format(
      "not enough memory while blending a pixel tile ({}); the document was not changed", e.error.message())));
}

EngineResult<algo::fill::FillSource> read_rgba(const Surface& surface, const Rect& rect, std::string_view what) {
  const std::size_t count =
      rect.is_empty() ? 0 : static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height());
  // Dividing back detects a wrapped product. With a 32-bit size_t, 65536 by 65536 wraps to 0, and
  // 0 / 65536 is not 65536. The empty test comes first to avoid dividing by zero.
  if (!rect.is_empty() && count / static_cast<std::size_t>(rect.width()) != static_cast<std::size_t>(rect.height()))
    return fail(allocation::error(what));
  auto buffer = allocation::filled(count, allocation::Quad{0, 0, 0, 0}, what);
  if (!buffer) return fail(std::move(buffer.error()));
  // An empty rect skips the read and still yields a valid source with no pixels.
  if (count) surface.read_rgba_into(rect, *buffer);
  return algo::fill::FillSource{algo::fill::Pixels{std::move(*buffer), rect}};
}

EngineResult<void> composite_over(Surface& target, const Surface& source, const Rect& rect, const Surface* mask) {
  auto pixels = read_rgba(source, rect, "pasting pixels");
  if (!pixels) return fail(std::move(pixels.error()));
  // The qualified name keeps argument-dependent lookup from also finding algo::fill::blend_into.
  return pixels::blend_into(target, rect, *pixels, mask, algo::fill::FillBlend{});
}

// Returns remembered inks when an opaque colour matches an entry exactly in all three components,
// otherwise a solid RGB fill. The search runs backwards, so the last of several equal entries
// wins. Alpha 0.5 skips the search.
algo::fill::FillSource color_source(std::span<const CmykMemory> memory, const Rgba& color) {
  if (color[3] >= 1.0f) {
    for (auto it = memory.rbegin(); it != memory.rend(); ++it) {
      if (it->rgb[0] == color[0] && it->rgb[1] == color[1] && it->rgb[2] == color[2])
        return algo::fill::Inks{color, it->cmyk};
    }
  }
  return algo::fill::Solid{color};
}

std::vector<float> mix_through_selection(bool alpha, color::ColorMode mode, const Rect& rect,
                                         std::span<const Rgba> before, std::span<const Rgba> after,
                                         const Surface* selection) {
  const PixelFormat format{mode, color::SampleType::F32, alpha};
  const std::size_t n = color::channels(mode) + (alpha ? 1 : 0);
  std::vector<float> out;
  out.reserve(before.size() * n);
  // Widened to 64 bits before subtracting, so far-apart edges cannot overflow.
  const std::int64_t span = static_cast<std::int64_t>(rect.x1) - rect.x0;
  const std::size_t w = span >= 1 ? static_cast<std::size_t>(span) : 1;
  // Rounds up to include a partial last row: 10 pixels at width 4 give 3 rows, and the break below
  // ends the third after 2 pixels. The shorter input sets the limit.
  const std::size_t rows = std::min((before.size() + w - 1) / w, (after.size() + w - 1) / w);
  // Without a selection the weights stay at 1, which yields the after colour.
  std::vector<float> weights(w, 1.0f);
  std::array<float, color::MAX_CHANNELS> px{};
  for (std::size_t row = 0; row < rows; ++row) {
    if (selection) {
      const std::int64_t y = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(rect.y0) + static_cast<std::int64_t>(row), INT32_MIN, INT32_MAX);
      selection->sample_row_strided(static_cast<std::int32_t>(y), rect.x0, 1, 0, weights);
    }
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = row * w + x;
      if (i >= before.size() || i >= after.size()) break;
      Rgba mixed;
      // Mixing happens in RGBA, before conversion to the target mode: 0.2 to 0.6 at weight 0.25
      // gives 0.3.
      for (std::size_t c = 0; c < 4; ++c) mixed[c] = before[i][c] + (after[i][c] - before[i][c]) * weights[x];
      const std::size_t written = raster::from_rgba_into(format, mixed, px);
      out.insert(out.end(), px.begin(), px.begin() + static_cast<std::ptrdiff_t>(written));
    }
  }
  return out;
}

}  // namespace ostrel::engine::pixels
