// The content-aware landing of Patch and Content-Aware Move.

#include "landing.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/content_aware.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::content_aware_move {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using geom::Rect;
namespace ca = algo::content_aware;

namespace {

// The ring the colours are matched on: the pixels within this many pixels outside the hole.
constexpr std::size_t RING = 6;
// The seed of the band fill: the same hole and surroundings always land the same.
constexpr std::uint64_t SEED = 13258240;
// Upper bound of the edge band in pixels. At structure 1 a hole 600 pixels on its shorter side
// would ask for 0.3 × 600 = 180 and gets 128.
constexpr std::size_t MAX_BAND = 128;

// Turns the 0..10 colour level into the leeway of the colour match. Level 0 leaves none, so the
// content lands with its own colours; level 5 gives {0.835, 1.25, 0.2}, and anything above 10
// counts as 10.
ca::ColorLimits core_limits(std::uint8_t color) {
  if (color == 0) return ca::ColorLimits{1.0f, 1.0f, 0.0f};
  const float c = static_cast<float>(std::min<std::uint8_t>(color, 10));
  return ca::ColorLimits{1.0f - 0.033f * c, 1.0f + 0.05f * c, 0.04f * c};
}

// The bounding box of the set entries, in the mask's own coordinates.
Rect bounds_of(std::size_t width, std::span<const std::uint8_t> mask) {
  // The left bound starts at the far side so that the first set entry pulls it in. Rows come in
  // ascending order, so the first set row is the top and the last one seen, plus one, the bottom.
  // With width 4 and entries 5 and 10 set, the box is {1, 1, 3, 3}, right and bottom exclusive.
  std::size_t x0 = width, x1 = 0, y0 = 0, y1 = 0;
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    const std::size_t x = i % width, y = i / width;
    if (!any) y0 = y;
    any = true;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x + 1);
    y1 = y + 1;
  }
  if (!any) return Rect{};
  return Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
              static_cast<std::int32_t>(y1)};
}

}  // namespace

// Weighs the memory before anything is allocated. The searched area is the hole's box grown by 3
// pixels but never past the window, so a hole at the window's edge is not charged for pixels that
// do not exist.
EngineResult<void> admit_fill(const Rect& window, const Rect& hole, std::size_t channels) {
  const Rect searched = hole.inflate(3).intersect(window);
  return engine::allocation::admit_bytes(
      algo::content_aware::working_bytes(window.area(), searched.area(), channels, true),
      "the content-aware fill");
}

// From structure 3 up the band is 6 pixels whatever the hole's size; only the lower levels scale
// with it. A shorter side of 100 gives 30 at level 1, 18 at level 2 and 6 at level 4, while small
// holes keep at least 12 and 9 at the two low levels.
std::size_t band_width(std::uint8_t structure, std::uint32_t shorter) {
  const float l = static_cast<float>(shorter);
  float n = 6.0f;
  if (structure <= 1) n = std::max(0.3f * l, 12.0f);
  if (structure == 2) n = std::max(0.18f * l, 9.0f);
  return std::min(static_cast<std::size_t>(std::round(n)), MAX_BAND);
}

// Counts the set entries of each square through a summed-area table, so the cost per pixel does
// not grow with the radius. Entries past the end of a short mask read as clear.
Mask erode(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::size_t radius) {
  const std::size_t n = width * height;
  if (radius == 0) return Mask(mask.begin(), mask.end());
  const auto at = [&](std::size_t i) { return i < mask.size() && mask[i] != 0; };
  // The table has an extra row and column of zeros, which lets squares touching the top or left
  // edge use the same four lookups as all others.
  const std::size_t stride = width + 1;
  std::vector<std::uint32_t> sat(stride * (height + 1), 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint32_t run = 0;
    for (std::size_t x = 0; x < width; ++x) {
      run += at(y * width + x);
      sat[(y + 1) * stride + x + 1] = sat[y * stride + x + 1] + run;
    }
  }
  Mask out(n, 0);
  for (std::size_t y = 0; y < height; ++y) {
    // The square is cut to the rectangle here and compared with its cut size below. That is what
    // makes the outside count as set: at a corner with radius 1 only 2 × 2 = 4 entries have to be
    // set, not 9.
    const std::size_t ya = y > radius ? y - radius : 0, yb = std::min(y + radius + 1, height);
    for (std::size_t x = 0; x < width; ++x) {
      if (!at(y * width + x)) continue;
      const std::size_t xa = x > radius ? x - radius : 0, xb = std::min(x + radius + 1, width);
      // The unsigned differences may wrap in between, but the last addition brings the count back
      // to its true value.
      const std::uint64_t count = std::uint64_t{sat[yb * stride + xb]} - sat[ya * stride + xb] -
                                  sat[yb * stride + xa] + sat[ya * stride + xa];
      out[y * width + x] = count == (yb - ya) * (xb - xa);
    }
  }
  return out;
}

