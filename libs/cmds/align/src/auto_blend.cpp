// Auto-Blend Layers: layers already in register merged by layer masks, cut along seams (panorama) or
// keeping each pixel's sharpest layer (stack), with an optional blended composite and depth map.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "align_cmds.hpp"
#include "handlers.hpp"
#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/panorama/seam_blend.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::align_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

EngineError bad(std::string_view message) { return engine::params::bad(BLEND_ID, message); }

constexpr float HALO_LIMIT = 8;

struct Settings {
  bool stack = false;
  bool seamless = true;
  float halo = 2;
  bool depth = false;
};

EngineResult<Settings> settings(const Value& params) {
  Settings s;
  if (const Value* v = engine::params::member(params, "method"); v && v->is_string()) {
    const std::string& m = v->get_ref<const std::string&>();
    if (m != "panorama" && m != "stack") return fail(bad("`method` must be panorama|stack"));
    s.stack = m == "stack";
  }
  if (const Value* v = engine::params::member(params, "seamlessTones"); v && v->is_boolean()) s.seamless = v->get<bool>();
  if (const Value* v = engine::params::member(params, "haloControl"); v && !v->is_null()) {
    const double h = v->is_number() ? v->get<double>() : -1.0;
    if (!v->is_number() || !(h >= 0 && h <= HALO_LIMIT))
      return fail(bad(fmt::format("`haloControl` must be a number from 0 to {}", 8)));
    s.halo = static_cast<float>(h);
  }
  if (const Value* v = engine::params::member(params, "depthMap"); v && v->is_boolean() && v->get<bool>()) {
    if (!s.stack) return fail(bad("`depthMap` needs `method`: stack"));
    s.depth = true;
  }
  return s;
}

// (luminance, alpha) of `count` pixels of normalized samples.
std::pair<std::vector<float>, std::vector<float>> luma_alpha_of(std::span<const float> samples,
                                                                const color::PixelFormat& format, std::size_t count) {
  std::vector<float> luma(count, 0.0f), alpha(count, 0.0f);
  const std::size_t ch = format.channels();
  const std::size_t have = std::min(count, samples.size() / ch);
  constexpr std::size_t BAND = 4096;
  base::parallel_for((have + BAND - 1) / BAND, [&](std::size_t band) {
    const std::size_t begin = band * BAND, end = std::min(have, begin + BAND);
    std::vector<raster::Rgba> rgba(end - begin);
    raster::to_rgba_row(format, samples.subspan(begin * ch, (end - begin) * ch), rgba);
    for (std::size_t i = begin; i < end; ++i) {
      const raster::Rgba& p = rgba[i - begin];
      luma[i] = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
      alpha[i] = p[3];
    }
  });
  return {std::move(luma), std::move(alpha)};
}

constexpr std::size_t BAND_ROWS = 16;

template <std::size_t K>
void restride_k(const float* from, std::size_t from_step, float* to, std::size_t to_step, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t q = 0; q < K; ++q) to[i * to_step + q] = from[i * from_step + q];
}

// The first `keep` samples of each of `pixels` pixels from `from_step` samples a pixel to `to_step`:
// the counts known in the loop, so that a pixel costs no call.
void restride(const float* from, std::size_t from_step, float* to, std::size_t to_step, std::size_t keep,
              std::size_t pixels) {
  switch (keep) {
    case 1: return restride_k<1>(from, from_step, to, to_step, pixels);
    case 3: return restride_k<3>(from, from_step, to, to_step, pixels);
    case 4: return restride_k<4>(from, from_step, to, to_step, pixels);
    default:
      for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t q = 0; q < keep; ++q) to[i * to_step + q] = from[i * from_step + q];
  }
}

geom::Rect rows_of(const geom::Rect& area, std::size_t y0, std::size_t y1) {
  return {area.x0, area.y0 + static_cast<std::int32_t>(y0), area.x1, area.y0 + static_cast<std::int32_t>(y1)};
}

