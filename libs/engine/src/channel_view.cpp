/*
 * Keeps a document's channel view valid and confines an edit to one colour channel. The view
 * records colour channels as hidden and alpha channels as visible, and an index past the end of a
 * list has the default, so empty lists show all colours and no alphas. fix_view brings the lists,
 * the edit target and the mask view back in line with the document. restrict_to_color compares a
 * layer before and after an edit and restores the other channels tile by tile.
 */
#include "ostrel/engine/channel_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "ostrel/base/json.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "restrict_to_color.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::engine::channel_view {
namespace {

using base::json::Value;

// A JSON integer that is not negative (never a float, however integral).
std::optional<std::uint64_t> unsigned_integer(const Value& v) {
  // JSON integers can be held as signed or unsigned, so both are tried: 3 passes either way, while
  // -1 and 3.0 give nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// Grows the list only up to `i`, and the entries added before it mean not hidden. Hiding channel 2
// on an empty list gives {false, false, true}.
void ChannelView::set_color_visible(std::size_t i, bool visible) {
  if (color_hidden.size() < i + 1) color_hidden.resize(i + 1, false);
  color_hidden[i] = !visible;
}

void ChannelView::set_alpha_visible(std::size_t i, bool visible) {
  if (alpha_visible.size() < i + 1) alpha_visible.resize(i + 1, false);
  alpha_visible[i] = visible;
}

std::size_t color_channel_count(color::ColorMode mode) noexcept {
  return color::channels(mode);
}

// Input it does not recognise gives the default target, not an error: a missing member, an unknown
// string, a channel of -1. A target of {"channel": 2} gives Alpha with index 2, which is not
// checked against the document here.
EditTarget target_of(const Value& params) {
  if (!params.is_object()) return {};
  const Value* it = engine::params::member(params, "target");
  if (!it) return {};
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s == "mask") return {EditTarget::Kind::Mask, 0};
    if (s == "quickMask") return {EditTarget::Kind::QuickMask, 0};
    return {};
  }
  if (it->is_object()) {
    const auto channel = it->find("channel");
    if (channel != it->end()) {
      if (const auto n = unsigned_integer(*channel)) return {EditTarget::Kind::Alpha, *n};
    }
  }
  return {};
}

void fix_view(DocState& state) {
  const doc::Document& document = state.document();
  ChannelView& view = state.view;
  const std::size_t colors = color_channel_count(document.mode);
  const std::size_t alphas = document.channels.size();

  // The lists are only ever cut, never padded, because missing entries already have a meaning.
  if (view.alpha_visible.size() > alphas) view.alpha_visible.resize(alphas);
  if (view.color_hidden.size() > colors) view.color_hidden.resize(colors);

  const doc::Layer* active = state.active ? document.layer(*state.active) : nullptr;
  bool target_gone = false;
  switch (view.target.kind) {
    case ChannelTargetKind::Composite:
      break;
    case ChannelTargetKind::Color:
      // In a mode with a single colour channel, a colour target is dropped even when its index is
      // valid.
      target_gone = view.target.index >= colors || colors == 1;
      break;
    case ChannelTargetKind::Alpha:
      target_gone = view.target.index >= alphas;
      break;
    case ChannelTargetKind::LayerMask:
      // Mask targets refer to the active layer, so they end when no layer is active or it has no
      // such mask.
      target_gone = !active || !active->mask;
      break;
    case ChannelTargetKind::VectorMask:
      target_gone = !active || !active->vector_mask;
      break;
  }
  if (target_gone) view.target = ChannelTarget{};

  // The mask view lasts only while its layer is the active one and still has a mask.
  if (view.mask_view && !(active && view.mask_view->layer == active->id && active->mask))
    view.mask_view.reset();

  const bool alpha_shown = std::ranges::any_of(view.alpha_visible, [](bool b) { return b; });
  const bool quick_mask_shown = document.quick_mask && !view.quick_mask_hidden;
  bool color_shown = false;
  for (std::size_t i = 0; i < colors; ++i) {
    if (i >= view.color_hidden.size() || !view.color_hidden[i]) color_shown = true;
  }
  const doc::Layer* mask_layer = view.mask_view ? document.layer(view.mask_view->layer) : active;
  const bool mask_shown = mask_layer && mask_layer->mask;
  // With nothing left to show, all colour channels are made visible again. In RGB, {true, true,
  // true} with no alpha, quick mask or layer mask becomes an empty list.
  if (!alpha_shown && !quick_mask_shown && !color_shown && !mask_shown) view.color_hidden.clear();
}

