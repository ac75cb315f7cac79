// Auto Tone, Auto Contrast and Auto Color: one Levels adjustment chosen from the layer's histograms.
#include <algorithm>
#include <cmath>
#include <vector>

#include "auto_levels.hpp"
#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace auto_levels {

// Finds the darkest and brightest levels left after skipping up to 0.1 % of the samples at each
// end. With 10000 samples the threshold is 10, and black is the first level where the running
// count exceeds 10. Below 1000 samples the threshold is 0, so the outermost occupied levels are
// taken.
ClipPoints clip_points(const Histogram& h) {
  std::uint64_t total = 0;
  for (std::uint64_t c : h) total += c;
  // The full range leaves the channel unstretched, which is the result wanted when no pixel was
  // counted.
  if (total == 0) return {0, 255};
  const auto threshold = static_cast<std::uint64_t>(static_cast<double>(total) * 0.001);
  // 254 doubles as the mark for "not found", since the scan ends at 253. It means that nearly all
  // samples lie in the top two levels.
  int b = 254;
  std::uint64_t sum = 0;
  for (int level = 0; level <= 253; ++level) {
    sum += h[level];
    if (sum > threshold) {
      b = level;
      break;
    }
  }
  if (b == 254) return {254, 255};
  // White falls back to the level just above black, and the scan stops at b + 2, so white stays
  // above black. For a flat picture at level 100 the result is {100, 101}, which `channels`
  // recognises as having no range.
  int t = b + 1;
  sum = 0;
  for (int level = 255; level >= b + 2; --level) {
    sum += h[level];
    if (sum > threshold) {
      t = level;
      break;
    }
  }
  return {b, t};
}

float median(const Histogram& h) {
  std::uint64_t total = 0;
  for (std::uint64_t c : h) total += c;
  if (total == 0) return 0.0f;
  std::uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += h[i];
    // Doubling the count avoids halving an odd total: with 5 samples the third one decides, as 2 *
    // 3 reaches 5 and 2 * 2 does not.
    if (total <= 2 * sum) return static_cast<float>(i) / 255.0f;
  }
  return 1.0f;
}

// Tone and Color clip each channel by itself, which can shift the colour balance. Contrast gives
// all three channels the points of their summed histogram, so they are stretched alike. Only Color
// sets a gamma.
std::array<doc::adjust::LevelsChannel, 3> channels(const std::array<Histogram, 3>& rgb, Kind kind) {
  std::array<ClipPoints, 3> points;
  if (kind == Kind::Contrast) {
    Histogram joint{};
    for (int i = 0; i < 256; ++i) joint[i] = rgb[0][i] + rgb[1][i] + rgb[2][i];
    points.fill(clip_points(joint));
  } else {
    for (int c = 0; c < 3; ++c) points[c] = clip_points(rgb[c]);
  }
  std::array<doc::adjust::LevelsChannel, 3> out;
  float medians[3] = {};
  for (int c = 0; c < 3; ++c) medians[c] = median(rgb[c]);
  const float target = (medians[0] + medians[1] + medians[2]) / 3.0f;
  for (int c = 0; c < 3; ++c) {
    // A channel whose samples span less than two levels has no range to stretch: stretching it
    // would turn a flat picture black, so it is left as it is.
    if (points[c].white - points[c].black < 2) continue;
    const float b = static_cast<float>(points[c].black) / 255.0f;
    const float t = static_cast<float>(points[c].white) / 255.0f;
    out[c].in_black = b;
    out[c].in_white = t;
    if (kind != Kind::Color) continue;
    const float range = std::max(t - b, 0.001f);
    // Places the channel's median and the common target within the clipped range. The clamps keep
    // both off 0 and 1, where the logarithms would be infinite or zero.
    const float x = std::clamp((medians[c] - b) / range, 0.02f, 0.98f);
    const float y = std::clamp((target - b) / range, 0.02f, 0.98f);
    // Solves x^(1/gamma) = y. A median at 0.25 with a target at 0.5 gives log 0.25 / log 0.5 = 2,
    // and the square root of 0.25 is 0.5.
    out[c].gamma = std::clamp(std::log(x) / std::log(y), 0.1f, 9.99f);
  }
  return out;
}

