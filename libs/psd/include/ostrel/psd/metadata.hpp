#pragma once
// The metadata settings block ("shmd") of a layer record: keyed items that Photoshop hangs on a
// layer, each with its own data. Items are split and joined here, never interpreted.

#include <array>
#include <cstdint>
#include <vector>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd::metadata {

struct MetadataItem {
  std::array<std::uint8_t, 4> signature{};
  std::array<std::uint8_t, 4> key{};
  bool copy_on_sheet = false;
  std::array<std::uint8_t, 3> padding{};  // kept as read
  Bytes data;
  friend bool operator==(const MetadataItem&, const MetadataItem&) = default;
};

Result<std::vector<MetadataItem>> parse_shmd(ByteView data);
Bytes write_shmd(const std::vector<MetadataItem>& items);

}  // namespace ostrel::psd::metadata
