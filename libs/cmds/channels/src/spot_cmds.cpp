/*
 * Adds spot channels to a document, and prints one into the image, leaving a single flattened
 * layer. Both commands do their document changes inside a session edit and adjust the channel view
 * only after that edit has succeeded. A merge settles which channel is meant, copies its ink,
 * solidity and coverage, removes the channel, renders what is left part by part, and inks the
 * rendered rows on the way into the new layer. The old layers have to survive until that rendering
 * is finished, because the composite is made from them.
 */
#include "spot_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "alpha_cmds.hpp"
#include "channel_cmds.hpp"
#include "channel_sources.hpp"
#include "channel_tiles.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::spot_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using engine::DocState;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::ChannelTargetKind;
using geom::Rect;

constexpr std::string_view MERGE_SPOT = "channel.mergeSpot";

EngineResult<Value> new_spot(Session& session, const Value& params) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Red is the ink when no colour is given. The alpha of a given colour is dropped: the ink is
  // stored with alpha 1.
  color::Color ink{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  if (engine::params::member(params, "color")) {
    const engine::params::ColorValue c = engine::params::color_param(params, "color", {1, 0, 0, 1});
    ink = color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0}, 1};
  }
  float solidity = 0.0f;
  // Given as a percentage and stored as 0 to 1, with values out of range clamped: 35 becomes 0.35
  // and 150 becomes 1. A missing or non-numeric value gives 0, a purely multiplying ink.
  if (const Value* v = engine::params::member(params, "solidity"); v && v->is_number())
    solidity = static_cast<float>(std::clamp(v->get<double>(), 0.0, 100.0) / 100.0);
  const Value* name_value = engine::params::member(params, "name");
  const std::optional<std::string> name =
      name_value && name_value->is_string() ? std::optional(name_value->get<std::string>()) : std::nullopt;
  const Value* from_value = engine::params::member(params, "fromSelection");
  // The selection is used unless the caller passes the boolean false. With no selection in the
  // document the channel starts out as an empty surface.
  const bool from_selection = from_value && from_value->is_boolean() ? from_value->get<bool>() : true;

  std::size_t position = 0;
  auto done = session.edit("New Spot Channel", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const color::PixelFormat format{color::ColorMode::Grayscale, document.depth, false};
    doc::AlphaChannel channel;
    if (from_selection && document.selection) {
      const Rect canvas = channel_cmds::canvas_of(document);
      if (auto room = channel_cmds::admit_parts(canvas, 2 * sizeof(float),
                                                engine::allocation::surface_bytes(canvas, format), "New Spot Channel");
          !room)
        return room;
      channel.surface = channel_cmds::selection_surface(&*document.selection, canvas, format);
    } else {
      channel.surface = raster::Surface(format);
    }
    channel.name = name ? *name : alpha_cmds::next_alpha_name(document, "Spot Color");
    channel.spot = std::pair{ink, solidity};
    // The size before the push is the index of the new channel. It is kept outside the lambda
    // because the view update and the returned value need it after the edit.
    position = document.channels.size();
    document.channels.push_back(std::move(channel));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // The new ink is shown; what the panel targets stays.
  DocState& state = *session.active_doc();
  state.view.set_alpha_visible(position, true);
  engine::channel_view::fix_view(state);
  state.view_changed();
  return Value{{"channel", position}};
}

// Where the flattened result is stored: the mode a layer of the document holds its pixels in.
color::ColorMode storage_mode(color::ColorMode mode) {
  // Modes not named here, Multichannel among them, fall through to RGB storage.
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Grayscale:
    case color::ColorMode::Duotone:
      return color::ColorMode::Grayscale;
    case color::ColorMode::Cmyk:
    case color::ColorMode::Lab:
      return mode;
    default:
      return color::ColorMode::Rgb;
  }
}

// Lays the ink over the composite where the channel covers it: solidity 0 multiplies the image
// colour by the ink, solidity 1 replaces it, and the coverage mixes the inked colour with the
// unchanged one. The composite's alpha plays no part: the result is opaque.
void ink_row(std::span<raster::Rgba> row, std::span<const float> coverage, const std::array<float, 3>& ink,
             float solidity) {
  // With an image value of 0.8, an ink of 0.5 and solidity 0, the inked value is 0.8 * 0.5 = 0.4,
  // and a coverage of 0.5 moves the pixel halfway, to 0.6. With solidity 1 the inked value is 0.5
  // and the pixel ends at 0.65.
  for (std::size_t i = 0; i < row.size(); ++i) {
    const float c = coverage[i];
    // Limits coverage to 0 to 1. Written as a test for greater than zero, it also turns a NaN into
    // 0, which leaves the colour unchanged.
    const float v = c > 0.0f ? std::min(c, 1.0f) : 0.0f;
    raster::Rgba& p = row[i];
    for (int k = 0; k < 3; ++k) {
      const float inked = solidity * ink[k] + (1.0f - solidity) * p[k] * ink[k];
      p[k] = p[k] + v * (inked - p[k]);
    }
    p[3] = 1.0f;
  }
}

