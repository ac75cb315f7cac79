// Fill Path: the area of a path painted into a pixel layer with one colour, an opacity and a blend
// mode, limited by the selection. Only the path's bounds (with room for the feather) are touched.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/vector/render.hpp"
#include "shape_paint.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// The one description handed to the coverage buffer, the region read and the write failure, so all
// three speak of the same work.
constexpr std::string_view WHAT = "filling the path";

// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647. A path edge far off the canvas
// therefore stays on its own side, and the intersection with the canvas still cuts it correctly.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The clamp comes before the cast because converting a double beyond the 64-bit range is
// undefined. 4e18 lies well under the limit of about 9.2e18, so working_rect can still add its
// margin to an edge. Rounding down takes -0.2 to -1, rounding up takes 10.2 to 11.
std::int64_t whole(double v, bool up) {
  constexpr double LIMIT = 4e18;
  const double r = up ? std::ceil(v) : std::floor(v);
  return static_cast<std::int64_t>(std::clamp(r, -LIMIT, LIMIT));
}

// The path's bounds rounded outward and widened by the feather's reach, within the canvas; the whole
// canvas for an inverted path or one without area.
geom::Rect working_rect(const ostrel::vector::raster::Rasterizer& rasterizer, const geom::Rect& canvas,
                        double feather) {
  const auto& b = rasterizer.bounds();
  // An inverted path covers what lies outside its bounds, so those bounds cannot limit the work.
  // The comparisons are written negated so that a NaN bound also ends up here.
  if (rasterizer.inverted() || !b || !((*b)[2] > (*b)[0]) || !((*b)[3] > (*b)[1])) return canvas;
  // One pixel of margin without a feather, otherwise three times the rounded-up feather plus one:
  // 2.5 gives 3 * 3 + 1 = 10.
  std::int64_t m = 1;
  if (feather > 0)
    m = std::min<std::int64_t>(3 * whole(feather, true) + 1, std::numeric_limits<std::int32_t>::max());
  // Right and bottom are exclusive, hence the extra 1 there. With a margin of 1, a path from x
  // 10.2 to 20.7 gives 10 - 1 = 9 on the left and 21 + 1 + 1 = 23 on the right.
  const geom::Rect r{saturate(whole((*b)[0], false) - m), saturate(whole((*b)[1], false) - m),
                     saturate(whole((*b)[2], true) + 1 + m), saturate(whole((*b)[3], true) + 1 + m)};
  return r.intersect(canvas);
}

// The paint settings once read, independent of the document: opacity is a fraction from 0 to 1,
// and the colour is still to be converted by document_color inside the edit.
struct Paint {
  raster::Rgba color;
  float opacity = 1;
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  // Zero or less means no feather, since both uses test for a value above 0.
  double feather = 0;
  bool anti_alias = true;
};

// Never fails: a colour that cannot be read falls back to the session's foreground, and an unknown
// blend mode to Normal.
Paint read_paint(const Session& session, const Value& params) {
  Paint p;
  const Value* c = engine::params::member(params, "color");
  if (const std::optional<color::Color> read = c ? color(*c) : std::nullopt) {
    p.color = {read->c[0], read->c[1], read->c[2], read->alpha};
  } else {
    p.color = session.tools.foreground;
  }
  // The parameter is a percentage: 40 becomes 0.4, 250 is held at 1, and leaving it out keeps full
  // opacity.
  if (const auto o = f64p(params, "opacity"))
    p.opacity = static_cast<float>(std::clamp(*o, 0.0, 100.0) / 100.0);
  if (const Value* m = engine::params::member(params, "mode"); m && m->is_string()) {
    p.mode = engine::params::blend_from_str(m->get_ref<const std::string&>())
                 .value_or(color::blend::BlendMode::Normal);
  }
  p.feather = f64p(params, "feather").value_or(0);
  const Value* aa = engine::params::member(params, "antiAlias");
  // Only a boolean false turns smoothing off; a missing value or one of another type leaves it on.
  p.anti_alias = !aa || !aa->is_boolean() || aa->get<bool>();
  return p;
}

