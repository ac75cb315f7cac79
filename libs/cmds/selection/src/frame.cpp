/*
 * Supplies the selection commands with their shared ground: lenient parameter readers, pixel
 * sampling and the storing of a finished mask. Both samplers go through `sample_picture`, which
 * checks the canvas size, takes one guarded buffer and fills it from the active layer or from the
 * composite. The work is done in bands of rows, each with its own stretch of the buffer, so bands
 * can be filled in parallel or one after another. A command turns the sampled picture into weights
 * and passes them to `set_selection`, which makes the edit.
 */
#include "frame.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/wand.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::int32_t BAND_ROWS = 256;

std::uint8_t to_byte(float v) {
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::min(c * 255.0f + 0.5f, 255.0f));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Renders the canvas band by band and hands each band's pixels to `take`, so that the composite is
// never held whole as floats.
template <class Take>
EngineResult<void> composite_bands(const doc::Document& document, const Rect& canvas, Take take) {
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // One buffer serves all bands, so `take` must finish with its pixels before it returns.
  compose::Buffer band;
  // Counts in 64 bits, as adding a band near the top of the 32-bit range would overflow. A canvas
  // 600 rows high gives bands of 256, 256 and 88 rows.
  for (std::int64_t y0 = canvas.y0; y0 < canvas.y1; y0 += BAND_ROWS) {
    const Rect rows{canvas.x0, static_cast<std::int32_t>(y0), canvas.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(y0 + BAND_ROWS, canvas.y1))};
    auto rendered = compose::render_tiled_into(document, rows, 256, ctx, band);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    take(rows, band);
  }
  return {};
}

// The canvas's buffer through the allocation guard; its pixels are left for the sampler to write.
template <class T>
EngineResult<Picture<T>> picture_of(const Rect& canvas) {
  const auto n = static_cast<std::size_t>(canvas.area());
  // Asks the guard before allocating, so that an oversized request ends in an error message and
  // not in a failed allocation.
  if (auto room = engine::allocation::admit_bytes(canvas.area() * sizeof(T), SAMPLING); !room) return fail(room.error());
  Picture<T> out{canvas, {}, {}};
  // An empty canvas is a valid picture with no buffer, not an error.
  if (n == 0) return out;
  // The elements are left uninitialised to save a pass over memory, so every pixel must be written
  // before the picture is read.
  out.owner.reset(new (std::nothrow) T[n]);
  // The guard accepted the size but the allocation still failed; asking it for an impossible
  // amount yields the same kind of error.
  if (!out.owner) return fail(engine::allocation::admit_bytes(UINT64_MAX, SAMPLING).error());
  out.pixels = std::span<T>(out.owner.get(), n);
  return out;
}

}  // namespace

// Falls back to replace for a missing, non-text or unknown mode, without an error.
std::uint8_t mode_param(const Value& params) {
  const Value* mode = member(params, "mode");
  if (!mode || !mode->is_string()) return algo::selection::REPLACE;
  const auto& text = mode->get_ref<const std::string&>();
  if (text == "add") return algo::selection::ADD;
  if (text == "subtract") return algo::selection::SUBTRACT;
  if (text == "intersect") return algo::selection::INTERSECT;
  return algo::selection::REPLACE;
}