// The document's composite with the spot ink printed into it, as the pixels of `out` over the
// canvas, a part of it at a time and tile by tile on the pool.
EngineResult<void> print_spot(const doc::Document& document, const raster::Surface& coverage,
                              const std::array<float, 3>& ink, float solidity, raster::Surface& out) {
  const Rect canvas = channel_cmds::canvas_of(document);
  if (canvas.is_empty()) return {};
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  const engine::pixels::CmykSpaceRef space = engine::pixels::cmyk_space_of(document);
  const color::PixelFormat format = out.format();
  // Kept across the parts and rendered into anew for each. The tile jobs of a part just read it,
  // and the run over those tiles comes before the next render.
  compose::Buffer band;
  for (const Rect& part : channel_cmds::parts_of(canvas)) {
    if (auto rendered = compose::render_tiled_into(document, part, 256, ctx, band); !rendered)
      return fail(EngineError::failed(rendered.error().message()));
    auto positions = raster::tile_driver::positions(part);
    if (!positions) return fail(engine::allocation::error("merging a spot channel"));
    const raster::tile_driver::Source source(out);
    auto ran = raster::tile_driver::run(out, *positions, [&](const raster::tile_driver::Position& at) {
      return raster::tile_driver::edit_samples(source, at, [&](std::span<float> samples) {
        // A CMYK result is stored through the document's own CMYK space, as the render reads it.
        const color::convert::Restore cmyk(space);
        const auto width = static_cast<std::size_t>(at.rect.width());
        // The row buffers belong to one tile's call, so jobs running side by side do not share
        // them.
        std::vector<raster::Rgba> row(width);
        std::vector<float> cover(width);
        const std::size_t stride = format.channels();
        for (std::int32_t py = at.rect.y0; py < at.rect.y1; ++py) {
          // The band starts at the corner of the part, not of the canvas, so both coordinates are
          // made relative to it. With a part starting at (0, 256), a band 1000 wide and a tile row
          // at y 300 from x 256, the offset is 44 * 1000 + 256 = 44256.
          const auto from = band.pixels.begin() +
                            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(py - part.y0) * band.width() +
                                                        static_cast<std::size_t>(at.rect.x0 - part.x0));
          std::copy_n(from, width, row.begin());
          coverage.sample_row_strided(py, at.rect.x0, 1, 0, cover);
          ink_row(row, cover, ink, solidity);
          // The inking is done in RGB and the row converted to the layer's format afterwards. The
          // target slice is counted from the tile's own top row, width * stride samples per row.
          raster::from_rgba_row(format, row,
                                samples.subspan(static_cast<std::size_t>(py - at.rect.y0) * width * stride, width * stride));
        }
        return true;
      });
    });
    if (!ran) return fail(channel_cmds::pass_stopped(ran.error()));
  }
  out.prune();
  return {};
}

// The channel is chosen in three steps: the `channel` parameter, then the alpha channel targeted
// in the view, then the first spot channel in the document. A targeted channel without an ink is
// refused and does not lead on to the third step.
EngineResult<Value> merge_spot(Session& session, const Value& params) {
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& current = state->document();
  std::size_t index = 0;
  if (engine::params::member(params, "channel")) {
    auto found = channel_cmds::alpha_index(current, params, MERGE_SPOT);
    if (!found) return fail(std::move(found.error()));
    index = *found;
  } else if (state->view.target.kind == ChannelTargetKind::Alpha && state->view.target.index < current.channels.size()) {
    index = static_cast<std::size_t>(state->view.target.index);
  } else {
    const auto spot = std::ranges::find_if(current.channels, [](const doc::AlphaChannel& c) { return c.spot.has_value(); });
    if (spot == current.channels.end()) return fail(bad(MERGE_SPOT, "no spot channel"));
    index = static_cast<std::size_t>(spot - current.channels.begin());
  }
  if (!current.channels[index].spot) return fail(bad(MERGE_SPOT, "not a spot channel"));
  // Ink and solidity are copied out here because the edit erases the channel that holds them.
  const std::array<float, 3> ink = current.channels[index].spot->first.to_rgb();
  const float solidity = current.channels[index].spot->second;

  auto done = session.edit("Merge Spot Channel", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    // A copy, not a reference: the erase below destroys the channel this surface comes from, and
    // print_spot still reads the coverage afterwards.
    const raster::Surface coverage = document.channels[index].surface;
    // Taken out before the composite is made: a Multichannel document prints its channels as
    // inks, and this one must be printed once, by the merge.
    document.channels.erase(document.channels.begin() + static_cast<std::ptrdiff_t>(index));
    const color::PixelFormat stored{storage_mode(document.mode), document.depth, true};
    // The composite of a part of the canvas is rendered and printed into the new layer's tiles.
    const Rect canvas = channel_cmds::canvas_of(document);
    if (auto room = channel_cmds::admit_parts(canvas, 0, engine::allocation::surface_bytes(canvas, stored),
                                              "Merge Spot Channel");
        !room)
      return room;
    doc::Layer layer = doc::Layer::raster("Background", stored);
    layer.locks.transparency = true;
    layer.locks.position = true;
    if (auto printed = print_spot(document, coverage, ink, solidity, *layer.content.raster()); !printed)
      return fail(std::move(printed.error()));
    // The layer that was active disappears with the clear below, so the active id is moved to the
    // new one. The id is read before the layer is moved into the document.
    active = layer.id;
    document.layers.clear();
    document.layers.push_back(std::move(layer));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  state = session.active_doc();
  engine::channel_view::ChannelView& view = state->view;
  // The stored view no longer fits the document: channels after the removed one have moved down by
  // one, and the old layers are gone. It goes back to its defaults before fix_view checks it
  // against the new state.
  view.target = {};
  view.color_hidden.clear();
  view.alpha_visible.clear();
  view.mask_view.reset();
  view.quick_mask_hidden = false;
  engine::channel_view::fix_view(*state);
  state->view_changed();
  return Value();
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("channel.newSpot", engine::commands::has_doc, new_spot);
  in.bind("channel.mergeSpot", channel_cmds::has_spot, merge_spot)
      .own_words("channel.mergeSpot", {"channel"});
}

}  // namespace ostrel::cmds::spot_cmds
