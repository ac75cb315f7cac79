/*
 * Reads channels as planes of floats, one value per pixel in row order over a rectangle, and
 * writes such planes back to surfaces. resolve_source turns parameters into a Source, checking the
 * reference before any pixel is read; a SourceReader then reads it rectangle by rectangle. Reads
 * go through ref_over, which sends colour to native_over and takes masks, alphas and transparency
 * directly, and gray_over folds several planes into one. A ReadCache carries the render context
 * and compiled shapes from one rectangle to the next. A Source points at its document without
 * owning it, so the document must outlive it.
 */
#include "channel_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "channel_cmds.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/render_mask.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// Both sides are widened before the multiplication, so the product is formed in size_t.
std::size_t pixels_of(const geom::Rect& r) {
  return static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
}

// A layer's own pixels: a pixel layer's surface, or the rendered cache of a type, shape or smart
// object layer.
const raster::Surface* pixels_of_layer(const doc::Layer& layer) {
  return layer.surface();
}

// The layer whose name equals `name`, the topmost of several.
std::optional<doc::LayerId> layer_named(const doc::Document& document, std::string_view name) {
  std::optional<doc::LayerId> found;
  for (const doc::WalkEntry& e : document.walk()) {
    // There is no early exit: a later match replaces an earlier one. The topmost layer wins
    // because the walk reaches it last.
    if (e.layer->name == name) found = e.layer->id;
  }
  return found;
}

}  // namespace

// Keeps the first sample of each pixel and drops the others. With two samples per pixel, pixel 3
// comes from samples[6].
Plane read_plane(const raster::Surface& surface, const geom::Rect& rect) {
  std::vector<float> samples = surface.read_region(rect);
  const std::size_t stride = surface.format().channels();
  if (stride == 1) return samples;
  Plane out(pixels_of(rect));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = samples[k * stride];
  return out;
}

// `values` must hold one float for each pixel of `rect`. Samples after the first of each pixel are
// written as 0.
void write_plane(raster::Surface& surface, const Plane& values, const geom::Rect& rect) {
  const std::size_t stride = surface.format().channels();
  std::vector<float> samples(values.size() * stride, 0.0f);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const float v = values[k];
    // std::clamp passes NaN through, so it is turned into 0 separately.
    samples[k * stride] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  }
  surface.write_region(rect, samples);
}

raster::Surface plane_surface(const Plane& values, const geom::Rect& rect, const color::PixelFormat& format) {
  raster::Surface out(format);
  write_plane(out, values, rect);
  out.prune();
  return out;
}

// What a reader keeps from one band to the next: the composite's render context and band, and the
// shapes it compiled.
struct ReadCache {
  // Nothing here records which document or layer it was built from, so one cache must serve a
  // single document and a single source. Used for another, it would return the first one's shapes.
  // The context is built from the patterns, which are declared before it and so destroyed after
  // it.
  std::optional<compose::pattern::PreparedPatterns> patterns;
  std::unique_ptr<compose::Ctx> ctx;
  compose::Buffer band;
  std::optional<vector::CompiledShape> shape;
  std::optional<vector::CompiledVectorMask> vector_mask;

  const compose::pattern::PreparedPatterns& patterns_of(const doc::Document& document) {
    if (!patterns) patterns.emplace(document);
    return *patterns;
  }
  // Leaves the result in `band`, whose first pixel is the top left of `rect`. The next render
  // overwrites it, so its pixels must be copied out before then.
  std::expected<void, compose::RenderError> render(const doc::Document& document, const geom::Rect& rect) {
    if (!ctx) ctx = std::make_unique<compose::Ctx>(document, patterns_of(document));
    return compose::render_tiled_into(document, rect, 256, *ctx, band);
  }
};

