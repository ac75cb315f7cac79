#pragma once
// Vector outlines as Photoshop path records: a layer's vector mask ('vmsk', 'vsms'), a shape
// layer's outline in the same block, and the document's saved paths. Record coordinates are
// fractions of the canvas; the document's paths are in canvas pixels.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/path.hpp"

namespace ostrel::io::vector_map {

using Bytes = std::vector<std::uint8_t>;
using doc::vector::Path;
using doc::vector::VectorMask;
using Records = std::vector<psd::path::PathRecord>;

Path path_from_records(std::span<const psd::path::PathRecord> records, std::uint32_t width,
                       std::uint32_t height);
Records path_to_records(const Path& path, std::uint32_t width, std::uint32_t height);

// A vector-mask block: the outline and the whole flags word (bit 0 inverted, bit 1 not linked,
// bit 2 disabled); none for data outside the size limits.
std::optional<std::pair<Path, std::uint32_t>> path_from_vmsk(std::span<const std::uint8_t> data,
                                                             std::uint32_t width, std::uint32_t height);
Bytes vmsk_bytes(const Path& path, std::uint32_t flags, std::uint32_t width, std::uint32_t height);
Bytes vector_mask_bytes(const VectorMask& mask, std::uint32_t width, std::uint32_t height);
// True while the block still reads as the mask, outline and switches alike.
bool vector_mask_block_matches(std::span<const std::uint8_t> data, const VectorMask& mask,
                               std::uint32_t width, std::uint32_t height);
// The vector mask a layer gets from a block; none for data outside the size limits.
std::optional<VectorMask> vector_mask_from_block(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height);

// A saved-path image resource.
std::optional<Path> path_from_resource(std::span<const std::uint8_t> data, std::uint32_t width,
                                       std::uint32_t height);

// A shape layer's live-shape settings ('vogk'): rectangles, rounded rectangles, ellipses and lines
// as Photoshop keeps them; none when the block holds another kind, an edited (invalidated or
// transformed) shape, or cannot be read.
std::optional<doc::vector::LiveShape> live_from_vogk(std::span<const std::uint8_t> data);
// Nothing for a polygon, which Photoshop's origination data has no form for.
std::optional<Bytes> vogk_bytes(const doc::vector::LiveShape& live, double resolution);
// (x, y, width, height) of the "keyOriginShapeBBox" item.
std::optional<std::array<double, 4>> rect_of(const psd::descriptor::Descriptor& d);
std::optional<std::array<double, 2>> point_of(const psd::descriptor::Descriptor& d, std::string_view key);

// Shape layers: the fill ('vscg'), the stroke with the fill switch ('vstk'), and the whole shape
// read from and brought up to date in a layer's blocks.
struct Block {
  std::array<std::uint8_t, 4> key{};
  Bytes data;
};
using BlockLookup = std::function<std::optional<Bytes>(std::string_view key)>;
std::optional<doc::Fill> fill_from_vscg(std::span<const std::uint8_t> data);
Bytes vscg_bytes(const doc::Fill& fill);
bool has_fill_block(const std::vector<Block>& list);
std::optional<std::pair<std::optional<doc::vector::ShapeStroke>, bool>> parse_vstk(
    std::span<const std::uint8_t> data, double resolution);
Bytes vstk_bytes(const std::optional<doc::vector::ShapeStroke>& stroke, bool fill_enabled, double resolution);
void shape_from_blocks(doc::vector::ShapeLayer& shape, const BlockLookup& lookup, std::uint32_t width,
                       std::uint32_t height, double resolution);
void shape_blocks(const doc::vector::ShapeLayer& shape, std::vector<Block>& list, std::uint32_t width,
                  std::uint32_t height, double resolution);

// Exact equality of two outlines as the blocks compare them.
bool same_path(const Path& a, const Path& b);

}  // namespace ostrel::io::vector_map