std::array<Histogram, 3> histograms(const raster::Surface& surface, const Rect& area) {
  std::array<Histogram, 3> h{};
  if (area.is_empty()) return h;
  const auto w = static_cast<std::uint64_t>(area.width());
  const auto hgt = static_cast<std::uint64_t>(area.height());
  // An area of 8000 by 8000 gives n = 16 and a step of 4, hence 2000 by 2000 samples. The root is
  // cut to an integer, so areas below 16 million pixels are read in full. The minimum of 1
  // matters, because a step of 0 would never end the loops.
  std::uint64_t n = w * hgt / 4000000;
  if (n < 2) n = 1;
  const auto step = static_cast<std::int32_t>(std::sqrt(static_cast<double>(n)));
  std::vector<raster::Rgba8> row(static_cast<std::size_t>(w));
  for (std::int64_t y = area.y0; y < area.y1; y += step) {
    const auto yy = static_cast<std::int32_t>(y);
    surface.read_rgba8_into({area.x0, yy, area.x1, yy + 1}, row);
    for (std::size_t x = 0; x < row.size(); x += static_cast<std::size_t>(step)) {
      const raster::Rgba8& p = row[x];
      // A fully transparent pixel shows no colour, so counting it would pull the clip points
      // towards values nobody sees.
      if (p[3] == 0) continue;
      ++h[0][p[0]];
      ++h[1][p[1]];
      ++h[2][p[2]];
    }
  }
  return h;
}

}  // namespace auto_levels

namespace {

EngineResult<Value> auto_adjust(Session& session, auto_levels::Kind kind) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  const doc::Document& d = state->document();
  const doc::Layer* layer = d.layer(*state->active);
  if (!layer || !layer->surface()) return fail(EngineError::failed("the active layer has no pixels"));
  // Only the selection's bounding rectangle limits the measurement, so unselected pixels inside it
  // count towards the histograms. The selection's shape takes effect later, when the adjustment is
  // applied.
  const Rect area = d.selection ? clip_to_canvas(d, d.selection->content_bounds()) : canvas_of(d);
  const auto levels = auto_levels::channels(auto_levels::histograms(*layer->surface(), area), kind);
  doc::adjust::Levels record;
  record.per_channel = levels;
  const doc::adjust::Adjustment adjustment(record);
  // Fixes the layer that was measured, so that the edit below changes that same layer.
  const doc::LayerId id = *state->active;
  const char* label = kind == auto_levels::Kind::Contrast ? "Auto Contrast"
                      : kind == auto_levels::Kind::Color  ? "Auto Color"
                                                          : "Auto Tone";
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        auto surface = engine::paint_target::paint_surface(document, id, Value());
        if (!surface) return fail(std::move(surface.error()));
        // A copy held for the whole call, so the pointer passed on does not refer to the document
        // being edited. A null pointer stands for no selection.
        const std::optional<raster::Surface> selection = document.selection;
        return engine::pixels::adjust_surface(**surface, adjustment, selection ? &*selection : nullptr,
                                              document.mode, engine::pixels::cmyk_space_of(document));
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> auto_tone(Session& session, const Value&) {
  return auto_adjust(session, auto_levels::Kind::Tone);
}
EngineResult<Value> auto_contrast(Session& session, const Value&) {
  return auto_adjust(session, auto_levels::Kind::Contrast);
}
EngineResult<Value> auto_color(Session& session, const Value&) {
  return auto_adjust(session, auto_levels::Kind::Color);
}

}  // namespace

// The three commands share one availability check and differ only in the kind they hand to
// `auto_adjust`.
void install_auto(engine::Installer& in) {
  in.bind("image.autoTone", has_pixels, auto_tone);
  in.bind("image.autoContrast", has_pixels, auto_contrast);
  in.bind("image.autoColor", has_pixels, auto_color);
}

}  // namespace ostrel::cmds::edit_cmds