namespace {

// The returned pointer belongs to the document. A missing layer and a layer without pixels give
// different errors.
EngineResult<const raster::Surface*> named_pixels(const doc::Document& document, doc::LayerId named) {
  const doc::Layer* layer = document.layer(named);
  if (!layer) return fail(EngineError::no_such_layer(named));
  const raster::Surface* surface = pixels_of_layer(*layer);
  if (!surface) return fail(EngineError::failed(fmt::format("layer \"{}\" has no pixels", layer->name)));
  return surface;
}

// The document's own channel count, not its effective mode's: Multichannel keeps its planes.
std::size_t composite_channels(const doc::Document& document) {
  return color::PixelFormat{document.mode, document.depth, false}.channels();
}

// Reads samples [first, last) of each pixel in the document's layer format, from the named layer
// or, with none named, from the rendered composite. `carry`, when given, converts the samples to
// another colour space on the way.
EngineResult<std::vector<Plane>> native_over(const doc::Document& document, std::optional<doc::LayerId> named,
                                             std::size_t first, std::size_t last, const geom::Rect& rect,
                                             ReadCache& cache, const color::SampleCarry* carry) {
  const color::PixelFormat format = layer_format(document);
  const std::size_t stride = format.channels();
  // The range is cut to the samples there are, and `first` is held to `last` so that the size_t
  // subtraction below can't wrap. With 4 samples, a request for [7, 8) becomes [4, 4) and yields
  // no planes.
  last = std::min(last, stride);
  first = std::min(first, last);
  const std::size_t width = static_cast<std::size_t>(rect.width());
  const std::size_t height = static_cast<std::size_t>(rect.height());

  // Null means the composite for the rest of the function.
  const raster::Surface* surface = nullptr;
  if (named) {
    auto pixels = named_pixels(document, *named);
    if (!pixels) return fail(std::move(pixels.error()));
    surface = *pixels;
  } else {
    if (auto rendered = cache.render(document, rect); !rendered)
      return fail(EngineError::failed(rendered.error().message()));
  }
  const compose::Buffer& merged = cache.band;

  std::vector<Plane> planes(last - first);
  for (Plane& plane : planes) plane.resize(pixels_of(rect));
  // An empty rectangle still returns the right number of planes, each without samples.
  if (planes.empty() || width == 0 || height == 0) return planes;

  // Rows [y0, y1) of the rectangle converted a row at a time into one row of samples, then dealt
  // out to the planes.
  const auto convert_rows = [&](std::size_t y0, std::size_t y1) {
    // The buffers are local to each call, so ranges running at the same time share no scratch
    // space; they write to different rows of the planes.
    std::vector<float> row(width * stride);
    std::vector<raster::Rgba> rgba;
    std::vector<float> read;
    const bool same = surface && surface->format() == format;
    const color::PixelFormat from = surface ? surface->format() : format;
    if (surface) {
      // Only this range's rows are read, so `read` is indexed from y0, while the composite band
      // and the planes are indexed from the top of the rectangle.
      const geom::Rect rows{rect.x0, rect.y0 + static_cast<std::int32_t>(y0), rect.x1,
                            rect.y0 + static_cast<std::int32_t>(y1)};
      surface->read_region_into(rows, read);
      if (!same) rgba.resize(width);
    }
    const std::size_t from_stride = from.channels();
    std::vector<float> carried(carry ? width * stride : 0);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* samples = row.data();
      if (!surface) {
        raster::from_rgba_row(format, std::span(merged.pixels).subspan(y * width, width),
                              std::span(row).first(width * stride));
      } else if (same) {
        // With equal formats the row is used where it lies, without a copy.
        samples = read.data() + (y - y0) * width * stride;
      } else {
        // Differing formats meet in RGBA: the layer's samples are decoded to it and then encoded
        // in the document's layer format, so `samples` has the same stride on all three paths.
        raster::to_rgba_row(from,
                            std::span(read).subspan((y - y0) * width * from_stride, width * from_stride),
                            std::span(rgba).first(width));
        raster::from_rgba_row(format, std::span<const raster::Rgba>(rgba).first(width),
                              std::span(row).first(width * stride));
      }
      if (carry) {
        // The conversion gets whole pixels, before the wanted channels are picked, since one
        // output channel can depend on all the input channels. It writes to its own buffer because
        // `samples` may point into `read`.
        carry->run(samples, stride, carried.data(), stride, width);
        samples = carried.data();
      }
      // Deals the interleaved row out: with 4 samples per pixel, channel 1 of pixel 2 is
      // samples[9].
      for (std::size_t c = first; c < last; ++c) {
        float* out = planes[c - first].data() + y * width;
        for (std::size_t x = 0; x < width; ++x) out[x] = samples[x * stride + c];
      }
    }
  };
  // CMYK conversions follow the calling thread's CMYK space: they stay on this thread.
  const bool cmyk =
      format.mode == color::ColorMode::Cmyk ||
      (surface && surface->format().mode == color::ColorMode::Cmyk && surface->format() != format);
  // A layer in CMYK counts too when its format differs from the document's, because decoding it to
  // RGBA is also a CMYK conversion.
  if (cmyk) {
    convert_rows(0, height);
  } else {
    base::parallel_for_ranges(height, 16, convert_rows);
  }
  return planes;
}

