/*
 * Runs the adjustments that need more than a per-pixel formula: Shadows/Highlights, Replace Color,
 * Match Color and HDR Toning, and lists the built-in looks. The first three read their settings,
 * build a function over a whole rectangle of sRGB pixels and hand it to `apply_to_target`, which
 * opens an edit step and calls `process_surface`. That one copies the pixels out, runs the
 * function on the copy and mixes the result back through the selection, band by band. HDR Toning
 * goes its own way, since it replaces all layers by one flattened layer. Memory needs are measured
 * before the large buffers are taken where an estimate is available.
 */
#include "special_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "adjust_cmds.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/tone.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "param_reader.hpp"

namespace ostrel::cmds::adjust_cmds {

using namespace engine;

namespace {

using base::json::Value;
using channel_view::EditTarget;
using raster::Rgba;
namespace tone = algo::tone;

// These names bind the commands in `install_special`; those of Replace Color and Match Color also
// label their parameter errors.
constexpr std::string_view SHADOWS_HIGHLIGHTS = "image.adjustments.shadowsHighlights";
constexpr std::string_view REPLACE_COLOR = "image.adjustments.replaceColor";
constexpr std::string_view MATCH_COLOR = "image.adjustments.matchColor";
constexpr std::string_view HDR_TONING = "image.adjustments.hdrToning";
constexpr std::string_view LIST_LOOKS = "image.adjustments.colorLookup.list";

struct Look {
  std::string_view id, label;
};
constexpr std::array<Look, 8> LOOKS = {{{"warm", "Warm Filter"},
                                        {"cool", "Cool Filter"},
                                        {"tealOrange", "Teal & Orange"},
                                        {"bleachBypass", "Bleach Bypass"},
                                        {"fadedFilm", "Faded Film"},
                                        {"dayForNight", "Day for Night"},
                                        {"monoContrast", "Mono High Contrast"},
                                        {"crossProcess", "Cross Process"}}};

// Rows of stored samples converted at a time: one tile row.
constexpr std::size_t BAND_ROWS = 256;

// Rows per parallel task, aiming at about 16384 pixels each: a width of 1000 gives 16 rows. Widths
// above 16384 would divide to zero, hence the lower bound of one row; a width of zero is treated
// as one.
std::size_t row_grain(std::uint32_t width) {
  return std::max<std::size_t>(1, 16384 / std::max<std::uint32_t>(width, 1));
}

// A JSON number clamped to its range; anything else is the default. These settings never refuse.
float lenient(const Value& params, std::string_view key, float fallback, float min, float max) {
  float v = fallback;
  if (const Value* given = params::member(params, key); given && given->is_number())
    v = static_cast<float>(given->get<double>());
  // The clamp covers the fallback too, so the result is inside min..max whichever way it was
  // found.
  return std::clamp(v, min, max);
}

// A missing key reads as false, and so does anything that does not compare equal to JSON true; no
// error is raised.
bool flag(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  return v && *v == true;
}

// Where the surface's default pixel shows: a mask or channel always, a layer when its default pixel
// is not transparent.
bool default_visible(const raster::Surface& surface) {
  const std::vector<float> d = surface.default_pixel();
  return raster::to_rgba(surface.format(), d)[3] > 0.0f;
}

// The part of the canvas the selection can reach. Without a selection that is the whole canvas. A
// selection whose default pixel is above zero also selects where it stores nothing, so its content
// bounds would be too small and the whole canvas is used. Otherwise the content bounds are enough,
// clipped to the canvas.
geom::Rect selected_area(const raster::Surface* selection, geom::Size canvas) {
  const geom::Rect whole{0, 0, static_cast<std::int32_t>(canvas.width), static_cast<std::int32_t>(canvas.height)};
  if (!selection) return whole;
  const std::vector<float> d = selection->default_pixel();
  if (!d.empty() && d[0] > 0.0f) return whole;
  return selection->content_bounds().intersect(whole);
}

// Used by both the command and the smart filter stage, so the same parameters give the same
// settings in each. The values are filled in by position: their order must follow the fields of
// `ShadowsHighlightsParams`.
tone::ShadowsHighlightsParams shadows_highlights_params(const Value& p) {
  return {lenient(p, "shadowAmount", 35, 0, 100),    lenient(p, "shadowTone", 50, 0, 100),
          lenient(p, "shadowRadius", 30, 0, 2500),   lenient(p, "highlightAmount", 0, 0, 100),
          lenient(p, "highlightTone", 50, 0, 100),   lenient(p, "highlightRadius", 30, 0, 2500),
          lenient(p, "color", 20, -100, 100),        lenient(p, "midtone", 0, -100, 100),
          lenient(p, "blackClip", 0.01f, 0, 50),     lenient(p, "whiteClip", 0.01f, 0, 50)};
}

// The message promises an unchanged document, so this may only be returned before the first write.
// `process_surface` uses it while the function is still working on its copy, and HDR Toning before
// it clears the layers.
EngineError no_memory_for(std::string_view what) {
  return EngineError::failed(fmt::format(
      "not enough memory for {} (its working buffers could not be allocated); the document was not changed", what));
}

// Runs `function` on the active layer's pixels, or on the mask or channel the parameters name, as
// one edit step called `label`. Only a pixel target needs an active layer. That check comes first,
// so with no document open a pixel target reports the missing layer and the other targets report
// the missing document.
EngineResult<Value> apply_to_target(Session& session, const Value& params, std::string_view label,
                                    PixelFunction function, const WorkingMemory* working = nullptr) {
  const DocState* state = session.active_doc();
  const std::optional<doc::LayerId> layer = state ? state->active : std::nullopt;
  const EditTarget target = channel_view::target_of(params);
  if (target.kind == EditTarget::Kind::Pixels && !layer) return fail(EngineError::failed("no active layer"));
  if (!state) return fail(EngineError::no_document());
  // The selection as it was before the step, tiles shared.
  const std::optional<raster::Surface> selection = state->document().selection;
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    auto written = paint_target::target_surface(document, layer, params);
    if (!written) return fail(std::move(written.error()));
    raster::Surface& surface = *written->surface;
    auto processed = process_surface(surface, selection ? &*selection : nullptr, document.size, function,
                                     pixels::cmyk_space_of(document), working);
    if (!processed) return processed;
    if (target.kind != EditTarget::Kind::Pixels) surface.prune();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> shadows_highlights(Session& session, const Value& params) {
  // The smart filter path is tried first and has three outcomes: an error ends the command, true
  // means the adjustment was handled there and no pixels may be touched, and false falls through
  // to changing the pixels directly.
  auto handled = adjust_as_smart_filter(session, "shadowsHighlights", "Shadows/Highlights", params);
  if (!handled) return fail(std::move(handled.error()));
  if (*handled) return Value();
  const tone::ShadowsHighlightsParams settings = shadows_highlights_params(params);
  // Measured per rectangle, because the rectangle is known only once `process_surface` has worked
  // out what the surface covers.
  const auto bytes = [&](const geom::Rect& rect) {
    return tone::shadows_highlights_working_bytes(rect.width(), rect.height(), settings);
  };
  const WorkingMemory working{"Shadows/Highlights", bytes};
  return apply_to_target(
      session, params, "Shadows/Highlights",
      [&](std::span<Rgba> pixels, const geom::Rect& rect) {
        tone::shadows_highlights(pixels, rect.width(), rect.height(), settings);
      },
      &working);
}

// One colour to look for. Without `at` it counts equally everywhere; with it, the position is in
// pixels from the top left corner of the rectangle being processed, not of the canvas.
struct RangeSample {
  std::optional<std::array<float, 2>> at;
  std::array<float, 3> rgb;
};

// How close each pixel is to the samples' colour, fading with the distance from a sample that has a
// position; transparent pixels weigh nothing.
std::vector<float> color_range_samples(std::span<const Rgba> pixels, std::uint32_t width,
                                       std::span<const RangeSample> samples, float fuzziness, float radius) {
  std::vector<float> weights(pixels.size(), 0.0f);
  if (width == 0) return weights;
  // The weight falls from 1 to 0 over fuzziness + 1 levels of an 8-bit channel. With a fuzziness
  // of 40, a pixel 20 levels off weighs 1 - 20/41 = 0.51 and one 41 levels off weighs nothing. The
  // added one keeps a fuzziness of 0 from dividing by zero.
  const float scale = 255.0f / (std::max(fuzziness, 0.0f) + 1.0f);
  // At least one pixel, so that a `range` of 0 does not divide by zero below and still reaches the
  // picked pixel itself.
  const float reach = std::max(radius, 1.0f);
  const std::size_t rows = pixels.size() / width;
  base::parallel_for_ranges(rows, row_grain(width), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const Rgba& px = pixels[y * width + x];
        if (!(px[3] > 0)) continue;
        float best = 0;
        for (const RangeSample& s : samples) {
          // The largest difference of the three channels counts, so one channel that is far off is
          // enough to exclude a pixel.
          const float d = std::max({std::fabs(px[0] - s.rgb[0]), std::fabs(px[1] - s.rgb[1]), std::fabs(px[2] - s.rgb[2])});
          float w = std::clamp(1.0f - d * scale, 0.0f, 1.0f);
          if (s.at) {
            const float dist = std::hypot(static_cast<float>(x) - (*s.at)[0], static_cast<float>(y) - (*s.at)[1]);
            // The fade is linear: with a reach of 200, a pixel 50 away from the sample keeps 0.75
            // of its colour weight.
            w *= std::clamp(1.0f - dist / reach, 0.0f, 1.0f);
          }
          // The best sample wins instead of the sum, so overlapping clusters stay within 0..1 and
          // do not add up.
          best = std::max(best, w);
        }
        weights[y * width + x] = best;
      }
    }
  });
  return weights;
}

