/*
 * Copies one sample of a layer, an alpha channel or a mask into a grey-plus-alpha clip, and blends
 * a clip back into one colour channel. Copying turns the panel's target into a source surface and
 * a sample index, and grey_clip then walks the area tile by tile. The finished clip is moved into
 * session.clipboard last, so a failed copy keeps the old contents. Pasting reads that clipboard,
 * shifts it into canvas coordinates and then changes the layer inside one session.edit call.
 */
#include "channel_clip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::channel_clip {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::ChannelTargetKind;
using geom::Rect;
namespace tiles = raster::tile_driver;

constexpr std::string_view EMPTY_AREA = "Could not copy: the selected area is empty";

EngineError pass_stopped(const tiles::Stop& stop) {
  // Nothing cancels these passes; a cancellation would leave the document as an allocation failure does.
  const auto* oom = std::get_if<raster::AllocationError>(&stop);
  return EngineError::failed(
      fmt::format("not enough memory for this operation ({}); the document was not changed",
                  oom ? oom->message() : std::string("cancelled")));
}

}  // namespace

// The area is settled first, then a tile pass fills the pixels, and the bounds are measured on the
// result. Storing the clip is left to the caller, which may also replace the grey sample space set
// here, as copy_sample does.
EngineResult<engine::Clip> grey_clip(const doc::Document& document, const raster::Surface& source,
                                     std::size_t index, color::SampleType depth,
                                     std::string_view out_of_memory) {
  const Rect canvas = edit_cmds::canvas_of(document);
  const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
  // The selection may reach past the canvas, so it is cut to it: content from x = -20 to 300 on a
  // canvas 200 wide gives 0 to 200. Without a selection the whole canvas is taken, not the
  // source's own content.
  const Rect region = selection ? selection->content_bounds().intersect(canvas) : canvas;
  if (region.is_empty()) return fail(EngineError::failed(std::string(EMPTY_AREA)));
  // The text comes in at run time, so fmt can't check it while compiling: it must hold no more
  // than one plain {} placeholder, or formatting throws.
  const auto stopped = [&](const tiles::Stop& stop) {
    const auto* oom = std::get_if<raster::AllocationError>(&stop);
    return EngineError::failed(
        fmt::format(fmt::runtime(out_of_memory), oom ? oom->message() : std::string("cancelled")));
  };
  raster::Surface pixels(color::PixelFormat{color::ColorMode::Grayscale, depth, true});
  auto positions = tiles::positions(region);
  if (!positions) return fail(stopped(positions.error()));
  const tiles::Source blank(pixels);
  auto made = tiles::run(pixels, *positions,
                         [&](const tiles::Position& at) {
                           return tiles::edit_samples(blank, at, [&](std::span<float> samples) {
                             const auto width = static_cast<std::size_t>(at.rect.width());
                             std::vector<float> grey(width);
                             std::vector<float> cover(width, 1.0f);
                             for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
                               source.sample_row_strided(y, at.rect.x0, 1, index, grey);
                               if (selection) selection->sample_row_strided(y, at.rect.x0, 1, 0, cover);
                               // Rows are counted from the tile's top, with two samples a pixel:
                               // at width 256, row y0 + 3 starts at 3 * 256 * 2 = 1536, and its
                               // pixel x = 10 has grey at 1556 and coverage at 1557.
                               float* out =
                                   samples.data() + static_cast<std::size_t>(y - at.rect.y0) * width * 2;
                               for (std::size_t x = 0; x < width; ++x) {
                                 out[2 * x] = grey[x];
                                 out[2 * x + 1] = cover[x];
                               }
                             }
                             return true;
                           });
                         },
                         {.prune = true});
  if (!made) return fail(stopped(made.error()));
  // A region with area can still yield no content, so emptiness is tested again on the pixels
  // made.
  const Rect bounds = pixels.content_bounds();
  if (bounds.is_empty()) return fail(EngineError::failed(std::string(EMPTY_AREA)));
  // A mask's or a channel's values are no colours of the document: untagged grey.
  return engine::Clip{document.resolution_dpi,
                      std::move(pixels),
                      bounds,
                      nullptr,
                      document.resolution_given,
                      color::SampleSpace(color::ColorMode::Grayscale, depth, nullptr)};
}

namespace {

EngineResult<Value> copy_sample(Session& session, const doc::Document& document,
                                const raster::Surface& source, std::size_t index) {
  if (index >= source.format().channels())
    return fail(EngineError::failed(fmt::format("no colour channel {} in this layer", index)));
  auto clip = grey_clip(document, source, index, document.depth,
                        "not enough memory for this operation ({}); the document was not changed");
  if (!clip) return fail(std::move(clip.error()));
  // A colour channel holds the document's kind of light: linear in a 32-bit document of it.
  clip->space = doc::sample_space(document).for_mode(color::ColorMode::Grayscale);
  const Rect bounds = clip->bounds;
  session.clipboard = std::move(*clip);
  return Value{{"bounds", {bounds.x0, bounds.y0, bounds.width(), bounds.height()}}, {"channel", index}};
}

// The index is tested before it reaches the vector. An alpha channel is read from sample 0 of its
// own surface, so the reply's "channel" is 0 whichever one was copied.
EngineResult<Value> copy_alpha(Session& session, const doc::Document& document, std::uint64_t index) {
  if (index >= document.channels.size()) {
    return fail(EngineError::failed(
        fmt::format("no alpha channel {} (document has {})", index, document.channels.size())));
  }
  return copy_sample(session, document, document.channels[index].surface, 0);
}

}  // namespace

