// The Red Eye tool: red pupils found around clicked points and darkened, through the selection and
// the transparency lock, as one history step.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/algo/redeye.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "paint_family.hpp"
#include "special_cmds.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::redeye_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// Darkens red pupils around a list of clicks and reports how many pixels changed and where. All
// parameters are read and checked before the edit starts, so a bad value never reaches the
// document. Inside the single edit each click gets its own window: the pixels are read, corrected,
// held back by the selection and the transparency lock, and written before the next click is read.
// Overlapping windows therefore build on each other, and the click order can matter.
constexpr std::string_view ID = "paint.redEye";
constexpr std::size_t MAX_POINTS = 64;
constexpr float MAX_WINDOW = 512.0f;

EngineError bad(std::string message) {
  return EngineError::invalid_params(std::string(ID), std::move(message));
}

bool finite_number(const Value* v) {
  return v && v->is_number() && std::isfinite(v->get<double>());
}

// The pixel of a coordinate: the floor after clamping into the 32-bit range.
std::int32_t pixel_of(double v) {
  // The clamp comes first because converting a double outside the 32-bit range is undefined.
  // Flooring keeps negative coordinates in the right pixel: -0.5 gives -1, where truncation would
  // give 0. The value must already be finite, which finite_number checks for the callers.
  const double c = std::clamp(v, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(std::floor(c));
}

struct Click {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

EngineResult<std::vector<Click>> read_clicks(const Value& params) {
  const Value* points = engine::params::member(params, "points");
  std::vector<Click> clicks;
  // An array in `points` takes precedence over `x` and `y`; a `points` of another type is passed
  // over and the single click is tried.
  if (points && points->is_array()) {
    if (points->empty()) return fail(bad("`points` is empty"));
    if (points->size() > MAX_POINTS) return fail(bad(fmt::format("at most {} points", MAX_POINTS)));
    for (const Value& p : *points) {
      // One malformed point refuses the whole command, so the clicks are never applied in part.
      if (!p.is_array() || p.size() != 2 || !finite_number(&p[0]) || !finite_number(&p[1])) {
        return fail(bad(fmt::format("bad point {} (want [x, y])", engine::params::compact(p))));
      }
      clicks.push_back({pixel_of(p[0].get<double>()), pixel_of(p[1].get<double>())});
    }
    return clicks;
  }
  const Value* x = engine::params::member(params, "x");
  const Value* y = engine::params::member(params, "y");
  if (finite_number(x) && finite_number(y)) {
    clicks.push_back({pixel_of(x->get<double>()), pixel_of(y->get<double>())});
    return clicks;
  }
  // Reached when at least one of the two is present but the pair is not usable, which keeps a lone
  // `x` apart from a command with no position at all.
  if (x || y) return fail(bad("`x` and `y` must be finite numbers"));
  return fail(bad("missing `x`,`y` or `points`"));
}

EngineResult<float> num(const Value& params, std::string_view key) {
  // An absent value means 50, for the pupil size and the darkening alike.
  if (!engine::params::has(params, key)) return 50.0f;
  const Value& v = params[std::string(key)];
  if (finite_number(&v)) return static_cast<float>(v.get<double>());
  return fail(bad(fmt::format("`{}` must be a finite number (got {})", key, engine::params::compact(v))));
}

// Half the side of the square searched around a click.
std::int32_t window_half(float pupil) {
  // Rounded up and widened by 5 pixels, so the window reaches past the search radius on each side.
  return static_cast<std::int32_t>(std::ceil(algo::redeye::search_radius(pupil))) + 5;
}

std::expected<void, std::string> enabled(const Session& session) {
  if (auto ok = engine::paint_target::has_paintable(session); !ok) return ok;
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // A targeted channel needs neither an active layer nor an unlocked one, so it skips the layer
  // checks below.
  if (engine::paint_target::targeted_channel(session)) return {};
  if (!state->active) return std::unexpected(std::string("no active layer"));
  const doc::Document& document = state->document();
  const doc::Layer* layer = document.layer(*state->active);
  if (!layer) return std::unexpected(std::string("no active layer"));
  const doc::Locks locks = document.effective_locks(*state->active);
  if (locks.pixels || locks.all)
    return std::unexpected(fmt::format("the layer \"{}\" is locked", layer->name));
  return {};
}

// Straight RGBA back into stored samples for the pixels that changed, the stored alpha kept.
void write_back(raster::Surface& surface, const Rect& window, const std::vector<raster::Rgba>& now,
                const std::vector<std::uint8_t>& changed) {
  const color::PixelFormat format = surface.format();
  const std::size_t C = format.channels();
  const std::size_t a = color::channels(format.mode);
  // The whole window is read and written, but only changed pixels go through the RGBA conversion.
  // The others keep their exact stored samples and pick up no rounding from a round trip.
  std::vector<float> samples = surface.read_region(window);
  std::vector<float> one(C);
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (!changed[i]) continue;
    raster::from_rgba_into(format, now[i], one);
    float* dst = samples.data() + i * C;
    for (std::size_t k = 0; k < C; ++k) {
      // The alpha sample sits right after the colour channels of the mode, at index a, and exists
      // only when the format has alpha.
      if (!(format.alpha && k == a)) dst[k] = one[k];
    }
  }
  surface.write_region(window, samples);
}

EngineResult<Value> red_eye(Session& session, const Value& params) {
  auto clicks = read_clicks(params);
  if (!clicks) return fail(clicks.error());
  auto pupil = num(params, "pupilSize");
  if (!pupil) return fail(pupil.error());
  auto darken = num(params, "darken");
  if (!darken) return fail(darken.error());
  // The window is checked on the size as given, before clamping, so that a typo is not silently
  // taken as the largest pupil.
  const float side = std::ceil(2.0f * (std::abs(1.2f * *pupil + 4.0f) + 5.0f) + 1.0f);
  // A size of 300 gives 2 * (364 + 5) + 1 = 739 and is refused, while 150 gives 379, passes and is
  // then clamped to 100. The finite test stops an infinite or NaN side, as NaN would slip through
  // the comparison.
  if (!std::isfinite(side) || side > MAX_WINDOW) {
    return fail(bad(fmt::format("pupil window is larger than {}\u00b2 px", static_cast<int>(MAX_WINDOW))));
  }
  const float pupil_size = std::clamp(*pupil, 1.0f, 100.0f);
  const float amount = std::clamp(*darken, 0.0f, 100.0f);

  std::optional<doc::LayerId> layer;
  // A `layer` that is not a non-negative integer falls back to the active layer. The id is not
  // looked up here; target_surface receives it inside the edit.
  if (const Value* l = engine::params::member(params, "layer");
      l && (l->is_number_unsigned() || (l->is_number_integer() && l->get<std::int64_t>() >= 0))) {
    layer = doc::LayerId{l->get<std::uint64_t>()};
  } else if (const engine::DocState* state = session.active_doc()) {
    layer = state->active;
  }
  if (!session.active_doc()) return fail(EngineError::no_document());

  const std::int32_t half = window_half(pupil_size);
  Rect damage;
  std::uint32_t total = 0;
  auto done = session.edit(
      "Red Eye", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        auto target = engine::paint_target::target_surface(document, layer, params);
        if (!target) return fail(target.error());
        raster::Surface& surface = *target->surface;
        const Rect canvas = Rect::from_size(document.size.width, document.size.height);
        const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
        std::vector<raster::Rgba> now, old;
        std::vector<std::uint8_t> changed;
        for (const Click& c : *clicks) {
          // The right and bottom edges are exclusive, hence half + 1: a click at 100 with a half
          // of 20 covers 80 up to but not including 121, 41 pixels. Saturating arithmetic keeps
          // clicks at the ends of the 32-bit range from wrapping around.
          const Rect window = Rect{base::sat_sub(c.x, half), base::sat_sub(c.y, half),
                                   base::sat_add(c.x, half + 1), base::sat_add(c.y, half + 1)}
                                  .intersect(canvas);
          // A click whose window lies wholly off the canvas is passed over; the command can still
          // succeed through the other clicks.
          if (window.is_empty()) continue;
          const std::size_t n = window.area();
          now.resize(n);
          surface.read_rgba_into(window, now);
          // The untouched copy is what the selection blends with, what the transparency lock
          // restores and what the change test compares against.
          old = now;
          const std::uint32_t found = algo::redeye::apply(now, window.width(), window.height(), c.x, c.y,
                                                          window.x0, window.y0, pupil_size, amount);
          // The searched window joins the damage even when nothing red was found in it, so the
          // reported area can be larger than the changed pixels.
          damage = damage.union_with(window);
          if (found == 0) continue;
          if (selection) {
            std::vector<float> sel = selection->read_region(window);
            const std::size_t stride = selection->format().channels();
            for (std::size_t i = 0; i < n; ++i) {
              const float s = sel[i * stride];
              if (s >= 1.0f) continue;
              // Written as a negation so that a NaN coverage also restores the old pixel.
              if (!(s > 0.0f)) {
                now[i] = old[i];
                continue;
              }
              // Partial selection moves the pixel only part of the way: from 0.8 towards 0.2 at
              // coverage 0.25 gives 0.65.
              for (std::size_t k = 0; k < 3; ++k) now[i][k] = old[i][k] + s * (now[i][k] - old[i][k]);
              now[i][3] = old[i][3];
            }
          }
          // Pixels that were practically transparent take back their old value, so the lock also
          // protects their hidden colour.
          if (target->preserve_transparency) {
            for (std::size_t i = 0; i < n; ++i)
              if (old[i][3] <= 0.00001f) now[i] = old[i];
          }
          changed.assign(n, 0);
          std::uint32_t count = 0;
          for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
              // Only colour is compared, since write_back keeps the stored alpha. Pixels restored
              // above come out as unchanged and are neither written nor counted.
              if (std::abs(now[i][k] - old[i][k]) > 0.00001f) changed[i] = 1;
            }
            if (changed[i]) ++count;
          }
          if (count == 0) continue;
          write_back(surface, window, now, changed);
          // Adds up per click, so a pixel changed by two overlapping windows counts twice.
          total = base::sat_add(total, count);
        }
        // Nothing changed at any click, whether no red was found or the selection and lock held it
        // all back, and the edit ends in an error.
        if (total == 0) return fail(EngineError::failed("no red-eye pixels near the click"));
        return {};
      });
  if (!done) return fail(done.error());
  Value out = brush_cmds::damage_json(session, damage);
  out["pixels"] = total;
  return out;
}

}  // namespace

void install(engine::Installer& in) {
  in.bind(ID, enabled, red_eye).own_words(ID, {"x", "y"});
}

}  // namespace ostrel::cmds::redeye_cmds