// Weighs each pixel by its closeness to a colour and shifts hue, saturation and lightness by that
// weight. The sliders are read leniently, but malformed `points` refuse the command, even when
// `localized` is off and the samples carry no positions.
EngineResult<Value> replace_color(Session& session, const Value& params) {
  const params::ColorValue color = params::color_param(params, "color", session.tools.foreground);
  const float fuzziness = lenient(params, "fuzziness", 40, 0, 200);
  const float hue = lenient(params, "hue", 0, -180, 180);
  const float saturation = lenient(params, "saturation", 0, -100, 100);
  const float lightness = lenient(params, "lightness", 0, -100, 100);
  std::vector<std::array<float, 2>> points;
  if (const Value* given = params::member(params, "points")) {
    const Value& list = *given;
    if (!list.is_array()) return fail(adjust_params::bad(REPLACE_COLOR, "`points` must be [[x, y], …]"));
    for (const Value& p : list) {
      // Finiteness is tested after the conversion to float: 1e300 is a valid JSON number but has
      // no finite float, and would spoil the distances.
      const bool ok = p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number() &&
                      std::isfinite(p[0].get<float>()) && std::isfinite(p[1].get<float>());
      if (!ok) {
        return fail(adjust_params::bad(REPLACE_COLOR,
                                       fmt::format("bad point {} in `points` (want [x, y])", params::compact(p))));
      }
      points.push_back({p[0].get<float>(), p[1].get<float>()});
    }
  }
  const bool localized = flag(params, "localized");
  float radius = 0;
  if (localized) {
    if (points.empty()) {
      return fail(adjust_params::bad(REPLACE_COLOR,
                                     "localized clusters need eyedropper `points` (where the colour was picked)"));
    }
    const DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const geom::Size canvas = state->document().size;
    // `range` is a percentage of the longer canvas side: 50 on a 4000 by 3000 canvas reaches 2000
    // pixels.
    radius = lenient(params, "range", 100, 0, 100) / 100.0f * static_cast<float>(std::max(canvas.width, canvas.height));
  }
  const std::array<float, 3> rgb{color[0], color[1], color[2]};
  // The colour is one an 8-bit document shows: a 32-bit document of linear light weighs its pixels
  // as it shows them, so that the same pixels are replaced at every depth. Masks and channels hold
  // no colours.
  const DocState* state = session.active_doc();
  const color::light::ColorIntake intake =
      state && channel_view::target_of(params).kind == EditTarget::Kind::Pixels ? doc::color_intake(state->document())
                                                                                : color::light::ColorIntake();
  return apply_to_target(session, params, "Replace Color", [&](std::span<Rgba> pixels, const geom::Rect& rect) {
    // Declared outside the branch because `weighed` may end up pointing into it. Only the weighing
    // sees the converted copy; the recolouring below works on the document's own values in
    // `pixels`.
    std::vector<Rgba> shown;
    std::span<const Rgba> weighed = pixels;
    if (intake.decodes()) {
      shown.resize(pixels.size());
      base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) shown[i] = intake.given(pixels[i]);
      });
      weighed = shown;
    }
    std::vector<RangeSample> samples;
    if (localized) {
      for (const auto& [x, y] : points) {
        // Points come in canvas coordinates and the weighing counts from the rectangle's corner:
        // with a rectangle starting at (100, 50), the point (120, 80) becomes (20, 30).
        samples.push_back({std::array<float, 2>{x - static_cast<float>(rect.x0), y - static_cast<float>(rect.y0)}, rgb});
      }
    } else {
      samples.push_back({std::nullopt, rgb});
    }
    const std::vector<float> weights = color_range_samples(weighed, rect.width(), samples, fuzziness, radius);
    tone::replace_color_masked(pixels, weights, hue, saturation, lightness);
  });
}

