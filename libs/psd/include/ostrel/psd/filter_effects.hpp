#pragma once
// The smart-filter caches of the "FXid" and "FEid" global blocks: per item, the compressed planes
// of one cached image with its rectangle and depth, and optionally one extra plane (the filter
// mask). Read, written back and decoded plane by plane.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/layer.hpp"

namespace ostrel::psd::filter_effects {

inline constexpr std::uint32_t kMaxChannels = 64;

struct EffectsPlane {
  Compression compression = Compression::Raw;
  Bytes data;

  // One plane of `height` rows; RLE row counts are 4 bytes wide whatever the file.
  Result<Bytes> decode(std::uint64_t width, std::uint64_t height, std::uint16_t depth) const;
  friend bool operator==(const EffectsPlane&, const EffectsPlane&) = default;
};

struct FilterEffectsItem {
  std::string id;
  std::uint32_t version = 0;
  Rect rect;
  std::uint32_t depth = 8;
  std::uint32_t max_channels = 0;  // the item has max_channels + 2 slots
  std::vector<std::optional<EffectsPlane>> channels;
  Rect extra_rect;
  std::optional<EffectsPlane> extra;

  // The extra plane decoded, with its rectangle; nothing when there is none or it cannot be decoded.
  std::optional<std::pair<Rect, Bytes>> decoded_mask() const;
  friend bool operator==(const FilterEffectsItem&, const FilterEffectsItem&) = default;
};

struct FilterEffects {
  std::uint32_t version = 3;
  std::vector<FilterEffectsItem> items;

  static Result<FilterEffects> parse(ByteView bytes);
  Bytes to_bytes() const;
  friend bool operator==(const FilterEffects&, const FilterEffects&) = default;
};

Result<EffectsPlane> read_plane(Reader& r);
void write_rect(Bytes& out, const Rect& rect);

}  // namespace ostrel::psd::filter_effects
