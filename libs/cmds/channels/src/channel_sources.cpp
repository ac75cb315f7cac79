#include "channel_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "channel_cmds.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/render_mask.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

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
    if (e.layer->name == name) found = e.layer->id;
  }
  return found;
}

}  // namespace

Plane read_plane(const raster::Surface& surface, const geom::Rect& rect) {
  std::vector<float> samples = surface.read_region(rect);
  const std::size_t stride = surface.format().channels();
  if (stride == 1) return samples;
  Plane out(pixels_of(rect));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = samples[k * stride];
  return out;
}

raster::Surface plane_surface(const Plane& values, const geom::Rect& rect, const color::PixelFormat& format) {
  raster::Surface out(format);
  const std::size_t stride = format.channels();
  std::vector<float> samples(values.size() * stride, 0.0f);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const float v = values[k];
    samples[k * stride] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  }
  out.write_region(rect, samples);
  out.prune();
  return out;
}

EngineResult<std::vector<Plane>> native_planes(const doc::Document& document,
                                               std::optional<doc::LayerId> named, std::size_t first,
                                               std::size_t last) {
  const geom::Rect canvas = canvas_of(document);
  const color::PixelFormat format = layer_format(document);
  const std::size_t stride = format.channels();
  last = std::min(last, stride);
  first = std::min(first, last);
  const std::size_t width = static_cast<std::size_t>(canvas.width());
  const std::size_t height = static_cast<std::size_t>(canvas.height());

  const raster::Surface* surface = nullptr;
  std::optional<compose::Buffer> merged;
  if (named) {
    const doc::Layer* layer = document.layer(*named);
    if (!layer) return fail(EngineError::no_such_layer(*named));
    surface = pixels_of_layer(*layer);
    if (!surface) return fail(EngineError::failed(fmt::format("layer \"{}\" has no pixels", layer->name)));
  } else {
    auto rendered = compose::render_tiled(document, canvas, 256);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    merged = std::move(*rendered);
  }

  std::vector<Plane> planes(last - first);
  for (Plane& plane : planes) plane.resize(pixels_of(canvas));
  if (planes.empty() || width == 0 || height == 0) return planes;

  // Rows [y0, y1) converted a row at a time into one row of samples, then dealt out to the planes.
  const auto convert_rows = [&](std::size_t y0, std::size_t y1) {
    std::vector<float> row(width * stride);
    std::vector<raster::Rgba> rgba;
    std::vector<float> read;
    const bool same = surface && surface->format() == format;
    const color::PixelFormat from = surface ? surface->format() : format;
    if (surface) {
      const geom::Rect rows{canvas.x0, canvas.y0 + static_cast<std::int32_t>(y0), canvas.x1,
                            canvas.y0 + static_cast<std::int32_t>(y1)};
      surface->read_region_into(rows, read);
      if (!same) rgba.resize(width);
    }
    const std::size_t from_stride = from.channels();
    for (std::size_t y = y0; y < y1; ++y) {
      const float* samples = row.data();
      if (!surface) {
        raster::from_rgba_row(format, std::span(merged->pixels).subspan(y * width, width),
                              std::span(row).first(width * stride));
      } else if (same) {
        samples = read.data() + (y - y0) * width * stride;
      } else {
        raster::to_rgba_row(from,
                            std::span(read).subspan((y - y0) * width * from_stride, width * from_stride),
                            std::span(rgba).first(width));
        raster::from_rgba_row(format, std::span<const raster::Rgba>(rgba).first(width),
                              std::span(row).first(width * stride));
      }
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
  if (cmyk) {
    convert_rows(0, height);
  } else {
    base::parallel_for_ranges(height, 16, convert_rows);
  }
  return planes;
}

EngineResult<std::vector<Plane>> ref_planes(const doc::Document& document, std::optional<doc::LayerId> named,
                                            std::optional<doc::LayerId> active, const ChannelRef& ref) {
  using Kind = ChannelRef::Kind;
  const geom::Rect canvas = canvas_of(document);
  const std::size_t count = pixels_of(canvas);
  switch (ref.kind) {
    case Kind::Composite:
    case Kind::Color: {
      // The document's own channel count, not its effective mode's: Multichannel keeps its planes.
      const std::size_t channels = color::PixelFormat{document.mode, document.depth, false}.channels();
      if (ref.kind == Kind::Color && ref.index >= channels)
        return fail(EngineError::failed(fmt::format("no colour channel {}", ref.index)));
      const std::size_t first = ref.kind == Kind::Color ? ref.index : 0;
      const std::size_t last = ref.kind == Kind::Color ? ref.index + 1 : channels;
      return native_planes(document, named, first, last);
    }
    case Kind::Alpha:
      if (ref.index >= document.channels.size())
        return fail(EngineError::failed(fmt::format("no alpha channel {}", ref.index)));
      return std::vector<Plane>{read_plane(document.channels[ref.index].surface, canvas)};
    case Kind::QuickMask:
      if (!document.quick_mask) return fail(EngineError::failed("not in Quick Mask mode"));
      return std::vector<Plane>{read_plane(document.quick_mask->surface, canvas)};
    case Kind::Selection:
      return std::vector<Plane>{
          algo::selection::mask_from_surface(document.selection ? &*document.selection : nullptr, canvas)};
    case Kind::Transparency:
    case Kind::LayerMask:
    case Kind::VectorMask:
      break;
  }
  const std::optional<doc::LayerId> id = named ? named : active;
  if (!id) {
    return fail(EngineError::failed(ref.kind == Kind::Transparency ? "transparency needs a layer"
                                    : ref.kind == Kind::LayerMask  ? "layer mask needs a layer"
                                                                   : "vector mask needs a layer"));
  }
  const doc::Layer* layer = document.layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  if (ref.kind == Kind::LayerMask) {
    if (!layer->mask) return fail(EngineError::failed(fmt::format("layer \"{}\" has no mask", layer->name)));
    return std::vector<Plane>{read_plane(layer->mask->surface, canvas)};
  }
  if (ref.kind == Kind::VectorMask) {
    if (!layer->vector_mask)
      return fail(EngineError::failed(fmt::format("layer \"{}\" has no vector mask", layer->name)));
    doc::vector::VectorMask mask = *layer->vector_mask;
    mask.enabled = true;
    mask.density = 1.0f;
    mask.feather = 0.0f;
    return std::vector<Plane>{vector::vector_mask_values(mask, canvas)};
  }
  // Transparency: layers that cover without pixels of their own count as opaque.
  Plane alpha(count, 1.0f);
  if (const raster::Surface* surface = pixels_of_layer(*layer)) {
    const color::PixelFormat format = surface->format();
    const std::vector<float> samples = surface->read_region(canvas);
    const std::size_t stride = format.channels();
    for (std::size_t k = 0; k < count; ++k)
      alpha[k] = raster::to_rgba(format, std::span(samples).subspan(k * stride, stride))[3];
  } else if (const auto* shape = layer->content.shape()) {
    const vector::pattern::PreparedPatterns patterns(document.patterns, document.mode);
    const vector::CompiledShape compiled(*shape, canvas, 0.01, &patterns);
    const auto rgba = compiled.render_rgba(canvas);
    for (std::size_t k = 0; k < count; ++k) alpha[k] = rgba[k][3];
  }
  return std::vector<Plane>{std::move(alpha)};
}

EngineResult<Plane> gray_plane(const doc::Document& document, std::optional<doc::LayerId> named,
                               std::optional<doc::LayerId> active, const ChannelRef& ref) {
  auto planes = ref_planes(document, named, active, ref);
  if (!planes) return fail(std::move(planes.error()));
  if (planes->size() == 1) return std::move(planes->front());
  if (planes->empty()) return Plane{};
  const color::PixelFormat format = doc::layer_format(document);
  const std::size_t n = planes->size();
  const std::size_t count = planes->front().size();
  Plane out(count);
  std::vector<float> px(format.channels(), 1.0f);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t c = 0; c < n && c + 1 < px.size(); ++c) px[c] = (*planes)[c][k];
    px.back() = 1.0f;
    const raster::Rgba rgba = raster::to_rgba(format, px);
    out[k] = 0.299f * rgba[0] + 0.587f * rgba[1] + 0.114f * rgba[2];
  }
  return out;
}

