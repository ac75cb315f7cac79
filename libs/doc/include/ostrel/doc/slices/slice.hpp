#pragma once
// The document's stored web slices: the ones the user drew and the ones that follow a layer's
// bounds. Auto slices are never stored; they are generated from these whenever the full set is
// needed (auto_slices.hpp, resolve.hpp). Plain values: copies are deep, equality is field by field.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc::slices {

enum class SliceOrigin : unsigned char { Auto, Layer, User };
enum class SliceKind : unsigned char { Image, NoImage, Table };

struct Slice {
  std::uint32_t id = 0;  // resolve() finds the slice again by it
  std::uint32_t groupId = 0;
  SliceOrigin origin = SliceOrigin::User;
  std::optional<LayerId> layer;  // the layer a layer-based slice follows
  std::string name;              // empty: a generated name is shown
  geom::Rect rect;               // document pixels, may lie partly or wholly off the canvas
  SliceKind kind = SliceKind::Image;
  std::string url;
  std::string target;
  std::string message;
  std::string alt;
  bool cellTextIsHtml = false;
  std::string cellText;
  std::uint32_t horizontalAlign = 0;
  std::uint32_t verticalAlign = 0;
  std::optional<std::array<std::uint8_t, 4>> background;  // alpha, red, green, blue
  std::array<std::int32_t, 4> outsets{0, 0, 0, 0};        // left, top, right, bottom

  friend bool operator==(const Slice&, const Slice&) = default;
};

struct Slices {
  std::string groupName;  // empty: none given
  std::vector<Slice> list;

  friend bool operator==(const Slices&, const Slices&) = default;
};

}  // namespace ostrel::doc::slices

template <>
struct ostrel::base::EnumNames<ostrel::doc::slices::SliceOrigin> {
  static constexpr std::array<std::string_view, 3> names{"auto", "layer", "user"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::slices::SliceKind> {
  static constexpr std::array<std::string_view, 3> names{"image", "noImage", "table"};
};