// True when the layer's alpha is 1 all over `area` (always without an alpha channel).
bool opaque_over(const raster::Surface& source, const geom::Rect& area, const color::PixelFormat& format) {
  if (!format.alpha) return true;
  const std::size_t ah = area.height(), ch = format.channels(), bands = (ah + BAND_ROWS - 1) / BAND_ROWS;
  std::vector<std::uint8_t> see_through(bands, 0);
  base::parallel_for(bands, [&](std::size_t band) {
    std::vector<float> samples;
    source.read_region_into(rows_of(area, band * BAND_ROWS, std::min(ah, (band + 1) * BAND_ROWS)), samples);
    for (std::size_t i = ch - 1; i < samples.size(); i += ch) {
      if (samples[i] != 1.0f) {
        see_through[band] = 1;
        return;
      }
    }
  });
  return std::find(see_through.begin(), see_through.end(), 1) == see_through.end();
}

// A layer's luminance over `area`, read in bands of rows, and its alpha into `alpha` when that is
// given.
void luma_alpha_into(const raster::Surface& source, const geom::Rect& area, const color::PixelFormat& format,
                     std::vector<float>& luma, std::vector<float>* alpha) {
  const std::size_t aw = area.width(), ah = area.height(), ch = format.channels();
  base::parallel_for((ah + BAND_ROWS - 1) / BAND_ROWS, [&](std::size_t band) {
    const std::size_t y0 = band * BAND_ROWS, y1 = std::min(ah, y0 + BAND_ROWS);
    std::vector<float> samples;
    source.read_region_into(rows_of(area, y0, y1), samples);
    std::vector<raster::Rgba> rgba(aw);
    for (std::size_t y = y0; y < y1; ++y) {
      raster::to_rgba_row(format, std::span<const float>(samples).subspan((y - y0) * aw * ch, aw * ch), rgba);
      float* l = luma.data() + y * aw;
      for (std::size_t x = 0; x < aw; ++x) {
        const raster::Rgba& p = rgba[x];
        l[x] = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
      }
      if (alpha) {
        for (std::size_t x = 0; x < aw; ++x) (*alpha)[y * aw + x] = rgba[x][3];
      }
    }
  });
}

// `fill(rect, samples)` writes the normalized samples of each tile's part of `rect` (row after row),
// the tiles on the pool; the surface keeps no tile that ends up its default.
EngineResult<void> write_tiles(raster::Surface& surface, const geom::Rect& rect,
                               base::FunctionRef<void(const geom::Rect&, std::span<float>)> fill) {
  auto positions = raster::tile_driver::positions(rect);
  if (!positions) return fail(EngineError::failed(positions.error().message()));
  const raster::tile_driver::Source source(surface);
  auto written = raster::tile_driver::run(surface, *positions, [&](const raster::tile_driver::Position& at) {
    return raster::tile_driver::edit_samples(source, at, [&](std::span<float> samples) {
      fill(at.rect, samples);
      return true;
    });
  }, {.prune = true});
  if (!written) {
    const auto* oom = std::get_if<raster::AllocationError>(&written.error());
    return fail(EngineError::failed(oom ? oom->message() : std::string("cancelled")));
  }
  return {};
}

struct Outcome {
  // Stack: per pixel, the layer whose mask shows it (one byte a pixel while the layers are few).
  std::vector<std::uint8_t> sharpest_few;
  std::vector<std::uint32_t> sharpest_many;
  std::optional<std::vector<float>> fused;
  std::optional<raster::Surface> fused_surface;  // the same written band by band, when nothing else reads it
  std::size_t fused_channels = 0;  // of `fused` when it lacks the format's alpha (then 1 everywhere)
  std::optional<std::vector<float>> depth;
  // The panorama's masks and composite stay the surfaces the seam blend made: no canvas-sized copy.
  std::vector<raster::Surface> seam_masks;  // per layer, in the layer masks' format
  std::optional<raster::Surface> composite;