// Path, paint and layer id are settled before the edit opens, so a request that fails on any of
// them never reaches the document.
EngineResult<Value> fill(Session& session, const Value& params) {
  auto path = resolve_path(session, name_param(params));
  if (!path) return fail(std::move(path.error()));
  const Paint paint = read_paint(session, params);
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  auto done = session.edit(
      "Fill Path", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        if (auto unlocked = engine::paint_target::check_pixels_unlocked(document, *id); !unlocked) {
          return fail(std::move(unlocked.error()));
        }
        raster::Surface* pixels = document.layer_mut(*id)->content.raster();
        if (!pixels) return fail(EngineError::failed("Fill Path needs a pixel layer"));
        // A transparency lock does not refuse the fill; it only makes the loop below put each
        // pixel's old alpha back.
        const bool keep_alpha = document.effective_locks(*id).transparency;

        const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
        const auto rasterizer = ostrel::vector::fill_rasterizer(*path, 0.01);
        const geom::Rect rect = working_rect(rasterizer, canvas, paint.feather);
        // A path wholly off the canvas succeeds without painting. Returning here also keeps the
        // coverage size, a divisor below, from being zero.
        if (rect.is_empty()) return {};
        auto cover = coverage(rasterizer, rect, WHAT);
        if (!cover) return fail(std::move(cover.error()));
        // Hardening must come before the feather; done after it, the threshold would turn the soft
        // edge back into plain 0 and 1.
        if (!paint.anti_alias) hard_edges(*cover);
        if (paint.feather > 0) {
          *cover = algo::selection::feather(*cover, rect.width(), rect.height(),
                                            static_cast<float>(paint.feather));
        }
        if (document.selection) {
          const std::vector<float> selected = algo::selection::mask_from_surface(&*document.selection, rect);
          // Selection and coverage multiply, so a pixel half covered and half selected is painted
          // at 0.25. Both masks are laid out over the same rectangle, which is what lets one index
          // serve them.
          for (std::size_t i = 0; i < cover->size(); ++i) (*cover)[i] *= selected[i];
        }

        auto samples = engine::allocation::read_region(*pixels, rect, WHAT);
        if (!samples) return fail(std::move(samples.error()));
        const color::PixelFormat& format = pixels->format();
        // Coverage holds one value per pixel, so the ratio is the channel count: 20,000 samples
        // over 5,000 pixels means 4.
        const std::size_t channels = samples->size() / cover->size();
        const std::size_t w = rect.width();
        const raster::Rgba ink = engine::params::document_color(document, paint.color);
        // Rows are independent: bands of them go to the pool, each worker with the document's CMYK
        // space installed as the session thread has it.
        const auto cmyk = color::convert::current_cmyk_space();
        base::parallel_for_ranges(rect.height(), 16, [&](std::size_t y0, std::size_t y1) {
          color::convert::with_cmyk_space(cmyk, [&] {
            // Both buffers belong to one band and are reused for its rows, so no two workers share
            // them.
            std::vector<raster::Rgba> row(w);
            std::vector<float> before(w * channels);
            for (std::size_t y = y0; y < y1; ++y) {
              const std::span<float> line =
                  std::span<float>(*samples).subspan(y * w * channels, w * channels);
              const std::span<const float> c = std::span<const float>(*cover).subspan(y * w, w);
              // A row without coverage is left as read and skips the conversion both ways.
              if (std::ranges::none_of(c, [](float v) { return v > 0; })) continue;
              raster::to_rgba_row(format, line, row);
              for (std::size_t x = 0; x < w; ++x) {
                if (!(c[x] > 0)) continue;
                // Coverage scales the ink's alpha, while the opacity goes to composite as its own
                // argument; applying either in both places would count it twice.
                const raster::Rgba src{ink[0], ink[1], ink[2], ink[3] * c[x]};
                // Kept before composite replaces the whole pixel, alpha included.
                const float alpha = row[x][3];
                row[x] = compose::psblend::composite(paint.mode, row[x], src, paint.opacity);
                if (keep_alpha) row[x][3] = alpha;
              }
              // Pixels without coverage convert back to the samples they came from.
              std::ranges::copy(line, before.begin());
              // This overwrites the entire line, so the copy into the buffer has to be made first.
              raster::from_rgba_row(format, row, line);
              for (std::size_t x = 0; x < w; ++x) {
                if (!(c[x] > 0))
                  std::copy_n(before.begin() + x * channels, channels, line.begin() + x * channels);
              }
            }
          });
        });
        // Until here the painting went into a copy of the samples. The layer's pixels change only
        // in this one write, after every row is done.
        if (auto written = pixels->try_write_region(rect, *samples); !written) {
          return fail(engine::allocation::error(WHAT));
        }
        pixels->prune();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

void install_fill(engine::Installer& in) {
  in.bind("path.fill", engine::commands::has_layer, fill);
}

}  // namespace ostrel::cmds::vector_cmds