namespace {

// One sample of every pixel of a tile, its size fixed so that the copy is a move, not a call.
template <std::size_t N>
void copy_sample(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixel_bytes) {
  for (std::size_t k = 0; k < raster::TILE_PIXELS; ++k) std::memcpy(dst + k * pixel_bytes, src + k * pixel_bytes, N);
}

}  // namespace

// Leaves `after` alone when either side has no pixels for the layer or the formats differ, since
// the byte copy below needs equal layouts.
void restrict_to_color(const doc::Document& before, doc::Document& after, doc::LayerId layer_id,
                       std::size_t channel) {
  const doc::Layer* old_layer = before.layer(layer_id);
  const raster::Surface* old_pixels = old_layer ? old_layer->surface() : nullptr;
  if (!old_pixels) return;
  doc::Layer* new_layer = after.layer_mut(layer_id);
  raster::Surface* new_pixels = new_layer ? new_layer->content.raster() : nullptr;
  if (!new_pixels || new_pixels->format() != old_pixels->format()) return;

  std::vector<geom::TileCoord> repair;
  // Tiles the edit did not replace compare equal and are skipped, so the work grows with the
  // edited area.
  for (const auto& [coord, tile] : new_pixels->tiles()) {
    const auto it = old_pixels->tiles().find(coord);
    if (it == old_pixels->tiles().end() || it->second != tile) repair.push_back(coord);
  }
  // Tiles the edit removed are repaired too, or the other channels would be lost with them.
  for (const auto& [coord, tile] : old_pixels->tiles()) {
    if (!new_pixels->tiles().contains(coord)) repair.push_back(coord);
  }

  // Same format on both sides, so the samples move as bytes: every sample of the tile before,
  // with channel `channel` taken from the tile after.
  const color::PixelFormat format = new_pixels->format();
  const std::size_t pixel_bytes = format.bytes_per_pixel();
  const std::size_t sample_bytes = color::bytes(format.sample);
  // With 16-bit RGBA and channel 1, a sample is 2 bytes, a pixel 8 and the offset 2, so bytes 2
  // and 3 of every 8 come from the edited tile.
  const std::size_t offset = channel * sample_bytes;
  // An index beyond the format's channels copies nothing, so the repaired tiles return to their
  // old content.
  const bool keeps_channel = channel < format.channels();
  const raster::tile_driver::Source before_tiles(*old_pixels);
  const raster::tile_driver::Source after_tiles(*new_pixels);
  auto repair_tile = [&](const raster::tile_driver::Position& p) {
    // Starts from a copy of the old tile, which restores alpha and the other colours. The list
    // includes coordinates that one surface lacks, so both lookups rely on the Source supplying a
    // tile there.
    auto out = std::make_shared<raster::Tile>(*before_tiles.at(p.coord));
    if (keeps_channel) {
      std::uint8_t* dst = out->data.data() + offset;
      const std::uint8_t* src = after_tiles.at(p.coord)->data.data() + offset;
      switch (sample_bytes) {
        case 1:
          copy_sample<1>(dst, src, pixel_bytes);
          break;
        case 2:
          copy_sample<2>(dst, src, pixel_bytes);
          break;
        case 4:
          copy_sample<4>(dst, src, pixel_bytes);
          break;
        default:
          for (std::size_t k = 0; k < raster::TILE_PIXELS; ++k)
            std::copy_n(src + k * pixel_bytes, sample_bytes, dst + k * pixel_bytes);
      }
    }
    return raster::tile_driver::Result::put(std::move(out));
  };
  // The kernels only read the surface; the driver writes their tiles into it once they are all done.
  const auto positions = raster::tile_driver::whole_tiles(repair);
  if (!raster::tile_driver::run(*new_pixels, positions, repair_tile, {.prune = true})) throw std::bad_alloc();
}

}  // namespace ostrel::engine::channel_view