  // Rows [y0, y1) of the area from `values` (fused_channels a pixel) into `surface`, their alpha
  // added where it was left out, tile by tile on the pool.
  EngineResult<void> write_fused_rows(raster::Surface& surface, const geom::Rect& area, std::size_t ch,
                                      std::size_t y0, std::size_t y1, const float* values) const {
    const std::size_t aw = area.width(), colour = fused_channels == 0 ? ch : fused_channels;
    return write_tiles(surface, rows_of(area, y0, y1), [&](const geom::Rect& at, std::span<float> samples) {
      const std::size_t tw = at.width();
      for (std::int32_t y = at.y0; y < at.y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y - area.y0), x0 = static_cast<std::size_t>(at.x0 - area.x0);
        const float* from = values + ((row - y0) * aw + x0) * colour;
        float* to = samples.data() + static_cast<std::size_t>(y - at.y0) * tw * ch;
        restride(from, colour, to, ch, colour, tw);
        if (colour < ch)
          for (std::size_t i = 0; i < tw; ++i) to[i * ch + colour] = 1.0f;
      }
    });
  }

  // Layer k's mask over the area into `surface`, tile by tile on the pool.
  EngineResult<void> write_mask(raster::Surface& surface, const geom::Rect& area, std::size_t k) const {
    const std::size_t aw = area.width();
    return write_tiles(surface, area, [&](const geom::Rect& at, std::span<float> samples) {
      const std::size_t tw = at.width(), ch = surface.format().channels();
      for (std::int32_t y = at.y0; y < at.y1; ++y) {
        const std::size_t from = static_cast<std::size_t>(y - area.y0) * aw + static_cast<std::size_t>(at.x0 - area.x0);
        float* to = samples.data() + static_cast<std::size_t>(y - at.y0) * tw * ch;
        for (std::size_t i = 0; i < tw; ++i) {
          const std::size_t layer = sharpest_few.empty() ? sharpest_many[from + i] : sharpest_few[from + i];
          const float v = layer == k ? 1.0f : 0.0f;
          for (std::size_t q = 0; q < ch; ++q) to[i * ch + q] = v;
        }
      }
    });
  }

  // The fused image into `surface` over `area`.
  EngineResult<void> write_fused(raster::Surface& surface, const geom::Rect& area, std::size_t ch) const {
    return write_fused_rows(surface, area, ch, 0, area.height(), fused->data());
  }

  // Layer k's mask over the area.
  std::span<const float> mask(std::size_t k, std::vector<float>& scratch) const {
    const std::size_t count = std::max(sharpest_few.size(), sharpest_many.size());
    if (count == 0) return {};
    scratch.resize(count);
    base::parallel_for_ranges(count, 1 << 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t layer = sharpest_few.empty() ? sharpest_many[i] : sharpest_few[i];
        scratch[i] = layer == k ? 1.0f : 0.0f;
      }
    });
    return scratch;
  }
};

}  // namespace