// Pixels of a 32-bit document of linear light as it shows them, in place: the colours given to it
// would be written so. Others are left as they are.
void shown_as_given(std::span<Rgba> pixels, const color::light::ColorIntake& intake) {
  if (!intake.decodes()) return;
  base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) pixels[i] = intake.given(pixels[i]);
  });
}

std::optional<std::uint64_t> index_of(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v) return std::nullopt;
  return params::non_negative(*v);
}

// Shifts the target's colours towards the Lab statistics of a source document or of one of its
// layers. The source is reduced to statistics before the edit begins, so it may be the very
// document being changed. Without a `source` key those statistics stay empty and the remaining
// settings are still applied.
EngineResult<Value> match_color(Session& session, const Value& params) {
  tone::MatchColorParams settings{lenient(params, "luminance", 100, 1, 200), lenient(params, "intensity", 100, 1, 200),
                                  lenient(params, "fade", 0, 0, 100), flag(params, "neutralize")};
  std::optional<tone::LabStats> source;
  if (const auto index = index_of(params, "source")) {
    if (*index >= session.docs.size()) {
      return fail(adjust_params::bad(MATCH_COLOR, fmt::format("no document {}", *index)));
    }
    const doc::Document& from = session.docs[*index].document();
    const geom::Rect rect{0, 0, static_cast<std::int32_t>(from.size.width), static_cast<std::int32_t>(from.size.height)};
    // The source's render and its selection's mask.
    if (auto room = allocation::admit_bytes(base::sat_mul(rect.area(), sizeof(Rgba) + sizeof(float)), "Match Color");
        !room)
      return fail(std::move(room.error()));
    compose::RenderResult rendered;
    if (const auto layer_id = index_of(params, "sourceLayer")) {
      const doc::LayerId id{*layer_id};
      const doc::Layer* layer = from.layer(id);
      if (!layer) return fail(EngineError::no_such_layer(id));
      rendered = compose::render_layer(*layer, rect, doc::color_intake(from));
    } else {
      rendered = compose::render_tiled(from, rect, 256);
    }
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    std::optional<std::vector<float>> mask;
    if (flag(params, "useSelectionInSource") && from.selection) {
      // Made over the same rectangle as the render, so that weight i belongs to pixel i.
      mask = algo::selection::mask_from_surface(&*from.selection, rect);
    }
    shown_as_given(rendered->pixels, doc::color_intake(from));
    source = tone::lab_stats(rendered->pixels, mask ? std::optional<std::span<const float>>(*mask) : std::nullopt);
    if (!source) return fail(adjust_params::bad(MATCH_COLOR, "the source has no opaque pixels"));
  }
  // This flag only limits which pixels the target's statistics are taken from. Whether it is set
  // or not, `apply_to_target` mixes the result in through the document's selection.
  const bool in_target = flag(params, "useSelectionInTarget");
  const DocState* state = session.active_doc();
  std::optional<raster::Surface> selection;
  if (state && state->document().selection) selection = *state->document().selection;
  // The statistics are those of sRGB colours: each document's pixels as it shows them, so that a
  // source of another depth and a 32-bit target match as at 8 bits. Masks and channels hold no colours.
  const color::light::ColorIntake intake =
      state && channel_view::target_of(params).kind == EditTarget::Kind::Pixels
          ? doc::color_intake(state->document())
          : color::light::ColorIntake();
  return apply_to_target(session, params, "Match Color", [&](std::span<Rgba> pixels, const geom::Rect& rect) {
    std::optional<std::vector<float>> mask;
    if (in_target && selection) mask = algo::selection::mask_from_surface(&*selection, rect);
    shown_as_given(pixels, intake);
    const auto target = tone::lab_stats(pixels, mask ? std::optional<std::span<const float>>(*mask) : std::nullopt);
    // A target without usable pixels has no statistics and is left unmatched without an error,
    // unlike a source, which is refused above.
    if (target) tone::match_color(pixels, *target, source, settings);
    // Takes the pixels back from their shown form to the document's own. This has to run even when
    // nothing was matched, since `shown_as_given` has already changed them in place.
    if (intake.decodes()) {
      base::parallel_for_ranges(pixels.size(), 65536,
                                [&](std::size_t a, std::size_t b) { intake.rgba(pixels.subspan(a, b - a)); });
    }
  });
}