// What ref_planes refuses, found without reading a pixel.
EngineResult<void> check_ref(const doc::Document& document, std::optional<doc::LayerId> named,
                             std::optional<doc::LayerId> active, const ChannelRef& ref) {
  using Kind = ChannelRef::Kind;
  switch (ref.kind) {
    case Kind::Composite:
    case Kind::Color:
      // The bound is the document's own channel count, so in an RGB document index 3 is refused.
      // Unchecked, an index past the layer format's samples would come back from native_over as an
      // empty list.
      if (ref.kind == Kind::Color && ref.index >= composite_channels(document))
        return fail(EngineError::failed(fmt::format("no colour channel {}", ref.index)));
      // With no layer named, these two kinds mean the merged composite; the active layer plays no
      // part.
      if (named) {
        if (auto pixels = named_pixels(document, *named); !pixels) return fail(std::move(pixels.error()));
      }
      return {};
    case Kind::Alpha:
      if (ref.index >= document.channels.size())
        return fail(EngineError::failed(fmt::format("no alpha channel {}", ref.index)));
      return {};
    case Kind::QuickMask:
      if (!document.quick_mask) return fail(EngineError::failed("not in Quick Mask mode"));
      return {};
    // Accepted even without a selection; ref_over then passes a null surface on.
    case Kind::Selection:
      return {};
    case Kind::Transparency:
    case Kind::LayerMask:
    case Kind::VectorMask:
      break;
  }
  // Unlike colour, these kinds belong to a layer, so the active one stands in when none is named.
  const std::optional<doc::LayerId> id = named ? named : active;
  if (!id) {
    return fail(EngineError::failed(ref.kind == Kind::Transparency ? "transparency needs a layer"
                                    : ref.kind == Kind::LayerMask  ? "layer mask needs a layer"
                                                                   : "vector mask needs a layer"));
  }
  const doc::Layer* layer = document.layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  // Transparency has no test of its own here: ref_over can answer for a layer without pixels.
  if (ref.kind == Kind::LayerMask && !layer->mask)
    return fail(EngineError::failed(fmt::format("layer \"{}\" has no mask", layer->name)));
  if (ref.kind == Kind::VectorMask && !layer->vector_mask)
    return fail(EngineError::failed(fmt::format("layer \"{}\" has no vector mask", layer->name)));
  return {};
}

