#pragma once
// What a layer is: one of seven kinds. A group owns its children. Include layer.hpp to use it:
// a group's children are layers.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/artboard.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct Layer;

struct GroupContent {
  std::vector<Layer> children;       // index 0 is the bottom
  bool expanded = false;             // shown open in the layers list
  std::optional<Artboard> artboard;  // present when the group is an artboard

  friend bool operator==(const GroupContent&, const GroupContent&) = default;
};

// The kinds in variant order; their names are the tags of the native manifest ("raster").
enum class LayerKind : std::uint8_t { Raster, Group, Adjustment, Fill, Text, Shape, Smart };

// Variants in this order: Raster (the layer's pixels), Group, Adjustment, Fill, Text, Shape, Smart.
class LayerContent {
 public:
  using Variant = std::variant<raster::Surface, GroupContent, adjust::Adjustment, Fill, TextLayer,
                               vector::ShapeLayer, SmartObject>;

  // Defined beside Layer, which a group's children need complete.
  LayerContent(raster::Surface pixels);         // NOLINT: each kind is a content
  LayerContent(GroupContent group);             // NOLINT
  LayerContent(adjust::Adjustment adjustment);  // NOLINT
  LayerContent(Fill fill);                      // NOLINT
  LayerContent(TextLayer text);                 // NOLINT
  LayerContent(vector::ShapeLayer shape);       // NOLINT
  LayerContent(SmartObject smart);              // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  LayerKind kind() const noexcept { return static_cast<LayerKind>(v_.index()); }

  const raster::Surface* raster() const noexcept { return std::get_if<raster::Surface>(&v_); }
  raster::Surface* raster() noexcept { return std::get_if<raster::Surface>(&v_); }
  const GroupContent* group() const noexcept { return std::get_if<GroupContent>(&v_); }
  GroupContent* group() noexcept { return std::get_if<GroupContent>(&v_); }
  const adjust::Adjustment* adjustment() const noexcept { return std::get_if<adjust::Adjustment>(&v_); }
  adjust::Adjustment* adjustment() noexcept { return std::get_if<adjust::Adjustment>(&v_); }
  const Fill* fill() const noexcept { return std::get_if<Fill>(&v_); }
  Fill* fill() noexcept { return std::get_if<Fill>(&v_); }
  const TextLayer* text() const noexcept { return std::get_if<TextLayer>(&v_); }
  TextLayer* text() noexcept { return std::get_if<TextLayer>(&v_); }
  const vector::ShapeLayer* shape() const noexcept { return std::get_if<vector::ShapeLayer>(&v_); }
  vector::ShapeLayer* shape() noexcept { return std::get_if<vector::ShapeLayer>(&v_); }
  const SmartObject* smart() const noexcept { return std::get_if<SmartObject>(&v_); }
  SmartObject* smart() noexcept { return std::get_if<SmartObject>(&v_); }

  friend bool operator==(const LayerContent&, const LayerContent&) = default;

 private:
  Variant v_;
};

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::LayerKind> {
  static constexpr std::array<std::string_view, 7> names{"raster", "group", "adjustment", "fill",
                                                         "text",   "shape", "smart"};
};