// The settings are filled in by position, starting with an empty curve that is appended to below.
// Curve points are given in 0..255 and kept in 0..1, so [128, 64] becomes (0.502, 0.251). They are
// not clamped, and entries that are not a pair of numbers are skipped.
tone::HdrToningParams hdr_params(const Value& p) {
  tone::HdrToningParams out{{},
                            lenient(p, "radius", 30, 1, 500),
                            lenient(p, "strength", 0.5f, 0.1f, 4),
                            lenient(p, "gamma", 1, 0.1f, 2),
                            lenient(p, "exposure", 0, -5, 5),
                            lenient(p, "detail", 30, -100, 300),
                            lenient(p, "shadow", 0, -100, 100),
                            lenient(p, "highlight", 0, -100, 100),
                            lenient(p, "vibrance", 0, -100, 100),
                            lenient(p, "saturation", 20, -100, 100)};
  if (const Value* curve = params::member(p, "curve"); curve && curve->is_array()) {
    for (const Value& pair : *curve) {
      if (pair.is_array() && pair.size() >= 2 && pair[0].is_number() && pair[1].is_number()) {
        out.curve.emplace_back(static_cast<float>(pair[0].get<double>()) / 255.0f,
                               static_cast<float>(pair[1].get<double>()) / 255.0f);
      }
    }
  }
  return out;
}