// Gives one plane for every kind but Composite, which gives one per colour channel, and Color,
// which gives none when the layer format has no such sample. `carry` reaches only the colour
// kinds; masks, alphas and transparency are coverage and keep their values.
EngineResult<std::vector<Plane>> ref_over(const doc::Document& document, std::optional<doc::LayerId> named,
                                          std::optional<doc::LayerId> active, const ChannelRef& ref,
                                          const geom::Rect& rect, ReadCache& cache,
                                          const color::SampleCarry* carry = nullptr) {
  using Kind = ChannelRef::Kind;
  // The dereferences below of the quick mask, the layer and its masks rely on this check having
  // passed.
  if (auto checked = check_ref(document, named, active, ref); !checked) return fail(std::move(checked.error()));
  const std::size_t count = pixels_of(rect);
  switch (ref.kind) {
    case Kind::Composite:
    case Kind::Color: {
      // A single colour channel is the range [index, index + 1), so Blue in RGB reads [2, 3).
      const std::size_t first = ref.kind == Kind::Color ? ref.index : 0;
      const std::size_t last = ref.kind == Kind::Color ? ref.index + 1 : composite_channels(document);
      return native_over(document, named, first, last, rect, cache, carry);
    }
    case Kind::Alpha:
      return std::vector<Plane>{read_plane(document.channels[ref.index].surface, rect)};
    case Kind::QuickMask:
      return std::vector<Plane>{read_plane(document.quick_mask->surface, rect)};
    case Kind::Selection:
      return std::vector<Plane>{
          algo::selection::mask_from_surface(document.selection ? &*document.selection : nullptr, rect)};
    case Kind::Transparency:
    case Kind::LayerMask:
    case Kind::VectorMask:
      break;
  }
  const doc::Layer& layer = *document.layer(named ? *named : *active);
  if (ref.kind == Kind::LayerMask) return std::vector<Plane>{read_plane(layer.mask->surface, rect)};
  if (ref.kind == Kind::VectorMask) {
    // The path is compiled from a copy that is switched on, at full density and without feather,
    // so the plane shows the bare shape whatever the layer's mask settings are. Later rectangles
    // reuse the compiled mask.
    if (!cache.vector_mask) {
      doc::vector::VectorMask mask = *layer.vector_mask;
      mask.enabled = true;
      mask.density = 1.0f;
      mask.feather = 0.0f;
      cache.vector_mask.emplace(mask);
    }
    return std::vector<Plane>{cache.vector_mask->render(rect)};
  }
  // Transparency: layers that cover without pixels of their own count as opaque.
  Plane alpha(count, 1.0f);
  if (const raster::Surface* surface = pixels_of_layer(layer)) {
    const color::PixelFormat format = surface->format();
    const std::vector<float> samples = surface->read_region(rect);
    const std::size_t stride = format.channels();
    // Decoding to RGBA yields the alpha whatever the surface's format is.
    for (std::size_t k = 0; k < count; ++k)
      alpha[k] = raster::to_rgba(format, std::span(samples).subspan(k * stride, stride))[3];
  } else if (const auto* shape = layer.content.shape()) {
    // A shape layer without a rendered surface gets its coverage from the shape itself, compiled
    // on the first rectangle and kept for the rest.
    if (!cache.shape) cache.shape.emplace(*shape, canvas_of(document), 0.01, &cache.patterns_of(document));
    const auto rgba = cache.shape->render_rgba(rect);
    for (std::size_t k = 0; k < count; ++k) alpha[k] = rgba[k][3];
  }
  return std::vector<Plane>{std::move(alpha)};
}

// A lone plane passes through untouched, so masks and single channels keep their exact values.
// Several planes are treated as the colours of a pixel, decoded to RGBA and weighted into one
// luminance.
EngineResult<Plane> gray_over(const doc::Document& document, std::optional<doc::LayerId> named,
                              std::optional<doc::LayerId> active, const ChannelRef& ref,
                              const geom::Rect& rect, ReadCache& cache,
                              const color::SampleCarry* carry = nullptr) {
  auto planes = ref_over(document, named, active, ref, rect, cache, carry);
  if (!planes) return fail(std::move(planes.error()));
  if (planes->size() == 1) return std::move(planes->front());
  if (planes->empty()) return Plane{};
  const color::PixelFormat format = doc::layer_format(document);
  const std::size_t n = planes->size();
  const std::size_t count = planes->front().size();
  Plane out(count);
  std::vector<float> px(format.channels(), 1.0f);
  for (std::size_t k = 0; k < count; ++k) {
    // The last slot is held back for alpha and set to 1, so the colour is decoded as opaque. A
    // colour slot without a plane stays at 1.
    for (std::size_t c = 0; c < n && c + 1 < px.size(); ++c) px[c] = (*planes)[c][k];
    px.back() = 1.0f;
    const raster::Rgba rgba = raster::to_rgba(format, px);
    // The weights sum to 1, so white stays 1. Red 1, green 0.5 and blue 0 give 0.299 + 0.2935 =
    // 0.5925.
    out[k] = 0.299f * rgba[0] + 0.587f * rgba[1] + 0.114f * rgba[2];
  }
  return out;
}

}  // namespace