std::optional<Value> source_spec(const Value& params, std::string_view key, std::string_view prefix) {
  if (!params.is_object()) return std::nullopt;
  if (const Value* given = engine::params::member(params, key)) return *given;
  Value out = Value::object();
  static constexpr std::pair<std::string_view, std::string_view> FLAT[] = {
      {"Document", "document"}, {"Layer", "layer"}, {"Channel", "channel"}, {"Invert", "invert"}};
  for (const auto& [suffix, field] : FLAT) {
    const Value* it = engine::params::member(params, std::string(prefix) + std::string(suffix));
    if (!it || it->is_null()) continue;
    if (it->is_string() && (it->get_ref<const std::string&>().empty() ||
                            (field == "layer" && it->get_ref<const std::string&>() == "merged")))
      continue;
    out[std::string(field)] = *it;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

EngineResult<std::vector<Plane>> source(const engine::Session& session, const Value& spec,
                                        std::string_view id, bool grey) {
  auto index = doc_index(session, spec);
  if (!index) return fail(std::move(index.error()));
  const engine::DocState* active = session.active_doc();
  if (!active) return fail(EngineError::no_document());
  const engine::DocState& state = session.docs[*index];
  const doc::Document& document = state.document();
  const doc::Document& target = active->document();
  if (document.size.width != target.size.width || document.size.height != target.size.height) {
    return fail(bad(id, fmt::format("source document \"{}\" is {}×{}; it must match the target size",
                                    document.name, document.size.width, document.size.height)));
  }
  ChannelRef ref;
  if (spec.is_object()) {
    if (const Value* c = engine::params::member(spec, "channel"); c) {
      const std::optional<ChannelRef> parsed = parse_ref(*c, document);
      if (!parsed) return fail(bad(id, "unknown `channel`"));
      ref = *parsed;
    }
  }
  std::optional<doc::LayerId> named;
  if (spec.is_object()) {
    if (const Value* l = engine::params::member(spec, "layer"); l) {
      if (l->is_string()) {
        const std::string& name = l->get_ref<const std::string&>();
        if (!name.empty() && name != "merged") {
          named = layer_named(document, name);
          if (!named) return fail(bad(id, fmt::format("no source layer named \"{}\"", base::echoed(name))));
        }
      } else if (l->is_number_unsigned()) {
        named = doc::LayerId{l->get<std::uint64_t>()};
      }
    }
  }
  std::vector<Plane> planes;
  if (grey) {
    auto plane = gray_plane(document, named, state.active, ref);
    if (!plane) return fail(std::move(plane.error()));
    planes.push_back(std::move(*plane));
  } else {
    auto got = ref_planes(document, named, state.active, ref);
    if (!got) return fail(std::move(got.error()));
    planes = std::move(*got);
  }
  if (planes.empty()) return fail(bad(id, "the source has no channels"));
  bool invert = false;
  if (spec.is_object()) {
    if (const Value* i = engine::params::member(spec, "invert"); i && i->is_boolean()) invert = i->get<bool>();
  }
  if (invert) {
    for (Plane& plane : planes)
      for (float& v : plane) v = 1.0f - v;
  }
  return planes;
}

EngineResult<std::optional<Plane>> mask_plane(const engine::Session& session, const Value& params,
                                              std::string_view id) {
  const std::optional<Value> spec = source_spec(params, "mask", "mask");
  if (!spec || !spec->is_object()) return std::optional<Plane>{};
  const auto channel = spec->find("channel");
  if (channel == spec->end() || (channel->is_string() && channel->get_ref<const std::string&>() == "none"))
    return std::optional<Plane>{};
  auto planes = source(session, *spec, id, true);
  if (!planes) return fail(std::move(planes.error()));
  return std::optional<Plane>{std::move(planes->front())};
}

}  // namespace ostrel::cmds::channel_cmds