// Works in a buffer read from the window and hands it to replace only at the end, so a refusal or
// a cancelled job before that writes no landed pixels.
EngineResult<Rect> land(doc::Document& document, const retouch_cmds::DragTarget& target,
                        const base::json::Value& params, const Landing& landing, const engine::JobCtx& job,
                        std::string_view label) {
  const Rect& window = landing.window;
  const std::size_t w = window.width(), h = window.height(), n = w * h;
  auto surface = engine::paint_target::target_surface(document, target.layer, params);
  if (!surface) return fail(surface.error());
  const color::PixelFormat format = surface->surface->format();
  // The window may be far larger than the hole: everything the fill can hold is weighed before
  // the first buffer is taken.
  const Rect local{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  // The box is in the window's own coordinates, which is why it is weighed against the window
  // moved to 0, 0.
  const Rect box = bounds_of(w, landing.hole);
  if (auto ok = admit_fill(local, box, format.channels()); !ok) return fail(ok.error());

  auto read = content_aware_move::read(document, target, params, window);
  if (!read) return fail(read.error());
  paint::Region destination = std::move(*read);
  const std::size_t channels = destination.channels;
  const std::span<const std::uint8_t> hole = landing.hole;

  // A hole too narrow for its band has no core and is synthesised entirely: at structure 4 a 12 ×
  // 12 hole away from the window's edge is all band, as a core pixel needs 13 × 13 set entries
  // around it.
  const Mask core = erode(w, h, hole, band_width(landing.structure, std::min(box.width(), box.height())));
  if (job.cancelled()) return fail(EngineError::cancelled());

  // The colours just outside the hole, in the source and where it lands.
  Mask outside(n);
  for (std::size_t i = 0; i < n; ++i) outside[i] = i >= hole.size() || !hole[i];
  // Outside pixels that survive the erosion are more than RING away from the hole; the other
  // outside pixels form the ring. The window's own edge makes no ring, since beyond it counts as
  // set.
  const Mask far = erode(w, h, outside, RING);
  std::vector<float> source_ring, destination_ring;
  const std::vector<float>& src = landing.source.pixels;
  for (std::size_t i = 0; i < n; ++i) {
    if (!outside[i] || far[i]) continue;
    const std::size_t at = i * channels;
    // Both rings take the same pixels in the same order, so a pixel that either buffer does not
    // hold in full is left out of both.
    if (at + channels > src.size() || at + channels > destination.pixels.size()) continue;
    source_ring.insert(source_ring.end(), src.begin() + at, src.begin() + at + channels);
    destination_ring.insert(destination_ring.end(), destination.pixels.begin() + at,
                            destination.pixels.begin() + at + channels);
  }
  const std::vector<ca::GainBias> level =
      ca::level_transform(channels, source_ring, destination_ring, core_limits(landing.color));

  auto again = engine::paint_target::target_surface(document, target.layer, params);
  if (!again) return fail(again.error());
  const bool alpha = again->surface->format().alpha;
  for (std::size_t i = 0; i < core.size(); ++i) {
    if (!core[i]) continue;
    const std::size_t at = i * channels;
    for (std::size_t j = 0; j < channels; ++j) {
      const float s = src[at + j];
      // Alpha is taken over as it is, because correcting it would change the opacity. With gain
      // 1.1 and bias 0.02 a colour of 0.5 becomes 0.57 while an alpha of 0.5 stays.
      destination.pixels[at + j] = alpha && j + 1 == channels ? s : s * level[j].gain + level[j].bias;
    }
  }
  // The correction can leave the range, as 0.9 at gain 1.5 and bias 0.4 gives 1.75. Clamping comes
  // before the fill because the fill reads these pixels.
  retouch_cmds::clamp_samples(format, destination.pixels);

  Mask band(n, 0);
  bool any_band = false;
  for (std::size_t i = 0; i < std::min(hole.size(), core.size()); ++i) {
    band[i] = hole[i] && !core[i];
    any_band = any_band || band[i];
  }
  // A hole that covers the whole window is all core, so there is nothing to synthesise.
  if (any_band) {
    Mask sampling(landing.keep_out.size());
    for (std::size_t i = 0; i < sampling.size(); ++i) sampling[i] = !landing.keep_out[i];
    ca::FillOptions options;
    options.seed = SEED;
    // Level 0 pins only the core's colours; the band fill then uses its own default limits instead
    // of none.
    options.color_level = landing.color == 0 ? ca::DEFAULT_COLOR : core_limits(landing.color);
    job.progress(0.0f, label);
    const float end = landing.progress_end;
    const auto cancel = [&job] { return job.cancelled(); };
    // Scales the fill's fraction into the caller's share: halfway through with an end of 0.8
    // reports 0.4.
    const auto progress = [&job, end](float t) { job.progress(t * end, ""); };
    auto filled = ca::fill_cow(w, h, channels, std::span<const float>(destination.pixels), band, sampling,
                               options, ca::Callbacks{cancel, progress});
    if (!filled) return fail(EngineError::cancelled());
    destination.pixels = std::move(*filled);
  }
  // Writes through the full hole, core and band together; the rest of the buffer served only as
  // context.
  return replace(document, target.layer, params, destination, hole);
}

}  // namespace ostrel::cmds::content_aware_move