// Reads the whole canvas at once without colour conversion. The cache lives for this call alone,
// so a second call renders the composite again; a SourceReader keeps it between reads.
EngineResult<std::vector<Plane>> native_planes(const doc::Document& document,
                                               std::optional<doc::LayerId> named, std::size_t first,
                                               std::size_t last) {
  ReadCache cache;
  return native_over(document, named, first, last, canvas_of(document), cache, nullptr);
}

EngineResult<std::vector<Plane>> ref_planes(const doc::Document& document, std::optional<doc::LayerId> named,
                                            std::optional<doc::LayerId> active, const ChannelRef& ref) {
  ReadCache cache;
  return ref_over(document, named, active, ref, canvas_of(document), cache);
}

// The single-plane form of ref_planes: a composite comes back as luminance.
EngineResult<Plane> gray_plane(const doc::Document& document, std::optional<doc::LayerId> named,
                               std::optional<doc::LayerId> active, const ChannelRef& ref) {
  ReadCache cache;
  return gray_over(document, named, active, ref, canvas_of(document), cache);
}

// Lets a caller refuse a source before it reserves memory or reads pixels. `document` must not be
// null.
EngineResult<void> check_source(const Source& source) {
  return check_ref(*source.document, source.named, source.active, source.ref);
}

// Predicts how many planes SourceReader::planes will return without reading any, so it must follow
// the same clamping as native_over. If that changes, this has to change with it.
std::size_t Source::plane_count() const {
  if (grey) return 1;
  const std::size_t samples = layer_format(*document).channels();
  if (ref.kind == ChannelRef::Kind::Composite) return std::min(composite_channels(*document), samples);
  if (ref.kind == ChannelRef::Kind::Color) return ref.index < samples ? 1 : 0;
  return 1;
}

// Parts of whole tiles: enough of them for the pool to share out, few enough that a part's planes
// stay small beside what the command stores.
constexpr std::int64_t PART_ROWS = 512, PART_COLUMNS = 2048;

// The parts cover the canvas without overlap, left to right and then down, and the last ones are
// cut at its edge. A 3000×1000 canvas at the origin gives 4: columns 0 to 2048 and 2048 to 3000,
// each with rows 0 to 512 and 512 to 1000. An empty canvas gives none. The counters are 64-bit so
// that stepping past the edge can't overflow.
std::vector<geom::Rect> parts_of(const geom::Rect& canvas) {
  std::vector<geom::Rect> parts;
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += PART_ROWS)
    for (std::int64_t x = canvas.x0; x < canvas.x1; x += PART_COLUMNS)
      parts.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       static_cast<std::int32_t>(std::min<std::int64_t>(x + PART_COLUMNS, canvas.x1)),
                       static_cast<std::int32_t>(std::min<std::int64_t>(y + PART_ROWS, canvas.y1))});
  return parts;
}

// The size of the largest part, which is the first. A 3000×1000 canvas gives 2048 × 512 = 1048576,
// and a 300×200 one gives its full 60000.
std::uint64_t part_pixels(const geom::Rect& canvas) {
  return std::min<std::uint64_t>(canvas.width(), PART_COLUMNS) * std::min<std::uint64_t>(canvas.height(), PART_ROWS);
}

// Asks for the `stored` bytes plus the working memory of one part, which assumes that the caller
// handles parts one after another and frees each before the next.
EngineResult<void> admit_parts(const geom::Rect& canvas, std::uint64_t per_pixel, std::uint64_t stored,
                               std::string_view what) {
  // The sums saturate: an overflow becomes the largest value and not a small wrapped one that
  // would be admitted.
  const std::uint64_t part = base::sat_mul(part_pixels(canvas), base::sat_add(per_pixel, READ_BYTES_PER_PIXEL));
  return engine::allocation::admit_bytes(base::sat_add(stored, part), what);
}