bool bool_param(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<float> f32_param(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return static_cast<float>(v->get<double>());
}

// Reads a colour as hex text or as an array of numbers, and never fails: whatever can't be read
// stays 0, so a missing colour is black. "#ff8000" gives 1, about 0.502 and 0. Array numbers are
// taken as they are, without clamping.
std::array<float, 3> parse_color(const Value& params) {
  const Value* c = member(params, "color");
  std::array<float, 3> out{};
  if (!c) return out;
  if (c->is_string()) {
    std::string_view text = c->get_ref<const std::string&>();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    for (std::size_t k = 0; k < 3; ++k) {
      // Stops at the first channel that lacks both of its digits.
      if (text.size() < 2 * k + 2) break;
      const int hi = hex_digit(text[2 * k]), lo = hex_digit(text[2 * k + 1]);
      if (hi >= 0 && lo >= 0) out[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return out;
  }
  if (c->is_array() && c->size() >= 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      const Value& v = (*c)[k];
      out[k] = v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f;
    }
  }
  return out;
}

// Null when there is no active layer, its id is not found or the layer has no surface;
// sample_picture then falls back to the composite.
const raster::Surface* own_pixels(const engine::DocState& state) {
  if (!state.active) return nullptr;
  const doc::Layer* layer = state.document().layer(*state.active);
  return layer ? layer->surface() : nullptr;
}

// A canvas of exactly the limit still passes.
EngineResult<void> check_sample_size(const Rect& canvas) {
  if (canvas.area() > MAX_SAMPLE_PIXELS) return fail(EngineError::failed(std::string(TOO_LARGE_TO_SAMPLE)));
  return {};
}

namespace {

// Both samplers share the walk: the active layer's own pixels when it has them, else the composite
// band by band; `read_own` and `take_band` differ only in the pixel format they fill.
template <class T, class ReadOwn, class TakeBand>
EngineResult<Picture<T>> sample_picture(const Session& session, bool all_layers, ReadOwn read_own, TakeBand take_band) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Rect canvas = canvas_of(document);
  if (auto ok = check_sample_size(canvas); !ok) return fail(ok.error());
  auto picture = picture_of<T>(canvas);
  if (!picture) return fail(picture.error());
  Picture<T> out = std::move(*picture);
  // Returns early, since there are no rows to split into bands.
  if (canvas.is_empty()) return out;
  const std::size_t w = canvas.width();
  const raster::Surface* own = all_layers ? nullptr : own_pixels(*state);
  if (own) {
    const std::size_t bands = (canvas.height() + BAND_ROWS - 1) / BAND_ROWS;
    base::parallel_for(bands, [&](std::size_t b) {
      const auto top = static_cast<std::int32_t>(b * BAND_ROWS);
      const Rect rows{0, top, canvas.x1, std::min(canvas.y1, top + BAND_ROWS)};
      // Each band writes only its own part of the buffer, so the workers need no lock. At a width
      // of 300, band 2 starts at 2 * 256 * 300 = 153600.
      read_own(*own, rows, out.pixels.subspan(b * BAND_ROWS * w, rows.area()));
    });
    return out;
  }
  auto done = composite_bands(document, canvas, [&](const Rect& rows, const compose::Buffer& band) {
    // The band's first row gives its place in the picture, which relies on canvas rows being
    // counted from 0.
    take_band(band, out.pixels.data() + static_cast<std::size_t>(rows.y0) * w);
  });
  if (!done) return fail(done.error());
  return out;
}

}  // namespace

EngineResult<Rgba8Picture> sample_rgba8(const Session& session, bool all_layers) {
  return sample_picture<raster::Rgba8>(
      session, all_layers,
      [](const raster::Surface& own, const Rect& rows, std::span<raster::Rgba8> dst) { own.read_rgba8_into(rows, dst); },
      [](const compose::Buffer& band, raster::Rgba8* dst) {
        base::parallel_for_ranges(band.pixels.size(), 4096, [&](std::size_t i0, std::size_t i1) {
          for (std::size_t i = i0; i < i1; ++i) {
            const auto& p = band.pixels[i];
            dst[i] = {to_byte(p[0]), to_byte(p[1]), to_byte(p[2]), to_byte(p[3])};
          }
        });
      });
}

// The float version copies composite values unchanged, so they may lie outside 0..1 and callers
// must clamp where it matters. Its parallel ranges are larger than the byte version's because a
// plain copy costs less per pixel.
EngineResult<FloatPicture> sample_pixels(const Session& session, bool all_layers) {
  return sample_picture<std::array<float, 4>>(
      session, all_layers,
      [](const raster::Surface& own, const Rect& rows, std::span<std::array<float, 4>> dst) { own.read_rgba_into(rows, dst); },
      [](const compose::Buffer& band, std::array<float, 4>* dst) {
        base::parallel_for_ranges(band.pixels.size(), 65536, [&](std::size_t i0, std::size_t i1) {
          std::copy(band.pixels.begin() + static_cast<std::ptrdiff_t>(i0), band.pixels.begin() + static_cast<std::ptrdiff_t>(i1),
                    dst + i0);
        });
      });
}

// Reports false both when nothing is selected and when no document is open.
Value selected_result(const Session& session) {
  const engine::DocState* state = session.active_doc();
  return Value{{"selected", state && state->document().selection.has_value()}};
}

// Merges the weights, one per pixel of `rect`, into the document's selection according to `mode`,
// as one labelled edit.
EngineResult<Value> set_selection(Session& session, std::string_view label, const Rect& rect, std::vector<float> mask,
                                  std::uint8_t mode) {
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Null tells `combine` that there is no earlier selection to merge with.
    const raster::Surface* current = document.selection ? &*document.selection : nullptr;
    // Caught inside the edit, so that lack of memory reaches the session as a failed edit and not
    // as an exception passing through it.
    try {
      document.selection = algo::selection::combine(current, mask, rect, mode);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("storing the selection"));
    }
    return {};
  });
  if (!done) return fail(done.error());
  return selected_result(session);
}

}  // namespace ostrel::cmds::selection_cmds
