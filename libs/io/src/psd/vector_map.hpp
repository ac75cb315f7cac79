#pragma once
// Vector outlines as Photoshop path records: a layer's vector mask ('vmsk', 'vsms'), a shape
// layer's outline in the same block, and the document's saved paths. Record coordinates are
// fractions of the canvas; the document's paths are in canvas pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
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

// Exact equality of two outlines as the blocks compare them.
bool same_path(const Path& a, const Path& b);

}  // namespace ostrel::io::vector_map
