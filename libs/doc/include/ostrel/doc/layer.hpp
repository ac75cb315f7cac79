#pragma once
// One entry of a document's layer tree: identity, blending, masks, effects, the round-trip data of
// Photoshop files and the content. A plain value: a copy keeps every id and shares pixel tiles, raw
// byte payloads and the name, so it costs in proportion to the records, never to the pixels, and a
// long name lives once however many undo snapshots hold the layer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/shared_text.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/advanced_blending.hpp"
#include "ostrel/doc/blend_if.hpp"
#include "ostrel/doc/effects_container.hpp"
#include "ostrel/doc/fill_cache.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/label_color.hpp"
#include "ostrel/doc/layer_content.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/doc/locks.hpp"
#include "ostrel/doc/psd_block.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/doc/video.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct Layer {
  LayerId id;
  base::SharedText name;
  bool visible = true;
  Locks locks;
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;       // 0..1
  float fill_opacity = 1;  // 0..1
  bool clipped = false;    // clipped to the layer below
  std::optional<LayerMask> mask;
  std::optional<vector::VectorMask> vector_mask;
  Effects effects;
  LabelColor label = LabelColor::None;
  LayerContent content;
  std::vector<PsdBlock> psd_blocks;  // file order
  std::optional<std::uint32_t> psd_id;
  std::optional<FillCache> fill_cache;
  std::optional<std::uint64_t> link_group;  // layers with the same number are linked
  std::uint32_t excluded_channels = 0;      // bit n excludes colour channel n from blending
  BlendIf blend_if;
  AdvancedBlending advanced;
  std::optional<VideoData> video;

  // A new layer with a fresh id and every other field at its default.
  Layer(std::string name, LayerContent content);
  // The same with a given id, for readers that keep stored ids; draws nothing.
  Layer(LayerId id, std::string name, LayerContent content);

  // A raster layer over an empty surface of the format whose default pixel is all zero bytes.
  static Layer raster(std::string name, const color::PixelFormat& format);

  // The layer's pixels: a raster layer's surface, the rendered cache of a text, shape or smart
  // layer when present; null for groups, adjustments and fills. Never renders.
  const raster::Surface* surface() const noexcept;

  // Fresh ids for the layer and its whole subtree (pre-order, children bottom first) and no
  // Photoshop layer ids. Nothing else changes: names, link groups and smart-object contents ids stay.
  void reassign_ids();
  // A copy with fresh ids throughout (an instance, for a smart object: its contents id stays).
  Layer duplicate() const;

  friend bool operator==(const Layer&, const Layer&) = default;
};

}  // namespace ostrel::doc
