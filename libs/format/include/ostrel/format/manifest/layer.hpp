#pragma once
// The manifest form of a layer (LayerM) and of its content (ContentM). The two are declared together
// because a group's content holds its child layers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/advanced_blending.hpp"
#include "ostrel/doc/artboard.hpp"
#include "ostrel/doc/blend_if.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/label_color.hpp"
#include "ostrel/doc/locks.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/doc/stack_mode.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/doc/text/text_run.hpp"
#include "ostrel/doc/text/text_shape.hpp"
#include "ostrel/doc/text/text_warp.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/format/manifest/effects.hpp"
#include "ostrel/format/manifest/fill_cache.hpp"
#include "ostrel/format/manifest/mask.hpp"
#include "ostrel/format/manifest/smart_source.hpp"
#include "ostrel/format/manifest/surface.hpp"
#include "ostrel/format/manifest/video.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp.hpp"

namespace ostrel::format::manifest {

struct LayerM;

// ---- content, one struct per kind ("kind" in the JSON form) ----

struct RasterM {
  SurfaceM surface;
  friend bool operator==(const RasterM&, const RasterM&) = default;
};

struct GroupM {
  std::vector<LayerM> children;  // index 0 the bottom child
  bool expanded = false;
  std::optional<doc::Artboard> artboard;
  friend bool operator==(const GroupM&, const GroupM&) = default;
};

struct AdjustmentM {
  doc::adjust::Adjustment adjustment;
  friend bool operator==(const AdjustmentM&, const AdjustmentM&) = default;
};

struct FillM {
  doc::Fill fill;
  friend bool operator==(const FillM&, const FillM&) = default;
};

struct TextM {
  std::string text;
  std::string font_family;
  float size_pt = 0;
  color::Color color;
  geom::Affine transform;
  std::optional<SurfaceM> cache;
  std::optional<std::string> psd_raw;  // blob hash
  std::vector<doc::text::TextRun> runs;
  std::vector<doc::text::ParagraphRun> paragraphs;
  doc::text::TextShape shape;
  doc::text::Orientation orientation = doc::text::Orientation::Horizontal;
  doc::text::AntiAlias antialias = doc::text::AntiAlias::Smooth;
  std::optional<doc::text::TextWarp> warp;
  friend bool operator==(const TextM&, const TextM&) = default;
};

struct ShapeM {
  std::optional<doc::Fill> fill;
  std::optional<SurfaceM> cache;
  std::optional<std::string> psd_raw;  // blob hash
  doc::vector::Path path;
  std::optional<doc::vector::ShapeStroke> stroke;
  std::optional<doc::vector::LiveShape> live;
  friend bool operator==(const ShapeM&, const ShapeM&) = default;
};

struct SmartM {
  std::optional<std::uint64_t> contents_id;
  SmartSourceM source;
  geom::Affine transform;
  std::vector<doc::SmartFilter> smart_filters;  // bottom first
  std::optional<SurfaceM> cache;
  std::optional<std::string> psd_raw;  // blob hash
  bool filters_enabled = true;
  std::optional<MaskM> filter_mask;
  std::optional<geom::Warp> warp;
  std::optional<doc::StackMode> stack_mode;
  std::optional<std::array<double, 9>> perspective;  // 3 × 3, row-major
  friend bool operator==(const SmartM&, const SmartM&) = default;
};

// Variants in this order: raster, group, adjustment, fill, text, shape, smart.
using ContentM = std::variant<RasterM, GroupM, AdjustmentM, FillM, TextM, ShapeM, SmartM>;

// ---- the layer ----

// A raw Photoshop layer block: its key as eight hexadecimal digits and the blob hash of its data.
using PsdBlockRef = std::pair<std::string, std::string>;

struct LayerM {
  std::uint64_t id = 0;
  std::string name;
  bool visible = true;
  doc::Locks locks;
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;
  float fill_opacity = 1;
  bool clipped = false;
  std::optional<MaskM> mask;
  std::optional<doc::vector::VectorMask> vector_mask;
  EffectsM effects;
  doc::LabelColor label = doc::LabelColor::None;
  ContentM content;
  std::vector<PsdBlockRef> psd_blocks;
  std::optional<std::uint32_t> psd_id;
  std::optional<FillCacheM> fill_cache;
  std::optional<std::uint64_t> link_group;
  std::uint32_t excluded_channels = 0;  // bit i excludes channel i from blending
  doc::BlendIf blend_if;
  doc::AdvancedBlending advanced;
  std::optional<VideoDataM> video;

  friend bool operator==(const LayerM&, const LayerM&) = default;
};

}  // namespace ostrel::format::manifest