// Picks a mode for the flattened layer that can hold the continuous tones the mapping produces;
// modes not named here are kept.
color::ColorMode flattened_mode(color::ColorMode mode) {
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Duotone:
      return color::ColorMode::Grayscale;
    case color::ColorMode::Indexed:
    case color::ColorMode::Multichannel:
      return color::ColorMode::Rgb;
    default:
      return mode;
  }
}

// Flattens the document, tone maps the result and puts it back as a single opaque layer.
// Everything that can report a failure comes before the layers are cleared, so an error returned
// here leaves them as they were. The selection plays no part in the result and is dropped.
EngineResult<Value> hdr_toning(Session& session, const Value& params) {
  const tone::HdrToningParams settings = hdr_params(params);
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit(
      "HDR Toning", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        const geom::Rect canvas{0, 0, static_cast<std::int32_t>(document.size.width),
                                static_cast<std::int32_t>(document.size.height)};
        const color::PixelFormat format{flattened_mode(document.mode), document.depth, true};
        // The render, the tone mapping's planes, the converted samples and the new layer's tiles,
        // measured before the render takes any of them.
        const auto needed = [&]() -> std::optional<std::uint64_t> {
          const auto working = tone::hdr_toning_working_bytes(canvas.width(), canvas.height());
          const std::uint64_t area = canvas.area();
          // For each pixel: the rendered colour, then per channel one float for the converted
          // sample and four bytes for the new layer's tiles.
          const std::uint64_t per_pixel = sizeof(Rgba) + format.channels() * (sizeof(float) + 4);
          // Dividing the limit first keeps the product below at no more than 2^56, so it cannot
          // overflow.
          if (!working || area > (std::uint64_t{1} << 56) / per_pixel) return std::nullopt;
          return *working + area * per_pixel;
        }();
        if (!needed) return fail(allocation::error("HDR Toning"));
        if (auto admitted = allocation::admit_bytes(*needed, "HDR Toning"); !admitted) return admitted;
        auto rendered = compose::render_tiled(document, canvas, 256);
        if (!rendered) return fail(EngineError::failed(rendered.error().message()));
        compose::Pixels& px = rendered->pixels;
        const std::size_t channels = format.channels();
        std::vector<float> samples;
        try {
          // Taken before the tone mapping, so that a shortage shows up before the long computation
          // and not after it.
          samples.resize(px.size() * channels);
        } catch (const std::bad_alloc&) {
          return fail(EngineError::failed(compose::RenderError::too_large(canvas).message()));
        }
        const std::uint32_t width = canvas.width();
        base::parallel_for_ranges(px.size(), 16384, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            const float a = px[i][3];
            // Lays the pixel over white: a value of 0.4 at alpha 0.25 becomes 0.75 + 0.1 = 0.85,
            // and a fully transparent pixel turns white. The tone mapping then sees only opaque
            // colours.
            for (std::size_t k = 0; k < 3; ++k) px[i][k] = 1.0f - a + a * px[i][k];
            px[i][3] = 1.0f;
          }
        });
        try {
          tone::hdr_toning(px, width, canvas.height(), settings);
        } catch (const std::bad_alloc&) {
          return fail(no_memory_for("HDR Toning"));
        }
        color::convert::with_cmyk_space(pixels::cmyk_space_of(document), [&] {
          for (std::size_t i = 0; i < px.size(); ++i) {
            raster::from_rgba_into(format, px[i], std::span<float>(samples).subspan(i * channels, channels));
          }
        });
        raster::Surface surface(format);
        surface.write_region(canvas, samples);
        doc::Layer background("Background", doc::LayerContent(std::move(surface)));
        // The id has to be read before the layer is moved into the list.
        active = background.id;
        document.layers.clear();
        document.layers.push_back(std::move(background));
        document.selection.reset();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> list_looks(Session&, const Value&) {
  Value out = Value::array();
  for (const Look& look : LOOKS) {
    Value row = Value::object();
    row["id"] = look.id;
    row["label"] = look.label;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// Applies `function` to everything on `surface` that it can visibly change. The function gets the
// whole rectangle at once, since results such as blurs or statistics depend on more than one
// pixel. It works on a copy; the surface is first written in the mixing pass at the end. An empty
// rectangle is a success with nothing done. Without `working` there is no check in advance, and a
// failed allocation is what reports the shortage.
EngineResult<void> process_surface(raster::Surface& surface, const raster::Surface* selection, geom::Size canvas,
                                   PixelFunction function, const pixels::CmykSpaceRef& cmyk,
                                   const WorkingMemory* working) {
  geom::Rect rect = surface.content_bounds();
  // A mask or channel, or a layer with a visible default pixel, also shows where nothing is
  // stored, so the area grows to what the selection covers. For other layers the content is
  // enough: outside it there is only transparency.
  if (default_visible(surface)) rect = rect.union_with(selected_area(selection, canvas));
  if (rect.is_empty()) return {};
  const auto too_large = [&] { return fail(EngineError::failed(compose::RenderError::too_large(rect).message())); };
  if (rect.area() > compose::MAX_RENDER_PIXELS) return too_large();
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  const std::uint32_t width = rect.width();
  if (working) {
    // The rectangle's pixels and weights, the band buffers and the function's own planes.
    const auto extra = working->bytes(rect);
    const std::uint64_t area = rect.area();
    const std::uint64_t band_bytes = std::uint64_t{width} * BAND_ROWS * (channels * sizeof(float) + sizeof(Rgba));
    const std::uint64_t held = area * (sizeof(Rgba) + (selection ? sizeof(float) : 0)) + band_bytes;
    // No estimate means the need could not be expressed, and is treated like too little memory.
    if (!extra) return fail(allocation::error(working->what));
    if (auto admitted = allocation::admit_bytes(*extra + held, working->what); !admitted) return admitted;
  }
  // Fresh memory is slow to touch the first time: the rectangle is held once, as the function's
  // pixels, and the stored samples are mixed through one band buffer, band by band.
  // Left unwritten until the conversion, which touches it from every worker at once.
  compose::Pixels pixels;
  std::vector<float> band;
  try {
    pixels.resize(rect.area());
    // Reserved for a full band up front, so that a shortage appears here and not halfway through
    // the writing.
    band.reserve(static_cast<std::size_t>(width) * BAND_ROWS * channels);
  } catch (const std::bad_alloc&) {
    return too_large();
  }
  // Each band's stored samples, and the same pixels as sRGB to tell which ones the function changed.
  std::vector<Rgba> band_rgba;
  try {
    band_rgba.resize(static_cast<std::size_t>(width) * BAND_ROWS);
  } catch (const std::bad_alloc&) {
    return too_large();
  }
  // Reads one band at a time, lets `body` change its stored samples in parallel and writes the
  // band back. `body` gets the pixel's index in the whole rectangle, its sRGB value before the
  // change and a pointer to its stored channels. It runs on several workers at once and may touch
  // only its own pixel. The result is false as soon as a band cannot be written.
  const auto each_band = [&](auto&& body) {
    for (std::int32_t y = rect.y0; y < rect.y1; y += static_cast<std::int32_t>(BAND_ROWS)) {
      const geom::Rect rows{rect.x0, y, rect.x1, std::min(rect.y1, y + static_cast<std::int32_t>(BAND_ROWS))};
      surface.read_region_into(rows, band);
      // Where the band starts in `pixels` and `weights`: the third band of a 1000 pixel wide
      // rectangle starts at 512 * 1000 = 512000.
      const std::size_t offset = static_cast<std::size_t>(y - rect.y0) * width;
      base::parallel_for_ranges(rows.height(), row_grain(width), [&](std::size_t r0, std::size_t r1) {
        color::convert::with_cmyk_space(cmyk, [&] {
          // The band has not been written yet, so this yields the same values that `pixels` was
          // first filled with. The test for unchanged pixels relies on that: both reads must use
          // the same conversion and the same CMYK space.
          surface.read_rgba_into({rect.x0, y + static_cast<std::int32_t>(r0), rect.x1, y + static_cast<std::int32_t>(r1)},
                                 std::span<Rgba>(band_rgba.data() + r0 * width, (r1 - r0) * width));
          for (std::size_t i = r0 * width; i < r1 * width; ++i) {
            body(offset + i, band_rgba[i], band.data() + i * channels);
          }
        });
      });
      if (auto written = surface.try_write_region(rows, band); !written) return false;
    }
    return true;
  };
  base::parallel_for_ranges(rect.height(), row_grain(width), [&](std::size_t r0, std::size_t r1) {
    color::convert::with_cmyk_space(cmyk, [&] {
      const geom::Rect rows{rect.x0, rect.y0 + static_cast<std::int32_t>(r0), rect.x1,
                            rect.y0 + static_cast<std::int32_t>(r1)};
      surface.read_rgba_into(rows, std::span<Rgba>(pixels.data() + r0 * width, (r1 - r0) * width));
    });
  });
  try {
    function(pixels, rect);
  } catch (const std::bad_alloc&) {
    return fail(no_memory_for(working ? working->what : std::string_view("this adjustment")));
  }
  std::vector<float> weights;
  if (selection) {
    try {
      weights = algo::selection::mask_from_surface(selection, rect);
    } catch (const std::bad_alloc&) {
      return too_large();
    }
  }
  // Mixed in the surface's own samples, so that pixels left alone or unselected keep theirs exactly
  // and a CMYK or Lab surface is not re-encoded through sRGB where nothing changed.
  const bool mixed = each_band([&](std::size_t i, const Rgba& before, float* stored) {
    const float w = selection ? weights[i] : 1.0f;
    // The comparison is exact on purpose: a pixel the function did not touch skips the trip
    // through `from_rgba_into`, which could alter its stored samples by rounding.
    if (!(w > 0.0f) || pixels[i] == before) return;
    // Room for eight channels, the most a surface format may have here.
    std::array<float, 8> fresh{};
    raster::from_rgba_into(format, pixels[i], std::span<float>(fresh).first(channels));
    // A stored 0.2 with a new value of 0.8 and a weight of 0.25 becomes 0.35. Alpha, where the
    // format has it, is mixed like the other channels.
    for (std::size_t c = 0; c < channels; ++c) stored[c] += (fresh[c] - stored[c]) * w;
  });
  if (!mixed) return too_large();
  return {};
}

// Shadows/Highlights as a smart filter stage: the given surface stays as it is and a changed copy
// is returned. Any failure, including a refused memory request, gives nothing, and the reason is
// not passed on.
std::optional<raster::Surface> shadows_highlights_stage(const Value& params, const raster::Surface& surface) {
  const tone::ShadowsHighlightsParams settings = shadows_highlights_params(params);
  raster::Surface out = surface;
  // No canvas and no selection: the stage covers the surface's content, and the renderer mixes in
  // the filter mask afterwards.
  const auto lift = [&](std::span<Rgba> pixels, const geom::Rect& rect) {
    tone::shadows_highlights(pixels, rect.width(), rect.height(), settings);
  };
  const auto bytes = [&](const geom::Rect& rect) {
    return tone::shadows_highlights_working_bytes(rect.width(), rect.height(), settings);
  };
  const WorkingMemory working{"Shadows/Highlights", bytes};
  auto processed = process_surface(out, nullptr, geom::Size{}, lift, {}, &working);
  if (!processed) return std::nullopt;
  out.prune();
  return out;
}

// The second argument of each binding is the condition for the command to be available: HDR Toning
// needs only a document because it flattens all layers, and the list of looks needs nothing.
void install_special(engine::Installer& in) {
  in.bind(SHADOWS_HIGHLIGHTS, has_adjustable, shadows_highlights);
  in.bind(REPLACE_COLOR, paint_target::has_pixel_or_channel, replace_color)
      .own_words(REPLACE_COLOR, {"points"});
  in.bind(MATCH_COLOR, paint_target::has_pixel_or_channel, match_color);
  in.bind(HDR_TONING, commands::has_doc, hdr_toning);
  in.bind(LIST_LOOKS, commands::always, list_looks);
}

}  // namespace ostrel::cmds::adjust_cmds