EngineResult<Value> auto_blend(engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  const std::vector<doc::LayerId> ids = pixel_layers(session);
  if (!state || ids.size() < 2) return fail(bad("select two or more pixel layers"));
  auto s = settings(params);
  if (!s) return fail(std::move(s.error()));
  const doc::Document& document = state->document();
  const geom::Rect canvas = canvas_rect(document);
  std::vector<const raster::Surface*> sources;
  geom::Rect area{0, 0, 0, 0};
  for (const doc::LayerId id : ids) {
    const doc::Layer* layer = document.layer(id);
    const raster::Surface* source = layer ? layer->surface() : nullptr;
    if (!source) return fail(EngineError::no_such_layer(id));
    sources.push_back(source);
    const geom::Rect b = source->content_bounds();
    if (b.is_empty()) continue;
    area = area.is_empty() ? b
                           : geom::Rect{std::min(area.x0, b.x0), std::min(area.y0, b.y0), std::max(area.x1, b.x1),
                                        std::max(area.y1, b.y1)};
  }
  area = {std::max(area.x0, canvas.x0), std::max(area.y0, canvas.y0), std::min(area.x1, canvas.x1),
          std::min(area.y1, canvas.y1)};
  if (area.is_empty()) return fail(EngineError::failed("the selected layers are empty"));
  const color::PixelFormat format = sources.front()->format();
  for (const raster::Surface* source : sources) {
    if (!(source->format() == format)) return fail(EngineError::failed("the layers have different pixel formats"));
  }
  const std::size_t aw = area.width(), ah = area.height(), count = aw * ah, n = ids.size();
  const std::size_t ch = format.channels();
  Outcome outcome;
  std::vector<std::vector<float>> lumas;
  if (s->stack) {
    std::optional<algo::pyramid::StackFuser> fuser;
    // One luma and alpha buffer serves every layer, the scores come a band of rows at a time, no
    // layer is ever held whole as floats (the fuser reads each in bands of rows), and an opaque
    // layer's alpha is never made.
    std::vector<std::uint8_t> opaque(n);
    for (std::size_t k = 0; k < n; ++k) opaque[k] = opaque_over(*sources[k], area, format) ? 1 : 0;
    // Opaque layers of integer samples (finite everywhere) fuse their colour channels only (unless
    // the depth map's guide is to be read from the fusion): their
    // alpha channel is 1 everywhere, its Laplacian levels 0 and its coarsest level 1, which every
    // selection, weighting and average of the fuser keeps, so its fusion is 1 everywhere too.
    const bool colour_only = format.alpha && format.sample != color::SampleType::F32 && !s->depth &&
                             std::find(opaque.begin(), opaque.end(), 0) == opaque.end();
    const std::size_t fused_ch = colour_only ? ch - 1 : ch;
    if (s->seamless) {
      algo::pyramid::FuseOptions options;
      options.radius = 1;
      options.halo_level = 2;
      options.halo_strength = s->halo;
      fuser.emplace(aw, ah, fused_ch, options);
    }
    // The canvas-sized buffers have their pages mapped by the pool, not by this thread alone.
    std::vector<float> best = base::mapped_vector<float>(count);
    base::parallel_for_ranges(count, 1 << 16, [&](std::size_t begin, std::size_t end) {
      std::fill(best.begin() + static_cast<std::ptrdiff_t>(begin), best.begin() + static_cast<std::ptrdiff_t>(end),
                std::numeric_limits<float>::lowest());
    });
    if (n <= 256) {
      outcome.sharpest_few = base::mapped_bytes(count);
    } else {
      outcome.sharpest_many = base::mapped_vector<std::uint32_t>(count);
    }
    std::vector<float> luma = base::mapped_vector<float>(count), alpha;
    // Rows [y0, y1) of layer k as the fuser takes them (its colour channels only when that is all
    // it fuses); valid until the next call on the same thread.
    const auto layer_rows = [&](std::size_t k, std::size_t y0, std::size_t y1) -> const float* {
      thread_local std::vector<float> band, colour;
      sources[k]->read_region_into(rows_of(area, y0, y1), band);
      if (!colour_only) return band.data();
      colour.resize((y1 - y0) * aw * fused_ch);
      restride(band.data(), ch, colour.data(), fused_ch, fused_ch, (y1 - y0) * aw);
      return colour.data();
    };
    for (std::size_t k = 0; k < n; ++k) {
      const raster::Surface& source = *sources[k];
      if (!opaque[k]) alpha.resize(count);
      luma_alpha_into(source, area, format, luma, opaque[k] ? nullptr : &alpha);
      const std::span<const float> see_through =
          opaque[k] ? std::span<const float>() : std::span<const float>(alpha);
      const auto keep_sharpest = [&](auto& sharpest) {
        algo::pyramid::stack_score_rows(
            aw, ah, luma, see_through, [&](std::size_t y0, std::size_t y1, const float* score) {
              base::parallel_for_ranges((y1 - y0) * aw, 1 << 14, [&](std::size_t begin, std::size_t end) {
                for (std::size_t j = begin; j < end; ++j) {
                  const std::size_t i = y0 * aw + j;
                  if (best[i] < score[j]) {
                    best[i] = score[j];
                    sharpest[i] = static_cast<std::remove_reference_t<decltype(sharpest[i])>>(k);
                  }
                }
              });
            });
      };
      if (n <= 256) {
        keep_sharpest(outcome.sharpest_few);
      } else {
        keep_sharpest(outcome.sharpest_many);
      }
      if (s->depth) lumas.push_back(luma);
      if (fuser) {
        const auto rows = [&](std::size_t y0, std::size_t y1) { return layer_rows(k, y0, y1); };
        fuser->add(rows, luma, see_through);
      }
    }
    best = {};
    luma = {};
    alpha = {};
    outcome.fused_channels = fused_ch;
    if (fuser && s->depth) {
      outcome.fused = std::move(*fuser).finish(layer_rows);
    } else if (fuser) {
      // Nothing but the new layer reads the fused image: it goes into the layer's surface a band
      // of rows at a time.
      raster::Surface& surface = outcome.fused_surface.emplace(format);
      EngineResult<void> written;
      std::move(*fuser).finish(layer_rows, [&](std::size_t y0, std::size_t y1, const float* values) {
        if (written) written = outcome.write_fused_rows(surface, area, ch, y0, y1, values);
      });
      if (!written) return fail(std::move(written.error()));
    }
  } else {
    const std::vector<std::size_t> order = algo::panorama::seam_order(sources, 0);
    algo::panorama::Blended blended = algo::panorama::seam_blend(sources, area, order, s->seamless, false);
    for (algo::panorama::SeamPair& pair : blended.pairs) {
      raster::Surface mask = doc::LayerMask::hide_all().surface;
      if (mask.format() == pair.mask.format() &&
          std::ranges::equal(mask.default_bytes(), pair.mask.default_bytes())) {
        mask = std::move(pair.mask);
      } else {
        mask.write_region(area, pair.mask.read_region(area));
        mask.prune();
      }
      outcome.seam_masks.push_back(std::move(mask));
    }
    if (s->seamless) outcome.composite = std::move(blended.composite);
  }
  if (s->depth) {
    std::vector<float> guide(count, 0.0f);
    if (outcome.fused) {
      guide = luma_alpha_of(*outcome.fused, format, count).first;
    } else {
      std::vector<float> scratch;
      for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> mask = outcome.mask(k, scratch);
        for (std::size_t i = 0; i < count; ++i) guide[i] += lumas[k][i] * mask[i];
      }
    }
    const algo::dff::DffParams options{1, 1, 3, 3, 0.0001f, 3.0f, 0.04f, 1.0f, 1.0f};
    const algo::dff::DffResult depth = algo::dff::depth_from_focus(lumas, guide, aw, ah, options);
    std::vector<float> pixels(count * ch);
    const float span = static_cast<float>(n - 1);
    for (std::size_t i = 0; i < count; ++i) {
      const float g = std::clamp(depth.depth[i] / span, 0.0f, 1.0f);
      raster::from_rgba_into(format, raster::Rgba{g, g, g, 1}, std::span(pixels).subspan(i * ch, ch));
    }
    outcome.depth = std::move(pixels);
  }

  std::optional<doc::LayerId> blended_id, depth_id;
  auto done = session.edit(
      "Auto-Blend Layers", [&](doc::Document& doc, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        for (std::size_t k = 0; k < n; ++k) {
          doc::Layer* layer = doc.layer_mut(ids[k]);
          if (!layer) return fail(EngineError::no_such_layer(ids[k]));
          doc::LayerMask mask = doc::LayerMask::hide_all();
          if (k < outcome.seam_masks.size()) {
            mask.surface = std::move(outcome.seam_masks[k]);
          } else {
            if (auto written = outcome.write_mask(mask.surface, area, k); !written) return fail(std::move(written.error()));
          }
          layer->mask = std::move(mask);
        }
        doc::LayerId anchor = ids.back();
        const auto add = [&](std::string_view prefix, const auto& write, bool visible) {
          doc::Layer layer = doc::Layer::raster(doc.next_layer_name(prefix), format);
          layer.visible = visible;
          raster::Surface& surface = *layer.content.raster();
          write(surface);
          surface.prune();
          anchor = doc.insert_above(anchor, std::move(layer));
          return anchor;
        };
        if (outcome.depth)
          depth_id = add(
              "Depth", [&](raster::Surface& surface) { surface.write_region(area, *outcome.depth); }, false);
        EngineResult<void> fused_written;
        if (outcome.fused)
          blended_id = add(
              "Blended", [&](raster::Surface& surface) { fused_written = outcome.write_fused(surface, area, ch); }, true);
        if (!fused_written) return fail(std::move(fused_written.error()));
        if (outcome.fused_surface) {
          doc::Layer layer = doc::Layer::raster(doc.next_layer_name("Blended"), format);
          *layer.content.raster() = std::move(*outcome.fused_surface);
          blended_id = anchor = doc.insert_above(anchor, std::move(layer));
        }
        if (outcome.composite) {
          doc::Layer layer = doc::Layer::raster(doc.next_layer_name("Blended"), format);
          *layer.content.raster() = std::move(*outcome.composite);
          blended_id = anchor = doc.insert_above(anchor, std::move(layer));
        }
        if (blended_id) active = blended_id;
        else if (depth_id) active = depth_id;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  Value layers = Value::array();
  for (const doc::LayerId id : ids) layers.push_back(id.value);
  return Value{{"blended", blended_id ? Value(blended_id->value) : Value(nullptr)},
               {"depth", depth_id ? Value(depth_id->value) : Value(nullptr)},
               {"layers", std::move(layers)},
               {"method", s->stack ? "stack" : "panorama"}};
}

}  // namespace ostrel::cmds::align_cmds
