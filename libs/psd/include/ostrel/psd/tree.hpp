#pragma once
// The group tree that the section dividers of the layer records describe.

#include <cstddef>
#include <optional>
#include <vector>

namespace ostrel::psd {

struct LayerNode {
  bool group = false;
  // A leaf's record, or the folder record that closes a group (it carries the group's name and settings).
  std::size_t index = 0;
  // The bounding divider that opens a group in file order, when there was one.
  std::optional<std::size_t> divider;
  std::vector<LayerNode> children;  // record order, bottom first

  static LayerNode leaf(std::size_t index) { return LayerNode{false, index, std::nullopt, {}}; }
  static LayerNode make_group(std::optional<std::size_t> divider, std::vector<LayerNode> children, std::size_t index) {
    return LayerNode{true, index, divider, std::move(children)};
  }
  friend bool operator==(const LayerNode&, const LayerNode&) = default;
};

}  // namespace ostrel::psd