// Works part by part, so the floats of only one part exist at a time. Pruning waits until all
// parts are written.
raster::Surface selection_surface(const raster::Surface* selection, const geom::Rect& canvas,
                                  const color::PixelFormat& format) {
  raster::Surface out(format);
  for (const geom::Rect& part : parts_of(canvas))
    write_plane(out, algo::selection::mask_from_surface(selection, part), part);
  out.prune();
  return out;
}

SourceReader::SourceReader(const Source& source) : source_(source), cache_(std::make_unique<ReadCache>()) {}
// Defined here because the unique_ptr needs the complete ReadCache to delete it. A reader that has
// been moved from has no cache and must not be read again.
SourceReader::~SourceReader() = default;
SourceReader::SourceReader(SourceReader&&) noexcept = default;

// Reads change the cache, so one reader must not serve two threads at once. Reading a canvas in
// parts through the same reader reuses its context and compiled shapes.
EngineResult<std::vector<Plane>> SourceReader::planes(const geom::Rect& rect) {
  const Source& s = source_;
  std::vector<Plane> planes;
  if (s.grey) {
    auto plane = gray_over(*s.document, s.named, s.active, s.ref, rect, *cache_, s.carry.get());
    if (!plane) return fail(std::move(plane.error()));
    planes.push_back(std::move(*plane));
  } else {
    auto got = ref_over(*s.document, s.named, s.active, s.ref, rect, *cache_, s.carry.get());
    if (!got) return fail(std::move(got.error()));
    planes = std::move(*got);
  }
  // Inversion comes last, after colour conversion and the fold to grey: a grey of 0.5925 comes out
  // as 0.4075.
  if (s.invert) {
    for (Plane& plane : planes)
      for (float& v : plane) v = 1.0f - v;
  }
  return planes;
}

// Reads raw samples of the source's layer or composite, colour conversion included, but disregards
// the source's channel, grey and invert settings. It shares the cache with planes().
EngineResult<std::vector<Plane>> SourceReader::samples(std::size_t first, std::size_t last, const geom::Rect& rect) {
  return native_over(*source_.document, source_.named, first, last, rect, *cache_, source_.carry.get());
}