// Has three outcomes: an error, a value when a channel was copied, and an empty optional that
// tells copy_cmd to go on. No open document gives the empty optional too, which leaves the error
// to the ordinary copy.
EngineResult<std::optional<Value>> copy(Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::optional<Value>{};
  const engine::channel_view::ChannelTarget target = state->view.target;
  const doc::Document& document = state->document();
  EngineResult<Value> done;
  if (target.kind == ChannelTargetKind::Color) {
    const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr;
    if (!layer) return fail(EngineError::failed("no active layer"));
    const raster::Surface* source = layer->surface();
    if (!source) return fail(EngineError::failed("the active layer has no pixels"));
    done = copy_sample(session, document, *source, static_cast<std::size_t>(target.index));
  } else if (target.kind == ChannelTargetKind::Alpha) {
    done = copy_alpha(session, document, target.index);
  } else {
    return std::optional<Value>{};
  }
  if (!done) return fail(std::move(done.error()));
  return std::optional<Value>{std::move(*done)};
}

// The clipboard and layer checks come before session.edit, so those failures open no edit. Inside
// it, the channel index is checked against the layer's real sample count before a pixel is
// touched.
EngineResult<Value> paste(Session& session, const Value& params, std::size_t channel, bool in_place,
                          const raster::Surface* mask, std::string_view label) {
  if (!session.clipboard) return fail(EngineError::failed("the clipboard is empty"));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->active) return fail(EngineError::failed("no active layer"));
  const doc::LayerId layer_id = *state->active;
  const engine::Clip& clip = *session.clipboard;
  const Rect canvas = edit_cmds::canvas_of(state->document());
  const auto [dx, dy] = edit_cmds::paste_offset(clip, canvas, params, in_place);
  const raster::Surface shifted = edit_cmds::shifted(clip.pixels, dx, dy);
  // The content is moved first and then cut to the canvas; a paste that lands wholly outside
  // leaves this empty, and the blend is skipped.
  const Rect region = shifted.content_bounds().intersect(canvas);

  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        auto surface = engine::paint_target::paint_surface(document, layer_id, Value());
        if (!surface) return fail(std::move(surface.error()));
        raster::Surface& pixels = **surface;
        const std::size_t stride = pixels.format().channels();
        if (channel >= stride)
          return fail(EngineError::failed(fmt::format("no colour channel {} in this layer", channel)));
        if (!region.is_empty()) {
          auto positions = tiles::positions(region);
          if (!positions) return fail(pass_stopped(positions.error()));
          const tiles::Source source(pixels);
          auto ran = tiles::run(
              pixels, *positions,
              [&](const tiles::Position& at) {
                return tiles::edit_samples(source, at, [&](std::span<float> samples) {
                  const auto width = static_cast<std::size_t>(at.rect.width());
                  std::vector<raster::Rgba> clip_row(width);
                  std::vector<float> cover(width, 1.0f);
                  bool changed = false;
                  for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
                    shifted.read_rgba_into({at.rect.x0, y, at.rect.x1, y + 1}, clip_row);
                    if (mask) mask->sample_row_strided(y, at.rect.x0, 1, 0, cover);
                    float* row = samples.data() + static_cast<std::size_t>(y - at.rect.y0) * width * stride;
                    for (std::size_t x = 0; x < width; ++x) {
                      const raster::Rgba& p = clip_row[x];
                      // Clip alpha and mask multiply: 0.8 under a mask of 0.5 gives 0.4. Without a
                      // mask the cover row keeps its ones.
                      const float a = std::clamp(p[3] * cover[x], 0.0f, 1.0f);
                      // Written as a negation so that a NaN alpha is skipped as well.
                      if (!(a > 0.0f)) continue;
                      // The weights add up to 1, so a pixel with three equal samples keeps its
                      // value, while a colour clip is reduced to its luminosity.
                      const float luminosity = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                      float& v = row[x * stride + channel];
                      // Moves the sample toward the clip by the share a: v = 0.2, luminosity 0.8
                      // and a = 0.5 give 0.5. The pixel's other samples are not written.
                      v += a * (luminosity - v);
                      changed = true;
                    }
                  }
                  return changed;
                });
              },
              {.prune = true});
          if (!ran) return fail(pass_stopped(ran.error()));
        }
        // Runs also when the region was empty, so a paste that changes no pixel still drops the
        // selection.
        document.selection.reset();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"channel", channel}, {"layer", layer_id.value}, {"offset", {dx, dy}}};
}

}  // namespace ostrel::cmds::channel_clip
