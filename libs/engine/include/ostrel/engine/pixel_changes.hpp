#pragma once
// Change detection for the damage of a step. Surfaces compare by the identity of their shared
// tiles, never by pixel values: a tile an edit touched is a new tile even when its pixels came out
// the same, and such a tile counts as changed. No test here reads tile data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct AlphaChannel;
struct Document;
struct Layer;
struct LayerMask;
struct SmartObject;
struct TextLayer;
}  // namespace ostrel::doc

namespace ostrel::engine::pixel_changes {

bool blob_equal(const doc::SharedBytes& a, const doc::SharedBytes& b) noexcept;
// Both absent, or blob_equal.
bool blobs_equal(const doc::SharedBytes& a, const doc::SharedBytes& b) noexcept;
// Same format, the same default pixel, and the very same shared tile at every position.
bool surfaces_equal(const raster::Surface& a, const raster::Surface& b);
bool masks_equal(const std::optional<doc::LayerMask>& a, const std::optional<doc::LayerMask>& b);
bool texts_equal(const doc::TextLayer& a, const doc::TextLayer& b);
bool smarts_equal(const doc::SmartObject& a, const doc::SmartObject& b);

// Equal in pixels and in everything that affects pixels. Names, locks, label colours, link groups,
// a group's expanded flag and carried Photoshop data do not count; a group's children are not
// compared.
bool layer_pixels_equal(const doc::Layer& a, const doc::Layer& b);
bool alpha_channels_equal(const doc::AlphaChannel& a, const doc::AlphaChannel& b);
// The layer at `index` can be inserted into or removed from the list without changing any pixel of
// the composite: an empty transparent pixel layer or an empty group, with default properties, that
// is not the clipping base of the layer above it. False for an index outside the list.
bool inert_at(const std::vector<doc::Layer>& list, std::size_t index);

namespace same_pixels {
// The two lists are the same layer for layer, index by index, down through matching groups, in
// everything that affects pixels. Video data counts as a change; nesting from `depth` 256 down is
// not followed and gives false.
bool walk(const std::vector<doc::Layer>& a, const std::vector<doc::Layer>& b, std::size_t depth);
}  // namespace same_pixels

namespace one_sided_bounds {
// A layer found on one side of a change only may be bounded by its own composite extent: nothing in
// it carries video or leaves colour channels out of blending. False from `depth` 256 down.
bool contained(const doc::Layer& layer, std::size_t depth);
}  // namespace one_sided_bounds

// Everything document-wide that affects every pixel agrees: canvas, resolution, mode and depth,
// profile, alpha channels, global light, Quick Mask, patterns, colour table and duotone inks.
bool doc_pixels_equal(const doc::Document& before, const doc::Document& after);

namespace step_damage {
// Matches the two layer lists by id and grows `rect` by the composite bounds of every layer that
// changed, was added or was removed. False when the change cannot be bounded: a layer moved among
// its siblings, a clipping base went or came, video or channel routing changed, or a layer to be
// bounded has no composite bounds.
bool walk(const std::vector<doc::Layer>& before, const std::vector<doc::Layer>& after, std::uint32_t width_before,
          std::uint32_t height_before, std::uint32_t width_after, std::uint32_t height_after, geom::Rect& rect);
}  // namespace step_damage

}  // namespace ostrel::engine::pixel_changes