// An entry under `key` is returned as it stands and the flat parameters are then not looked at.
// Otherwise the prefixed ones are gathered: with prefix "mask", maskChannel "Red" and maskLayer
// "merged" give {"channel": "Red"}.
std::optional<Value> source_spec(const Value& params, std::string_view key, std::string_view prefix) {
  if (!params.is_object()) return std::nullopt;
  if (const Value* given = engine::params::member(params, key)) return *given;
  Value out = Value::object();
  static constexpr std::pair<std::string_view, std::string_view> FLAT[] = {
      {"Document", "document"}, {"Layer", "layer"}, {"Channel", "channel"}, {"Invert", "invert"}};
  for (const auto& [suffix, field] : FLAT) {
    const Value* it = engine::params::member(params, std::string(prefix) + std::string(suffix));
    if (!it || it->is_null()) continue;
    // Empty strings, and "merged" for the layer, mean the default, so they are left out. If
    // nothing else was given the result is none, and a caller can tell that from a real request.
    if (it->is_string() && (it->get_ref<const std::string&>().empty() ||
                            (field == "layer" && it->get_ref<const std::string&>() == "merged")))
      continue;
    out[std::string(field)] = *it;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The order matters: the document is settled first, because channel and layer names are looked up
// in it, and the reference is checked before a colour conversion is built.
EngineResult<Source> resolve_source(const engine::Session& session, const Value& spec, std::string_view id,
                                    bool grey) {
  auto index = doc_index(session, spec);
  if (!index) return fail(std::move(index.error()));
  const engine::DocState* active = session.active_doc();
  if (!active) return fail(EngineError::no_document());
  const engine::DocState& state = session.docs[*index];
  const doc::Document& document = state.document();
  const doc::Document& target = active->document();
  // Source and target planes are matched pixel by pixel, so both canvases must have the same size.
  if (document.size.width != target.size.width || document.size.height != target.size.height) {
    return fail(bad(id, fmt::format("source document \"{}\" is {}×{}; it must match the target size",
                                    document.name, document.size.width, document.size.height)));
  }
  // Starts as the merged composite of the source document. The active layer is that document's
  // own, which need not be in the target document.
  Source out{&document, std::nullopt, state.active, ChannelRef{}, grey, false};
  if (spec.is_object()) {
    if (const Value* c = engine::params::member(spec, "channel"); c) {
      const std::optional<ChannelRef> parsed = parse_ref(*c, document);
      if (!parsed) return fail(bad(id, "unknown `channel`"));
      out.ref = *parsed;
    }
  }
  if (spec.is_object()) {
    if (const Value* l = engine::params::member(spec, "layer"); l) {
      if (l->is_string()) {
        const std::string& name = l->get_ref<const std::string&>();
        if (!name.empty() && name != "merged") {
          out.named = layer_named(document, name);
          if (!out.named) return fail(bad(id, fmt::format("no source layer named \"{}\"", base::echoed(name))));
        }
      } else if (l->is_number_unsigned()) {
        // A number is taken as a layer id and not as a position; check_ref below refuses an id the
        // document doesn't have.
        out.named = doc::LayerId{l->get<std::uint64_t>()};
      }
    }
  }
  if (auto checked = check_ref(document, out.named, out.active, out.ref); !checked)
    return fail(std::move(checked.error()));
  // check_ref bounds a colour index by the document's own channels, while the layer format may
  // hold fewer samples. This catches an index that lies between the two.
  if (out.plane_count() == 0) return fail(bad(id, "the source has no channels"));
  // The two are compared by address: within one document the samples are already in the target's
  // space.
  if (&document != &target) {
    auto carry = engine::sample_carry(doc::sample_space(document),
                                      engine::picture_space(document, doc::sample_space(target)));
    if (!carry) return fail(std::move(carry.error()));
    // A conversion that changes nothing is dropped, so the row loop skips it. Copies of the Source
    // share the one object.
    if (carry->changes()) out.carry = std::make_shared<const color::SampleCarry>(std::move(*carry));
  }
  if (spec.is_object()) {
    if (const Value* i = engine::params::member(spec, "invert"); i && i->is_boolean()) out.invert = i->get<bool>();
  }
  return out;
}

// Resolves and reads in one step, holding the whole canvas in memory. The planes line up with the
// target's because resolve_source requires equal sizes.
EngineResult<std::vector<Plane>> source(const engine::Session& session, const Value& spec,
                                        std::string_view id, bool grey) {
  auto resolved = resolve_source(session, spec, id, grey);
  if (!resolved) return fail(std::move(resolved.error()));
  SourceReader reader(*resolved);
  return reader.planes(canvas_of(*resolved->document));
}

// No mask is a success holding an empty optional; an error means that a mask was asked for but
// can't be used. The source is resolved as grey, so it yields a single plane.
EngineResult<std::optional<Source>> mask_source(const engine::Session& session, const Value& params,
                                                std::string_view id) {
  const std::optional<Value> spec = source_spec(params, "mask", "mask");
  if (!spec || !spec->is_object()) return std::optional<Source>{};
  const auto channel = spec->find("channel");
  // A mask needs a channel: {"mask": {"layer": "Sky"}} counts as no mask, just as the channel
  // "none" does.
  if (channel == spec->end() || (channel->is_string() && channel->get_ref<const std::string&>() == "none"))
    return std::optional<Source>{};
  auto resolved = resolve_source(session, *spec, id, true);
  if (!resolved) return fail(std::move(resolved.error()));
  return std::optional<Source>{*resolved};
}

// Has the same three outcomes as mask_source, with the mask read over the whole canvas.
EngineResult<std::optional<Plane>> mask_plane(const engine::Session& session, const Value& params,
                                              std::string_view id) {
  auto mask = mask_source(session, params, id);
  if (!mask) return fail(std::move(mask.error()));
  if (!*mask) return std::optional<Plane>{};
  SourceReader reader(**mask);
  auto planes = reader.planes(canvas_of(*(*mask)->document));
  if (!planes) return fail(std::move(planes.error()));
  // A grey source returns exactly one plane on success, so front() exists.
  return std::optional<Plane>{std::move(planes->front())};
}

}  // namespace ostrel::cmds::channel_cmds
