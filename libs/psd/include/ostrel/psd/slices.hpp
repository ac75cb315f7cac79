#pragma once
// The slices image resource (1050): web slices of a document. Versions 6 (binary records, with an
// optional descriptor of outsets), 7 and 8 (one descriptor) are read; version 6 is written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd::slices {

struct SliceRecord {
  std::uint32_t id = 0;
  std::uint32_t group_id = 0;
  std::uint32_t origin = 0;  // 0 auto-generated, 1 layer-generated, 2 user-generated
  std::optional<std::uint32_t> layer_id;
  std::string name;
  std::uint32_t slice_type = 0;          // 0 no image, 1 image, 2 table
  std::array<std::int32_t, 4> bounds{};  // left, top, right, bottom
  std::string url;
  std::string target;
  std::string message;
  std::string alt_tag;
  bool cell_text_is_html = false;
  std::string cell_text;
  std::uint32_t horizontal_alignment = 0;
  std::uint32_t vertical_alignment = 0;
  std::array<std::uint8_t, 4> color{};    // alpha, red, green, blue
  std::array<std::int32_t, 4> outsets{};  // top, left, bottom, right
  friend bool operator==(const SliceRecord&, const SliceRecord&) = default;
};

struct SlicesResource {
  std::uint32_t version = 6;
  std::array<std::int32_t, 4> bounds{};  // top, left, bottom, right
  std::string group_name;
  std::vector<SliceRecord> slices;

  static Result<SlicesResource> from_bytes(ByteView bytes);
  Bytes to_bytes() const;
  friend bool operator==(const SlicesResource&, const SlicesResource&) = default;
};

SliceRecord slice_from_descriptor(const std::vector<descriptor::Item>& items);

// Lookups in a descriptor's items: the first item whose key bytes are the text.
std::optional<std::uint32_t> d_u32(const std::vector<descriptor::Item>& items, std::string_view key);
std::optional<std::string> d_enum(const std::vector<descriptor::Item>& items, std::string_view key);
std::optional<std::array<std::int32_t, 4>> d_bounds(const std::vector<descriptor::Item>& items);

}  // namespace ostrel::psd::slices
